#pragma once

#include "run/HistoryStore.h"

#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>

// Writes one run's history on a thread of its own, in the order asked, so a
// file that another program holds never holds up the run's thread (the
// window's). A write that fails is kept and tried again with each later one,
// each time waiting only briefly for the file; the store's first failure is
// kept for the run to warn about.
class HistoryWriter
{
public:
    // runId: the run's row, set by the write that begins the run.
    using Write = std::function<bool(HistoryStore &store, qint64 &runId)>;

    explicit HistoryWriter(const QString &path);
    // Lets the writes asked for end first; each is bounded by the busy time-out.
    ~HistoryWriter();
    HistoryWriter(const HistoryWriter &) = delete;
    HistoryWriter &operator=(const HistoryWriter &) = delete;

    QString path() const { return m_path; }
    // Returns at once; the write is tried on the writer's thread.
    void post(Write write);
    // Tries once more what is still unwritten, waiting for the file as long as
    // a first write does, and waits for it with the caller's event loop
    // running. True when everything asked for is written.
    bool drain();
    // Waits, the same way, until every write asked for so far was tried.
    void settle();

    qint64 runId() const { return m_runId.load(); }
    // The store's error since its first failure; empty while every write went through.
    QString failure() const;

private:
    class Worker;
    qint64 ask(std::function<void(Worker &)> task);
    void waitFor(qint64 ticket);

    QString m_path;
    QThread m_thread;
    Worker *m_worker = nullptr;
    qint64 m_asked = 0;
    std::atomic<qint64> m_tried{0};
    std::atomic<qint64> m_runId{-1};
    std::atomic<bool> m_pending{false};
    mutable QMutex m_mutex;
    QString m_failure;

    friend class Worker;
};
