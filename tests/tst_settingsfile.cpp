/*
 * Tests how settings are read from and written to the INI file: Windows-1251 text with CR LF
 * lines, defaults and fallbacks for bad values, clamped ranges, list limits, foreign keys and
 * comments kept through a save, failed writes, where the file is looked for, and its mode and
 * owner. Most tests write raw bytes built by cp and call loadSettings. They check fields with
 * compareSettings or one by one, then call saveSettings and compare the bytes through readBytes or
 * single keys through IniFile. initTestCase points XDG_CONFIG_HOME at one temporary folder for the
 * whole case, while init and cleanup give every test a fresh directory reached through path.
 */
#include "platform/Errors.h"
#include "platform/IniFile.h"
#include "platform/TextCodec.h"
#include "app/Settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "support/FileSizeLimit.h"
#include "support/TestFiles.h"

// Lets StoredSettings serve as a QTest data column in load_data.
Q_DECLARE_METATYPE(StoredSettings)

namespace {

// Settings files are Windows-1251 with CR LF; the tests spell them in UTF-8
// with LF for reading ease.
QByteArray cp(const QString &text)
{
    // Every LF becomes CR LF before encoding, so test texts must use LF alone; a CR LF already in
    // the text would come out as CR CR LF.
    QString crlf = text;
    crlf.replace(QLatin1String("\n"), QLatin1String("\r\n"));
    return toWin1251(crlf);
}

// What a first start without a file shows, spelled out value by value.
StoredSettings firstStart()
{
    // Fields not set here, such as the stage keys and the history days, keep StoredSettings' own
    // defaults, and compareSettings still compares them.
    StoredSettings s;
    // Both lists are cleared so the expected first start has no recorders and no uploads, whatever
    // the type's defaults are.
    s.recorders.clear();
    s.uploads.clear();
    s.login = QStringLiteral("root");
    s.password = QString();
    s.passive = true;
    s.timeoutText = QStringLiteral("10");
    s.sessions = 1;
    s.level = QStringLiteral("90");
    s.vmin = QStringLiteral("24.0");
    s.doDev = true;
    s.doLmc = true;
    s.repDate = true;
    s.sendEmail = true;
    s.email = QStringLiteral("support@zentar-service.example");
    s.lastReport = QString();
    s.stopStart = 0;
    s.checkDate = true;
    s.bdel = false;
    s.runB = false;
    s.runI = false;
    s.runA = false;
    s.runBS = QString();
    s.runIS = QString();
    s.runAS = QString();
    return s;
}

// Fills only the four fields that compareSettings compares; any other field of TUploadEntry keeps
// its default.
TUploadEntry upload(const QString &local, const QString &path, const QString &name, bool chmod)
{
    TUploadEntry e;
    e.LocalName = local;
    e.ServerPath = path;
    e.ServerName = name;
    e.DoChmod = chmod;
    return e;
}

// A QCOMPARE failing in this helper returns only from the helper, so callers check
// QTest::currentTestFailed afterwards. Mail, streak, verification and report-folder fields are not
// compared here; their own tests check them.
void compareSettings(const StoredSettings &got, const StoredSettings &want)
{
    QCOMPARE(got.recorders.size(), want.recorders.size());
    for (int i = 0; i < want.recorders.size(); ++i) {
        QCOMPARE(got.recorders[i].address, want.recorders[i].address);
        QCOMPARE(got.recorders[i].checked, want.recorders[i].checked);
    }
    QCOMPARE(got.uploads.size(), want.uploads.size());
    for (std::size_t i = 0; i < want.uploads.size(); ++i) {
        QCOMPARE(got.uploads[i].LocalName, want.uploads[i].LocalName);
        QCOMPARE(got.uploads[i].ServerPath, want.uploads[i].ServerPath);
        QCOMPARE(got.uploads[i].ServerName, want.uploads[i].ServerName);
        QCOMPARE(got.uploads[i].DoChmod, want.uploads[i].DoChmod);
    }
    QCOMPARE(got.login, want.login);
    QCOMPARE(got.password, want.password);
    QCOMPARE(got.passive, want.passive);
    QCOMPARE(got.timeoutText, want.timeoutText);
    QCOMPARE(got.sessions, want.sessions);
    QCOMPARE(got.level, want.level);
    QCOMPARE(got.vmin, want.vmin);
    QCOMPARE(got.doDev, want.doDev);
    QCOMPARE(got.doLmc, want.doLmc);
    QCOMPARE(got.repDate, want.repDate);
    QCOMPARE(got.sendEmail, want.sendEmail);
    QCOMPARE(got.email, want.email);
    QCOMPARE(got.lastReport, want.lastReport);
    QCOMPARE(got.stopStart, want.stopStart);
    QCOMPARE(got.checkDate, want.checkDate);
    QCOMPARE(got.bdel, want.bdel);
    QCOMPARE(got.runB, want.runB);
    QCOMPARE(got.runI, want.runI);
    QCOMPARE(got.runA, want.runA);
    QCOMPARE(got.runBS, want.runBS);
    QCOMPARE(got.runIS, want.runIS);
    QCOMPARE(got.runAS, want.runAS);
    QCOMPARE(got.stages, want.stages);
    QCOMPARE(got.maxFailed, want.maxFailed);
    QCOMPARE(got.askStage, want.askStage);
    QCOMPARE(got.historyDays, want.historyDays);
}

// A round of settings with every value away from its default.
StoredSettings sample()
{
    // Changes values away from the first start, so a save that writes a default instead of the
    // record shows up.
    StoredSettings s = firstStart();
    s.recorders = {{QStringLiteral("10.0.0.11"), true}, {QStringLiteral("10.0.0.12"), false}};
    s.uploads = {upload(QStringLiteral("C:\\Обновление\\opd"), QStringLiteral("/mnt/dos/bin/"),
                        QStringLiteral("opd"), true),
                 upload(QStringLiteral("C:\\cfg\\opd.conf"), QStringLiteral("/etc/"),
                        QStringLiteral("opd.conf"), false)};
    // A Cyrillic password checks that text goes through Windows-1251 in both directions.
    s.password = QStringLiteral("пароль");
    // A leading blank in the time-out text; kSampleFile expects TIMEOUT=15, so the save writes the
    // number rather than the text.
    s.timeoutText = QStringLiteral(" 15");
    s.sessions = 16;
    s.level = QStringLiteral("85");
    s.vmin = QStringLiteral("23.5");
    s.doLmc = false;
    s.sendEmail = false;
    s.lastReport = QStringLiteral("report_01.txt");
    // -1 is the lowest STOPSTART that a load keeps, as the clamping rows of load_data show.
    s.stopStart = -1;
    s.bdel = true;
    s.runB = true;
    s.runBS = QStringLiteral("before.bat $(IP)");
    return s;
}

// The exact file, before cp, that a save of sample() into an empty directory must produce. The
// sections come in the order LIST, UPLIST, FTP, OPTIONS, with one blank line between them,
// booleans written as 1 and 0, and a final line break.
const char kSampleFile[] = R"([LIST]
0=10.0.0.11
SELECT0=1
1=10.0.0.12
SELECT1=0

[UPLIST]
FN0=C:\Обновление\opd
PN0=/mnt/dos/bin/
TN0=opd
CM0=1
FN1=C:\cfg\opd.conf
PN1=/etc/
TN1=opd.conf
CM1=0

[FTP]
LOGIN=root
PASS=пароль
PASSIVE=1
TIMEOUT=15
SESSIONS=16

[OPTIONS]
LEVEL=85
VMIN=23.5
DODEV=1
DOLMC=0
REPDATE=1
SENDEMAIL=0
EMAIL=support@zentar-service.example
LASTREPORT=report_01.txt
STOPSTART=-1
CHECKDATE=1
BDEL=1
RUNB=1
RUNI=0
RUNA=0
RUNBS=before.bat $(IP)
RUNIS=
RUNAS=
)";

} // namespace

