#pragma once

#include "run/Selection.h"
#include "update/UploadEntry.h"

#include <QHash>

#include <QList>
#include <QString>
#include <optional>
#include <vector>

// Everything the settings file keeps, as the window shows it.
struct StoredRecorder
{
    QString address;
    bool checked = true;
};

// Names and tags of the recorder book, by address.
using RecorderLabels = QHash<QString, RecorderLabel>;

struct StoredSettings
{
    QList<StoredRecorder> recorders;       // [LIST]
    std::vector<TUploadEntry> uploads;     // [UPLIST], at most 16 on load
    // [FTP]
    QString login = QStringLiteral("root");
    QString password;
    bool passive = true;
    QString timeoutText = QStringLiteral("10"); // load: the integer in decimal; save: converted then
    int sessions = 1;                      // "SESSIONS": recorders served at once, 1 to 64
    // [OPTIONS]
    QString level = QStringLiteral("90");
    QString vmin = QStringLiteral("24.0");
    bool doDev = true;
    bool doLmc = true;
    bool repDate = true;
    bool sendEmail = true;
    QString email = QStringLiteral("support@zentar-service.example"); // the support mailbox
    QString lastReport;                    // the name alone, as older copies read it
    QString lastReportPath;                // "LASTREPORTPATH": the same report with its folder
    int stopStart = 0;                     // -1: no item chosen
    bool checkDate = true;
    bool bdel = false;
    bool runB = false;
    bool runI = false;
    bool runA = false;
    QString runBS;
    QString runIS;
    QString runAS;
    // "VERIFY": uploads read back, compared by SHA-256 and swapped in by rename.
    bool verify = false;
    // "SKIPSAME": a file already on the recorder byte for byte is not uploaded.
    bool skipIdentical = false;
    RecorderLabels labels;                 // [BOOK]: names and tags by address
    // [MAIL]: the server «Послать по адресу» sends the report through; no
    // host, no mail. The password is kept as the FTP password is.
    QString mailHost;                      // "HOST"
    int mailPort = 0;                      // "PORT"; 0: the security's usual port
    int mailSecurity = 0;                  // "SECURITY": 0 none, 1 STARTTLS, 2 TLS
    QString mailLogin;                     // "LOGIN"; empty: no log-in
    QString mailPassword;                  // "PASS"
    QString mailFrom;                      // "FROM"; empty: the login, else zentar@ the host name
    QString mailCaFile;                    // "CAFILE": certificates to trust besides the system's
    bool mailPlainLogin = false;           // "PLAINLOGIN": a log-in may go without TLS (by hand only)
    // [STREAKS], no control: how the results window tells a lasting outage.
    int hardAfter = 0;                     // "HARDAFTER": failures in a row that make one; 0: none
    int recoverAfter = 1;                  // "RECOVERAFTER": successes in a row that end it
    int changesOver = 10;                  // "CHANGESOVER": runs over which changes are counted
    // A staged update ("STAGES", "MAXFAILED", "ASKSTAGE" of [OPTIONS]): the
    // stages and the failure threshold as written ("1, 10%, 100%", "2"), and
    // whether the window asks before each next stage.
    QString stages;
    QString maxFailed;
    bool askStage = false;
    // "HISTORYDAYS" of [OPTIONS], as written: how many days of runs the
    // history keeps; empty or 0 keeps them all. Written once set.
    QString historyDays;
};

// The most days HISTORYDAYS can ask for: a hundred years.
constexpr int kMaxHistoryDays = 36500;
// The days a HISTORYDAYS text keeps: 0 (every run) for an empty one; nothing
// for one that is no whole number from 0 to kMaxHistoryDays, which keeps
// every run as well, so that no mistyped value loses history.
std::optional<int> historyDaysOf(const QString &text);
// Why the window's field or the file's HISTORYDAYS keeps every run instead
// of what it says; empty for a text historyDaysOf reads.
QString historyDaysProblem(const QString &text);

// The settings file's name: the first command-line argument (arguments[0] is
// the program), else "zentar.ini"; an empty argument counts as none.
QString settingsFileName(const QStringList &arguments);
// Whether the command line names a settings file.
bool settingsFileNamed(const QStringList &arguments);
// Where the settings file lies, as an absolute path: a named file is taken
// relative to the current directory, as any command-line program takes a
// file name; the default name lives in the per-user configuration folder
// ($XDG_CONFIG_HOME/zentar/), which is created when missing.
QString settingsFilePath(const QStringList &arguments);

// Reads the file (missing or unreadable: every key at its default).
StoredSettings loadSettings(const QString &fileName);
// Writes every key in the order of the file's table, keeping unknown keys and
// sections; the file is replaced in one step. Throws AppError "Unable to write
// to %s" when the file cannot be written (its old content then stays), and
// ConversionError when timeoutText is not a whole number (the lists and
// "LOGIN", "PASS", "PASSIVE" are written first; "TIMEOUT" and "OPTIONS" stay).
void saveSettings(const QString &fileName, const StoredSettings &settings);
// Writes "LASTREPORT" and "LASTREPORTPATH" alone, leaving every other key as it is.
void saveLastReport(const QString &fileName, const QString &lastReport, const QString &lastReportPath);
// Where the last report lies: its full path when the settings know it, else
// its name, which is looked up in the current directory.
QString lastReportLocation(const QString &lastReport, const QString &lastReportPath);
