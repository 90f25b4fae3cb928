#pragma once

// The application-ending mark: set when the main window is closed while a run
// is under way. Every FTP wait then fails at once, in every thread that serves
// a recorder; the run goes on to its end. Safe to use from any thread.
bool applicationEnding();
void setApplicationEnding(bool ending);