class tst_SettingsFile : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void load_data();
    void load();
    void freshFileBytes();
    void repeatedSavesChangeNothing();
    void unknownKeysSurvive();
    void mailServerAndStreaks();
    void unwritableFileKeepsOldContent_data();
    void unwritableFileKeepsOldContent();
    void timeoutNotANumber();
    void lastReportAlone_data();
    void lastReportAlone();
    void lastReportLocation_data();
    void lastReportLocation();
    void fileName_data();
    void fileName();
    void fileInAnotherDirectory();
    void modeAndOwner_data();
    void modeAndOwner();
    void verificationKeys_data();
    void verificationKeys();
    void historyDaysKey_data();
    void historyDaysKey();

private:
    QString path(const QString &name) const { return m_dir->filePath(name); }

    // Made with the test object and kept for the whole case, so the configuration folder outlives
    // each test's own directory.
    QTemporaryDir m_config;
    // Owned: made in init and deleted in cleanup, so every test starts in an empty directory.
    QTemporaryDir *m_dir = nullptr;
};

void tst_SettingsFile::initTestCase()
{
    QVERIFY(m_config.isValid());
    // encodeName gives the path in the file system's encoding, the form an environment variable
    // must hold.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
}

void tst_SettingsFile::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
}

void tst_SettingsFile::cleanup()
{
    delete m_dir;
    m_dir = nullptr;
}

