#pragma once

#include <QString>

// The platform's command interpreter: on Windows the one ComSpec names
// (cmd.exe when it is unset), elsewhere /bin/sh.
QString defaultCommandInterpreter();

// Starts the interpreter with a command line "/C command" and waits for it
// without a limit and without servicing any window. A program that cannot be
// started is passed over silently; the exit code is not read.
// On Windows the interpreter gets the command line exactly, in a console window
// of its own; elsewhere "sh -c" runs the command that follows "/C ".
// outputToStandardError sends the command's standard output to our standard
// error instead (not on Windows, where the command has a console of its own).
void runCommandInterpreter(const QString &interpreter, const QString &commandLine, bool outputToStandardError);
