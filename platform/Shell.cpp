#include "platform/Shell.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include <windows.h>
#include <shellapi.h>
#endif

namespace {

#ifdef Q_OS_WIN
bool launch(const QString &target, const std::function<void()> &)
{
    const auto result = reinterpret_cast<quintptr>(ShellExecuteW(
        nullptr, L"open", reinterpret_cast<const wchar_t *>(target.utf16()), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
}
#else
// Hands a file or an address to the desktop's opener, which picks the program
// for it. The opener is watched rather than forgotten: without a desktop it
// may find no viewer and give up, and only its exit status tells.
bool launch(const QString &target, const std::function<void()> &openerFailed)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
        return false;
    // Not owned by the application: a viewer still open when the program ends
    // must not be killed with it.
    auto *opener = new QProcess;
    // Standard output is our caller's: the batch prints the report's name there.
    opener->setStandardOutputFile(QProcess::nullDevice());
    opener->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(opener, &QProcess::finished, opener,
                     [opener, openerFailed](int code, QProcess::ExitStatus status) {
                         opener->deleteLater();
                         if ((status != QProcess::NormalExit || code != 0) && openerFailed)
                             openerFailed();
                     });
    opener->start(QStringLiteral("xdg-open"), {target});
    if (opener->waitForStarted())
        return true;
    delete opener;
    return false;
}
#endif

class DesktopShell : public Shell
{
public:
    bool openDocument(const QString &fileName, const std::function<void()> &viewerFailed) override
    {
        const QFileInfo info(QDir::current(), fileName);
        if (!info.exists())
            return false;
        return launch(info.absoluteFilePath(), viewerFailed);
    }

    void openUrl(const QString &url) override { launch(url, {}); }
};

Shell *g_replacement = nullptr;

} // namespace

Shell &shell()
{
    static DesktopShell real;
    return g_replacement ? *g_replacement : real;
}

void setShell(Shell *replacement)
{
    g_replacement = replacement;
}