// Catches wrong defaults, a list load that skips gaps or ignores the 16-entry
// limit, numbers that do not fall back or clamp, and a save that does not give
// back what was loaded.
void tst_SettingsFile::load_data()
{
    QTest::addColumn<QByteArray>("file");         // null: no file at all
    QTest::addColumn<StoredSettings>("expected");
    QTest::addColumn<QStringList>("afterSave");   // "SECTION/KEY=value", or "SECTION/KEY" gone

    // A null file means nothing is written, and load then checks that loading did not create the
    // file.
    QTest::newRow("first start without a file") << QByteArray() << firstStart() << QStringList();

    StoredSettings staged = firstStart();
    staged.stages = QStringLiteral("1, 10%, 100%");
    staged.maxFailed = QStringLiteral("20%");
    staged.askStage = true;
    // Stage keys present in the file load as text and are saved back unchanged.
    QTest::newRow("a staged update")
        << cp(QStringLiteral("[OPTIONS]\nSTAGES=1, 10%, 100%\nMAXFAILED=20%\nASKSTAGE=1\n")) << staged
        << QStringList{QStringLiteral("OPTIONS/STAGES=1, 10%, 100%"), QStringLiteral("OPTIONS/MAXFAILED=20%"),
                       QStringLiteral("OPTIONS/ASKSTAGE=1")};
    // A save adds none of the stage keys that the file lacks.
    QTest::newRow("no stage keys where none were set")
        << cp(QStringLiteral("[OPTIONS]\nLEVEL=90\n")) << firstStart()
        << QStringList{QStringLiteral("OPTIONS/STAGES"), QStringLiteral("OPTIONS/MAXFAILED"),
                       QStringLiteral("OPTIONS/ASKSTAGE")};
    // Emptied stage keys and ASKSTAGE=0 are still written by a save, not dropped.
    QTest::newRow("stage keys emptied stay, empty")
        << cp(QStringLiteral("[OPTIONS]\nSTAGES=\nMAXFAILED=\nASKSTAGE=0\n")) << firstStart()
        << QStringList{QStringLiteral("OPTIONS/STAGES="), QStringLiteral("OPTIONS/MAXFAILED="),
                       QStringLiteral("OPTIONS/ASKSTAGE=0")};

    StoredSettings gap = firstStart();
    gap.recorders = {{QStringLiteral("10.0.0.1"), true}, {QStringLiteral("10.0.0.2"), false}};
    // Loading stops at the first missing index. Entry 3, after the gap at 2, is dropped, and the
    // save removes both of its keys.
    QTest::newRow("LIST with a gap")
        << cp(QStringLiteral("[LIST]\n0=10.0.0.1\nSELECT0=1\n1=10.0.0.2\nSELECT1=0\n3=10.0.0.4\nSELECT3=1\n"))
        << gap
        << QStringList{QStringLiteral("LIST/0=10.0.0.1"), QStringLiteral("LIST/SELECT1=0"),
                       QStringLiteral("LIST/3"), QStringLiteral("LIST/SELECT3")};

    StoredSettings one = firstStart();
    one.recorders = {{QStringLiteral("10.0.0.1"), true}};
    // A missing SELECT, the word false and 2 all load as checked, and the save writes 1; of the
    // values shown, only 0 loads as unchecked.
    QTest::newRow("entry without SELECT") << cp(QStringLiteral("[LIST]\n0=10.0.0.1\n")) << one
                                          << QStringList{QStringLiteral("LIST/SELECT0=1")};
    QTest::newRow("SELECT is the word false")
        << cp(QStringLiteral("[LIST]\n0=10.0.0.1\nSELECT0=false\n")) << one
        << QStringList{QStringLiteral("LIST/SELECT0=1")};
    QTest::newRow("SELECT is 2") << cp(QStringLiteral("[LIST]\n0=10.0.0.1\nSELECT0=2\n")) << one
                                 << QStringList{QStringLiteral("LIST/SELECT0=1")};

    StoredSettings hex = firstStart();
    hex.timeoutText = QStringLiteral("30");
    // 0x1E is read as hex 30, and text that is no number falls back to the default 10.
    QTest::newRow("TIMEOUT in hex") << cp(QStringLiteral("[FTP]\nTIMEOUT=0x1E\n")) << hex
                                    << QStringList{QStringLiteral("FTP/TIMEOUT=30")};
    QTest::newRow("TIMEOUT not a number") << cp(QStringLiteral("[FTP]\nTIMEOUT=abc\n")) << firstStart()
                                          << QStringList{QStringLiteral("FTP/TIMEOUT=10")};

    StoredSettings sixteenAtOnce = firstStart();
    sixteenAtOnce.sessions = 16;
    // $10 is read as hex 16. SESSIONS keeps 64, but 65, 0 and a non-number fall back to the
    // default 1 rather than being clamped.
    QTest::newRow("SESSIONS in hex") << cp(QStringLiteral("[FTP]\nSESSIONS=$10\n")) << sixteenAtOnce
                                     << QStringList{QStringLiteral("FTP/SESSIONS=16")};
    QTest::newRow("SESSIONS at the top") << cp(QStringLiteral("[FTP]\nSESSIONS=64\n")) << [] {
        StoredSettings s = firstStart();
        s.sessions = 64;
        return s;
    }() << QStringList{QStringLiteral("FTP/SESSIONS=64")};
    QTest::newRow("SESSIONS beyond the top") << cp(QStringLiteral("[FTP]\nSESSIONS=65\n")) << firstStart()
                                             << QStringList{QStringLiteral("FTP/SESSIONS=1")};
    QTest::newRow("SESSIONS 0") << cp(QStringLiteral("[FTP]\nSESSIONS=0\n")) << firstStart()
                                << QStringList{QStringLiteral("FTP/SESSIONS=1")};
    QTest::newRow("SESSIONS not a number") << cp(QStringLiteral("[FTP]\nSESSIONS=many\n")) << firstStart()
                                           << QStringList{QStringLiteral("FTP/SESSIONS=1")};

    StoredSettings last = firstStart();
    last.stopStart = 2;
    // STOPSTART is clamped instead: 7 becomes the last item 2, and -5 becomes -1.
    QTest::newRow("STOPSTART beyond the last item") << cp(QStringLiteral("[OPTIONS]\nSTOPSTART=7\n"))
                                                    << last
                                                    << QStringList{QStringLiteral("OPTIONS/STOPSTART=2")};
    StoredSettings none = firstStart();
    none.stopStart = -1;
    QTest::newRow("STOPSTART below none") << cp(QStringLiteral("[OPTIONS]\nSTOPSTART=-5\n")) << none
                                          << QStringList{QStringLiteral("OPTIONS/STOPSTART=-1")};

    QString twenty = QStringLiteral("[UPLIST]\n");
    StoredSettings sixteen = firstStart();
    // Twenty entries are written with CM alternating 0 and 1. Only the first 16 load, so TN15
    // survives the save and FN16 is gone.
    for (int i = 0; i < 20; ++i) {
        twenty += QStringLiteral("FN%1=C:\\f%1\nPN%1=/mnt/dos/bin/\nTN%1=f%1\nCM%1=%2\n").arg(i).arg(i % 2);
        if (i < 16) {
            sixteen.uploads.push_back(upload(QStringLiteral("C:\\f%1").arg(i), QStringLiteral("/mnt/dos/bin/"),
                                             QStringLiteral("f%1").arg(i), i % 2 == 1));
        }
    }
    QTest::newRow("20 upload entries") << cp(twenty) << sixteen
                                       << QStringList{QStringLiteral("UPLIST/TN15=f15"),
                                                      QStringLiteral("UPLIST/FN16")};

    StoredSettings partial = firstStart();
    partial.uploads = {upload(QStringLiteral("C:\\a"), QString(), QString(), false)};
    // An entry needs only its FN: the other keys load empty or false and are written back as empty
    // keys. The empty FN1 ends the list, so FN2 is dropped.
    QTest::newRow("upload entry with its name only") << cp(QStringLiteral("[UPLIST]\nFN0=C:\\a\nFN1=\nFN2=C:\\c\n"))
                                                     << partial
                                                     << QStringList{QStringLiteral("UPLIST/PN0="),
                                                                    QStringLiteral("UPLIST/FN2")};

    // Another program's spelling: other case, blanks, other order.
    StoredSettings every = sample();
    // The blank in TIMEOUT= 15 is trimmed on load, unlike the one that sample() sets directly, so
    // the expected text is 15.
    every.timeoutText = QStringLiteral("15");
    QTest::newRow("every key set")
        << cp(QStringLiteral("[options]\nrunbs = before.bat $(IP)\nLevel=85\nVMIN=23.5\nDOLMC=0\n"
                             "SENDEMAIL=0\nLASTREPORT=report_01.txt\nSTOPSTART=-1\nBDEL=1\nRUNB=1\n"
                             "[ftp]\nTIMEOUT= 15\nPASS=пароль\nsessions=16\n"
                             "[UPLIST]\nfn1=C:\\cfg\\opd.conf\npn1=/etc/\ntn1=opd.conf\n"
                             "FN0=C:\\Обновление\\opd\nPN0=/mnt/dos/bin/\nTN0=opd\nCM0=1\n"
                             "[List]\n1=10.0.0.12\nselect1=0\n0=10.0.0.11\n"))
        << every << QStringList{QStringLiteral("FTP/TIMEOUT=15")};
}

