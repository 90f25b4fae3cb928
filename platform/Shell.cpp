#include "platform/Shell.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#ifdef Q_OS_WIN
#include <windows.h>
#include <shellapi.h>
#endif

namespace {

// Hands a file or an address to the desktop's opener, which picks the program
// for it, and does not wait.
void launch(const QString &target)
{
#ifdef Q_OS_WIN
    ShellExecuteW(nullptr, L"open", reinterpret_cast<const wchar_t *>(target.utf16()), nullptr, nullptr,
                  SW_SHOWNORMAL);
#else
    QProcess opener;
    opener.setProgram(QStringLiteral("xdg-open"));
    opener.setArguments({target});
    // Standard output is our caller's: the batch prints the report's name there.
    opener.setStandardOutputFile(QProcess::nullDevice());
    opener.startDetached();
#endif
}

class DesktopShell : public Shell
{
public:
    void openDocument(const QString &fileName) override
    {
        const QFileInfo info(QDir::current(), fileName);
        if (!info.exists())
            return;
        launch(info.absoluteFilePath());
    }

    void openUrl(const QString &url) override { launch(url); }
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
