// What only Windows does: hooks through the interpreter ComSpec names, the
// report handed to the shell, the settings file of the current directory, the
// history under the local application data, the console's encoding, and the
// batch program end to end against a Linux simulated recorder.
//
// The program doubles as the interpreter and the viewer the tests install:
// started with the command line "/C ..." it acts as ComSpec, started with
// "--opened FILE" as the program the shell opens a report with; either way it
// appends what it got to the file named by ZENTAR_PROBE_LOG.
#include "diagnostics/Hooks.h"
#include "platform/Shell.h"
#include "platform/TextCodec.h"
#include "platform/UserFolders.h"
#include "run/HistoryStore.h"
#include "app/Settings.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <windows.h>

namespace {

QByteArray contents(const QString &name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void appendProbe(const QString &line)
{
    QFile log(qEnvironmentVariable("ZENTAR_PROBE_LOG"));
    if (log.open(QIODevice::WriteOnly | QIODevice::Append))
        log.write(line.toUtf8() + '\n');
}

QString binaryDir()
{
    return qEnvironmentVariable("ZENTAR_BINARY_DIR");
}

QString batchProgram()
{
    return QDir(binaryDir()).filePath(QStringLiteral("zentar-batch.exe"));
}

// Restores an environment variable when the test leaves.
class EnvironmentGuard
{
public:
    explicit EnvironmentGuard(const char *name)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_value(qgetenv(name)) {}
    ~EnvironmentGuard()
    {
        if (m_had)
            qputenv(m_name, m_value);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    bool m_had;
    QByteArray m_value;
};

} // namespace

class tst_WindowsPlatform : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void hooksRunThroughComSpec_data();
    void hooksRunThroughComSpec();
    void hookWithoutComSpecRunsInCmd();
    void reportOpensThroughTheShell();
    void settingsFileOfTheCurrentDirectory();
    void historyUnderLocalApplicationData();
    void redirectedOutputIsWindows1251();
    void batchDiagnosticsAgainstLinuxRecorder();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_oldDir;
};

void tst_WindowsPlatform::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_oldDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path()));
    qputenv("ZENTAR_PROBE_LOG", QDir::toNativeSeparators(m_dir->filePath(QStringLiteral("probe.log"))).toUtf8());
}

void tst_WindowsPlatform::cleanup()
{
    qunsetenv("ZENTAR_PROBE_LOG");
    QDir::setCurrent(m_oldDir);
    m_dir.reset();
}

// Catches a hook run by a fixed interpreter instead of ComSpec's, or given a
// command line other than "/C" and the command with its address.
void tst_WindowsPlatform::hooksRunThroughComSpec_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("expected");
    QTest::newRow("address") << "copy opros.out $(IP).out" << "10.0.0.5" << "/C copy opros.out 10.0.0.5.out";
    QTest::newRow("two placeholders, any case") << "ping $(ip) & echo $(IP)" << "192.168.1.20"
                                                << "/C ping 192.168.1.20 & echo 192.168.1.20";
    QTest::newRow("quotes and Cyrillic kept") << "\"C:\\Отчёты\\copy.cmd\" $(IP)" << "10.0.0.7"
                                              << "/C \"C:\\Отчёты\\copy.cmd\" 10.0.0.7";
    QTest::newRow("before the run: no address") << "prepare.cmd $(IP)" << "" << "/C prepare.cmd ";
}

void tst_WindowsPlatform::hooksRunThroughComSpec()
{
    QFETCH(QString, command);
    QFETCH(QString, address);
    QFETCH(QString, expected);
    EnvironmentGuard comSpec("ComSpec");
    qputenv("ComSpec", QDir::toNativeSeparators(QCoreApplication::applicationFilePath()).toUtf8());
    RunHook(command, address);
    QCOMPARE(QString::fromUtf8(contents(QStringLiteral("probe.log"))), QStringLiteral("interpreter|") + expected + "\n");
}

