#pragma once

#include <QString>
#include <cstdint>

class FtpClient;

// What serving one recorder needs of its host: the recorder's address, the
// settings of the tab "Настройка", the step display and the FTP client. One
// recorder at a time the host is the window itself, read at the moment of each
// call; several at once each recorder in work has a view of its own on the
// thread that serves it (WorkerRecorderView).
class RecorderView
{
public:
    virtual ~RecorderView() = default;

    // The text of a row of the recorder list: the recorder's address.
    virtual QString rowText(int row) const = 0;

    // The tab "Настройка".
    virtual QString ftpUser() const = 0;
    virtual QString ftpPassword() const = 0;
    virtual bool ftpPassive() const = 0;
    virtual QString ftpTimeoutText() const = 0;

    // StatusBar1 panels 0 and 1, and CurrentFileSize (the maximum of
    // ProgressBar2 at the next progress report).
    virtual void setStatusText(int panel, const QString &text) = 0;
    virtual void setCurrentFileSize(int32_t size) = 0;

    // FtpClient1, whose progress and session events the host handles.
    virtual FtpClient &ftp() = 0;
    // The job is being stopped (no further recorder starts): a step cut off
    // now is the stop's doing.
    virtual bool jobStopping() const { return false; }
};
