// The settings file: load, edit as the window would, save and reload. The
// reload shows the edit; every other key that was read keeps its value; what
// was saved reads back as written, and saves settle: once the rewritten
// sections stand at the end, saving again changes no byte.
// Names and tags ([BOOK]) follow their addresses through the save.
// Values are compared as the file's code page holds them: a character that
// Windows-1251 lacks (possible in a UTF-8 file) is saved as '?'.
//
// Input: the bytes of the settings file.

#include "FuzzSupport.h"

#include "platform/IniFile.h"
#include "platform/TextCodec.h"
#include "app/Settings.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

QString held(const QString &text)
{
    return fromWin1251(toWin1251(text));
}

StoredSettings heldSettings(StoredSettings s)
{
    for (StoredRecorder &r : s.recorders)
        r.address = held(r.address);
    for (TUploadEntry &e : s.uploads) {
        e.LocalName = held(e.LocalName);
        e.ServerPath = held(e.ServerPath);
        e.ServerName = held(e.ServerName);
    }
    for (QString *text : {&s.login, &s.password, &s.timeoutText, &s.level, &s.vmin, &s.email, &s.lastReport,
                          &s.runBS, &s.runIS, &s.runAS, &s.stages, &s.maxFailed})
        *text = held(*text);
    return s;
}

bool sameSettings(const StoredSettings &a, const StoredSettings &b)
{
    if (a.recorders.size() != b.recorders.size() || a.uploads.size() != b.uploads.size())
        return false;
    for (qsizetype i = 0; i < a.recorders.size(); ++i)
        if (a.recorders[i].address != b.recorders[i].address || a.recorders[i].checked != b.recorders[i].checked)
            return false;
    for (size_t i = 0; i < a.uploads.size(); ++i) {
        const TUploadEntry &x = a.uploads[i];
        const TUploadEntry &y = b.uploads[i];
        if (x.LocalName != y.LocalName || x.ServerPath != y.ServerPath || x.ServerName != y.ServerName
            || x.DoChmod != y.DoChmod)
            return false;
    }
    return a.login == b.login && a.password == b.password && a.passive == b.passive
        && a.timeoutText == b.timeoutText && a.level == b.level && a.vmin == b.vmin && a.doDev == b.doDev
        && a.doLmc == b.doLmc && a.repDate == b.repDate && a.sendEmail == b.sendEmail && a.email == b.email
        && a.lastReport == b.lastReport && a.stopStart == b.stopStart && a.checkDate == b.checkDate
        && a.bdel == b.bdel && a.runB == b.runB && a.runI == b.runI && a.runA == b.runA && a.runBS == b.runBS
        && a.runIS == b.runIS && a.runAS == b.runAS && a.stages == b.stages && a.maxFailed == b.maxFailed
        && a.askStage == b.askStage;
}

// What the window may change between load and save; the seed picks which.
StoredSettings edited(StoredSettings s, size_t seed)
{
    for (StoredRecorder &r : s.recorders)
        r.checked = !r.checked;
    if (seed & 1)
        s.recorders.append({QStringLiteral("10.0.0.%1").arg(seed % 256), false});
    if ((seed & 2) && !s.recorders.isEmpty())
        s.recorders.removeFirst();
    if (seed & 4)
        s.uploads.clear();
    if (s.uploads.size() < size_t(kUploadSlots)) {
        TUploadEntry entry;
        entry.LocalName = QStringLiteral("/home/оператор/opd new");
        entry.ServerPath = QStringLiteral("/mnt/dos/bin/");
        entry.ServerName = QStringLiteral("opd");
        entry.DoChmod = true;
        s.uploads.push_back(entry);
    }
    s.passive = !s.passive;
    s.level = QStringLiteral("85");
    s.lastReport = QStringLiteral("rep01-02-2026_10.00.00.txt");
    s.stopStart = int(seed % 4) - 1;
    s.bdel = !s.bdel;
    s.runAS = QStringLiteral("отчёт $(IP)");
    s.stages = (seed & 8) ? QStringLiteral("1, 10%, 100%") : QString();
    s.askStage = !s.askStage;
    return s;
}

bool isRewritten(const QString &section, const QString &key)
{
    static const QStringList ftp{"LOGIN", "PASS", "PASSIVE", "TIMEOUT"};
    static const QStringList options{"LEVEL",     "VMIN",      "DODEV", "DOLMC", "REPDATE", "SENDEMAIL",
                                     "EMAIL",     "LASTREPORT", "STOPSTART", "CHECKDATE", "BDEL",
                                     "RUNB",      "RUNI",      "RUNA",  "RUNBS", "RUNIS", "RUNAS",
                                     "STAGES",    "MAXFAILED", "ASKSTAGE"};
    const QString s = section.toCaseFolded();
    const QString k = key.toCaseFolded();
    const auto among = [&k](const QStringList &keys) {
        for (const QString &name : keys)
            if (name.toCaseFolded() == k)
                return true;
        return false;
    };
    return s == u"list" || s == u"uplist" || s == u"book" || (s == u"ftp" && among(ftp)) || (s == u"options" && among(options));
}

// FNV-1a: a seed that stays the same from run to run, so a finding replays.
size_t seedOf(QByteArrayView bytes)
{
    uint32_t hash = 2166136261u;
    for (const char c : bytes)
        hash = (hash ^ uint8_t(c)) * 16777619u;
    return hash;
}

QByteArray readFile(const QString &name)
{
    QFile file(name);
    FUZZ_CHECK(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

void writeFile(const QString &name, QByteArrayView bytes)
{
    QFile file(name);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(bytes.data(), bytes.size()) == bytes.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QTemporaryDir dir;
    FUZZ_CHECK(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("zentar.ini"));
    const QByteArrayView input = fuzzBytes(data, size);
    writeFile(path, input);

    // Every key a read reaches, as it reads now.
    QList<std::tuple<QString, QString, QString>> keys;
    {
        const IniFile original(path);
        for (const QString &section : original.sectionNames())
            for (const QString &key : original.keyNames(section))
                keys.append({section, key, original.readString(section, key, QString())});
    }

    const StoredSettings change = edited(loadSettings(path), seedOf(input));
    saveSettings(path, change);
    const QByteArray saved = readFile(path);

    FUZZ_CHECK(sameSettings(loadSettings(path), heldSettings(change)));
    // Names and tags stay with their addresses, as the code page holds them.
    const RecorderLabels labels = loadSettings(path).labels;
    for (const StoredRecorder &r : change.recorders) {
        const RecorderLabel before = change.labels.value(r.address);
        RecorderLabel expected{held(before.name), splitTags(held(joinTags(before.tags)))};
        FUZZ_CHECK(labels.value(held(r.address)) == expected);
    }
    const IniFile reloaded(path);
    for (const auto &[section, key, value] : keys) {
        if (!isRewritten(section, key))
            FUZZ_CHECK(reloaded.readString(section, key, QStringLiteral("<gone>")) == held(value));
    }
    FUZZ_CHECK(reloaded.toBytes() == saved);

    // A save appends the sections it rewrites whole, so the first saves may
    // move them to the end; from then on a save changes no byte.
    saveSettings(path, loadSettings(path));
    const QByteArray settled = readFile(path);
    FUZZ_CHECK(sameSettings(loadSettings(path), heldSettings(change)));
    saveSettings(path, loadSettings(path));
    FUZZ_CHECK(readFile(path) == settled);
    return 0;
}
