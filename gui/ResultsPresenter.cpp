#include "gui/ResultsPresenter.h"

#include "gui/ResultsWindow.h"
#include "run/HistoryStore.h"
#include "run/HistoryTask.h"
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

namespace {

struct HistoryRead
{
    QList<ResultsModel::Row> rows;
    QList<HistoryStore::FleetPoint> fleet;
    QString error;
};

// Each recorder's previous outcome and streak, and the fleet's last runs.
HistoryRead readHistory(HistoryStore &history, const RunResults &run, QList<ResultsModel::Row> rows)
{
    HistoryRead read;
    for (ResultsModel::Row &row : rows) {
        row.historyPending = false;
        HistoryStore::Entry previous;
        // Without this run in the history, the latest entry could be this very run.
        if (run.historyId >= 0
            && history.previousEntry(row.outcome.address, run.job, run.historyId, previous, run.settings))
            row.previous = previous.outcome;
        const StreakRule &rule = row.streakRule;
        const RecorderStreak streak = readStreak(
            [&](int count) { return history.servedRuns(row.outcome.address, run.job, run.settings, count); }, rule);
        if (streak.runs > 0)
            row.streak = streak;
    }
    read.rows = rows;
    // Runs of other settings files (a demo, cron's list) are other fleets.
    read.fleet = history.fleet(30, run.settings);
    read.error = history.errorString();
    return read;
}

} // namespace

void ResultsPresenter::show()
{
    if (!m_haveResults)
        return;
    QList<ResultsModel::Row> rows;
    for (int i = 0; i < m_lastRun.recorders.size(); ++i) {
        ResultsModel::Row row;
        row.outcome = m_lastRun.recorders[i];
        row.position = i;
        row.streakRule = m_streakRule;
        row.historyPending = true;
        rows << row;
    }
    if (!m_results) {
        m_results = new ResultsWindow(&m_window);
        connect(m_results, &ResultsWindow::selectFailed, this, &ResultsPresenter::selectFailed);
    }
    // This run's rows at once; what the history knows of them follows from a
    // worker, so a long history or one another program holds never holds the window.
    m_results->showResults(m_lastRun, rows, m_warning);
    m_results->show();
    m_results->raise();
    const int generation = ++m_historyGeneration;
    HistoryTask::run(
        this, m_view.historyPath(), HistoryStore::Access::ReadOnly,
        [run = m_lastRun, rows](HistoryStore &history) { return readHistory(history, run, rows); },
        [this, generation](const HistoryRead &read) {
            // A later show() asked again; its answer is the one to show.
            if (generation != m_historyGeneration || !m_results)
                return;
            if (!read.error.isEmpty() && m_warning.isEmpty())
                m_warning = QStringLiteral("История запусков недоступна: %1").arg(read.error);
            m_results->fillHistory(read.rows, read.fleet, m_warning);
        });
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
