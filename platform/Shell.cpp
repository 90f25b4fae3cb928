#include "platform/Shell.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace {

class DesktopShell : public Shell
{
public:
    bool openDocument(const QString &fileName, const std::function<void()> &viewerFailed) override
    {
        const QFileInfo info(QDir::current(), fileName);
        if (!info.exists())
            return false;
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
        // xdg-open started by hand, not through QDesktopServices, which
        // forgets it at once: without a desktop it may find no viewer for the
        // file and give up, and only its exit status tells.
        if (!QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty()) {
            auto *launcher = new QProcess(QCoreApplication::instance());
            launcher->setProcessChannelMode(QProcess::ForwardedChannels);
            QObject::connect(launcher, &QProcess::finished, launcher,
                             [launcher, viewerFailed](int code, QProcess::ExitStatus status) {
                                 launcher->deleteLater();
                                 if ((status != QProcess::NormalExit || code != 0) && viewerFailed)
                                     viewerFailed();
                             });
            launcher->start(QStringLiteral("xdg-open"), {info.absoluteFilePath()});
            if (launcher->waitForStarted())
                return true;
            delete launcher;
            return false;
        }
#endif
        Q_UNUSED(viewerFailed);
        // False where the desktop has no launcher at all.
        return QDesktopServices::openUrl(QUrl::fromLocalFile(info.absoluteFilePath()));
    }

    void openUrl(const QString &url) override { QDesktopServices::openUrl(QUrl(url)); }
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
