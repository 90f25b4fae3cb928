#include "run/RecorderScheduler.h"

#include "platform/AppState.h"
#include "platform/FtpClient.h"
#include "platform/HttpClient.h"
#include "run/RunFrame.h"
#include "run/RunView.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

// How often the bytes of the current transfers and a press of "Отмена" are looked at.
constexpr int kDisplayIntervalMs = 100;
// Recorders served ahead of the oldest one not yet committed, per session: a
// recorder that does not answer holds back the commits behind it, and what
// waits (fetched tables, log lines) stays bounded.
constexpr int kLookAheadPerSession = 4;

} // namespace

void RunView::showRecorderStep(const QString &address, const QString &text)
{
    setStatusText(1, address + QStringLiteral(": ") + text);
}

QString recordersInWorkText(const QStringList &addresses)
{
    return QStringLiteral("В работе %1: %2").arg(addresses.size()).arg(addresses.join(QStringLiteral(", ")));
}

// The stages of a staged run: which stage each row is in, the counts of the
// stage under way, and the gate between two stages.
class StageGate
{
public:
    StageGate(RunView &view, const StagedWalk &staged) : m_view(view), m_staged(staged)
    {
        if (!staged.rows.empty()) {
            m_sizes = staged.sizes;
            m_toServe = QList<int>(m_sizes.size(), 0);
            m_stageOfRow = staged.rows;
            for (const auto &[row, stage] : staged.rows) {
                if (stage >= 1 && stage <= m_toServe.size())
                    ++m_toServe[stage - 1];
            }
            return;
        }
        QList<int> checked;
        for (int row = 0; row < view.rowCount(); ++row) {
            if (view.rowChecked(row))
                checked << row;
        }
        m_sizes = staged.plan.sizes(int(checked.size()));
        m_toServe = QList<int>(m_sizes.size(), 0);
        int index = 0;
        for (int stage = 0; stage < m_sizes.size(); ++stage) {
            for (int i = 0; i < m_sizes[stage]; ++i, ++index) {
                m_stageOfRow[checked[index]] = stage + 1;
                ++m_toServe[stage];
            }
        }
    }

    bool wanted(int row) const
    {
        return m_staged.rows.empty() ? m_view.rowChecked(row) : m_staged.rows.count(row) > 0;
    }

    int stageOf(int row) const
    {
        const auto found = m_stageOfRow.find(row);
        return found != m_stageOfRow.end() ? found->second : qMax(m_current, 1);
    }

    // Before the row is started, with every recorder before it committed:
    // false when the job is to stop at the end of the stage under way.
    // failedAhead: recorders of the stage served but not yet committed that failed.
    bool pass(int row, StopReason &stop, int failedAhead = 0)
    {
        const int stage = stageOf(row);
        if (stage == m_current) {
            // The threshold acts within the stage too, the last one included:
            // once reached, no further recorder is started. The stage's line
            // comes at the end of the walk, with the recorders still in work.
            const int limit = m_staged.plan.failureLimit(m_sizes.value(m_current - 1));
            if (limit > 0 && m_failed + failedAhead >= limit) {
                stop = StopReason::Threshold;
                return false;
            }
            return true;
        }
        if (m_current > 0) {
            StageEnd end = ending();
            end.nextStage = stage;
            end.nextSize = stage - 1 < m_toServe.size() ? m_toServe[stage - 1] : 0;
            m_ended = true;
            if (end.limit > 0 && end.failed >= end.limit) {
                stop = StopReason::Threshold;
                report(end, stop);
                return false;
            }
            if (!m_view.nextStageWanted(end)) {
                stop = StopReason::Declined;
                report(end, stop);
                return false;
            }
            report(end, StopReason::None);
        }
        m_current = stage;
        m_ended = false;
        m_served = 0;
        m_failed = 0;
        m_failures.clear();
        if (m_staged.stageStarted)
            m_staged.stageStarted(stage, int(m_sizes.size()), stage - 1 < m_toServe.size() ? m_toServe[stage - 1] : 0);
        return true;
    }

    void starting(RecorderTask &task, int row) { task.m_stage = stageOf(row); }

    void committed(const RecorderTask &task)
    {
        if (task.failed()) {
            ++m_failed;
            m_failures << task.failureText();
        } else {
            ++m_served;
        }
    }

