#include "gui/ReportMailStep.h"

#include "app/ReportMailer.h"
#include "run/HistoryStore.h"
#include "run/HistoryTask.h"
#include "run/RecorderOutcome.h"
#include "run/RunView.h"

#include <QLabel>

ReportMailStep::ReportMailStep(RunView &view, QLabel &stepPanel)
    : m_view(view)
    , m_stepPanel(stepPanel)
{
}

void ReportMailStep::afterRun(const RunResults &run, const StoredSettings &settings, const QString &reportPath)
{
    if (run.job != RunJob::Diagnostics || run.report.isEmpty())
        return;
    const ReportMailing mailing = mailReport(settings, reportPath, m_stepPanel.text());
    if (mailing.warning.isEmpty())
        return;
    // Beside the report's line, where the operator looks after a run.
    m_stepPanel.setText(m_stepPanel.text() + QStringLiteral("; ") + mailing.warning);
    m_view.runWarning(mailing.warning);
    // Kept with the run by a worker: the window never waits for the file.
    if (run.historyId >= 0) {
        HistoryTask::start(m_view.historyPath(), HistoryStore::Access::ReadWrite,
                           [id = run.historyId, warning = mailing.warning](HistoryStore &history) {
                               return history.addWarning(id, warning);
                           });
    }
}
