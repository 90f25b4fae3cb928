/*
 * Serves as a run host without a window. It answers the run's questions from the stored settings
 * record and the public option fields, and passes status, step, log, finish and warning events on
 * to whichever callbacks are set. It keeps the status texts, job progress, log lines, error count
 * and last run result for reading afterwards. The constructor ties the FTP client's progress
 * signal to the cancel and stop checks, so each progress report can abort the transfer. Without
 * callbacks, steps and history warnings fall back to the base view, and run warnings go where
 * history warnings go.
 */
#include "batch/HeadlessView.h"

#include "platform/AppState.h"
#include "run/HistoryStore.h"
#include "run/RunFrame.h"

HeadlessView::HeadlessView(StoredSettings settings)
    : historyFile(HistoryStore::defaultPath())
    , m_settings(std::move(settings))
{
    // The same contract as the window's progress handler: the pending cancel
    // request goes to the transfer as its abort flag and is cleared.
    QObject::connect(&m_ftp, &FtpClient::progress, [this](qint64 count, bool &abort) {
        // takeCancelRequest clears cancelRequested as it reads it, so one request aborts only the
        // transfer in progress. When it is true, stopRequested is not asked.
        abort = takeCancelRequest() || stopRequested();
        if (onTransferProgress)
            onTransferProgress(count);
    });
    // The session events show in the step panel, as in the window.
    QObject::connect(&m_ftp, &FtpClient::sessionConnected,
                     [this](int) { setStatusText(1, sessionConnectedText()); });
    // The session number is ignored; both session events overwrite panel 1.
    QObject::connect(&m_ftp, &FtpClient::sessionClosed,
                     [this](int) { setStatusText(1, sessionClosedText()); });
}

int HeadlessView::rowCount() const
{
    // Counts every recorder, checked or not.
    return int(m_settings.recorders.size());
}

bool HeadlessView::rowChecked(int row) const
{
    // A row out of range reads as unchecked rather than failing.
    return row >= 0 && row < m_settings.recorders.size() && m_settings.recorders[row].checked;
}

QString HeadlessView::rowText(int row) const
{
    if (row < 0 || row >= m_settings.recorders.size())
        return QString();
    return m_settings.recorders[row].address;
}

void HeadlessView::setStatusText(int panel, const QString &text)
{
    // Any panel other than 0 shares slot 1, so panel 2 overwrites panel 1's text, while onStatus
    // still receives the panel number as given.
    m_status[panel == 0 ? 0 : 1] = text;
    if (onStatus)
        onStatus(panel, text);
}

void HeadlessView::showRecorderStep(const QString &address, const QString &text)
{
    if (onRecorderStep)
        onRecorderStep(address, text);
    else
        RunView::showRecorderStep(address, text);
}

void HeadlessView::setJobProgress(int maximum, int position)
{
    m_jobMaximum = maximum;
    m_jobPosition = position;
}

bool HeadlessView::hookEnabled(HookPoint point) const
{
    switch (point) {
    case HookPoint::BeforeRun:
        return m_settings.runB;
    case HookPoint::EachRecorder:
        return m_settings.runI;
    case HookPoint::AfterRun:
        return m_settings.runA;
    }
    // Reached only for a value outside the three named points.
    return false;
}

QString HeadlessView::hookCommand(HookPoint point) const
{
    switch (point) {
    case HookPoint::BeforeRun:
        return m_settings.runBS;
    case HookPoint::EachRecorder:
        return m_settings.runIS;
    case HookPoint::AfterRun:
        return m_settings.runAS;
    }
    return QString();
}

void HeadlessView::showLogLine(const QString &line)
{
    m_logLines << line;
    // Only lines that begin exactly with " ERROR: ", leading space included, count as errors; the
    // rest are just kept.
    if (line.startsWith(QLatin1String(" ERROR: ")))
        ++m_errorLines;
    if (onLogLine)
        onLogLine(line);
}

void HeadlessView::recorderFinished(const RecorderOutcome &outcome)
{
    if (onRecorderFinished)
        onRecorderFinished(outcome);
}

void HeadlessView::runFinished(const RunResults &run)
{
    // Only runs that reach runFinished are counted and kept.
    m_lastRun = run;
    ++m_runs;
}

void HeadlessView::historyWarning(const QString &text)
{
    if (onHistoryWarning)
        onHistoryWarning(text);
    else
        RunView::historyWarning(text);
}

void HeadlessView::runWarning(const QString &text)
{
    // historyWarning may itself fall through to the base view when onHistoryWarning is unset.
    if (onRunWarning)
        onRunWarning(text);
    else
        historyWarning(text);
}

bool HeadlessView::stopRequested() const
{
    // The application's end stops the job as a stop request does.
    return applicationEnding() || (stopCheck && stopCheck());
}
