#pragma once

#include "batch/BatchFrontEnd.h"

#include <QString>
#include <QStringList>
#include <QTextStream>

// What zentar-batch printed and returned, run in the test's own process.
struct BatchResult
{
    int status = -1;
    QString out;
    QString err;
};

inline BatchResult batch(const QStringList &arguments)
{
    BatchResult r;
    QTextStream out(&r.out);
    QTextStream err(&r.err);
    r.status = runBatch(QStringList{"zentar-batch"} + arguments, out, err);
    out.flush();
    err.flush();
    return r;
}
