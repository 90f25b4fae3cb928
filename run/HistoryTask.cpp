/*
 * Runs each history job on a thread of its own, keeping a mutex-guarded set of threads still
 * running; the first launch with an application present adds a post routine that waits for that
 * set as the application ends. A finished thread leaves the set on its own thread, runs done on
 * context's thread and deletes itself later; when no thread starts, the job runs on the caller's
 * thread and done is queued to context.
 */
#include "run/HistoryTask.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QThread>

namespace {

QMutex runningLock;
QSet<QThread *> running;
bool waitAtExit = false;

// A task still writing when the program ends gets to finish: its waits are bounded.
void waitForRunning()
{
    QList<QThread *> threads;
    {
        QMutexLocker lock(&runningLock);
        // Copied out so the lock is free while waiting: each finishing thread takes it to leave
        // the set.
        threads = running.values();
    }
    for (QThread *thread : threads)
        thread->wait();
}

} // namespace

void HistoryTask::launch(std::function<void()> job, QObject *context, std::function<void()> done)
{
    auto shared = std::make_shared<std::function<void()>>(std::move(job));
    auto then = std::make_shared<std::function<void()>>(std::move(done));
    QThread *thread = QThread::create([shared] { (*shared)(); });
    thread->setObjectName(QStringLiteral("history"));
    {
        QMutexLocker lock(&runningLock);
        if (!waitAtExit && QCoreApplication::instance()) {
            qAddPostRoutine(waitForRunning);
            waitAtExit = true;
        }
        running.insert(thread);
    }
    // Direct, so the removal runs on the finishing thread itself, before wait() on it returns.
    QObject::connect(thread, &QThread::finished, thread, [thread] {
        QMutexLocker lock(&runningLock);
        running.remove(thread);
    }, Qt::DirectConnection);
    if (context)
        QObject::connect(thread, &QThread::finished, context, [then] { (*then)(); }, Qt::QueuedConnection);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater, Qt::QueuedConnection);
    thread->start();
    // A quick job may already have finished here; either state means the thread did start.
    if (thread->isRunning() || thread->isFinished())
        return;
    // No thread could be made: the work is done here and now.
    {
        QMutexLocker lock(&runningLock);
        running.remove(thread);
    }
    delete thread;
    (*shared)();
    if (context)
        QMetaObject::invokeMethod(context, [then] { (*then)(); }, Qt::QueuedConnection);
}