void tst_SettingsFile::load()
{
    QFETCH(QByteArray, file);
    QFETCH(StoredSettings, expected);
    QFETCH(QStringList, afterSave);
    // Every row uses the same name, in a fresh directory.
    const QString name = path(QStringLiteral("zentar.ini"));
    if (!file.isNull())
        writeBytes(name, file);

    const StoredSettings loaded = loadSettings(name);
    if (file.isNull())
        QVERIFY(!QFile::exists(name));
    compareSettings(loaded, expected);
    // Stops at the first mismatch, since failures inside compareSettings do not end this function.
    if (QTest::currentTestFailed())
        return;

    // The save must give back what was loaded before the raw keys are checked.
    saveSettings(name, loaded);
    compareSettings(loadSettings(name), loaded);
    if (QTest::currentTestFailed())
        return;
    const IniFile saved(name);
    for (const QString &check : afterSave) {
        // Splits SECTION/KEY=value at the first = and the first /, so values may hold =
        // themselves. An entry without = expects the key to be absent, which shows as the <gone>
        // fallback.
        const QString sectionKey = check.section(QLatin1Char('='), 0, 0);
        const QString section = sectionKey.section(QLatin1Char('/'), 0, 0);
        const QString key = sectionKey.section(QLatin1Char('/'), 1);
        const QString want = check.contains(QLatin1Char('='))
            ? check.section(QLatin1Char('='), 1)
            : QStringLiteral("<gone>");
        QCOMPARE(saved.readString(section, key, QStringLiteral("<gone>")), want);
    }
}

// Catches a save that writes keys or sections out of order, in UTF-8, with LF,
// or booleans and numbers in another form.
void tst_SettingsFile::freshFileBytes()
{
    const QString name = path(QStringLiteral("zentar.ini"));
    // Saved into a directory with no file yet, so every byte comes from the save.
    saveSettings(name, sample());
    QCOMPARE(readBytes(name), cp(QString::fromUtf8(kSampleFile)));
}

// Catches blank lines piling up or sections doubling from one save to the
// next, as erased lists are appended again.
void tst_SettingsFile::repeatedSavesChangeNothing()
{
    const QString name = path(QStringLiteral("zentar.ini"));
    // The first save writes a fresh file; the next two each load and rewrite it, and the last two
    // files must match byte for byte.
    saveSettings(name, sample());
    saveSettings(name, loadSettings(name));
    const QByteArray second = readBytes(name);
    saveSettings(name, loadSettings(name));
    QCOMPARE(readBytes(name), second);
    // Three blank lines for four sections: each separator appears exactly once.
    QCOMPARE(second.count("\r\n\r\n"), 3);
}

// Catches a save that rewrites the whole file from the record and loses what
// other programs or people put in it.
void tst_SettingsFile::unknownKeysSurvive()
{
    const QString name = path(QStringLiteral("zentar.ini"));
    // A leading comment line, a section no setting uses, an unknown key and a comment inside a
    // known section.
    writeBytes(name, cp(QStringLiteral("; Настройки диагностики\n[LIST]\n0=10.0.0.1\nSELECT0=1\n\n"
                                       "[Local]\nTheme=dark\n\n"
                                       "[FTP]\nLOGIN=root\nPORT=2121\n; keep passive on\nPASSIVE=1\n\n"
                                       "[OPTIONS]\nLEVEL=75\nEXTRA=yes\n")));
    StoredSettings s = firstStart();
    s.login = QStringLiteral("admin");
    saveSettings(name, s);
    // Expected: the comment and [Local] as they were, and [LIST] removed with its blank line, as s
    // has no recorders. LOGIN and LEVEL change in place, while PORT, the comment and EXTRA stay.
    // Missing keys are appended at the end of their own section in the save's fixed order.
    QCOMPARE(readBytes(name),
             cp(QStringLiteral("; Настройки диагностики\n"
                               "[Local]\nTheme=dark\n\n"
                               "[FTP]\nLOGIN=admin\nPORT=2121\n; keep passive on\nPASSIVE=1\nPASS=\nTIMEOUT=10\nSESSIONS=1\n\n"
                               "[OPTIONS]\nLEVEL=90\nEXTRA=yes\nVMIN=24.0\nDODEV=1\nDOLMC=1\nREPDATE=1\n"
                               "SENDEMAIL=1\nEMAIL=support@zentar-service.example\nLASTREPORT=\nSTOPSTART=0\n"
                               "CHECKDATE=1\nBDEL=0\nRUNB=0\nRUNI=0\nRUNA=0\nRUNBS=\nRUNIS=\nRUNAS=\n")));
}

