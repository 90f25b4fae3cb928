#pragma once

#include "run/RecorderOutcome.h"
#include "run/Streaks.h"

#include <QObject>
#include <QString>

#include <functional>

class QLabel;
class QWidget;
class ResultsWindow;
class RunView;

// The results of the main window's last run: kept when the run ends, summed
// up in the status bar's step panel (a click there opens them), and shown in
// a window of their own, made at the first need, with each recorder's
// previous outcome and streak read from the run history by a worker.
class ResultsPresenter : public QObject
{
    Q_OBJECT
public:
    // window: the main window, which the results window belongs to;
    // stepPanel: the status bar's step panel; running: whether a job runs now.
    ResultsPresenter(QWidget &window, RunView &view, QLabel &stepPanel, std::function<bool()> running);

    ResultsWindow *window() const { return m_results; }
    bool haveResults() const { return m_haveResults; }
    const RunResults &lastRun() const { return m_lastRun; }
    void setStreakRule(const StreakRule &rule) { m_streakRule = rule; }

    void runStarted();
    void runFinished(const RunResults &run);
    // Shown with the results: the warnings of the run, after a warning of the history.
    void addRunWarning(const QString &text);
    void setHistoryWarning(const QString &text);
    // After a run: the summary in the step panel, the results window when a
    // recorder failed or the window is open.
    void present();
    void show();

signals:
    // «Выделить неудачные» in the results window.
    void selectFailed(const QStringList &addresses);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget &m_window;
    RunView &m_view;
    QLabel &m_stepPanel;
    std::function<bool()> m_running;
    StreakRule m_streakRule;
    RunResults m_lastRun;
    bool m_haveResults = false;
    QString m_warning;
    ResultsWindow *m_results = nullptr;
    int m_historyGeneration = 0;
};