    // After the walk: the stage under way ends too.
    void finish(RecorderWalk &walk)
    {
        if (m_current > 0 && !m_ended) {
            StageEnd end = ending();
            report(end, walk.stopped ? walk.stopReason : StopReason::None);
        }
        for (int row : walk.notReached)
            walk.notReachedStages << stageOf(row);
    }

private:
    StageEnd ending() const
    {
        StageEnd end;
        end.stage = m_current;
        end.stages = int(m_sizes.size());
        end.served = m_served;
        end.failed = m_failed;
        end.limit = m_staged.plan.failureLimit(m_sizes.value(m_current - 1));
        end.failures = m_failures;
        return end;
    }

    void report(const StageEnd &end, StopReason stop)
    {
        if (m_staged.stageEnded)
            m_staged.stageEnded(end, stop);
    }

    RunView &m_view;
    const StagedWalk &m_staged;
    QList<int> m_sizes;
    QList<int> m_toServe;
    std::map<int, int> m_stageOfRow;
    int m_current = 0;
    bool m_ended = false;
    int m_served = 0;
    int m_failed = 0;
    QStringList m_failures;
};

class ParallelRun;

// A worker thread: its clients are made in the thread and live as long as it;
// it serves one recorder at a time, in a slot of its own event loop, so the
// clients' nested waits turn that loop and no other.
class SessionThread : public QThread, public RecorderSession
{
public:
    explicit SessionThread(ParallelRun &run) : m_run(run) {}

    // Main thread: waits until the clients exist. False when the system
    // would not make the thread (a process or thread limit): it never runs.
    bool startAndWait()
    {
        start();
        if (!isRunning() && !isFinished())
            return false;
        std::unique_lock<std::mutex> lock(m_readyLock);
        m_readyChanged.wait(lock, [this] { return m_ready; });
        return true;
    }
    void serve(RecorderTask *task, int row, const QString &address);

    FtpClient &ftp() override { return *m_ftp; }
    HttpClient &http() override { return *m_http; }
    void showStep(const QString &text) override;
    void setCurrentFileSize(int32_t size) override
    {
        transferMoved.store(0);
        transferSize.store(size);
    }

    // Main thread only: the recorder in work, if any.
    RecorderTask *task = nullptr;
    int row = -1;
    QString address;
    quint64 serial = 0;

    bool jobStopping() const override { return stopping.load(); }
    // Set by the main thread, taken by this thread's next progress report.
    std::atomic<bool> abortNext{false};
    // Set by the main thread once the run stops.
    std::atomic<bool> stopping{false};
    // The current transfer's size and bytes so far, set by this thread and
    // summed by the main thread for the transfer bar.
    std::atomic<qint64> transferSize{0};
    std::atomic<qint64> transferMoved{0};

protected:
    void run() override;

private:
    ParallelRun &m_run;
    // The clients' addresses are written once, before the main thread is let
    // go on; they live until the thread ends.
    std::mutex m_readyLock;
    std::condition_variable m_readyChanged;
    bool m_ready = false;
    FtpClient *m_ftp = nullptr;
    HttpClient *m_http = nullptr;
    QObject *m_context = nullptr;
    // This thread only: the serial of the recorder being served, so that a
    // late session event of a finished one is not shown as another's step.
    quint64 m_serial = 0;
};

// The state of a run with several recorders at once; main thread only, but
// for what the sessions hold in atomics.
class ParallelRun
{
public:
    ParallelRun(RunView &view, int sessions, StageGate *gate) : m_view(view), m_sessions(sessions), m_gate(gate) {}
    ~ParallelRun() { stopSessions(); }

    // False, having served nothing, when no worker thread could be made.
    bool run(const RecorderScheduler::MakeTask &makeTask, RecorderWalk &walk);

    QObject &receiver() { return m_receiver; }
    // Queued from the sessions.
    void served(SessionThread *session);
    void step(SessionThread *session, quint64 serial, const QString &text);

private:
    struct Pending
    {
        std::unique_ptr<RecorderTask> task;
        bool served = false;
        int row = -1;
    };

    bool dispatchOne(const RecorderScheduler::MakeTask &makeTask);
    bool commitOne();
    bool stopping();
    void keepError(std::exception_ptr error);
    void endWaits();
    void waitForWorkers();
    void refreshDisplay();
    void showInWork();
    void stopSessions();

    bool rowWanted(int row) const { return m_gate ? m_gate->wanted(row) : m_view.rowChecked(row); }

