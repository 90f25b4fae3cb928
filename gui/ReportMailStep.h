#pragma once

#include <QString>

class QLabel;
class RunView;
struct RunResults;
struct StoredSettings;

// «Послать по адресу» in the window: once a diagnostics run has written its
// report, the report goes by mail as the settings say. A mailing that failed
// is a warning: beside the report's line in the status bar, with the run's
// other warnings, and kept with the run in the history.
class ReportMailStep
{
public:
    // stepPanel: the status bar's step panel, which holds the report's line after the run.
    ReportMailStep(RunView &view, QLabel &stepPanel);

    void afterRun(const RunResults &run, const StoredSettings &settings, const QString &reportPath);

private:
    RunView &m_view;
    QLabel &m_stepPanel;
};
