#include "shell/BatchFrontEnd.h"

#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Диагностика ЗЕНТАР"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    return runBatch(QCoreApplication::arguments(), out, err);
}
