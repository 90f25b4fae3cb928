#include "gui/ResultsPresenter.h"

#include "gui/ResultsWindow.h"
#include "run/HistoryStore.h"
#include "run/RunView.h"

#include <QLabel>
#include <QMouseEvent>

#include <algorithm>

ResultsPresenter::ResultsPresenter(QWidget &window, RunView &view, QLabel &stepPanel, std::function<bool()> running)
    : m_window(window)
    , m_view(view)
    , m_stepPanel(stepPanel)
    , m_running(std::move(running))
{
    m_stepPanel.installEventFilter(this);
}

void ResultsPresenter::runStarted()
{
    m_haveResults = false;
    m_warning.clear();
    m_stepPanel.unsetCursor();
    m_stepPanel.setToolTip(QString());
}

void ResultsPresenter::runFinished(const RunResults &run)
{
    m_lastRun = run;
    m_haveResults = true;
}

void ResultsPresenter::addRunWarning(const QString &text)
{
    m_warning += (m_warning.isEmpty() ? QString() : QStringLiteral("\n")) + text;
}

void ResultsPresenter::setHistoryWarning(const QString &text)
{
    m_warning = text;
}

void ResultsPresenter::present()
{
    if (!m_haveResults)
        return;
    // A run that left its own summary there (the diagnostics' report line) keeps it.
    if (m_stepPanel.text().isEmpty())
        m_stepPanel.setText(resultsSummary(m_lastRun));
    m_stepPanel.setCursor(Qt::PointingHandCursor);
    m_stepPanel.setToolTip(QStringLiteral("Щелкните, чтобы открыть результаты запуска"));
    const bool anyFailed = std::any_of(m_lastRun.recorders.cbegin(), m_lastRun.recorders.cend(),
                                       [](const RecorderOutcome &o) { return !o.served; });
    if (anyFailed)
        show();
    else if (m_results && m_results->isVisible())
        show();  // an open window follows the latest run
}

void ResultsPresenter::show()
{
    if (!m_haveResults)
        return;
    QList<ResultsModel::Row> rows;
    QList<HistoryStore::FleetPoint> fleet;
    {
        HistoryStore history(m_view.historyPath(), HistoryStore::Access::ReadOnly);
        const StreakRule &rule = m_streakRule;
        for (int i = 0; i < m_lastRun.recorders.size(); ++i) {
            ResultsModel::Row row;
            row.outcome = m_lastRun.recorders[i];
            row.position = i;
            HistoryStore::Entry previous;
            // Without this run in the history, the latest entry could be this very run.
            if (m_lastRun.historyId >= 0
                && history.previousEntry(row.outcome.address, m_lastRun.job, m_lastRun.historyId, previous,
                                         m_lastRun.settings))
                row.previous = previous.outcome;
            row.streakRule = rule;
            const QList<bool> runs =
                history.servedRuns(row.outcome.address, m_lastRun.job, m_lastRun.settings,
                                   std::max(rule.changesOver, 4 * (rule.hardAfter + rule.recoverAfter)) + 50);
            if (!runs.isEmpty())
                row.streak = streakOf(runs, rule);
            rows << row;
        }
        // Runs of other settings files (a demo, cron's list) are other fleets.
        fleet = history.fleet(30, m_lastRun.settings);
        if (!history.ok() && m_warning.isEmpty())
            m_warning = QStringLiteral("История запусков недоступна: %1").arg(history.errorString());
    }
    if (!m_results) {
        m_results = new ResultsWindow(&m_window);
        connect(m_results, &ResultsWindow::selectFailed, this, &ResultsPresenter::selectFailed);
    }
    m_results->showResults(m_lastRun, rows, fleet, m_warning);
    m_results->show();
    m_results->raise();
}

bool ResultsPresenter::eventFilter(QObject *watched, QEvent *event)
{
    // After a run the step panel holds the run's summary; a click opens the results.
    if (watched == &m_stepPanel && event->type() == QEvent::MouseButtonRelease && m_haveResults && !m_running()
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        show();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