// Catches mail and streak keys read wrongly or unclamped, a mail section that
// a save loses or reorders, one written into a file that never had it, and a
// plain log-in allowed by hand that a save drops.
void tst_SettingsFile::mailServerAndStreaks()
{
    const QString name = path(QStringLiteral("zentar.ini"));
    writeBytes(name, cp(QStringLiteral("[MAIL]\nHOST=smtp.example.org\nPORT=70000\nSECURITY=5\nLOGIN=ops\n"
                                       "PASS=пароль\nFROM=ops@example.org\nCAFILE=/etc/ca.pem\n\n"
                                       "[STREAKS]\nHARDAFTER=3\nRECOVERAFTER=0\nCHANGESOVER=abc\n")));
    const StoredSettings s = loadSettings(name);
    QCOMPARE(s.mailHost, QStringLiteral("smtp.example.org"));
    // PORT 70000 is clamped to 65535, SECURITY 5 to 2, and RECOVERAFTER 0 up to 1, while
    // CHANGESOVER abc falls back to 10.
    QCOMPARE(s.mailPort, 65535);
    QCOMPARE(s.mailSecurity, 2);
    QCOMPARE(s.mailLogin, QStringLiteral("ops"));
    QCOMPARE(s.mailPassword, QStringLiteral("пароль"));
    QCOMPARE(s.mailFrom, QStringLiteral("ops@example.org"));
    QCOMPARE(s.mailCaFile, QStringLiteral("/etc/ca.pem"));
    QCOMPARE(s.hardAfter, 3);
    QCOMPARE(s.recoverAfter, 1);
    QCOMPARE(s.changesOver, 10);
    saveSettings(name, s);
    const QByteArray saved = readBytes(name);
    // Only the start of the file is compared: the mail section stays first with its keys in order,
    // then STREAKS begins with HARDAFTER.
    QVERIFY2(saved.startsWith(cp(QStringLiteral("[MAIL]\nHOST=smtp.example.org\nPORT=65535\nSECURITY=2\nLOGIN=ops\n"
                                                "PASS=пароль\nFROM=ops@example.org\nCAFILE=/etc/ca.pem\n\n"
                                                "[STREAKS]\nHARDAFTER=3\n"))),
             saved.constData());
    // A host cleared in the window is saved as cleared, not dropped.
    StoredSettings cleared = s;
    cleared.mailHost.clear();
    saveSettings(name, cleared);
    QVERIFY(readBytes(name).startsWith(cp(QStringLiteral("[MAIL]\nHOST=\nPORT=65535\n"))));
    // A log-in without TLS, allowed by hand, stays allowed; the file above never had the key and got none.
    QVERIFY(!s.mailPlainLogin);
    const QString allowing = path(QStringLiteral("allowing.ini"));
    writeBytes(allowing, cp(QStringLiteral("[MAIL]\nHOST=mail.lan\nLOGIN=ops\nPLAINLOGIN=1\n")));
    StoredSettings allowed = loadSettings(allowing);
    QVERIFY(allowed.mailPlainLogin);
    saveSettings(allowing, allowed);
    // PLAINLOGIN=1, allowed by hand, is written back by a save.
    QVERIFY2(readBytes(allowing).contains(cp(QStringLiteral("\nPLAINLOGIN=1\n"))), readBytes(allowing).constData());
    allowed.mailPlainLogin = false;
    saveSettings(allowing, allowed);
    // Turned off, it loads as off; whether the save writes 0 or removes the key is not checked.
    QVERIFY(!loadSettings(allowing).mailPlainLogin);
    // A file without a mail server gets no mail section.
    const QString plain = path(QStringLiteral("plain.ini"));
    saveSettings(plain, firstStart());
    QVERIFY(!readBytes(plain).contains("[MAIL]"));
}

// Catches a save that reports nothing, names another file, or has already
// destroyed the old settings when the write fails.
void tst_SettingsFile::unwritableFileKeepsOldContent_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("old"); // null: a directory stands in place of the file
    // Three rows: old content to keep, a directory at the file's path, and a missing parent
    // directory. old is filled, null or empty for these, and the branches below tell the cases
    // apart by that.
    QTest::newRow("write fails half-way") << QStringLiteral("zentar.ini")
                                          << cp(QStringLiteral("[FTP]\nLOGIN=old\n"));
    QTest::newRow("directory in place of the file") << QStringLiteral("zentar.ini") << QByteArray();
    QTest::newRow("directory does not exist") << QStringLiteral("gone/zentar.ini") << QByteArray("");
}

void tst_SettingsFile::unwritableFileKeepsOldContent()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, old);
    // Every row is skipped where the size limit cannot be set, the missing-directory row too.
    if (!FileSizeLimit::available())
        QSKIP("no file size limit to make the write fail here");
    const QString file = path(name);
    if (old.isNull())
        QVERIFY(QDir().mkpath(file));
    else if (!old.isEmpty())
        writeBytes(file, old);
    try {
        // The limit holds only while this object lives, so just this save runs under it; a save
        // that completes ends the test through QFAIL.
        const FileSizeLimit limit(64);
        saveSettings(file, sample());
        QFAIL("saved");
    } catch (const AppError &e) {
        // The message names the full path that was given to the save.
        QCOMPARE(e.message(), QStringLiteral("Unable to write to ") + file);
    }
    // Afterwards the directory is still a directory, the file in the missing folder was never
    // made, and old content is unchanged byte for byte.
    if (old.isNull())
        QVERIFY(QFileInfo(file).isDir());
    else if (old.isEmpty())
        QVERIFY(!QFileInfo::exists(file));
    else
        QCOMPARE(readBytes(file), old);
}

// Catches a time-out text that is no number being saved as a default, losing
// what came before it, or overwriting the options that come after it.
void tst_SettingsFile::timeoutNotANumber()
{
    const QString name = path(QStringLiteral("zentar.ini"));
    writeBytes(name, cp(QStringLiteral("[LIST]\n0=10.0.0.1\n[FTP]\nLOGIN=old\nPASS=old\nPASSIVE=1\nTIMEOUT=20\n"
                                       "[OPTIONS]\nLEVEL=75\nRUNBS=old.bat\n")));
    StoredSettings s = sample();
    s.timeoutText = QStringLiteral("12a");
    s.login = QStringLiteral("operator");
    s.passive = false;
    try {
        // The conversion error quotes the text as given. The expected bytes show the file it
        // leaves: the old [LIST] gone from the top, both lists appended at the end, and the FTP
        // keys before TIMEOUT updated. TIMEOUT=20 and everything after it stay untouched, and no
        // SESSIONS key is added.
        saveSettings(name, s);
        QFAIL("saved");
    } catch (const ConversionError &e) {
        QCOMPARE(e.message(), QStringLiteral("'12a' is not a valid integer value"));
    }
    QCOMPARE(readBytes(name),
             cp(QStringLiteral("[FTP]\nLOGIN=operator\nPASS=пароль\nPASSIVE=0\nTIMEOUT=20\n"
                               "[OPTIONS]\nLEVEL=75\nRUNBS=old.bat\n\n"
                               "[LIST]\n0=10.0.0.11\nSELECT0=1\n1=10.0.0.12\nSELECT1=0\n\n"
                               "[UPLIST]\nFN0=C:\\Обновление\\opd\nPN0=/mnt/dos/bin/\nTN0=opd\nCM0=1\n"
                               "FN1=C:\\cfg\\opd.conf\nPN1=/etc/\nTN1=opd.conf\nCM1=0\n")));
}