// Catches a hook lost when ComSpec is unset: cmd.exe on the path runs it, in
// the current directory, with the address in place.
void tst_WindowsPlatform::hookWithoutComSpecRunsInCmd()
{
    EnvironmentGuard comSpec("ComSpec");
    qunsetenv("ComSpec");
    RunHook(QStringLiteral("echo $(IP)>> hooks.txt"), QStringLiteral("10.0.0.5"));
    RunHook(QStringLiteral("echo after $(IP)>> hooks.txt"), QStringLiteral("10.0.0.6"));
    QCOMPARE(contents(QStringLiteral("hooks.txt")), QByteArray("10.0.0.5\r\nafter 10.0.0.6\r\n"));
}

// Catches a report that the shell is not asked to open, or is given a name
// relative to some other folder; and a missing report reported as opened.
void tst_WindowsPlatform::reportOpensThroughTheShell()
{
    // The association of .txt files, in this test's own Wine prefix.
    QSettings classes(QStringLiteral("HKEY_CLASSES_ROOT"), QSettings::NativeFormat);
    const QString programId = QStringLiteral("ZentarTest.Report");
    const QVariant oldTxt = classes.value(QStringLiteral(".txt/."));
    classes.setValue(QStringLiteral(".txt/."), programId);
    classes.setValue(programId + QStringLiteral("/shell/open/command/."),
                     QStringLiteral("\"%1\" --opened \"%2\"")
                         .arg(QDir::toNativeSeparators(QCoreApplication::applicationFilePath()), QStringLiteral("%1")));
    classes.sync();
    auto restore = qScopeGuard([&] {
        if (oldTxt.isValid())
            classes.setValue(QStringLiteral(".txt/."), oldTxt);
        else
            classes.remove(QStringLiteral(".txt"));
        classes.remove(programId);
        classes.sync();
    });

    QFile report(QStringLiteral("report.txt"));
    QVERIFY(report.open(QIODevice::WriteOnly));
    report.write(toWin1251(QStringLiteral("Отчет о работоспособности\r\n")));
    report.close();

    bool failed = false;
    QVERIFY(shell().openDocument(QStringLiteral("report.txt"), [&failed] { failed = true; }));
    QTRY_VERIFY_WITH_TIMEOUT(contents(QStringLiteral("probe.log")).startsWith("opened|"), 20000);
    const QString opened = QString::fromUtf8(contents(QStringLiteral("probe.log"))).section(QLatin1Char('|'), 1).trimmed();
    QCOMPARE(QFileInfo(opened).canonicalFilePath(), QFileInfo(QStringLiteral("report.txt")).canonicalFilePath());
    QVERIFY(!failed);

    QVERIFY(!shell().openDocument(QStringLiteral("no-such-report.txt"), nullptr));
}

// Catches the settings file looked for anywhere but the current directory,
// where operators' files and shortcuts have always kept it.
void tst_WindowsPlatform::settingsFileOfTheCurrentDirectory()
{
    QCOMPARE(QDir(defaultSettingsFolder()).canonicalPath(), QDir::current().canonicalPath());
    QCOMPARE(QFileInfo(settingsFilePath({QStringLiteral("zentar.exe")})).absoluteFilePath(),
             QDir::current().absoluteFilePath(QStringLiteral("zentar.ini")));
}

// Catches the history written beside the program or into the roaming profile.
void tst_WindowsPlatform::historyUnderLocalApplicationData()
{
    const QString local = qEnvironmentVariable("LOCALAPPDATA");
    QVERIFY(!local.isEmpty());
    const QString expected = QDir(QDir::fromNativeSeparators(local)).filePath(QStringLiteral("zentar/history.sqlite"));
    QCOMPARE(QDir::cleanPath(HistoryStore::defaultPath()).toLower(), QDir::cleanPath(expected).toLower());
}

