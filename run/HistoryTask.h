#pragma once

#include "run/HistoryStore.h"

#include <QEventLoop>
#include <QObject>

#include <functional>
#include <memory>
#include <type_traits>

// History work off the caller's thread, so that a long history or a file that
// another program holds never holds up the window. Each task opens a store of
// its own on a thread of its own; every wait of a store is bounded by its busy
// time-out, so no task outlives it by much. Where no thread can be made (a
// limit on processes), the task runs at once on the caller's thread.
namespace HistoryTask {

// Runs job on a thread of its own, then done on context's thread (never when
// context is gone by then; no context: nothing after). The application waits
// for the tasks still running as it ends.
void launch(std::function<void()> job, QObject *context, std::function<void()> done);

template <typename Work>
using ResultOf = std::invoke_result_t<Work &, HistoryStore &>;

template <typename Work>
std::function<void()> jobOf(const QString &path, HistoryStore::Access access, Work work,
                            std::shared_ptr<ResultOf<Work>> result)
{
    return [path, access, work = std::move(work), result]() mutable {
        HistoryStore store(path, access);
        *result = work(store);
    };
}

// Work's result is thrown away: a write nobody waits for.
template <typename Work>
void start(const QString &path, HistoryStore::Access access, Work work)
{
    auto result = std::make_shared<ResultOf<Work>>();
    launch(jobOf(path, access, std::move(work), result), nullptr, {});
}

// done(result) runs on context's thread once work is through.
template <typename Work, typename Done>
void run(QObject *context, const QString &path, HistoryStore::Access access, Work work, Done done)
{
    auto result = std::make_shared<ResultOf<Work>>();
    launch(jobOf(path, access, std::move(work), result), context,
           [result, done = std::move(done)]() mutable { done(*result); });
}

// Waits for work with the caller's event loop running, so the window goes on
// answering meanwhile.
template <typename Work>
ResultOf<Work> await(const QString &path, HistoryStore::Access access, Work work)
{
    auto result = std::make_shared<ResultOf<Work>>();
    QEventLoop loop;
    bool done = false;
    launch(jobOf(path, access, std::move(work), result), &loop, [&loop, &done] {
        done = true;
        loop.quit();
    });
    if (!done)
        loop.exec();
    return *result;
}

} // namespace HistoryTask
