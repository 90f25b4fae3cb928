#include "app/Settings.h"

#include "platform/Errors.h"
#include "platform/IniFile.h"
#include "platform/Numbers.h"
#include "platform/UserFolders.h"
#include "run/RecorderScheduler.h"
#include "app/RecorderBook.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace {

const QString kList = QStringLiteral("LIST");
const QString kUpList = QStringLiteral("UPLIST");
const QString kFtp = QStringLiteral("FTP");
const QString kOptions = QStringLiteral("OPTIONS");
const QString kMail = QStringLiteral("MAIL");

// RadioGroup1 has three items, 0 to 2; -1 chooses none.
constexpr int kLastStopStartItem = 2;

QString indexed(const char *prefix, int n)
{
    return QLatin1String(prefix) + QString::number(n);
}

// Whether path is the full path of the report named name (as "LASTREPORT" holds it).
bool namesReport(const QString &path, const QString &name)
{
    if (path.isEmpty() || name.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    const QString full = QDir::cleanPath(path);
    const QString bare = QDir::cleanPath(name);
    return QDir::isAbsolutePath(bare) ? full == bare : full.endsWith(QLatin1Char('/') + bare);
}

// The key goes into a file only once there is a path to keep, so files
// without a remembered folder stay as they were.
void writeReportPath(IniFile &ini, const QString &path)
{
    if (!path.isEmpty() || ini.keyNames(kOptions).contains(QStringLiteral("LASTREPORTPATH"), Qt::CaseInsensitive))
        ini.writeString(kOptions, QStringLiteral("LASTREPORTPATH"), path);
}

// Keys of a staged update and the history's days go into a file only once
// they are set, so files of operators who never use them stay as they were.
void writeOnceSet(IniFile &ini, const QString &key, const QString &value, bool set)
{
    if (set || ini.keyNames(kOptions).contains(key, Qt::CaseInsensitive))
        ini.writeString(kOptions, key, value);
}

} // namespace

bool settingsFileNamed(const QStringList &arguments)
{
    // An empty argument ("") names no file; it would resolve to a folder.
    return arguments.size() > 1 && !arguments.at(1).isEmpty();
}

QString settingsFileName(const QStringList &arguments)
{
    return settingsFileNamed(arguments) ? arguments.at(1) : QStringLiteral("zentar.ini");
}

