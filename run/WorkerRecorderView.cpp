/*
 * Serves one recorder on a worker thread with the host's row address and FTP settings copied at
 * construction, passing status, file size, the FTP client and stop queries on to its
 * RecorderSession.
 */
#include "run/WorkerRecorderView.h"

#include "run/RecorderScheduler.h"

WorkerRecorderView::WorkerRecorderView(const RecorderView &host, int row, RecorderSession &session)
    : m_session(session)
    , m_row(row)
    , m_address(host.rowText(row))
    , m_user(host.ftpUser())
    , m_password(host.ftpPassword())
    , m_passive(host.ftpPassive())
    , m_timeoutText(host.ftpTimeoutText())
{
}

QString WorkerRecorderView::rowText(int row) const
{
    // Only the dispatched row has text; any other row reads empty.
    return row == m_row ? m_address : QString();
}

void WorkerRecorderView::setStatusText(int panel, const QString &text)
{
    if (panel == 1)
        m_session.showStep(text);
}

void WorkerRecorderView::setCurrentFileSize(int32_t size)
{
    m_session.setCurrentFileSize(size);
}

FtpClient &WorkerRecorderView::ftp()
{
    return m_session.ftp();
}

bool WorkerRecorderView::jobStopping() const
{
    return m_session.jobStopping();
}
