#include "platform/CommandInterpreter.h"

#include <QProcess>

#ifdef Q_OS_WIN
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <string>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

const QString kCommandPrefix = QStringLiteral("/C ");

} // namespace

QString defaultCommandInterpreter()
{
#ifdef Q_OS_WIN
    // The interpreter's place differs from machine to machine; ComSpec names it.
    const QString comSpec = qEnvironmentVariable("ComSpec");
    return comSpec.isEmpty() ? QStringLiteral("cmd.exe") : comSpec;
#else
    return QStringLiteral("/bin/sh");
#endif
}

void runCommandInterpreter(const QString &interpreter, const QString &commandLine, bool outputToStandardError)
{
    QProcess process;
    // The command works in our current directory with our environment (both
    // QProcess defaults) and talks to the operator through our console, so
    // nothing of its output piles up in a pipe.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.setProgram(interpreter);
#ifdef Q_OS_WIN
    Q_UNUSED(outputToStandardError)
    // The interpreter gets exactly "/C ..." as its command line, in its own
    // console window that does not take the focus from ours. The program is
    // named apart from that line (Qt names none), so by its full path. The
    // modifier runs inside start(), while the buffers live.
    QString path = interpreter;
    if (QFileInfo(path).isRelative()) {
        const QString found = QStandardPaths::findExecutable(path);
        if (!found.isEmpty())
            path = found;
    }
    std::wstring application = QDir::toNativeSeparators(path).toStdWString();
    std::wstring line = commandLine.toStdWString();
    process.setCreateProcessArgumentsModifier([&application, &line](QProcess::CreateProcessArguments *args) {
        args->applicationName = application.data();
        args->arguments = line.data();
        args->flags = (args->flags & ~DWORD(CREATE_NO_WINDOW)) | CREATE_DEFAULT_ERROR_MODE;
        args->inheritHandles = false;
        args->startupInfo->dwFlags = STARTF_USESHOWWINDOW;
        args->startupInfo->wShowWindow = SW_SHOWNOACTIVATE;
        args->startupInfo->hStdInput = nullptr;
        args->startupInfo->hStdOutput = nullptr;
        args->startupInfo->hStdError = nullptr;
    });
#else
    const QString command = commandLine.startsWith(kCommandPrefix) ? commandLine.mid(kCommandPrefix.size()) : commandLine;
    process.setArguments({QStringLiteral("-c"), command});
    if (outputToStandardError)
        process.setChildProcessModifier([] { ::dup2(STDERR_FILENO, STDOUT_FILENO); });
#endif
    process.start();

    // Deliberately no event loop and no limit: the command may be working on
    // the tables just fetched or on the report just written, so the run must
    // not go on (nor any handler of the window run in between) until it has
    // ended. A program that could not start returns false here at once.
    process.waitForFinished(-1);
}
