/*
 * Starts the command-line batch front end: a core application with the program's name, Qt's
 * messages in Russian, and console streams for output and errors passed to runBatch, whose result
 * becomes the exit code.
 */
#include "platform/ConsoleStream.h"
#include "app/QtTranslations.h"
#include "batch/BatchFrontEnd.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Диагностика ЗЕНТАР"));
    // The command line's faults, as Qt's parser words them, in Russian.
    installQtTranslations();
    ConsoleStream outChannel(ConsoleStream::Output);
    ConsoleStream errChannel(ConsoleStream::Error);
    QTextStream out(&outChannel);
    QTextStream err(&errChannel);
    return runBatch(QCoreApplication::arguments(), out, err);
}
