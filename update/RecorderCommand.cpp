#include "update/RecorderCommand.h"

namespace {

// Characters a shell never splits on nor expands; letters beyond ASCII
// (Cyrillic names) are literal too.
bool literalForShell(QChar c)
{
    if (c.unicode() > 127)
        return c.isLetterOrNumber();
    return c.isLetterOrNumber() || QStringLiteral("_./:@+,=-").contains(c);
}

} // namespace

QString shellWord(const QString &path)
{
    bool literal = !path.isEmpty();
    for (const QChar c : path)
        literal = literal && literalForShell(c);
    if (literal)
        return path;
    return QLatin1Char('\'') + QString(path).replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
}

QString executeRequest(const QString &commandLine)
{
    return QStringLiteral("/cgi-bin/execute?") + QString(commandLine).replace(QLatin1Char(' '), QStringLiteral("%20"));
}
