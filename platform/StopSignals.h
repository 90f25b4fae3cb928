#pragma once

#include <QString>

// The signals that ask a program without a window to stop its job: SIGINT
// (Ctrl-C), SIGTERM (a time-out or a shutdown) and SIGHUP (the terminal went
// away); on Windows, Ctrl-C, Ctrl-Break and the console's closing. The handler
// only records the signal; the run reads it between its steps. A second
// signal ends the program at once, as it would without the handler.
//
// Also makes a file grown past the process's size limit an error of the write
// (SIGXFSZ ignored), so that a full log is reported, not a killed program.
void installStopSignals();
// The recorded signal's number, 0 while none came.
int stopSignal();
// "SIGTERM" and the like.
QString stopSignalName(int signal);
// Forgets the recorded signal and puts the handlers back (for a new job in
// the same process).
void resetStopSignal();
