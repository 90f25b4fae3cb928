#include "platform/FolderLock.h"

#include <QDir>
#include <QLockFile>

FolderLock::FolderLock() = default;

FolderLock::~FolderLock() = default;

QString FolderLock::fileName()
{
    return QStringLiteral(".zentar.lock");
}

FolderLock::Result FolderLock::take(const QString &folder, int waitMs)
{
    release();
    auto lock = std::make_unique<QLockFile>(QDir(folder).filePath(fileName()));
    // A run may take hours: only a holder whose process is gone is stale, never an old one.
    lock->setStaleLockTime(0);
    if (lock->tryLock(waitMs)) {
        m_lock = std::move(lock);
        return Result::Taken;
    }
    return lock->error() == QLockFile::LockFailedError ? Result::Held : Result::NoLock;
}

void FolderLock::release()
{
    m_lock.reset();
}

bool FolderLock::held() const
{
    return m_lock && m_lock->isLocked();
}
