#pragma once

#include "run/Stages.h"

#include <QString>
#include <QList>
#include <QStringList>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>

class FtpClient;
class HttpClient;
class RunView;
class StageGate;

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
    // Any thread: the run is stopping.
    virtual bool jobStopping() const = 0;

protected:
    ~RecorderSession() = default;
};

// One recorder's work in a run, made on the main thread when the run reaches
// its row: started() records that work on it begins, serve() does the network
// work, served() makes what was done durable at once, and commit() does what
// must happen in list order.
class RecorderTask
{
public:
    virtual ~RecorderTask() = default;

    // On the main thread, before serve().
    virtual void started() {}
    // With several recorders at once this runs on a worker thread and touches
    // nothing but the task and its own view; one at a time it runs on the
    // main thread. An error it ends by is kept (serveFailed()) and ends the run.
    virtual void serve() = 0;
    // On the main thread as soon as serve() returned, before the recorder
    // waits for the ones before it.
    virtual void served() {}
    // On the main thread, as soon as this recorder and every one before it in
    // the list are served; also after a serve() that ended by an error, for
    // what the recorder had produced. An error it throws ends the run once
    // every recorder already served is committed.
    virtual void commit() = 0;

    // A staged run: whether the recorder counts as failed for its stage's
    // threshold, asked once it is committed.
    virtual bool failed() const { return false; }
    // A failed recorder in the operator's words: "address: why".
    virtual QString failureText() const { return QString(); }

    double servedSeconds() const { return m_seconds; }
    bool serveFailed() const { return bool(m_error); }
    // The recorder's place among those the run reached, in list order.
    int position() const { return m_position; }
    // From served() on: the job was stopping (a stop, or an error that ends
    // it) when the recorder was through, so an aborted step may be the stop's doing.
    bool jobStopping() const { return m_jobStopping; }
    // The recorder's stage (from 1) in a staged run; 0 when the run has no stages.
    int stage() const { return m_stage; }

private:
    friend class SessionThread;
    friend class ParallelRun;
    friend class RecorderScheduler;
    friend class StageGate;
    double m_seconds = 0;
    int m_position = 0;
    int m_stage = 0;
    bool m_jobStopping = false;
    std::exception_ptr m_error;
};

// How a walk over the list ended.
struct RecorderWalk
{
    // Recorders the walk reached (their positions are 0 to reached - 1).
    int reached = 0;
    // The job was stopped, or an error ended it, before every checked row was
    // reached; notReached holds those rows, in list order.
    bool stopped = false;
    QList<int> notReached;
    // The first error that ended the run, to be shown once everything done is recorded.
    std::exception_ptr error;
    // A staged run: why it stopped, and the stage of each row of notReached.
    StopReason stopReason = StopReason::None;
    QList<int> notReachedStages;
};

// How a run goes in stages (see StagePlan). The stage of each row is fixed at
// the start from the rows checked then; a row checked later joins the stage
// under way. A resumed job brings its own: the rows to serve, each with its
// stage, and the sizes of the job's stages; the check marks then play no part.
struct StagedWalk
{
    StagePlan plan;
    std::map<int, int> rows;  // row -> stage; empty: the rows checked now
    QList<int> sizes;
    // In list order, with every recorder before committed: a stage begins
    // with size recorders to serve, and ends.
    std::function<void(int stage, int stages, int size)> stageStarted;
    std::function<void(const StageEnd &end, StopReason stop)> stageEnded;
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
// recorders in work. A worker thread that cannot be made leaves the run to the
// ones that could; with none, the run goes one recorder at a time.
//
// A stop of the job (RunView::stopRequested) or an error that ends the run
// starts no further recorder and aborts the transfers in progress; every
// recorder already under way is still served to its end and committed.
class RecorderScheduler
{
public:
    // session: the worker that will serve the row, or nullptr when the host's
    // own clients serve it one recorder at a time.
    using MakeTask = std::function<std::unique_ptr<RecorderTask>(int row, RecorderSession *session)>;

    static constexpr int kMaxSessions = 64;

    explicit RecorderScheduler(RunView &view);
    // staged: the run goes in stages (nullptr: one walk over the list, as always).
    RecorderWalk run(const MakeTask &makeTask, const StagedWalk *staged = nullptr);

private:
    RecorderWalk runOneAtATime(const MakeTask &makeTask, StageGate *gate);

    RunView &m_view;
};

// Status panel 0 while several recorders are served: "В работе 3: 10.0.0.1, ...".
QString recordersInWorkText(const QStringList &addresses);
