#pragma once

#include <QString>

// The recorder's "/cgi-bin/execute" runs its query as a shell command line,
// with every blank written as "%20".

// path as one shell word: unchanged when it holds only characters the shell
// takes literally, else in single quotes (a quote inside as '\'').
QString shellWord(const QString &path);

// The request path that has the recorder run commandLine.
QString executeRequest(const QString &commandLine);
