/*
 * Keeps one run's results in memory and mirrors them into the run history through a HistoryWriter,
 * while telling the RunView host about the run's start, each recorder and the end. start() posts
 * the run's row and member list and waits with settle(); each recorder is posted as it begins and
 * again when served; finish() posts the end and a prune, then waits with drain(). Every post is a
 * lambda that captures copies of the data it needs and later runs with the HistoryStore and the
 * run's row id. noteWrites() copies that id back into the results and warns once about a failure.
 * The destructor finishes a run that was started but never finished.
 */
#include "run/RunLedger.h"

#include "run/HistoryStore.h"
#include "run/HistoryWriter.h"
#include "run/RunView.h"

#include <QDebug>

#include <memory>

QString RunView::historyPath() const
{
    // The default host keeps history at HistoryStore's default path; a host that returns an empty
    // path makes start() create no writer, so every later write is skipped.
    return HistoryStore::defaultPath();
}

void RunView::historyWarning(const QString &text)
{
    // Both default warnings go to qWarning with noquote(), so the text is printed without added
    // quotes or escapes.
    qWarning().noquote() << text;
}

void RunView::runWarning(const QString &text)
{
    qWarning().noquote() << text;
}

RunLedger::RunLedger(RunView &view, RunJob job)
    : m_view(view)
{
    m_run.job = job;
}

RunLedger::~RunLedger()
{
    // A ledger that was never started has nothing to close, and a finished one must not post its
    // end twice.
    if (!m_started || m_finished)
        return;
    try {
        // A destructor can run while another exception unwinds the stack, and an exception leaving
        // it then would call std::terminate, so every exception from finish() is swallowed.
        finish();
    } catch (...) {
        // The error that ended the run is the one to show.
    }
}

void RunLedger::start()
{
    m_started = true;
    m_run.started = QDateTime::currentDateTime();
    m_run.settings = m_view.settingsPath();
    const QString path = m_view.historyPath();
    if (!path.isEmpty()) {
        m_writer = std::make_unique<HistoryWriter>(path);
        // The lambda runs later on the writer's thread, so it captures a copy of the results as
        // they stand at start rather than m_run, which keeps changing.
        const RunResults run = m_run;
        write([run](HistoryStore &history, qint64 &runId) {
            runId = history.beginRun(run);
            // A negative id means beginRun failed; returning false reports that write as failed to
            // the writer.
            return runId >= 0;
        });
        // Members exist only when setMembers() was called before start(); the lambda uses the row
        // id that beginRun stored.
        if (!m_members.isEmpty()) {
            const QList<JobMember> members = m_members;
            write([members](HistoryStore &history, qint64 &runId) { return history.addJobMembers(runId, members); });
        }
        // The run's row is named in upload.log's journal from the first request on.
        m_writer->settle();
        noteWrites();
    }
    m_view.runStarted(m_run);
}

void RunLedger::recorderStarted(int position, const QString &address, int stage)
{
    RecorderOutcome begun;
    begun.address = address;
    begun.stage = stage;
    // A begun recorder is stored as Stopped, so a run that is killed before the recorder is
    // through leaves it recorded as not through. Its real outcome is posted later for the same
    // position.
    begun.reason = FailureReason::Stopped;
    recorderServed(position, begun);
}

void RunLedger::recorderServed(int position, const RecorderOutcome &outcome)
{
    write([position, outcome](HistoryStore &history, qint64 &runId) {
        return history.addRecorder(runId, position, outcome);
    });
}

void RunLedger::recorderFinished(int position, const RecorderOutcome &outcome, bool recorded)
{
    // With recorded true the outcome was already posted by recorderServed(); with false this is
    // its only history write.
    if (!recorded)
        recorderServed(position, outcome);
    // Results and the host's notices follow the order of these calls, not the order in which
    // recorders were served.
    m_run.recorders << outcome;
    m_view.recorderFinished(outcome);
}

void RunLedger::recorderNotReached(int position, const QString &address, int stage)
{
    RecorderOutcome never;
    never.address = address;
    never.stage = stage;
    // A recorder that was never reached gets a Stopped outcome and passes recorded false, so it is
    // written to the history and still appears in the results.
    never.reason = FailureReason::Stopped;
    recorderFinished(position, never, false);
}

void RunLedger::finish()
{
    // Set first, so the destructor does not call finish() again even if a later step throws.
    m_finished = true;
    m_run.finished = QDateTime::currentDateTime();
    if (m_writer) {
        const RunResults run = m_run;
        m_writer->post([run](HistoryStore &history, qint64 &runId) { return history.endRun(runId, run); });
        // What the operator keeps no longer goes, in short steps, once the run is in.
        auto pruneError = std::make_shared<QString>();
        // An invalid cutoff, which RunView describes for a historyDays of 0 or one that cannot be
        // read, means no prune is posted.
        const QDateTime cutoff = historyCutoff(m_view.historyDays(), m_run.finished);
        if (cutoff.isValid()) {
            m_writer->post([cutoff, pruneError](HistoryStore &history, qint64 &) {
                if (history.prune(cutoff) < 0)
                    *pruneError = history.errorString();
                return true;  // the run's own record is whole either way
            });
        }
        // The end waits as long as the first write did, the window going on
        // meanwhile: it is the last chance.
        const bool written = m_writer->drain();
        noteWrites();
        // An incomplete history is the warning that is shown; a prune error is reported only when
        // every write succeeded.
        if (!written) {
            m_view.historyWarning(QStringLiteral("История запусков не записана до конца (%1): %2")
                                      .arg(m_writer->path(), m_writer->failure()));
        } else if (!pruneError->isEmpty()) {
            m_view.historyWarning(
                QStringLiteral("Старые запуски не удалены из истории (%1): %2").arg(m_writer->path(), *pruneError));
        }
    }
    // The host hears of the end whether or not the history could be written.
    m_view.runFinished(m_run);
}

void RunLedger::write(HistoryWriter::Write write)
{
    if (!m_writer)
        return;
    m_writer->post(std::move(write));
    noteWrites();
}

void RunLedger::noteWrites()
{
    // The writer's thread sets the run's row when the file lets it.
    m_run.historyId = m_writer->runId();
    // Only the first failure is reported during the run; finish() reports again if the writes
    // still fail at the end.
    if (m_warned)
        return;
    const QString failure = m_writer->failure();
    if (failure.isEmpty())
        return;
    m_warned = true;
    m_view.historyWarning(QStringLiteral("История запусков не записана (%1): %2; запись будет повторена")
                              .arg(m_writer->path(), failure));
}
