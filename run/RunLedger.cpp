#include "run/RunLedger.h"

#include "run/HistoryStore.h"
#include "run/RunView.h"

#include <QDebug>

QString RunView::historyPath() const
{
    return HistoryStore::defaultPath();
}

void RunView::historyWarning(const QString &text)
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
        m_run.historyId = m_history->beginRun(m_run);
        if (m_run.historyId < 0)
            historyFailed();
    }
    m_view.runStarted(m_run);
}

void RunLedger::recorderFinished(const RecorderOutcome &outcome)
{
    m_run.recorders << outcome;
    if (m_history && !m_history->addRecorder(m_run.historyId, int(m_run.recorders.size() - 1), outcome))
        historyFailed();
    m_view.recorderFinished(outcome);
}

void RunLedger::finish()
{
    m_finished = true;
    m_run.finished = QDateTime::currentDateTime();
    if (m_history && !m_history->endRun(m_run.historyId, m_run))
        historyFailed();
    m_view.runFinished(m_run);
}

void RunLedger::historyFailed()
{
    m_view.historyWarning(QStringLiteral("История запусков не записана (%1): %2")
                              .arg(m_history->path(), m_history->errorString()));
    m_history.reset();
    m_run.historyId = -1;
}