// Catches a report save that disturbs the other settings, or changes what
// older copies read in "LASTREPORT".
void tst_SettingsFile::lastReportAlone_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("reportPath");
    QTest::addColumn<QString>("after");
    // The LIST section includes a stray entry 3 that a full load would drop; saveLastReport must
    // leave it in place.
    const QString head = QStringLiteral("[LIST]\n0=10.0.0.1\n3=x\n[OPTIONS]\nLEVEL=75\n");
    // An empty path writes LASTREPORT alone, without LASTREPORTPATH. A given path adds
    // LASTREPORTPATH right after LASTREPORT, and an existing one is replaced in place with BDEL
    // kept after it.
    QTest::newRow("name alone") << head + "LASTREPORT=old.txt\n" << QString()
                                << head + "LASTREPORT=Отчет 01-02-2024.txt\n";
    QTest::newRow("with its folder") << head + "LASTREPORT=old.txt\n" << QStringLiteral("/srv/r/Отчет 01-02-2024.txt")
                                     << head + "LASTREPORT=Отчет 01-02-2024.txt\nLASTREPORTPATH=/srv/r/Отчет 01-02-2024.txt\n";
    QTest::newRow("folder replaced") << head + "LASTREPORT=old.txt\nLASTREPORTPATH=/a/old.txt\nBDEL=1\n"
                                     << QStringLiteral("/srv/r/Отчет 01-02-2024.txt")
                                     << head + "LASTREPORT=Отчет 01-02-2024.txt\nLASTREPORTPATH=/srv/r/Отчет 01-02-2024.txt\nBDEL=1\n";
}

void tst_SettingsFile::lastReportAlone()
{
    QFETCH(QString, before);
    QFETCH(QString, reportPath);
    QFETCH(QString, after);
    const QString name = path(QStringLiteral("zentar.ini"));
    writeBytes(name, cp(before));
    // Only the report name and path change; every other byte of the file must come out as before.
    saveLastReport(name, QStringLiteral("Отчет 01-02-2024.txt"), reportPath);
    QCOMPARE(readBytes(name), cp(after));
}

// Catches a last report looked for in a folder that is not its own: one that
// an older copy's later report replaced, or none where the file names none.
void tst_SettingsFile::lastReportLocation_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("location");
    // The folder is used only when LASTREPORTPATH is absolute and its file name equals LASTREPORT.
    // /srv/r/myrep.txt ends in rep.txt but is another name, and r/rep.txt is relative, so both
    // give the bare name. Without LASTREPORT the location is empty, whatever the path says.
    QTest::newRow("older file: the name, in the current directory") << "LASTREPORT=rep.txt\n" << "rep.txt";
    QTest::newRow("with its folder") << "LASTREPORT=rep.txt\nLASTREPORTPATH=/srv/r/rep.txt\n" << "/srv/r/rep.txt";
    QTest::newRow("folder of a report an older copy replaced")
        << "LASTREPORT=new.txt\nLASTREPORTPATH=/srv/r/old.txt\n" << "new.txt";
    QTest::newRow("a name that only ends the same")
        << "LASTREPORT=rep.txt\nLASTREPORTPATH=/srv/r/myrep.txt\n" << "rep.txt";
    QTest::newRow("relative folder") << "LASTREPORT=rep.txt\nLASTREPORTPATH=r/rep.txt\n" << "rep.txt";
    QTest::newRow("no report") << "LASTREPORTPATH=/srv/r/rep.txt\n" << "";
}

void tst_SettingsFile::lastReportLocation()
{
    QFETCH(QString, options);
    QFETCH(QString, location);
    const QString name = path(QStringLiteral("zentar.ini"));
    writeBytes(name, cp(QStringLiteral("[OPTIONS]\n") + options));
    const StoredSettings s = loadSettings(name);
    // The global scope qualifier picks the free function over the test slot of the same name.
    QCOMPARE(::lastReportLocation(s.lastReport, s.lastReportPath), location);
}

// Catches a settings name taken from the wrong argument, a named file looked
// for anywhere but beside the user, or the default put in the current directory.
void tst_SettingsFile::fileName_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("name");
    // "<config>" stands for the configuration folder, "<cwd>" for the current directory.
    QTest::addColumn<QString>("resolved");

    // Only the first argument after the program's own counts. An empty or absent one gives the
    // default name in the program's folder under <config>, while any given name, even the default
    // one, is taken relative to the current directory, with a leading ./ dropped.
    QTest::newRow("no argument") << QStringList{QStringLiteral("zentar")} << "zentar.ini"
                                 << "<config>/zentar/zentar.ini";
    QTest::newRow("empty argument") << QStringList{QStringLiteral("zentar"), QString()} << "zentar.ini"
                                    << "<config>/zentar/zentar.ini";
    QTest::newRow("bare name, further arguments ignored")
        << QStringList{QStringLiteral("zentar"), QStringLiteral("office.ini"), QStringLiteral("x.ini")}
        << "office.ini" << "<cwd>/office.ini";
    QTest::newRow("the default name given") << QStringList{QStringLiteral("zentar"), QStringLiteral("zentar.ini")}
                                            << "zentar.ini" << "<cwd>/zentar.ini";
    QTest::newRow("relative path") << QStringList{QStringLiteral("zentar"), QStringLiteral("conf/office.ini")}
                                   << "conf/office.ini" << "<cwd>/conf/office.ini";
    QTest::newRow("current directory") << QStringList{QStringLiteral("zentar"), QStringLiteral("./office.ini")}
                                       << "./office.ini" << "<cwd>/office.ini";
    QTest::newRow("absolute path") << QStringList{QStringLiteral("zentar"), QStringLiteral("/srv/Мои настройки.ini")}
                                   << QStringLiteral("/srv/Мои настройки.ini")
                                   << QStringLiteral("/srv/Мои настройки.ini");
}

void tst_SettingsFile::fileName()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, name);
    QFETCH(QString, resolved);
    // Started somewhere else than the test's own directory.
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path()));
    const QString got = settingsFilePath(arguments);
    // The old directory is restored before any comparison, so a failure cannot leave the process
    // elsewhere.
    QDir::setCurrent(previous);

    // settingsFileName is the name as given; settingsFilePath is the resolved path.
    QCOMPARE(settingsFileName(arguments), name);
    resolved.replace(QLatin1String("<config>"), m_config.path());
    resolved.replace(QLatin1String("<cwd>"), m_dir->path());
    QCOMPARE(got, resolved);
    // The default location's folder must exist after resolving and grant nothing to group or
    // others; 0x0077 covers all six of those permission bits in QFileDevice.
    if (resolved.startsWith(m_config.path())) {
        const QFileInfo folder(QFileInfo(resolved).path());
        QVERIFY(folder.isDir());
        QCOMPARE(folder.permissions() & 0x0077, QFileDevice::Permissions());
    }
}

