#pragma once

#include "run/Stages.h"
#include "update/UpdateView.h"

// The question between two stages of an update: how the stage that ended
// went, the threshold, and what the next one would serve. It is asked through
// the dialog seam, so a test scripts the answer and reads the text.
class StageQuestion
{
public:
    explicit StageQuestion(const StageEnd &end);

    QString text() const;
    // The stage's failed recorders and why, one a line.
    QString details() const;
    // For the update's confirmation: "\rРегистраторов: 300, этапы: 1, 30, 269
    // (1, 10%, 100%), порог неудач: 2." when stages or a threshold are set;
    // empty otherwise, or when the texts cannot be read (the update says why).
    static QString planText(const UpdateView &view);
    // True when the operator wants the next stage. The box runs its own event
    // loop: the window stays alive while it waits.
    bool ask() const;

private:
    StageEnd m_end;
};

class QTabWidget;
class QWidget;

// While the operator decides between two stages, the update log stays
// readable and scrollable (and the tabs can be turned to it), though the run
// lock holds: every other control on the tabs stays disabled.
class ReadableLog
{
public:
    ReadableLog(QTabWidget &tabs, QWidget &log);
    ~ReadableLog();
    ReadableLog(const ReadableLog &) = delete;
    ReadableLog &operator=(const ReadableLog &) = delete;

private:
    QTabWidget &m_tabs;
    QList<QWidget *> m_held;  // disabled here, enabled again at the end
    bool m_wasEnabled;
};
