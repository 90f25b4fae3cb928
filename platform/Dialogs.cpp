/*
 * Keeps the two installed Dialogs pointers and picks between them, with a fallback that answers
 * nothing. Also provides helpers for the default error box and for program file filters.
 */
#include "platform/Dialogs.h"

#include "platform/Errors.h"

#include <QCoreApplication>
#include <QDebug>

namespace {

// The boxes of a program that installed none of its own (see setProgramDialogs).
class UnansweredDialogs : public Dialogs
{
public:
    void message(const QString &caption, const QString &text) override
    {
        qWarning().noquote() << caption + QStringLiteral(": ") + text;
    }
    // Questions are declined with Cancel, false or a zero dialog result, so nothing is confirmed.
    Answer confirm(const QString &, const QString &) override { return Answer::Cancel; }
    bool inputBox(const QString &, const QString &, QString &) override { return false; }
    bool openFile(const OpenFileRequest &, QString &) override { return false; }
    bool saveFile(const OpenFileRequest &, QString &) override { return false; }
    void errorBox(const QString &text) override { qWarning().noquote() << errorBoxText(text); }
    int execModal(QDialog &) override { return 0; }
};

Dialogs *g_programDialogs = nullptr;
Dialogs *g_replacement = nullptr;

} // namespace

QString errorBoxText(const QString &message)
{
    // "Disk full" becomes "Disk full." and "Done." stays as it is. An empty message becomes ".".
    if (message.endsWith(QLatin1Char('.')))
        return message;
    return message + QLatin1Char('.');
}

Dialogs &dialogs()
{
    static UnansweredDialogs unanswered;
    // A replacement wins over the program's boxes, and with neither installed the fallback serves.
    if (g_replacement)
        return *g_replacement;
    return g_programDialogs ? *g_programDialogs : unanswered;
}

void setDialogs(Dialogs *replacement)
{
    g_replacement = replacement;
}

void setProgramDialogs(Dialogs *own)
{
    g_programDialogs = own;
}

QString applicationTitle()
{
    const QString name = QCoreApplication::applicationName();
    // An empty application name falls back to the fixed title.
    return name.isEmpty() ? QStringLiteral("Диагностика ЗЕНТАР") : name;
}

void showUnhandledError(const std::exception &error)
{
    // An AppError shows its own message. Any other exception shows its what() text, read in the
    // local 8-bit encoding.
    if (const auto *appError = dynamic_cast<const AppError *>(&error))
        dialogs().errorBox(appError->message());
    else
        dialogs().errorBox(QString::fromLocal8Bit(error.what()));
}

void offerPrograms(Dialogs::OpenFileRequest &request)
{
#ifdef Q_OS_WIN
    request.filter = QStringLiteral("Программы|*.exe;*.bat;*.cmd;*.pif|Все файлы|*.*");
#else
    // Programs here have no name ending of their own: the first filter goes by
    // the files' mode instead.
    request.filter = QStringLiteral("Программы|*|Все файлы|*");
    request.firstFilterExecutable = true;
#endif
}
