/*
 * Finds the per-user configuration and data folders. Normally they are Qt's writable locations. On
 * Unix, when both the XDG variable and HOME are empty, the home folder comes from the account's
 * password entry, with the usual subpath added. The default settings folder is the current
 * directory on Windows and a subfolder of the configuration folder elsewhere.
 */
#include "platform/UserFolders.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>
#endif

namespace {

QString userFolder(QStandardPaths::StandardLocation location, const char *variable, const QString &underHome)
{
#ifdef Q_OS_UNIX
    // Both must be empty; if getpwuid finds no entry, Qt's answer is used after all.
    if (qEnvironmentVariableIsEmpty(variable) && qEnvironmentVariableIsEmpty("HOME")) {
        // With no HOME Qt takes "/" for the home folder; the account's own is
        // what the user means.
        if (const passwd *account = getpwuid(getuid()))
            return QFile::decodeName(account->pw_dir) + QLatin1Char('/') + underHome;
    }
#else
    Q_UNUSED(variable)
    Q_UNUSED(underHome)
#endif
    return QStandardPaths::writableLocation(location);
}

} // namespace

QString userConfigFolder()
{
    return userFolder(QStandardPaths::GenericConfigLocation, "XDG_CONFIG_HOME", QStringLiteral(".config"));
}

QString userDataFolder()
{
    return userFolder(QStandardPaths::GenericDataLocation, "XDG_DATA_HOME", QStringLiteral(".local/share"));
}

QString defaultSettingsFolder()
{
#ifdef Q_OS_WIN
    // Taken at the time of the call, so it follows the working directory.
    return QDir::currentPath();
#else
    return userConfigFolder() + QStringLiteral("/zentar");
#endif
}