// Catches a redirected standard error written as UTF-8 (or in the console's
// code page), which Notepad shows garbled, unlike upload.log beside it.
void tst_WindowsPlatform::redirectedOutputIsWindows1251()
{
    // A settings file with no recorder checked: the program says so in Russian.
    QFile ini(QStringLiteral("zentar.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[LIST]\r\n");
    ini.close();

    QProcess batch;
    batch.setProgram(QStringLiteral("cmd.exe"));
    batch.setNativeArguments(QStringLiteral("/C \"%1\" diagnostics 2> err.txt")
                                 .arg(QDir::toNativeSeparators(batchProgram())));
    batch.start();
    QVERIFY(batch.waitForFinished(60000));
    QCOMPARE(batch.exitCode(), 2);
    const QByteArray bytes = contents(QStringLiteral("err.txt"));
    QVERIFY2(bytes.contains(toWin1251(QStringLiteral("Нет выделенных адресов домовых регистраторов"))),
             bytes.toHex(' ').constData());
}

// Catches the Windows batch program failing where the Linux one works: the
// settings of the current directory, the fetch from a Linux recorder, the
// report in Windows-1251 with CR LF, a hook through cmd.exe with the
// address, and the Russian lines of standard error readable in a file.
void tst_WindowsPlatform::batchDiagnosticsAgainstLinuxRecorder()
{
    const QString address = qEnvironmentVariable("ZENTAR_LINUX_RECORDER");
    if (address.isEmpty())
        QSKIP("No Linux simulated recorder was started for this run (tests/windows/with_linux_recorder.sh)");
    QFile ini(QStringLiteral("zentar.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(toWin1251(QStringLiteral("[LIST]\r\n0=%1\r\nSELECT0=1\r\n[FTP]\r\nLOGIN=demo\r\nPASS=demo\r\nPASSIVE=1\r\n"
                                       "TIMEOUT=10\r\n[OPTIONS]\r\nREPDATE=0\r\nRUNI=1\r\nRUNIS=echo получено $(IP)>> hooks.txt\r\n")
                            .arg(address)));
    ini.close();

    QProcess batch;
    batch.setProgram(batchProgram());
    batch.setArguments({QStringLiteral("diagnostics")});
    batch.start();
    QVERIFY(batch.waitForFinished(120000));
    const QByteArray err = batch.readAllStandardError();
    QVERIFY2(batch.exitCode() == 0, err.constData());
    QCOMPARE(batch.readAllStandardOutput(), QByteArray("report.txt\r\n"));
    QVERIFY2(err.contains(toWin1251(address + QStringLiteral(": обслужен"))), err.constData());
    QVERIFY(err.contains(toWin1251(QStringLiteral("Итог: обслужено 1, не обслужено 0"))));

    const QByteArray report = contents(QStringLiteral("report.txt"));
    QVERIFY(report.contains(toWin1251(address)));
    QVERIFY(!report.isEmpty() && report.endsWith("\r\n"));
    QCOMPARE(report.count('\n'), report.count("\r\n"));
    QVERIFY(QFile::exists(QStringLiteral("opros.out")));
    QVERIFY(QFile::exists(QStringLiteral("cs.out")));
    // cmd.exe reads and writes in the console's code page; the line it was
    // given came through whole.
    const QByteArray hooks = contents(QStringLiteral("hooks.txt"));
    QVERIFY2(hooks.endsWith(" " + address.toLatin1() + "\r\n"), hooks.constData());
}

int main(int argc, char *argv[])
{
    const QString commandLine = QString::fromWCharArray(GetCommandLineW());
    if (commandLine.startsWith(QLatin1String("/C "))) {
        appendProbe(QStringLiteral("interpreter|") + commandLine);
        return 0;
    }
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("--opened")) {
        appendProbe(QStringLiteral("opened|") + arguments.at(2));
        return 0;
    }
    tst_WindowsPlatform test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowsplatform.moc"
