#pragma once

#include "run/RecorderOutcome.h"

#include <QString>
#include <cstdint>

class FtpClient;
class HttpClient;

// What a run needs of its host: the main window, or a front end without a
// window. Every getter reads the control (or setting) at the moment of the
// call, so a change made during a run counts from the next read on.
class RunView
{
public:
    virtual ~RunView() = default;

    // The recorder list.
    virtual int rowCount() const = 0;
    virtual bool rowChecked(int row) const = 0;
    virtual QString rowText(int row) const = 0;

    // The tab "Настройка".
    virtual QString ftpUser() const = 0;
    virtual QString ftpPassword() const = 0;
    virtual bool ftpPassive() const = 0;
    virtual QString ftpTimeoutText() const = 0;

    // The run lock.
    virtual void setControlsEnabled(bool enabled) = 0;

    // Progress display: StatusBar1 panels 0 and 1, ProgressBar1 (recorders),
    // CurrentFileSize (maximum of ProgressBar2 at the next progress report).
    virtual void setStatusText(int panel, const QString &text) = 0;
    virtual void setJobProgress(int maximum, int position) = 0;
    virtual void setJobPosition(int position) = 0;
    virtual void setCurrentFileSize(int32_t size) = 0;

    // FtpClient1, whose progress and session events the host handles.
    virtual FtpClient &ftp() = 0;

    // The results of a run as they come: the run's start, each recorder as
    // soon as it is through, the run's end with every outcome.
    virtual void runStarted(const RunResults &run) { Q_UNUSED(run); }
    virtual void recorderFinished(const RecorderOutcome &outcome) { Q_UNUSED(outcome); }
    virtual void runFinished(const RunResults &run) { Q_UNUSED(run); }
    // Where the run history is kept; empty: no history.
    virtual QString historyPath() const;
    // The settings file the run's settings come from, for the history.
    virtual QString settingsPath() const { return QString(); }
    // The history could not be written; the run goes on without it.
    virtual void historyWarning(const QString &text);
};
