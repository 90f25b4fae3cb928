#pragma once

#include "run/RunView.h"

class FolderLock;
class HttpClient;
class RunLedger;
struct RecorderWalk;

// The frame both runs share: the run lock, the check for checked rows, the
// FTP set-up per recorder, and the end-of-run status. The walk over the
// checked rows is the RecorderScheduler's.

// SetControlsEnabled(false), the run, SetControlsEnabled(true) — also when the
// run ends by an error, which then goes on to the caller's error box.
template <typename Run>
void runUnderLock(RunView &view, Run &&run)
{
    view.setControlsEnabled(false);
    try {
        run();
    } catch (...) {
        view.setControlsEnabled(true);
        throw;
    }
    view.setControlsEnabled(true);
}

// Counts the checked rows and sets the job progress bar to them, then claims
// the current directory for the run (held by folder until the run ends) and
// clears what a killed run left there. With none checked, or the directory
// held by another run, it shows the "Error" box and returns 0: the run ends
// there, having touched nothing.
int beginRun(RunView &view, FolderLock &folder);

// The hidden folders in the current directory where several recorders at
// once fetch their tables (a QTemporaryDir template).
QString fetchFolderTemplate();

// Sets up the recorder's FTP client from the tab "Настройка". Returns the
// time-out in seconds; throws ConversionError when "Time out:" is no whole number.
int configureFtp(RecorderView &view, const QString &host);

// The step texts of FtpClient1's session events, shown by every run host.
QString sessionConnectedText();
QString sessionClosedText();

// After the walk over the list: each checked recorder a stopped run never
// reached is recorded with the reason "stopped", and the run is marked
// stopped; the error that ended the run, if any, then goes on to the caller.
void endWalk(RunView &view, RunLedger &ledger, const RecorderWalk &walk);

// "Готово" in panel 0, panel 1 emptied.
void finishRun(RunView &view);

// Why the client's last operation failed, and the server's reply to it, into
// the recorder's outcome; loggingIn: that operation was the connect and log-in.
void noteFtpFailure(const FtpClient &ftp, bool loggingIn, RecorderOutcome &outcome);
void noteHttpFailure(const HttpClient &http, RecorderOutcome &outcome);

// CurrentFileSize is 32-bit: a larger size shows as a full bar, never a negative one.
int32_t clampFileSize(qint64 size);
