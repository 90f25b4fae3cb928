#pragma once

#include <QString>

class QLabel;
class QStatusBar;

// The main window's status bar: panel 0 the recorder in work or the run's
// state, panel 1 the step of the run (after a run its summary), and at the
// right the count of checked recorders, shown while no job runs.
class StatusPanels
{
public:
    explicit StatusPanels(QStatusBar &bar);

    void setText(int panel, const QString &text);
    // Panel 0 as set, before it was cut to fit.
    QString text(int panel) const;
    QLabel &step() const { return *m_step; }
    QLabel &count() const { return *m_count; }

private:
    QLabel *m_recorder;
    QLabel *m_step;
    QLabel *m_count;
    QString m_recorderText;
};
