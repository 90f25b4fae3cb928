#include "run/RunLedger.h"

#include "run/HistoryStore.h"
#include "run/RunView.h"

#include <QDebug>

namespace {

// After a failed write, each later recorder tries again this briefly, so a
// history held by another program slows a run by little.
constexpr int kRetryBusyTimeoutMs = 100;

} // namespace

QString RunView::historyPath() const
{
    return HistoryStore::defaultPath();
}

void RunView::historyWarning(const QString &text)
{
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
    if (!m_started || m_finished)
        return;
    try {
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
        m_history = std::make_unique<HistoryStore>(path);
        const RunResults run = m_run;
        write([this, run](HistoryStore &history) {
            m_run.historyId = history.beginRun(run);
            return m_run.historyId >= 0;
        });
        if (!m_members.isEmpty()) {
            write([this](HistoryStore &history) { return history.addJobMembers(m_run.historyId, m_members); });
        }
    }
    m_view.runStarted(m_run);
}

void RunLedger::recorderStarted(int position, const QString &address, int stage)
{
    RecorderOutcome begun;
    begun.address = address;
    begun.stage = stage;
    begun.reason = FailureReason::Stopped;
    recorderServed(position, begun);
}

void RunLedger::recorderServed(int position, const RecorderOutcome &outcome)
{
    write([this, position, outcome](HistoryStore &history) {
        return history.addRecorder(m_run.historyId, position, outcome);
    });
}

void RunLedger::recorderFinished(int position, const RecorderOutcome &outcome, bool recorded)
{
    if (!recorded)
        recorderServed(position, outcome);
    m_run.recorders << outcome;
    m_view.recorderFinished(outcome);
}

void RunLedger::recorderNotReached(int position, const QString &address, int stage)
{
    RecorderOutcome never;
    never.address = address;
    never.stage = stage;
    never.reason = FailureReason::Stopped;
    recorderFinished(position, never, false);
}

void RunLedger::finish()
{
    m_finished = true;
    m_run.finished = QDateTime::currentDateTime();
    if (m_history) {
        const RunResults run = m_run;
        m_unwritten.push_back([this, run](HistoryStore &history) { return history.endRun(m_run.historyId, run); });
        // The end waits as long as the first write did: it is the last chance.
        flush(HistoryStore::busyTimeoutMs());
        if (!m_unwritten.empty()) {
            m_view.historyWarning(QStringLiteral("История запусков не записана до конца (%1): %2")
                                      .arg(m_history->path(), m_history->errorString()));
        }
    }
    m_view.runFinished(m_run);
}

void RunLedger::write(Write write)
{
    if (!m_history)
        return;
    m_unwritten.push_back(std::move(write));
    flush(kRetryBusyTimeoutMs);
}

void RunLedger::flush(int busyTimeoutMs)
{
    // After a failure every attempt sets its own wait; before one the store
    // keeps the full wait it opened with.
    bool ready = m_history->ok() && !m_warned;
    if (!ready)
        ready = m_history->retry(busyTimeoutMs);
    while (ready && !m_unwritten.empty()) {
        if (m_unwritten.front()(*m_history))
            m_unwritten.pop_front();
        else
            ready = false;
    }
    if (!m_unwritten.empty() && !m_warned) {
        m_warned = true;
        m_view.historyWarning(QStringLiteral("История запусков не записана (%1): %2; запись будет повторена")
                                  .arg(m_history->path(), m_history->errorString()));
    }
}
