#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

class FtpClient;
class HttpClient;
class RunView;

// One worker thread's FTP and HTTP clients and its line to the progress
// display. Used only from the thread that serves its recorders; the step texts
// and transfer sizes it is given reach the main thread by queued calls.
class RecorderSession
{
public:
    virtual FtpClient &ftp() = 0;
    virtual HttpClient &http() = 0;
    virtual void showStep(const QString &text) = 0;
    virtual void setCurrentFileSize(int32_t size) = 0;

protected:
    ~RecorderSession() = default;
};

// One recorder's work in a run, made on the main thread when the run reaches
// its row: serve() does the network work, commit() what must happen in list
// order.
class RecorderTask
{
public:
    virtual ~RecorderTask() = default;

    // With several recorders at once this runs on a worker thread and touches
    // nothing but the task and its own view; one at a time it runs on the
    // main thread, right before commit().
    virtual void serve() = 0;
    // On the main thread, as soon as this recorder and every one before it in
    // the list are served. After a serve() that ended by an error on a worker
    // (serveFailed()) it is still called, for what the recorder had produced;
    // the scheduler then ends the run with that error.
    virtual void commit() = 0;

    double servedSeconds() const { return m_seconds; }
    bool serveFailed() const { return bool(m_error); }

private:
    friend class SessionThread;
    friend class ParallelRun;
    friend class RecorderScheduler;
    double m_seconds = 0;
    std::exception_ptr m_error;
};

// A task with the view its recorder is served through: a worker view of its
// own, made from the host on the main thread, when a session serves it; else
// the host itself.
template <typename View, typename WorkerView>
class RecorderTaskWithView : public RecorderTask
{
protected:
    template <typename Host>
    RecorderTaskWithView(Host &host, int row, RecorderSession *session)
        : m_row(row)
        , m_worker(session ? std::make_unique<WorkerView>(host, row, *session) : nullptr)
        , m_recorder(m_worker ? static_cast<View &>(*m_worker) : host)
    {
    }

    const int m_row;
    std::unique_ptr<WorkerView> m_worker;
    View &m_recorder;
};

// The walk over the recorder list that both runs share. A row is served when
// it is checked at the moment the walk reaches it; the number of rows is taken
// once. With "Одновременно:" at 1 each recorder is served and committed on the
// main thread with the host's own clients before the next row is looked at,
// and the job progress moves after every row. With N above 1, N worker threads
// serve the recorders, each with clients of its own, while the main thread
// keeps the window alive, commits the recorders in list order, counts the
// finished ones, sums the bytes of the current transfers and shows the
// recorders in work. An error that ends the run stops every worker at once.
class RecorderScheduler
{
public:
    // session: the worker that will serve the row, or nullptr when the host's
    // own clients serve it one recorder at a time.
    using MakeTask = std::function<std::unique_ptr<RecorderTask>(int row, RecorderSession *session)>;

    static constexpr int kMaxSessions = 64;

    explicit RecorderScheduler(RunView &view);
    void run(const MakeTask &makeTask);

private:
    void runOneAtATime(const MakeTask &makeTask);
    void runInParallel(const MakeTask &makeTask, int sessions);

    RunView &m_view;
};

// Status panel 0 while several recorders are served: "В работе 3: 10.0.0.1, ...".
QString recordersInWorkText(const QStringList &addresses);