    RunView &m_view;
    int m_sessions;
    StageGate *m_gate;
    StopReason m_stopReason = StopReason::None;
    QObject m_receiver;
    QEventLoop m_loop;
    std::vector<std::unique_ptr<SessionThread>> m_threads;
    std::deque<Pending> m_pending;  // dispatched, not yet committed, in list order
    int m_rows = 0;
    int m_nextRow = 0;
    int m_finished = 0;
    int m_reached = 0;
    quint64 m_serial = 0;
    // The first error that ended the run; set, it stops the run like a stop request.
    std::exception_ptr m_error;
    bool m_stopping = false;
    bool m_waitsEnded = false;
    qint64 m_shownMaximum = -1;
    qint64 m_shownPosition = -1;
};

void SessionThread::run()
{
    FtpClient ftp;
    HttpClient http;
    QObject context;
    QObject::connect(&ftp, &FtpClient::progress, &context, [this](qint64 count, bool &abort) {
        transferMoved.store(count);
        // A press of "Отмена" reaches every recorder in work: each transfer takes it at its next report.
        abort = abortNext.exchange(false);
    });
    QObject::connect(&ftp, &FtpClient::sessionConnected, &context, [this](int) { showStep(sessionConnectedText()); });
    QObject::connect(&ftp, &FtpClient::sessionClosed, &context, [this](int) { showStep(sessionClosedText()); });
    {
        std::lock_guard<std::mutex> lock(m_readyLock);
        m_ftp = &ftp;
        m_http = &http;
        m_context = &context;
        m_ready = true;
    }
    m_readyChanged.notify_one();
    exec();
}

