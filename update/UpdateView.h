#pragma once

#include "run/RunView.h"
#include "update/UploadEntry.h"

class HttpClient;

// What serving one recorder of an update reads beyond the FTP settings: the
// tab "Смена версий ПО", the upload list and HttpCli1; and where its log
// lines go.
class UpdateRecorderView : public virtual RecorderView
{
public:
    virtual bool checkSize() const = 0;      // CheckBox7
    virtual bool deleteFirst() const = 0;    // CheckBox8
    virtual int pollMode() const = 0;        // RadioGroup1 item, -1 for none
    virtual bool pollSwitchC() const = 0;    // CheckBox12
    // Each upload stored under a temporary name, read back, compared by
    // SHA-256 and renamed over the target.
    virtual bool verifyUploads() const { return false; }
    // A file already on the recorder with the same size and SHA-256 is not uploaded.
    virtual bool skipIdentical() const { return false; }

    virtual int uploadCount() const = 0;
    virtual TUploadEntry &uploadEntry(int index) = 0;

    // One line of the update log about this recorder.
    virtual void logLine(const QString &line) = 0;

    // HttpCli1.
    virtual HttpClient &http() = 0;
};

// What the update run reads of its host beyond the frame: the command option
// and the log on screen.
class UpdateView : public virtual RunView, public virtual UpdateRecorderView
{
public:
    virtual bool commandOn() const = 0;      // CheckBox13
    virtual QString commandText() const = 0; // Edit10

    // A staged update: the stages and the failure threshold as the operator
    // wrote them (empty: none).
    virtual QString stagesSetting() const { return QString(); }
    virtual QString maxFailedSetting() const { return QString(); }
    // Continue the last stopped or interrupted update of this settings file
    // instead of starting a new one.
    virtual bool resumeRequested() const { return false; }
    // A resume serves again the job's recorders that failed in its earlier parts.
    virtual bool retryFailedRequested() const { return false; }

    // Shows a line of the update log on screen (ListBox3), after LogUpdate wrote it.
    virtual void showLogLine(const QString &line) = 0;

    // The host's lines go out at once: LogUpdate.
    void logLine(const QString &line) override;
};
