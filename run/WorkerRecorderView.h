#pragma once

#include "run/RecorderView.h"

class RecorderSession;

// The view one recorder is served through on a worker thread: the host's
// address and FTP settings as they were when the recorder was dispatched
// (taken on the main thread), the worker's own clients, and the step display
// by way of the main thread. Status panel 0 is the scheduler's, which shows
// every recorder in work there.
class WorkerRecorderView : public virtual RecorderView
{
public:
    WorkerRecorderView(const RecorderView &host, int row, RecorderSession &session);

    QString address() const { return m_address; }
    RecorderSession &session() { return m_session; }

    QString rowText(int row) const override;
    QString ftpUser() const override { return m_user; }
    QString ftpPassword() const override { return m_password; }
    bool ftpPassive() const override { return m_passive; }
    QString ftpTimeoutText() const override { return m_timeoutText; }
    void setStatusText(int panel, const QString &text) override;
    void setCurrentFileSize(int32_t size) override;
    FtpClient &ftp() override;
    bool jobStopping() const override;

private:
    RecorderSession &m_session;
    int m_row;
    QString m_address;
    QString m_user;
    QString m_password;
    bool m_passive;
    QString m_timeoutText;
};