QString settingsFilePath(const QStringList &arguments)
{
    if (settingsFileNamed(arguments))
        return QFileInfo(arguments.at(1)).absoluteFilePath();
    const QString folder = defaultSettingsFolder();
    // It holds the FTP password: a folder made for it is the user's alone, as the XDG rules ask.
    if (!QFileInfo::exists(folder)) {
        QDir().mkpath(QFileInfo(folder).absolutePath());
        QDir().mkdir(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return folder + QStringLiteral("/zentar.ini");
}

StoredSettings loadSettings(const QString &fileName)
{
    const IniFile ini(fileName);
    StoredSettings s;

    for (int n = 0;; ++n) {
        const QString address = ini.readString(kList, QString::number(n), QString());
        if (address.isEmpty())
            break;
        s.recorders.append({address, ini.readBool(kList, indexed("SELECT", n), true)});
    }

    for (int n = 0; n < kUploadSlots; ++n) {
        TUploadEntry entry;
        entry.LocalName = ini.readString(kUpList, indexed("FN", n), QString());
        if (entry.LocalName.isEmpty())
            break;
        entry.ServerPath = ini.readString(kUpList, indexed("PN", n), QString());
        entry.ServerName = ini.readString(kUpList, indexed("TN", n), QString());
        entry.DoChmod = ini.readBool(kUpList, indexed("CM", n), false);
        s.uploads.push_back(entry);
    }

    s.login = ini.readString(kFtp, QStringLiteral("LOGIN"), s.login);
    s.password = ini.readString(kFtp, QStringLiteral("PASS"), s.password);
    s.passive = ini.readBool(kFtp, QStringLiteral("PASSIVE"), s.passive);
    s.timeoutText = QString::number(ini.readInteger(kFtp, QStringLiteral("TIMEOUT"), 10));
    // A value that is no number, or one out of range, reads as one at a time.
    s.sessions = ini.readInteger(kFtp, QStringLiteral("SESSIONS"), 1);
    if (s.sessions < 1 || s.sessions > RecorderScheduler::kMaxSessions)
        s.sessions = 1;

    s.level = ini.readString(kOptions, QStringLiteral("LEVEL"), s.level);
    s.vmin = ini.readString(kOptions, QStringLiteral("VMIN"), s.vmin);
    s.doDev = ini.readBool(kOptions, QStringLiteral("DODEV"), s.doDev);
    s.doLmc = ini.readBool(kOptions, QStringLiteral("DOLMC"), s.doLmc);
    s.repDate = ini.readBool(kOptions, QStringLiteral("REPDATE"), s.repDate);
    s.sendEmail = ini.readBool(kOptions, QStringLiteral("SENDEMAIL"), s.sendEmail);
    s.email = ini.readString(kOptions, QStringLiteral("EMAIL"), s.email);
    s.lastReport = ini.readString(kOptions, QStringLiteral("LASTREPORT"), s.lastReport);
    // Older copies keep this key but rewrite only "LASTREPORT": the path
    // counts only while it still names that report.
    const QString reportPath = ini.readString(kOptions, QStringLiteral("LASTREPORTPATH"), QString());
    if (namesReport(reportPath, s.lastReport))
        s.lastReportPath = reportPath;
    s.stopStart = qBound(-1, ini.readInteger(kOptions, QStringLiteral("STOPSTART"), s.stopStart),
                         kLastStopStartItem);
    s.checkDate = ini.readBool(kOptions, QStringLiteral("CHECKDATE"), s.checkDate);
    s.bdel = ini.readBool(kOptions, QStringLiteral("BDEL"), s.bdel);
    s.runB = ini.readBool(kOptions, QStringLiteral("RUNB"), s.runB);
    s.runI = ini.readBool(kOptions, QStringLiteral("RUNI"), s.runI);
    s.runA = ini.readBool(kOptions, QStringLiteral("RUNA"), s.runA);
    s.runBS = ini.readString(kOptions, QStringLiteral("RUNBS"), s.runBS);
    s.runIS = ini.readString(kOptions, QStringLiteral("RUNIS"), s.runIS);
    s.verify = ini.readBool(kOptions, QStringLiteral("VERIFY"), s.verify);
    s.skipIdentical = ini.readBool(kOptions, QStringLiteral("SKIPSAME"), s.skipIdentical);
    s.runAS = ini.readString(kOptions, QStringLiteral("RUNAS"), s.runAS);
    s.labels = readRecorderLabels(ini);
    s.mailHost = ini.readString(kMail, QStringLiteral("HOST"), s.mailHost);
    s.mailPort = qBound(0, ini.readInteger(kMail, QStringLiteral("PORT"), 0), 65535);
    s.mailSecurity = qBound(0, ini.readInteger(kMail, QStringLiteral("SECURITY"), 0), 2);
    s.mailLogin = ini.readString(kMail, QStringLiteral("LOGIN"), s.mailLogin);
    s.mailPassword = ini.readString(kMail, QStringLiteral("PASS"), s.mailPassword);
    s.mailFrom = ini.readString(kMail, QStringLiteral("FROM"), s.mailFrom);
    s.mailCaFile = ini.readString(kMail, QStringLiteral("CAFILE"), s.mailCaFile);
    s.mailPlainLogin = ini.readBool(kMail, QStringLiteral("PLAINLOGIN"), false);
    // Written by hand only; a save leaves the section as it is.
    const QString streaks = QStringLiteral("STREAKS");
    s.hardAfter = qBound(0, ini.readInteger(streaks, QStringLiteral("HARDAFTER"), 0), 100000);
    s.recoverAfter = qBound(1, ini.readInteger(streaks, QStringLiteral("RECOVERAFTER"), 1), 100000);
    s.changesOver = qBound(2, ini.readInteger(streaks, QStringLiteral("CHANGESOVER"), 10), 100000);
    s.stages = ini.readString(kOptions, QStringLiteral("STAGES"), s.stages);
    s.maxFailed = ini.readString(kOptions, QStringLiteral("MAXFAILED"), s.maxFailed);
    s.askStage = ini.readBool(kOptions, QStringLiteral("ASKSTAGE"), s.askStage);
    s.historyDays = ini.readString(kOptions, QStringLiteral("HISTORYDAYS"), s.historyDays);
    return s;
}

void saveSettings(const QString &fileName, const StoredSettings &s)
{
    IniFile ini(fileName);

    // Rewritten whole, so entries that no longer exist leave no keys behind.
    ini.eraseSection(kList);
    for (int i = 0; i < s.recorders.size(); ++i) {
        ini.writeString(kList, QString::number(i), s.recorders[i].address);
        ini.writeBool(kList, indexed("SELECT", i), s.recorders[i].checked);
    }
    writeRecorderLabels(ini, s.recorders, s.labels);
    ini.eraseSection(kUpList);
    for (int i = 0; i < int(s.uploads.size()); ++i) {
        const TUploadEntry &entry = s.uploads[std::size_t(i)];
        ini.writeString(kUpList, indexed("FN", i), entry.LocalName);
        ini.writeString(kUpList, indexed("PN", i), entry.ServerPath);
        ini.writeString(kUpList, indexed("TN", i), entry.ServerName);
        ini.writeBool(kUpList, indexed("CM", i), entry.DoChmod);
    }

    ini.writeString(kFtp, QStringLiteral("LOGIN"), s.login);
    ini.writeString(kFtp, QStringLiteral("PASS"), s.password);
    ini.writeBool(kFtp, QStringLiteral("PASSIVE"), s.passive);
    int timeout = 0;
    try {
        timeout = strToInt(s.timeoutText);
    } catch (const ConversionError &) {
        // What came before the time-out is kept; the time-out and the options
        // keep their stored values.
        ini.save();
        throw;
    }
    ini.writeInteger(kFtp, QStringLiteral("TIMEOUT"), timeout);
    ini.writeInteger(kFtp, QStringLiteral("SESSIONS"), s.sessions);

    ini.writeString(kOptions, QStringLiteral("LEVEL"), s.level);
    ini.writeString(kOptions, QStringLiteral("VMIN"), s.vmin);
    ini.writeBool(kOptions, QStringLiteral("DODEV"), s.doDev);
    ini.writeBool(kOptions, QStringLiteral("DOLMC"), s.doLmc);
    ini.writeBool(kOptions, QStringLiteral("REPDATE"), s.repDate);
    ini.writeBool(kOptions, QStringLiteral("SENDEMAIL"), s.sendEmail);
    ini.writeString(kOptions, QStringLiteral("EMAIL"), s.email);
    ini.writeString(kOptions, QStringLiteral("LASTREPORT"), s.lastReport);
    writeReportPath(ini, s.lastReportPath);
    ini.writeInteger(kOptions, QStringLiteral("STOPSTART"), s.stopStart);
    ini.writeBool(kOptions, QStringLiteral("CHECKDATE"), s.checkDate);
    ini.writeBool(kOptions, QStringLiteral("BDEL"), s.bdel);
    ini.writeBool(kOptions, QStringLiteral("RUNB"), s.runB);
    ini.writeBool(kOptions, QStringLiteral("RUNI"), s.runI);
    ini.writeBool(kOptions, QStringLiteral("RUNA"), s.runA);
    ini.writeString(kOptions, QStringLiteral("RUNBS"), s.runBS);
    ini.writeString(kOptions, QStringLiteral("RUNIS"), s.runIS);
    ini.writeString(kOptions, QStringLiteral("RUNAS"), s.runAS);
    // Written once set, so a file that never used them stays as older copies write it.
    const QStringList known = ini.keyNames(kOptions);
    const auto has = [&known](const QString &key) { return known.contains(key, Qt::CaseInsensitive); };
    if (s.verify || has(QStringLiteral("VERIFY")))
        ini.writeBool(kOptions, QStringLiteral("VERIFY"), s.verify);
    if (s.skipIdentical || has(QStringLiteral("SKIPSAME")))
        ini.writeBool(kOptions, QStringLiteral("SKIPSAME"), s.skipIdentical);
    // A file that never had a mail server stays as older copies wrote it.
    if (!s.mailHost.isEmpty() || ini.sectionExists(kMail)) {
        ini.writeString(kMail, QStringLiteral("HOST"), s.mailHost);
        ini.writeInteger(kMail, QStringLiteral("PORT"), s.mailPort);
        ini.writeInteger(kMail, QStringLiteral("SECURITY"), s.mailSecurity);
        ini.writeString(kMail, QStringLiteral("LOGIN"), s.mailLogin);
        ini.writeString(kMail, QStringLiteral("PASS"), s.mailPassword);
        ini.writeString(kMail, QStringLiteral("FROM"), s.mailFrom);
        ini.writeString(kMail, QStringLiteral("CAFILE"), s.mailCaFile);
        // Written once set, so a mail section that never allowed it keeps its old shape.
        if (s.mailPlainLogin || ini.keyNames(kMail).contains(QStringLiteral("PLAINLOGIN"), Qt::CaseInsensitive))
            ini.writeBool(kMail, QStringLiteral("PLAINLOGIN"), s.mailPlainLogin);
    }
    writeOnceSet(ini, QStringLiteral("STAGES"), s.stages, !s.stages.isEmpty());
    writeOnceSet(ini, QStringLiteral("MAXFAILED"), s.maxFailed, !s.maxFailed.isEmpty());
    writeOnceSet(ini, QStringLiteral("ASKSTAGE"), s.askStage ? QStringLiteral("1") : QStringLiteral("0"), s.askStage);
    // Kept as written, a value the program cannot read too: it keeps every run.
    writeOnceSet(ini, QStringLiteral("HISTORYDAYS"), s.historyDays, !s.historyDays.isEmpty());
    ini.save();
}

void saveLastReport(const QString &fileName, const QString &lastReport, const QString &lastReportPath)
{
    IniFile ini(fileName);
    ini.writeString(kOptions, QStringLiteral("LASTREPORT"), lastReport);
    writeReportPath(ini, lastReportPath);
    ini.save();
}

std::optional<int> historyDaysOf(const QString &text)
{
    const QString days = text.trimmed();
    if (days.isEmpty())
        return 0;
    // Digits alone: no sign, no spaces inside, no fraction.
    for (const QChar c : days) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    const int value = days.toInt(&ok);
    if (!ok || value > kMaxHistoryDays)
        return std::nullopt;
    return value;
}

QString historyDaysProblem(const QString &text)
{
    if (historyDaysOf(text))
        return QString();
    return QStringLiteral("История, дней: «%1» не число от 0 до %2; хранится вся история")
        .arg(text.trimmed())
        .arg(kMaxHistoryDays);
}

QString lastReportLocation(const QString &lastReport, const QString &lastReportPath)
{
    return namesReport(lastReportPath, lastReport) ? lastReportPath : lastReport;
}
