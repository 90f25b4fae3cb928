#include "shell/BatchFrontEnd.h"

#include <QApplication>
#include <QTextStream>
#include <cstdio>

namespace {

QtMessageHandler g_defaultHandler = nullptr;

// The window system's start-up speaks of a session the batch never uses (under
// cron: "XDG_RUNTIME_DIR not set"); such lines do not belong in a scheduler's log.
void dropStartUpWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        g_defaultHandler(type, context, message);
}

} // namespace

int main(int argc, char *argv[])
{
    // Widgets are never shown; without a display the offscreen platform serves.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    g_defaultHandler = qInstallMessageHandler(dropStartUpWarnings);
    QApplication app(argc, argv);
    qInstallMessageHandler(g_defaultHandler);
    QApplication::setApplicationName(QStringLiteral("Диагностика ЗЕНТАР"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    return runBatch(QCoreApplication::arguments(), out, err);
}