// Catches a named settings file read from, or written to, somewhere else.
void tst_SettingsFile::fileInAnotherDirectory()
{
    QVERIFY(QDir().mkpath(path(QStringLiteral("other"))));
    // given is absolute and inside the test's directory, not the current directory.
    const QString given = path(QStringLiteral("other/office.ini"));
    writeBytes(given, cp(QStringLiteral("[LIST]\n0=10.0.0.7\n")));
    const QString name = settingsFilePath({QStringLiteral("zentar"), given});
    StoredSettings s = loadSettings(name);
    QCOMPARE(s.recorders.size(), qsizetype(1));
    QCOMPARE(s.recorders[0].address, QStringLiteral("10.0.0.7"));
    s.recorders.append({QStringLiteral("10.0.0.8"), false});
    saveSettings(name, s);
    QCOMPARE(loadSettings(given).recorders.size(), qsizetype(2));
    // Neither the configuration folder nor the process's current directory may gain a copy of the
    // file.
    QVERIFY(!QFile::exists(m_config.filePath(QStringLiteral("zentar/office.ini"))));
    QVERIFY(!QFile::exists(QStringLiteral("office.ini")));
}

// Catches the FTP password left readable by others in a new file, or a save
// that changes the mode or owner someone gave an existing file.
void tst_SettingsFile::modeAndOwner_data()
{
    QTest::addColumn<int>("mode");  // -1: no file before the save
    QTest::addColumn<bool>("otherOwner");
    QTest::addColumn<int>("expectedMode");
    // A new file gets 0600 although the umask of 022 would allow 0644. An existing file keeps its
    // mode, and another user's file keeps its owner when root saves it.
    QTest::newRow("new file") << -1 << false << 0600;
    QTest::newRow("existing file opened to the group") << 0640 << false << 0640;
    QTest::newRow("existing file readable by all") << 0644 << false << 0644;
    QTest::newRow("another user's file saved by root") << 0600 << true << 0600;
}

void tst_SettingsFile::modeAndOwner()
{
    QFETCH(int, mode);
    QFETCH(bool, otherOwner);
    QFETCH(int, expectedMode);
    const QString name = path(QStringLiteral("site.ini"));
    // The user and group "nobody" and "nogroup" of Debian.
    const uid_t otherUid = 65534;
    const gid_t otherGid = 65534;
    if (mode >= 0) {
        writeBytes(name, cp(QStringLiteral("[LIST]\n0=10.0.0.7\n")));
        QCOMPARE(::chmod(QFile::encodeName(name).constData(), mode_t(mode)), 0);
        if (otherOwner) {
            if (::geteuid() != 0)
                QSKIP("only root can give a file to another user");
            if (::chown(QFile::encodeName(name).constData(), otherUid, otherGid) != 0) {
                // Root of a user namespace (the tests' private network) is
                // root in name only: "nobody" is outside its map.
                QVERIFY2(errno == EINVAL || errno == EPERM, std::strerror(errno));
                QSKIP("only the machine's root can give a file to another user, not root of a user namespace");
            }
        }
    }
    // umask 022 holds for the saves and is restored afterwards, so the new-file row does not
    // depend on the caller's mask.
    const mode_t oldMask = ::umask(022);
    // Two saves, so the second replaces a file the first one made, and that file must keep its
    // mode and owner too.
    for (int round = 0; round < 2; ++round)
        saveSettings(name, sample());
    ::umask(oldMask);

    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(name).constData(), &info), 0);
    // 07777 keeps the permission, set-id and sticky bits and drops the file type.
    QCOMPARE(int(info.st_mode & 07777), expectedMode);
    // Owner and group must be the other user's in that row, and otherwise the test process's
    // effective ones.
    QCOMPARE(info.st_uid, otherOwner ? otherUid : ::geteuid());
    QCOMPARE(info.st_gid, otherOwner ? otherGid : ::getegid());
    QCOMPARE(loadSettings(name).recorders.size(), qsizetype(2));
    // Nothing but the file itself is left beside it.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{QStringLiteral("site.ini")});
}

void tst_SettingsFile::verificationKeys_data()
{
    QTest::addColumn<QByteArray>("options");  // the [OPTIONS] lines before
    QTest::addColumn<bool>("verify");         // as set before the save
    QTest::addColumn<bool>("skipIdentical");
    QTest::addColumn<QByteArray>("after");    // the [OPTIONS] lines after the save
    // VERIFY and SKIPSAME are written only when set or already present; once present, turning them
    // off writes 0 rather than removing the keys.
    QTest::newRow("never set: not written") << QByteArray("LEVEL=90\r\n") << false << false
                                            << QByteArray("LEVEL=90\r\n");
    QTest::newRow("set: written") << QByteArray("LEVEL=90\r\n") << true << true
                                  << QByteArray("LEVEL=90\r\nVERIFY=1\r\nSKIPSAME=1\r\n");
    QTest::newRow("turned off: kept as off") << QByteArray("LEVEL=90\r\nVERIFY=1\r\nSKIPSAME=1\r\n") << false
                                             << false << QByteArray("LEVEL=90\r\nVERIFY=0\r\nSKIPSAME=0\r\n");
}

