/*
 * Small file helpers for tests. writeBytes reports a failed open or a short write through
 * QTest::qFail. readBytes yields empty bytes when the file cannot be opened. withoutTimeStamp
 * removes the one line that changes between runs.
 */
#include "support/TestFiles.h"

#include <QFile>
#include <QtTest>

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        QTest::qFail(qPrintable(QStringLiteral("cannot write %1").arg(path)), __FILE__, __LINE__);
}

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

QByteArray withoutTimeStamp(QByteArray report)
{
    const qsizetype start = report.indexOf("\r\n \xC2\xF0\xE5\xEC\xFF"); // " Время"
    // When the marker is missing, start is -1 and this search begins at position 1. The start >= 0
    // test then leaves the report as it is.
    const qsizetype end = report.indexOf("\r\n", start + 2);
    if (start >= 0 && end > start)
        report.remove(start, end - start);
    return report;
}

bool onWindows()
{
    return QSysInfo::productType() == QLatin1String("windows");
}
