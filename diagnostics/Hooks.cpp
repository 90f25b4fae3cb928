/*
 * Builds and runs an operator's hook command for one recorder: "/C " goes in front, every "$(IP)"
 * in any letter case becomes the address, and the line goes to the interpreter set by
 * setHookInterpreter, or to the default one when none is set.
 */
#include "diagnostics/Hooks.h"

#include "platform/CommandInterpreter.h"

namespace {

const QString kCommandPrefix = QStringLiteral("/C ");

QString g_interpreter;
bool g_outputToStandardError = false;

} // namespace

QString hookCommandLine(const QString &command, const QString &address)
{
    QString line = kCommandPrefix + command;
    line.replace(QStringLiteral("$(IP)"), address, Qt::CaseInsensitive);
    return line;
}

void setHookInterpreter(const QString &path)
{
    g_interpreter = path;
}

void setHookOutputToStandardError(bool on)
{
    g_outputToStandardError = on;
}

void RunHook(const QString &command, const QString &address)
{
    runCommandInterpreter(g_interpreter.isEmpty() ? defaultCommandInterpreter() : g_interpreter,
                          hookCommandLine(command, address), g_outputToStandardError);
}
