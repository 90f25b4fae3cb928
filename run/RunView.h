#pragma once

#include "platform/AppState.h"

#include "run/RecorderOutcome.h"
#include "run/RecorderView.h"
#include "run/Stages.h"

#include <QString>
#include <cstdint>

// What a run needs of its host: the main window, or a front end without a
// window. Every getter reads the control (or setting) at the moment of the
// call, so a change made during a run counts from the next read on.
class RunView : public virtual RecorderView
{
public:
    // The recorder list (rowText is the recorder's).
    virtual int rowCount() const = 0;
    virtual bool rowChecked(int row) const = 0;

    // "Одновременно:": how many recorders a run serves at once, 1 to 64.
    virtual int sessions() const { return 1; }

    // The run lock.
    virtual void setControlsEnabled(bool enabled) = 0;

    // Progress display: ProgressBar1 (recorders).
    virtual void setJobProgress(int maximum, int position) = 0;
    virtual void setJobPosition(int position) = 0;

    // Several recorders at once: ProgressBar2 shows the bytes of every
    // current transfer, and one recorder's step shows with its address
    // (status panel 1 by default).
    virtual void setTransferProgress(qint64 maximum, qint64 position) { Q_UNUSED(maximum); Q_UNUSED(position); }
    virtual void showRecorderStep(const QString &address, const QString &text);
    // Takes the pending press of "Отмена", clearing it (CancelRequested).
    virtual bool takeCancelRequest() { return false; }

    // The results of a run as they come: the run's start, each recorder as
    // soon as it is through, the run's end with every outcome.
    virtual void runStarted(const RunResults &run) { Q_UNUSED(run); }
    virtual void recorderFinished(const RecorderOutcome &outcome) { Q_UNUSED(outcome); }
    virtual void runFinished(const RunResults &run) { Q_UNUSED(run); }
    // Where the run history is kept; empty: no history.
    virtual QString historyPath() const;
    // The settings file the run's settings come from, for the history.
    virtual QString settingsPath() const { return QString(); }
    // How many days of runs the history keeps ("HISTORYDAYS"): runs begun
    // before historyCutoff(historyDays(), now) leave it at the end of a run.
    // 0 keeps every run, as does a setting that cannot be read.
    virtual int historyDays() const { return 0; }
    // The history could not be written; the run goes on without it.
    virtual void historyWarning(const QString &text);
    // Something the operator should know that does not end the run.
    virtual void runWarning(const QString &text);
    // The whole job is to stop: no further recorder is started, transfers in
    // progress are aborted, and what was done is recorded.
    virtual bool stopRequested() const { return false; }
    // «Стоп» or a signal; the window closing lets the run go on to its end as it always did.
    bool jobStopping() const override { return stopRequested() && !applicationEnding(); }
    // What a stop request came from, for the record of a staged run.
    virtual StopReason stopRequestReason() const { return StopReason::Operator; }
    // A staged run between two stages: false stops the job (the window asks
    // the operator when told to).
    virtual bool nextStageWanted(const StageEnd &end) { Q_UNUSED(end); return true; }
};
