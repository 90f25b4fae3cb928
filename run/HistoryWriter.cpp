#include "run/HistoryWriter.h"

#include <QEventLoop>
#include <QMutexLocker>
#include <QTimer>

#include <deque>
#include <memory>

namespace {

// After a failed write, each later one waits this briefly for the file, so
// a history held by another program slows the writer by little.
constexpr int kRetryBusyTimeoutMs = 100;

} // namespace

class HistoryWriter::Worker : public QObject
{
public:
    explicit Worker(HistoryWriter &owner)
        : m_owner(owner)
    {
    }

    void add(Write write)
    {
        m_unwritten.push_back(std::move(write));
        flush(kRetryBusyTimeoutMs);
    }

    void flush(int busyTimeoutMs)
    {
        // Opened here, on the thread that uses it; a first open waits the full time.
        if (!m_store)
            m_store = std::make_unique<HistoryStore>(m_owner.m_path);
        bool ready = m_store->ok() && !m_failing;
        if (!ready)
            ready = m_store->retry(busyTimeoutMs);
        qint64 runId = m_owner.m_runId.load();
        while (ready && !m_unwritten.empty()) {
            if (m_unwritten.front()(*m_store, runId))
                m_unwritten.pop_front();
            else
                ready = false;
        }
        m_owner.m_runId.store(runId);
        m_failing = !m_unwritten.empty();
        m_owner.m_pending.store(m_failing);
        if (m_failing) {
            QMutexLocker lock(&m_owner.m_mutex);
            if (m_owner.m_failure.isEmpty())
                m_owner.m_failure = m_store->errorString();
        }
    }

    void close() { m_store.reset(); }

private:
    HistoryWriter &m_owner;
    std::unique_ptr<HistoryStore> m_store;
    std::deque<Write> m_unwritten;
    bool m_failing = false;
};

HistoryWriter::HistoryWriter(const QString &path)
    : m_path(path)
    , m_worker(new Worker(*this))
{
    m_thread.setObjectName(QStringLiteral("history writer"));
    m_thread.start();
    // Where no thread can be made (a limit on processes), the writes are done
    // at once on this thread, as they come.
    if (m_thread.isRunning())
        m_worker->moveToThread(&m_thread);
}

HistoryWriter::~HistoryWriter()
{
    settle();
    // The store's connection belongs to the writer's thread: it ends there.
    waitFor(ask([](Worker &worker) { worker.close(); }));
    m_thread.quit();
    m_thread.wait();
    delete m_worker;
}

void HistoryWriter::post(Write write)
{
    ask([write = std::move(write)](Worker &worker) mutable { worker.add(std::move(write)); });
}

bool HistoryWriter::drain()
{
    waitFor(ask([](Worker &worker) { worker.flush(HistoryStore::busyTimeoutMs()); }));
    return !m_pending.load();
}

void HistoryWriter::settle()
{
    waitFor(m_asked);
}

QString HistoryWriter::failure() const
{
    QMutexLocker lock(&m_mutex);
    return m_failure;
}

qint64 HistoryWriter::ask(std::function<void(Worker &)> task)
{
    const qint64 ticket = ++m_asked;
    if (m_worker->thread() != &m_thread) {
        task(*m_worker);
        m_tried.store(ticket);
        return ticket;
    }
    QMetaObject::invokeMethod(
        m_worker,
        [this, task = std::move(task), ticket] {
            task(*m_worker);
            m_tried.store(ticket);
        },
        Qt::QueuedConnection);
    return ticket;
}

void HistoryWriter::waitFor(qint64 ticket)
{
    if (m_tried.load() >= ticket)
        return;
    // Looked at often rather than told: nothing the writer's thread sends can
    // outlive this wait.
    QEventLoop loop;
    QTimer look;
    look.setInterval(2);
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (m_tried.load() >= ticket)
            loop.quit();
    });
    look.start();
    loop.exec();
}
