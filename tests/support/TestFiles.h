#pragma once

#include <QByteArray>
#include <QString>
// Writes the bytes, failing the running test when it cannot.
void writeBytes(const QString &path, const QByteArray &bytes);
// The file's bytes, empty when it cannot be read.
QByteArray readBytes(const QString &path);
// A report without its time stamp line, which differs from run to run.
QByteArray withoutTimeStamp(QByteArray report);
// Whether the tests run on Windows (under Wine here), where a few things
// differ by design: where the settings file is, which files are programs.
bool onWindows();
