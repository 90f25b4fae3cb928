#pragma once

#include <QString>

// The user's own folders for configuration and data ($XDG_CONFIG_HOME,
// $XDG_DATA_HOME). Where the environment names no home at all (cron's, or
// env -i) they lie in the account's home folder, never at the root of the
// file system. Neither folder is created here.
QString userConfigFolder();
QString userDataFolder();

// The folder of the settings file when none is named: on Windows the current
// directory, where operators' "zentar.ini" files and shortcuts have always
// had it; elsewhere "zentar" in the user's configuration folder (not created here).
QString defaultSettingsFolder();