void SessionThread::serve(RecorderTask *served, int servedRow, const QString &servedAddress)
{
    task = served;
    row = servedRow;
    address = servedAddress;
    const quint64 taskSerial = ++serial;
    abortNext.store(false);
    transferSize.store(0);
    transferMoved.store(0);
    QMetaObject::invokeMethod(m_context, [this, served, taskSerial] {
        m_serial = taskSerial;
        QElapsedTimer clock;
        clock.start();
        try {
            served->serve();
        } catch (...) {
            served->m_error = std::current_exception();
        }
        served->m_seconds = double(clock.elapsed()) / 1000.0;
        ParallelRun *run = &m_run;
        QMetaObject::invokeMethod(&m_run.receiver(), [run, this] { run->served(this); }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}

void SessionThread::showStep(const QString &text)
{
    ParallelRun *run = &m_run;
    const quint64 taskSerial = m_serial;
    QMetaObject::invokeMethod(&m_run.receiver(), [run, this, taskSerial, text] { run->step(this, taskSerial, text); },
                              Qt::QueuedConnection);
}

bool ParallelRun::run(const RecorderScheduler::MakeTask &makeTask, RecorderWalk &walk)
{
    m_rows = m_view.rowCount();
    const int wanted = qMin(m_sessions, m_rows);
    for (int i = 0; i < wanted; ++i) {
        auto thread = std::make_unique<SessionThread>(*this);
        // A thread the system will not make would be waited for for ever.
        if (!thread->startAndWait())
            break;
        m_threads.push_back(std::move(thread));
    }
    if (m_threads.empty() && wanted > 0) {
        m_view.runWarning(QStringLiteral("Не удалось запустить ни одного потока: регистраторы обслуживаются по одному"));
        return false;
    }
    if (int(m_threads.size()) < wanted) {
        m_view.runWarning(QStringLiteral("Удалось запустить потоков: %1 из %2; регистраторы обслуживаются по %1 одновременно")
                              .arg(m_threads.size())
                              .arg(wanted));
        m_sessions = int(m_threads.size());
    }
    QTimer display;
    display.setInterval(kDisplayIntervalMs);
    QObject::connect(&display, &QTimer::timeout, &m_receiver, [this] { refreshDisplay(); });
    display.start();

    for (;;) {
        bool dispatched = false;
        while (!stopping() && dispatchOne(makeTask))
            dispatched = true;
        if (dispatched)
            showInWork();
        // One commit at a time, so that the sessions it frees are given work at once.
        if (commitOne())
            continue;
        if (m_pending.empty() && (m_nextRow >= m_rows || stopping()))
            break;
        waitForWorkers();
    }
    display.stop();
    refreshDisplay();

    walk.reached = m_reached;
    walk.error = m_error;
    walk.stopped = m_stopping;
    walk.stopReason = m_stopReason;
    if (m_stopping && m_stopReason == StopReason::None)
        walk.stopReason = m_error ? StopReason::Error : m_view.stopRequestReason();
    for (int row = m_nextRow; row < m_rows; ++row) {
        if (rowWanted(row))
            walk.notReached << row;
    }
    return true;
}

bool ParallelRun::stopping()
{
    if (!m_stopping && m_view.stopRequested())
        m_stopping = true;
    return m_stopping;
}

void ParallelRun::keepError(std::exception_ptr error)
{
    if (!m_error)
        m_error = error;
    m_stopping = true;
    endWaits();
}

// An error ends every wait under way in the sessions at once (their event
// loops end), as it would end the one wait of a run one recorder at a time;
// each recorder in work then fails its remaining steps quickly and is
// committed. A session whose recorder had not begun when its loop ended
// reports it as never served.
void ParallelRun::endWaits()
{
    if (m_waitsEnded)
        return;
    m_waitsEnded = true;
    for (const auto &thread : m_threads) {
        SessionThread *session = thread.get();
        // Queued after the session's last report of a served recorder, if any.
        QObject::connect(session, &QThread::finished, &m_receiver, [this, session] {
            if (!session->task)
                return;
            session->task->m_error = std::make_exception_ptr(std::runtime_error("not served"));
            served(session);
        }, Qt::QueuedConnection);
        session->quit();
    }
}

bool ParallelRun::dispatchOne(const RecorderScheduler::MakeTask &makeTask)
{
    if (m_nextRow >= m_rows || int(m_pending.size()) >= kLookAheadPerSession * m_sessions)
        return false;
    SessionThread *idle = nullptr;
    for (const auto &thread : m_threads) {
        if (!thread->task) {
            idle = thread.get();
            break;
        }
    }
    if (!idle)
        return false;
    // Rows are looked at only when a session is free for them, so a check
    // mark set while earlier recorders are served still counts.
    while (m_nextRow < m_rows && !rowWanted(m_nextRow))
        ++m_nextRow;
    if (m_nextRow >= m_rows)
        return false;
    if (m_gate) {
        // A new stage begins only once every recorder of the one before is committed.
        if (!m_pending.empty() && m_gate->stageOf(m_nextRow) != m_gate->stageOf(m_pending.back().row))
            return false;
        // Failures already served count towards the threshold before their turn to be committed.
        int failedAhead = 0;
        for (const Pending &pending : m_pending)
            failedAhead += pending.served && pending.task->failed() ? 1 : 0;
        if (!m_gate->pass(m_nextRow, m_stopReason, failedAhead)) {
            m_stopping = true;
            return false;
        }
    }
    const int row = m_nextRow++;
    std::unique_ptr<RecorderTask> task = makeTask(row, idle);
    if (m_gate)
        m_gate->starting(*task, row);
    task->m_position = m_reached++;
    task->started();
    RecorderTask *raw = task.get();
    m_pending.push_back({std::move(task), false, row});
    idle->serve(raw, row, m_view.rowText(row));
    return true;
}

bool ParallelRun::commitOne()
{
    if (m_pending.empty() || !m_pending.front().served)
        return false;
    std::unique_ptr<RecorderTask> task = std::move(m_pending.front().task);
    m_pending.pop_front();
    if (task->serveFailed())
        keepError(task->m_error);
    task->m_jobStopping = task->m_jobStopping || stopping();
    // A commit that fails ends the run, but the recorders served before it
    // was known are still committed: their work is done.
    try {
        task->commit();
    } catch (...) {
        keepError(std::current_exception());
    }
    if (m_gate)
        m_gate->committed(*task);
    return true;
}

void ParallelRun::waitForWorkers()
{
    // After QCoreApplication::exit() a new exec() returns at once; the
    // workers' queued calls are then taken as they come.
    if (m_loop.exec() < 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void ParallelRun::served(SessionThread *session)
{
    RecorderTask *task = session->task;
    session->task = nullptr;
    session->row = -1;
    session->address.clear();
    session->transferSize.store(0);
    session->transferMoved.store(0);
    for (Pending &pending : m_pending) {
        if (pending.task.get() == task)
            pending.served = true;
    }
    // Made durable before the recorder waits for its turn in list order.
    task->m_jobStopping = stopping();
    try {
        task->served();
    } catch (...) {
        keepError(std::current_exception());
    }
    ++m_finished;
    m_view.setJobPosition(m_finished);
    showInWork();
    m_loop.quit();
}

void ParallelRun::step(SessionThread *session, quint64 serial, const QString &text)
{
    if (session->task && session->serial == serial)
        m_view.showRecorderStep(session->address, text);
}

void ParallelRun::showInWork()
{
    std::map<int, QString> inWork;
    for (const auto &thread : m_threads) {
        if (thread->task)
            inWork[thread->row] = thread->address;
    }
    if (inWork.empty())
        return;
    QStringList addresses;
    for (const auto &entry : inWork)
        addresses << entry.second;
    m_view.setStatusText(0, recordersInWorkText(addresses));
}

void ParallelRun::refreshDisplay()
{
    qint64 maximum = 0;
    qint64 position = 0;
    bool anyInWork = false;
    for (const auto &thread : m_threads) {
        if (!thread->task)
            continue;
        anyInWork = true;
        const qint64 size = thread->transferSize.load();
        maximum += size;
        position += qMin(thread->transferMoved.load(), size);
    }
    // A press of "Отмена" goes to every recorder in work; with none in work it
    // stays pending for the next transfer, as one recorder at a time. A
    // stopped job aborts every transfer of the recorders still in work.
    // As RunView::jobStopping(): not when the window closes.
    if (stopping() && !applicationEnding()) {
        for (const auto &thread : m_threads)
            thread->stopping.store(true);
    }
    if (anyInWork && (m_view.takeCancelRequest() || stopping())) {
        for (const auto &thread : m_threads) {
            if (thread->task)
                thread->abortNext.store(true);
        }
    }
    if (!anyInWork || (maximum == m_shownMaximum && position == m_shownPosition))
        return;
    m_shownMaximum = maximum;
    m_shownPosition = position;
    m_view.setTransferProgress(maximum, position);
}

void ParallelRun::stopSessions()
{
    // Ending a thread's event loop ends every wait under way in it at once;
    // a recorder still in work then fails its remaining steps quickly.
    for (const auto &thread : m_threads)
        thread->quit();
    for (const auto &thread : m_threads)
        thread->wait();
    m_threads.clear();
    m_pending.clear();
}

RecorderScheduler::RecorderScheduler(RunView &view)
    : m_view(view)
{
}

RecorderWalk RecorderScheduler::run(const MakeTask &makeTask, const StagedWalk *staged)
{
    std::unique_ptr<StageGate> gate = staged ? std::make_unique<StageGate>(m_view, *staged) : nullptr;
    const int sessions = qBound(1, m_view.sessions(), kMaxSessions);
    if (sessions > 1) {
        RecorderWalk walk;
        ParallelRun run(m_view, sessions, gate.get());
        if (run.run(makeTask, walk)) {
            if (gate)
                gate->finish(walk);
            return walk;
        }
    }
    RecorderWalk walk = runOneAtATime(makeTask, gate.get());
    if (gate)
        gate->finish(walk);
    return walk;
}

RecorderWalk RecorderScheduler::runOneAtATime(const MakeTask &makeTask, StageGate *gate)
{
    RecorderWalk walk;
    const auto keep = [&walk](std::exception_ptr error) {
        if (!walk.error)
            walk.error = error;
    };
    const int rows = m_view.rowCount();
    int served = 0;
    int row = 0;
    const auto wanted = [this, gate](int row) { return gate ? gate->wanted(row) : m_view.rowChecked(row); };
    bool gateShut = false;
    for (; row < rows && !walk.error && !m_view.stopRequested(); ++row) {
        if (wanted(row)) {
            if (gate && !gate->pass(row, walk.stopReason)) {
                gateShut = true;
                break;
            }
            std::unique_ptr<RecorderTask> task = makeTask(row, nullptr);
            if (gate)
                gate->starting(*task, row);
            task->m_position = walk.reached++;
            task->started();
            QElapsedTimer clock;
            clock.start();
            try {
                task->serve();
            } catch (...) {
                task->m_error = std::current_exception();
            }
            task->m_seconds = double(clock.elapsed()) / 1000.0;
            if (task->serveFailed())
                keep(task->m_error);
            task->m_jobStopping = m_view.stopRequested() || walk.error;
            try {
                task->served();
                task->commit();
            } catch (...) {
                keep(std::current_exception());
            }
            if (gate)
                gate->committed(*task);
            ++served;
        }
        m_view.setJobPosition(served);
    }
    walk.stopped = m_view.stopRequested() || row < rows;
    if (walk.stopped && !gateShut)
        walk.stopReason = walk.error ? StopReason::Error : m_view.stopRequestReason();
    for (; row < rows; ++row) {
        if (wanted(row))
            walk.notReached << row;
    }
    return walk;
}
