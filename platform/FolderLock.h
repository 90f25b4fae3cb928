#pragma once

#include <QString>

#include <memory>

class QLockFile;

// One program at a time in a folder: a hidden lock file in it, held until
// release() or the object's end. The lock of a program that was killed is
// taken over (its process is gone), however long ago it was taken.
class FolderLock
{
public:
    enum class Result {
        Taken,    // the folder is ours
        Held,     // another program holds it, still after the wait
        NoLock    // no lock file can be made there (a folder we may not write)
    };

    FolderLock();
    ~FolderLock();
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

    // Waits at most waitMs for another holder to let go.
    Result take(const QString &folder, int waitMs);
    void release();
    bool held() const;

    // The lock file's name inside the folder.
    static QString fileName();

private:
    std::unique_ptr<QLockFile> m_lock;
};
