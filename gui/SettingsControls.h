#pragma once

#include "run/Streaks.h"

#include <QString>

namespace Ui {
class TForm1;
}
struct StoredSettings;

// The settings that live in the main window's controls, on their way from the
// settings file to the tabs and back; and those the file keeps that no control
// shows, saved back as read. The lists, the last report and the radio group
// are the window's own fields and stay with it.
class SettingsControls
{
public:
    explicit SettingsControls(Ui::TForm1 &ui);

    void apply(const StoredSettings &settings);
    void collect(StoredSettings &settings) const;
    // How the results window tells a lasting outage, as the file says.
    StreakRule streakRule() const { return m_streaks; }

private:
    Ui::TForm1 &m_ui;
    QString m_mailFrom;
    QString m_mailCaFile;
    bool m_mailPlainLogin = false;  // by hand only, as FROM and CAFILE are
    StreakRule m_streaks;
};