// Catches the verification options lost in a save, read from the wrong key,
// or written into a file that never used them.
void tst_SettingsFile::verificationKeys()
{
    QFETCH(QByteArray, options);
    QFETCH(bool, verify);
    QFETCH(bool, skipIdentical);
    QFETCH(QByteArray, after);
    const QString name = path(QStringLiteral("zentar.ini"));
    // Written raw with CR LF, since these bytes need no encoding.
    writeBytes(name, "[OPTIONS]\r\n" + options);
    StoredSettings s = loadSettings(name);
    // Each option is on only where the file sets its key to 1.
    QCOMPARE(s.verify, options.contains("VERIFY=1"));
    QCOMPARE(s.skipIdentical, options.contains("SKIPSAME=1"));
    s.verify = verify;
    s.skipIdentical = skipIdentical;
    saveSettings(name, s);
    const QByteArray saved = readBytes(name);
    // 11 is the length of [OPTIONS] with its CR LF, so the search starts at the section's first
    // line.
    const qsizetype start = saved.indexOf("[OPTIONS]\r\n") + 11;
    QByteArray lines;
    // Split at LF, each line keeps its CR, so adding LF back rebuilds CR LF lines like those in
    // after; lines of any other key are left out.
    for (const QByteArray &line : saved.mid(start).split('\n')) {
        if (line.startsWith("LEVEL=") || line.startsWith("VERIFY=") || line.startsWith("SKIPSAME="))
            lines += line + '\n';
    }
    QCOMPARE(lines, after);
    const StoredSettings again = loadSettings(name);
    QCOMPARE(again.verify, verify);
    QCOMPARE(again.skipIdentical, skipIdentical);
}

// Catches a HISTORYDAYS that a file without it gains on a save, a value that
// does not come back as written, and an odd value read as some number of days
// (which would prune history the operator never meant to lose).
void tst_SettingsFile::historyDaysKey_data()
{
    QTest::addColumn<QByteArray>("options");  // the [OPTIONS] lines
    QTest::addColumn<QString>("text");        // as loaded
    QTest::addColumn<int>("days");            // what a run keeps; -1: unreadable, every run
    // The after lines end in CR because the file is split at LF, and an empty after means no
    // HISTORYDAYS line at all.
    QTest::addColumn<QByteArray>("after");    // the HISTORYDAYS line after a save, if any

    // Absent or empty text both mean 0 days, and 0 to 36500 are read as written. One more, a sign,
    // a fraction, hex, text or an overflowing number is unreadable.
    QTest::newRow("absent") << QByteArray("LEVEL=90\r\n") << QString() << 0 << QByteArray();
    QTest::newRow("empty") << QByteArray("HISTORYDAYS=\r\n") << QString() << 0 << QByteArray("HISTORYDAYS=\r");
    QTest::newRow("zero") << QByteArray("HISTORYDAYS=0\r\n") << QStringLiteral("0") << 0
                          << QByteArray("HISTORYDAYS=0\r");
    QTest::newRow("a month") << QByteArray("HISTORYDAYS=30\r\n") << QStringLiteral("30") << 30
                             << QByteArray("HISTORYDAYS=30\r");
    QTest::newRow("a hundred years") << QByteArray("HISTORYDAYS=36500\r\n") << QStringLiteral("36500") << 36500
                                     << QByteArray("HISTORYDAYS=36500\r");
    QTest::newRow("one day more") << QByteArray("HISTORYDAYS=36501\r\n") << QStringLiteral("36501") << -1
                                  << QByteArray("HISTORYDAYS=36501\r");
    QTest::newRow("huge") << QByteArray("HISTORYDAYS=99999999999999\r\n") << QStringLiteral("99999999999999") << -1
                          << QByteArray("HISTORYDAYS=99999999999999\r");
    QTest::newRow("negative") << QByteArray("HISTORYDAYS=-5\r\n") << QStringLiteral("-5") << -1
                              << QByteArray("HISTORYDAYS=-5\r");
    QTest::newRow("signed") << QByteArray("HISTORYDAYS=+5\r\n") << QStringLiteral("+5") << -1
                            << QByteArray("HISTORYDAYS=+5\r");
    // The Cyrillic value is compared as Windows-1251 bytes, the form the file holds.
    QTest::newRow("text") << cp(QStringLiteral("HISTORYDAYS=месяц\n")) << QStringLiteral("месяц") << -1
                          << QByteArray("HISTORYDAYS=") + toWin1251(QStringLiteral("месяц")) + "\r";
    QTest::newRow("fraction") << QByteArray("HISTORYDAYS=7.5\r\n") << QStringLiteral("7.5") << -1
                              << QByteArray("HISTORYDAYS=7.5\r");
    QTest::newRow("hex") << QByteArray("HISTORYDAYS=0x1E\r\n") << QStringLiteral("0x1E") << -1
                         << QByteArray("HISTORYDAYS=0x1E\r");
}

void tst_SettingsFile::historyDaysKey()
{
    QFETCH(QByteArray, options);
    QFETCH(QString, text);
    QFETCH(int, days);
    QFETCH(QByteArray, after);
    const QString name = path(QStringLiteral("zentar.ini"));
    writeBytes(name, "[OPTIONS]\r\n" + options);
    const StoredSettings s = loadSettings(name);
    // The text is kept as it was read, even when unreadable, so a save gives it back.
    QCOMPARE(s.historyDays, text);
    const std::optional<int> read = historyDaysOf(s.historyDays);
    QCOMPARE(read.value_or(-1), days);
    // An unreadable value is told, with the text and that every run stays.
    const QString problem = historyDaysProblem(s.historyDays);
    // A problem text exists just for the unreadable values. It quotes the value in guillemets and
    // includes the fixed phrase checked next.
    QCOMPARE(problem.isEmpty(), days >= 0);
    if (days < 0) {
        QVERIFY2(problem.contains(QStringLiteral("«") + text + QStringLiteral("»")), qPrintable(problem));
        QVERIFY2(problem.contains(QStringLiteral("хранится вся история")), qPrintable(problem));
    }

    // Saved as it was read, and only where it was.
    saveSettings(name, s);
    QByteArray line;
    // The last HISTORYDAYS line found is kept; finding none leaves the line empty, which matches
    // the absent row.
    for (const QByteArray &l : readBytes(name).split('\n')) {
        if (l.startsWith("HISTORYDAYS"))
            line = l;
    }
    QCOMPARE(line, after);
    QCOMPARE(loadSettings(name).historyDays, text);

    // Set in the window, the key goes in and comes back.
    StoredSettings set = s;
    // A value set in the window is written even into a file that had none, and it reads back as 90
    // days.
    set.historyDays = QStringLiteral("90");
    saveSettings(name, set);
    QCOMPARE(loadSettings(name).historyDays, QStringLiteral("90"));
    QCOMPARE(historyDaysOf(loadSettings(name).historyDays), std::optional<int>(90));
}

QTEST_GUILESS_MAIN(tst_SettingsFile)
#include "tst_settingsfile.moc"
