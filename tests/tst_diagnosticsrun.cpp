/*
 * Tests RunDiagnostics against a farm of simulated FTP recorders, driving it through a window-less
 * RecordingView whose settings, status callback and cancel flag each test sets. A test adds
 * SimRecorders to a RecorderFarm, some given faults, fills StoredSettings through settingsFor,
 * runs RunDiagnostics to its end, then checks the commands each recorder received, the view's
 * progress, failed list and status panels, the report text and the boxes and documents logged by
 * ScriptedBoxes and RecordingShell. init makes those two loggers fresh and clears the
 * application-ending mark before every test. cleanup fails a test whose boxes were unscripted,
 * then clears the mark again so a closing set by one test cannot reach the next.
 */
#include "diagnostics/DiagnosticsRun.h"
#include "diagnostics/Hooks.h"
#include "platform/AppState.h"
#include "platform/Errors.h"
#include "platform/FolderLock.h"
#include "platform/TextCodec.h"
#include "batch/HeadlessView.h"
#include "support/RecorderFarm.h"
#include "support/ScriptedBoxes.h"
#include "support/TestFiles.h"

#include <QLockFile>
#include <QProcess>
#include <QtTest>

#include <thread>

namespace {

// A window-less host that remembers every job progress position it was given.
class RecordingView : public HeadlessView
{
public:
    // Every position passed in, in call order and with repeats kept, so a test can compare the
    // whole sequence, as {1, 1, 2} below.
    QList<int> positions;
    void setJobPosition(int position) override
    {
        positions << position;
        // Forwarding keeps the base view receiving each position, so its own state stays as it
        // would be without the recording.
        HeadlessView::setJobPosition(position);
    }
};

// Builds one recorder row per address, each checked unless checks is given; checks is then indexed
// by the same i, so it must be at least as long as addresses. For example ({"a", "b"}, {true,
// false}) gives a checked and b unchecked, with time-out text "5".
StoredSettings settingsFor(const QStringList &addresses, const QList<bool> &checks = {})
{
    StoredSettings s;
    for (int i = 0; i < addresses.size(); ++i)
        s.recorders.append({addresses[i], checks.isEmpty() ? true : checks[i]});
    s.repDate = false;
    s.timeoutText = QStringLiteral("5");
    return s;
}

QString reportText(const RecorderFarm &farm)
{
    // The report is read as raw bytes from the work directory and passed through fromWin1251
    // before any text is compared.
    return fromWin1251(farm.readWorkFile(QStringLiteral("report.txt")));
}

// The exact commands a healthy recorder receives when both tables are fetched: login, then for
// opros.out and cs.out in turn CWD, SIZE, PASV and RETR, then a single QUIT.
const QStringList kFetchBoth = {
    "USER root", "PASS ", "CWD /var/opros/", "SIZE opros.out", "PASV", "RETR opros.out",
    "CWD /var/opros/", "SIZE cs.out", "PASV", "RETR cs.out", "QUIT"};

// Bytes of every value, lines of any length, code 26 here and there.
QByteArray binaryTable(qsizetype size)
{
    // A fixed seed makes the table the same bytes on every run, so a failure repeats.
    QRandomGenerator random(17);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &b : bytes)
        b = static_cast<char>(random.bounded(256));
    // The text header comes first and the random bytes follow it; binaryTable(8 << 20) gives the
    // header plus 8 << 20 random bytes.
    return "Quality Version Vcc\n---\n" + bytes;
}

} // namespace

class tst_DiagnosticsRun : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void fetchesBothTablesWithTheRunsTraffic();
    void progressCountsCheckedRowsOnly();
    void bothOptionsOffOnlyLogsInAndOut();
    void failingChannelTableLeavesDeviceTableUnread();
    void refusedLoginFailsOnlyThatRecorder();
    void cancelDuringRetrFailsOnlyThatRecorder();
    void cancelPressedWhileIdleAbortsTheNextTransfer();
    void checkMarkSetDuringTheRunIsHonoured();
    void badTimeoutTextEndsTheRunBeforeAnyTraffic();
    void noCheckedRowShowsTheBoxOnly();
    void endingMarkFailsTheRestButTheReportIsWritten();
    void hooksRunAtTheirThreePoints();
    void misbehavingRecorderIsAResult_data();
    void misbehavingRecorderIsAResult();
    void workingDirectoryBelongsToOneRun_data();
    void workingDirectoryBelongsToOneRun();

private:
    // Both loggers are created in init and deleted in cleanup, so each test starts with empty
    // logs.
    ScriptedBoxes *m_dialogs = nullptr;
    RecordingShell *m_shell = nullptr;
};

void tst_DiagnosticsRun::init()
{
    m_dialogs = new ScriptedBoxes;
    m_shell = new RecordingShell;
    setApplicationEnding(false);
}

void tst_DiagnosticsRun::cleanup()
{
    // The log is joined into the failure message, so a stray box shows up with every box raised
    // before it.
    QVERIFY2(!m_dialogs->unscripted(), qPrintable(m_dialogs->log.join('\n')));
    delete m_dialogs;
    delete m_shell;
    setApplicationEnding(false);
}

// Catches a run that sends other commands than the recorders expect, or fetches into the wrong place.
void tst_DiagnosticsRun::fetchesBothTablesWithTheRunsTraffic()
{
    RecorderFarm farm;
    SimRecorder &rec = farm.add(QStringLiteral("127.0.0.101"), true);
    RecordingView view;
    view.settings() = settingsFor({"127.0.0.101"});
    // With openReport set, the run hands the finished report to the shell, which the check of
    // m_shell->documents shows.
    view.openReport = true;
    RunDiagnostics(view);

    // Comparing the whole list fails on any extra, missing or reordered command.
    QCOMPARE(rec.ftp().commands(), kFetchBoth);
    // The work-directory copies must match the recorder's files byte for byte.
    QCOMPARE(farm.readWorkFile("opros.out"), rec.readFile("/var/opros/opros.out"));
    QCOMPARE(farm.readWorkFile("cs.out"), rec.readFile("/var/opros/cs.out"));
    QCOMPARE(view.lastReportName(), QStringLiteral("report.txt"));
    QCOMPARE(m_shell->documents, QStringList{"report.txt"});
    QCOMPARE(view.statusText(0), QStringLiteral("Готово"));
    QCOMPARE(view.statusText(1), QStringLiteral("Отчет report.txt, не опрошено регистраторов: 0 из 1"));
    const QString report = reportText(farm);
    QVERIFY(report.contains(" Неисправно/нет связи: 0 (0%)\r\n"));
    QVERIFY(report.contains(" Всего: 8\r\n"));
    QVERIFY(report.contains("Error"));
}

// Catches a progress bar that counts unchecked rows.
void tst_DiagnosticsRun::progressCountsCheckedRowsOnly()
{
    RecorderFarm farm;
    farm.add(QStringLiteral("127.0.0.102"));
    farm.add(QStringLiteral("127.0.0.103"));
    SimRecorder &skipped = farm.add(QStringLiteral("127.0.0.104"));
    RecordingView view;
    view.settings() = settingsFor({"127.0.0.102", "127.0.0.104", "127.0.0.103"}, {true, false, true});
    RunDiagnostics(view);
    // Only the two checked rows count towards the maximum; the unchecked middle row does not.
    QCOMPARE(view.jobMaximum(), 2);
    QCOMPARE(view.positions, (QList<int>{1, 1, 2}));
    // The unchecked recorder is never contacted, not even for a login.
    QVERIFY(skipped.ftp().commands().isEmpty());
}

// Catches a run that fetches tables that were switched off.
void tst_DiagnosticsRun::bothOptionsOffOnlyLogsInAndOut()
{
    RecorderFarm farm;
    SimRecorder &rec = farm.add(QStringLiteral("127.0.0.105"));
    RecordingView view;
    view.settings() = settingsFor({"127.0.0.105"});
    view.settings().doDev = false;
    view.settings().doLmc = false;
    RunDiagnostics(view);
    // With both tables switched off, the session is only login and QUIT.
    QCOMPARE(rec.ftp().commands(), (QStringList{"USER root", "PASS ", "QUIT"}));
    const QString report = reportText(farm);
    // The two notices are separated by a line of 69 dashes and close the report.
    QVERIFY(report.endsWith("Обработка списка устройств отключена\r\n\r\n" + QString(69, '-')
                            + "\r\nОбработка данных каналов отключена\r\n"));
    QVERIFY(report.contains(" Неисправно/нет связи: 0 (0%)\r\n"));
}

// Catches a recorder counted as served when its second table did not arrive.
void tst_DiagnosticsRun::failingChannelTableLeavesDeviceTableUnread()
{
    RecorderFarm farm;
    SimRecorder &rec = farm.add(QStringLiteral("127.0.0.106"), true);
    // Removing cs.out makes the second RETR fail after opros.out has already arrived.
    QFile::remove(rec.localPath("/var/opros/cs.out"));
    RecordingView view;
    view.settings() = settingsFor({"127.0.0.106"});
    RunDiagnostics(view);
    QCOMPARE(view.failedRecorders(), QStringList{"127.0.0.106"});
    QCOMPARE(rec.ftp().commands().last(), QStringLiteral("QUIT"));
    const QString report = reportText(farm);
    QVERIFY(report.contains(" Неисправно/нет связи: 1 (100%)\r\n Список неисправных:\r\n  127.0.0.106\r\n"));
    // A device total of 0 shows that the opros.out fetched before the failure was not read into
    // the report.
    QVERIFY(report.contains("Устройства сети ЦУЛ-17:\r\n Всего: 0\r\n\r\n"));
    QVERIFY(!report.contains("Error"));
}

// Catches one refusing recorder spoiling the next, or a missing QUIT after a failed login.
void tst_DiagnosticsRun::refusedLoginFailsOnlyThatRecorder()
{
    RecorderFarm farm;
    SimRecorder &refusing = farm.add(QStringLiteral("127.0.0.107"));
    SimRecorder &healthy = farm.add(QStringLiteral("127.0.0.108"), true);
    // Only the first recorder refuses; the healthy one after it must still get the full session.
    refusing.ftp().refuseLogin(true);
    RecordingView view;
    view.settings() = settingsFor({"127.0.0.107", "127.0.0.108"});
    RunDiagnostics(view);
    QCOMPARE(view.failedRecorders(), QStringList{"127.0.0.107"});
    QCOMPARE(healthy.ftp().commands(), kFetchBoth);
    const QString report = reportText(farm);
    QVERIFY(report.contains(" Неисправно/нет связи: 1 (50%)\r\n"));
    QVERIFY(report.contains("Список проблеммного оборудования:\r\n 127.0.0.108\r\n  "));
    QCOMPARE(view.statusText(1), QStringLiteral("Отчет report.txt, не опрошено регистраторов: 1 из 2"));
}

// Catches a cancel that ends the whole run, or one that leaks into the next recorder.
void tst_DiagnosticsRun::cancelDuringRetrFailsOnlyThatRecorder()
{
    RecorderFarm farm;
    SimRecorder &first = farm.add(QStringLiteral("127.0.0.109"));
    SimRecorder &second = farm.add(QStringLiteral("127.0.0.110"));
    // A limited send rate keeps the first RETR under way long enough for the status callback to
    // set the cancel flag.
    first.ftp().setSendRate(2000);
    RecordingView view;
    view.settings() = settingsFor({"127.0.0.109", "127.0.0.110"});
    QString recorder;
    // Panel 0 carries the current recorder's address; the lambda remembers it and cancels only
    // while the first recorder reports reading a file.
    view.onStatus = [&](int panel, const QString &text) {
        if (panel == 0)
            recorder = text;
        else if (recorder == "127.0.0.109" && text == QStringLiteral("Чтение файла..."))
            view.cancelRequested = true;  // the operator presses "Отмена" during the RETR
    };
    RunDiagnostics(view);
    QCOMPARE(view.failedRecorders(), QStringList{"127.0.0.109"});
    QVERIFY(first.ftp().commands().contains("RETR opros.out"));
    QVERIFY(!first.ftp().commands().contains("RETR cs.out"));
    QCOMPARE(first.ftp().commands().last(), QStringLiteral("QUIT"));
    QCOMPARE(second.ftp().commands(), kFetchBoth);
    // The run clears the flag once it has used it, which is why the second recorder is served.
    QVERIFY(!view.cancelRequested);
}

// Catches a cancel request that is dropped when no transfer is under way.
void tst_DiagnosticsRun::cancelPressedWhileIdleAbortsTheNextTransfer()
{
    RecorderFarm farm;
    farm.add(QStringLiteral("127.0.0.111"));
    farm.add(QStringLiteral("127.0.0.112"));
    RecordingView view;
    view.settings() = settingsFor({"127.0.0.111", "127.0.0.112"});
    // The flag is set before the run starts, so the first transfer it meets is aborted.
    view.cancelRequested = true;
    RunDiagnostics(view);
    QCOMPARE(view.failedRecorders(), QStringList{"127.0.0.111"});
    QVERIFY(!view.cancelRequested);
    // The next run's transfers are not touched any more.
    RunDiagnostics(view);
    QCOMPARE(view.failedRecorders(), QStringList{"127.0.0.111"});
}

// Catches a run that decides which rows to serve at its start instead of when it reaches them.
void tst_DiagnosticsRun::checkMarkSetDuringTheRunIsHonoured()
{
    RecorderFarm farm;
    farm.add(QStringLiteral("127.0.0.113"));
    SimRecorder &later = farm.add(QStringLiteral("127.0.0.114"));
    RecordingView view;
    view.settings() = settingsFor({"127.0.0.113", "127.0.0.114"}, {true, false});
    // The second row is checked only once the first recorder is current, after the run has begun.
    view.onStatus = [&](int panel, const QString &text) {
        if (panel == 0 && text == "127.0.0.113")
            view.settings().recorders[1].checked = true;
    };
    RunDiagnostics(view);
    QCOMPARE(later.ftp().commands(), kFetchBoth);
    // The maximum stays 1, fixed when the run starts, while the positions still reach 2.
    QCOMPARE(view.jobMaximum(), 1);
    QCOMPARE(view.positions, (QList<int>{1, 2}));
    QVERIFY(reportText(farm).contains(" Всего: 2\r\n"));
}

// Catches a bad time-out text that is noticed only after the recorder was contacted.
void tst_DiagnosticsRun::badTimeoutTextEndsTheRunBeforeAnyTraffic()
{
    RecorderFarm farm;
    SimRecorder &rec = farm.add(QStringLiteral("127.0.0.115"));
    RecordingView view;
    view.settings() = settingsFor({"127.0.0.115"});
    // Text that is not a whole number must stop the run before any recorder is contacted.
    view.settings().timeoutText = QStringLiteral("12a");
    try {
        RunDiagnostics(view);
        QFAIL("the run went on");
    } catch (const ConversionError &e) {
        QCOMPARE(e.message(), QStringLiteral("'12a' is not a valid integer value"));
    }
    // The short wait lets any stray connection arrive before checking that none was made.
    QTest::qWait(100);
    QVERIFY(rec.ftp().commands().isEmpty());
    QVERIFY(!QFile::exists(farm.file("report.txt")));
}

// Catches a run that writes a report or runs hooks with nothing checked.
void tst_DiagnosticsRun::noCheckedRowShowsTheBoxOnly()
{
    RecorderFarm farm;
    RecordingView view;
    view.settings() = settingsFor({"127.0.0.116"}, {false});
    view.settings().runB = true;
    view.settings().runBS = QStringLiteral("echo x > before.txt");
    RunDiagnostics(view);
    // The single error box is all that happens: no report is written and the before hook does not
    // run.
    QCOMPARE(m_dialogs->log, QStringList{"message|Error|Нет выделенных адресов домовых регистраторов"});
    QVERIFY(!QFile::exists(farm.file("report.txt")));
    QVERIFY(!QFile::exists(farm.file("before.txt")));
}

// Catches a closed window that hangs the run, loses its report, or reports
// the recorder it cut off as failed.
void tst_DiagnosticsRun::endingMarkFailsTheRestButTheReportIsWritten()
{
    RecorderFarm farm;
    farm.add(QStringLiteral("127.0.0.117"));
    farm.add(QStringLiteral("127.0.0.118"));
    RecordingView view;
    view.settings() = settingsFor({"127.0.0.117", "127.0.0.118"});
    // The ending mark is set as soon as the second recorder becomes current.
    view.onStatus = [&](int panel, const QString &text) {
        if (panel == 0 && text == "127.0.0.118")
            setApplicationEnding(true);
    };
    QElapsedTimer clock;
    clock.start();
    RunDiagnostics(view);
    // Staying under 4000 ms, below the 5 s time-out, shows the run does not wait out the cut-off
    // recorder.
    QVERIFY(clock.elapsed() < 4000);
    QCOMPARE(view.failedRecorders(), QStringList());
    QVERIFY2(reportText(farm).contains(" Всего: 1\r\n Неисправно/нет связи: 0 (0%)\r\n"), qPrintable(reportText(farm)));
    // The cut-off recorder is kept out of the failed list but its reason is recorded as
    // Interrupted.
    QCOMPARE(view.lastRun().recorders.value(1).reason, FailureReason::Interrupted);
}

// Catches hooks run at the wrong point, skipped for failed recorders, or with the placeholder left in.
void tst_DiagnosticsRun::hooksRunAtTheirThreePoints()
{
    RecorderFarm farm;
    farm.add(QStringLiteral("127.0.0.119"));
    farm.add(QStringLiteral("127.0.0.120")).ftp().refuseLogin(true);
    RecordingView view;
    view.settings() = settingsFor({"127.0.0.119", "127.0.0.121", "127.0.0.120"}, {true, false, true});
    view.settings().runB = view.settings().runI = view.settings().runA = true;
    // Run once before any recorder; the expected line "before []" shows $(IP) contributes nothing
    // there.
    view.settings().runBS = QStringLiteral("echo \"before [$(IP)]\" >> hooks.txt");
    // The per-recorder hook sees the tables just read: count the rows of its copy.
    view.settings().runIS = QStringLiteral("echo \"each $(IP) $(ip) $(wc -l < opros.out)\" >> hooks.txt");
    // The sleep delays the after hook; finding "after 1" when the report is opened shows the run
    // waits for it and that report.txt already lists 127.0.0.120.
    view.settings().runAS = QStringLiteral("sleep 0.3; echo \"after $(grep -c 127.0.0.120 report.txt)\" >> hooks.txt");
    view.openReport = true;
    QStringList hooksAtOpening;
    // Takes a snapshot of hooks.txt at the moment the report is handed to the shell.
    m_shell->onOpenDocument = [&](const QString &) {
        hooksAtOpening = QString::fromLatin1(farm.readWorkFile("hooks.txt")).split('\n', Qt::SkipEmptyParts);
    };
    RunDiagnostics(view);
    // The expected count is taken from the work copy of opros.out left after the run, and both
    // recorder lines must show it.
    const int rows = QString::fromLatin1(farm.readWorkFile("opros.out")).count('\n');
    QCOMPARE(hooksAtOpening,
             (QStringList{"before []", QStringLiteral("each 127.0.0.119 127.0.0.119 %1").arg(rows),
                          QStringLiteral("each 127.0.0.120 127.0.0.120 %1").arg(rows), "after 1"}));
}

void tst_DiagnosticsRun::misbehavingRecorderIsAResult_data()
{
    // Each row supplies a fault applied to the first recorder only; the second is always healthy.
    QTest::addColumn<std::function<void(SimRecorder &)>>("fault");
    QTest::addColumn<QString>("timeout");
    QTest::addColumn<bool>("closeWindow");
    QTest::addColumn<QStringList>("failed");
    QTest::addColumn<int>("deviceRows"); // the report's device total, -1: not looked at

    const QStringList first{"127.0.0.70"};
    // With time-out "1" the silent recorder fails, and the device total of 8 comes from the
    // healthy one alone.
    QTest::newRow("accepts but never greets")
        << std::function<void(SimRecorder &)>([](SimRecorder &r) { r.ftp().stallOn("CONNECT"); }) << "1"
        << false << first << 8;
    QTest::newRow("falls silent mid-table")
        << std::function<void(SimRecorder &)>([](SimRecorder &r) {
               r.writeFile("/var/opros/opros.out", QByteArray(1 << 20, 'x'));
               r.ftp().stallTransferAfter(64 * 1024);
           })
        << "1" << false << first << 8;
    QTest::newRow("drops mid-table")
        << std::function<void(SimRecorder &)>([](SimRecorder &r) {
               r.writeFile("/var/opros/opros.out", QByteArray(1 << 20, 'x'));
               r.ftp().dropDuringTransfer(64 * 1024);
           })
        << "1" << false << first << 8;
    QTest::newRow("refuses SIZE")
        << std::function<void(SimRecorder &)>([](SimRecorder &r) { r.ftp().refuseCommand("SIZE", 550); }) << "1"
        << false << first << 8;
    // A recorder that never answers QUIT still counts as served, and the device total of 6 + 8
    // covers both recorders' tables.
    QTest::newRow("never answers QUIT")
        << std::function<void(SimRecorder &)>([](SimRecorder &r) { r.ftp().stallOn("QUIT"); }) << "1" << false
        << QStringList() << 6 + 8;
    QTest::newRow("huge binary table")
        << std::function<void(SimRecorder &)>([](SimRecorder &r) {
               r.writeFile("/var/opros/opros.out", binaryTable(8 << 20));
           })
        << "1" << false << QStringList() << -1;
    // Time-out "0" and a window closed during the run: nothing is counted as failed and no devices
    // are read.
    QTest::newRow("never greets, no time limit, window closed")
        << std::function<void(SimRecorder &)>([](SimRecorder &r) { r.ftp().stallOn("CONNECT"); }) << "0" << true
        << QStringList() << 0;
}

// Catches a silent, stalling or dropping recorder, or a huge binary table, that hangs or ends the run, or
// a half-fetched table that is read.
void tst_DiagnosticsRun::misbehavingRecorderIsAResult()
{
    QFETCH(std::function<void(SimRecorder &)>, fault);
    QFETCH(QString, timeout);
    QFETCH(bool, closeWindow);
    QFETCH(QStringList, failed);
    QFETCH(int, deviceRows);
    RecorderFarm farm;
    fault(farm.add(QStringLiteral("127.0.0.70")));
    SimRecorder &healthy = farm.add(QStringLiteral("127.0.0.71"), true);
    RecordingView view;
    view.settings() = settingsFor({"127.0.0.70", "127.0.0.71"});
    view.settings().timeoutText = timeout;
    view.settings().runA = true;
    view.settings().runAS = QStringLiteral("echo after > after.txt");
    if (closeWindow)
        QTimer::singleShot(300, [] { setApplicationEnding(true); });
    RunDiagnostics(view);

    QCOMPARE(view.failedRecorders(), failed);
    const QString report = reportText(farm);
    if (closeWindow) {
        // The recorder the closing cut off and the one never reached are not counted.
        QVERIFY(healthy.ftp().commands().isEmpty());
        QVERIFY2(report.contains(QStringLiteral("Домовые регистраторы:\r\n Всего: 0\r\n")), qPrintable(report));
    } else {
        if (!failed.contains("127.0.0.71"))
            QCOMPARE(healthy.ftp().commands(), kFetchBoth);
        // Both recorders are counted in the total, whatever their outcome.
        QVERIFY(report.contains(QStringLiteral(" Всего: 2\r\n Неисправно/нет связи: %1 (").arg(failed.size())));
    }
    if (deviceRows >= 0)
        QVERIFY(report.contains(QStringLiteral("Устройства сети ЦУЛ-17:\r\n Всего: %1\r\n").arg(deviceRows)));
    // The after hook runs in every row, including the one where the window was closed.
    QCOMPARE(farm.readWorkFile("after.txt"), QByteArray("after\n"));
}

void tst_DiagnosticsRun::workingDirectoryBelongsToOneRun_data()
{
    QTest::addColumn<QString>("holder");  // who holds the directory when the run starts
    QTest::addColumn<bool>("runs");
    QTest::newRow("nobody") << "" << true;
    QTest::newRow("a running program") << "running" << false;
    QTest::newRow("a running program that ends within the wait") << "ending" << true;
    QTest::newRow("a killed program") << "killed" << true;
}

// Catches a run that works in a directory another run is using (their
// tables and reports mix), or touches anything there before it refuses; a
// run kept out by the lock of a program that was killed; a killed run's
// fetch folders left lying in the directory.
void tst_DiagnosticsRun::workingDirectoryBelongsToOneRun()
{
    QFETCH(QString, holder);
    QFETCH(bool, runs);
    RecorderFarm farm;
    farm.add(QStringLiteral("127.0.0.122"));
    QTemporaryDir data;
    RecordingView view;
    view.settings() = settingsFor({"127.0.0.122"});
    view.settings().runB = true;
    view.settings().runBS = QStringLiteral("echo x > before.txt");
    view.historyFile = data.filePath("history.sqlite");
    // A leftover fetch folder, such as a killed run leaves behind, which a run that goes ahead
    // must remove.
    const QString left = farm.file(".zentar-fetch-Kd83hQ");
    QVERIFY(QDir().mkpath(left));
    writeBytes(left + "/0.opros.out", "a killed run's copy");

    const QString lockName = farm.file(FolderLock::fileName());
    // Uses the same lock file name as the run, so holding it here keeps the run out.
    QLockFile other(lockName);
    std::thread letGo;
    if (holder == "running" || holder == "ending") {
        QVERIFY(other.tryLock(0));
        if (holder == "ending")
            letGo = std::thread([&other] {
                std::this_thread::sleep_for(std::chrono::milliseconds(1000));
                other.unlock();
            });
    } else if (holder == "killed") {
        // Starting and finishing `true` yields the pid of a process that has already exited.
        QProcess gone;
        gone.start("true", {});
        QVERIFY(gone.waitForStarted());
        const qint64 pid = gone.processId();
        QVERIFY(gone.waitForFinished());
        // A lock file naming that dead pid on this host looks like one left by a killed program,
        // which the run must be able to take over.
        writeBytes(lockName, QByteArray::number(pid) + "\nzentar\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    }
    // Saved so the refused run can be shown to leave the progress maximum untouched.
    const int maximumBefore = view.jobMaximum();
    RunDiagnostics(view);
    if (letGo.joinable())
        letGo.join();

    if (runs) {
        QCOMPARE(m_dialogs->log, QStringList());
        QVERIFY(QFile::exists(farm.file("report.txt")));
        QVERIFY(QFile::exists(farm.file("before.txt")));
        // After a run that goes ahead, neither the leftover fetch folder nor the lock file
        // remains.
        QVERIFY(!QFileInfo::exists(left));
        QVERIFY(!QFileInfo::exists(lockName));
    } else {
        QCOMPARE(m_dialogs->log,
                 QStringList{QStringLiteral("message|Error|Папка %1 занята другим запуском программы. Дождитесь "
                                            "его окончания или запустите программу из другой папки.")
                                 .arg(farm.workDir())});
        // Only the leftover folder and the lock remain, so the refused run wrote nothing, neither
        // a hook output nor a report.
        QCOMPARE(QDir(farm.workDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{".zentar-fetch-Kd83hQ", FolderLock::fileName()}));
        QCOMPARE(readBytes(left + "/0.opros.out"), QByteArray("a killed run's copy"));
        // The history file is not created either, and the run count stays 0.
        QVERIFY(!QFileInfo::exists(view.historyFile));
        QCOMPARE(view.runs(), 0);
        QCOMPARE(view.jobMaximum(), maximumBefore);
    }
}

QTEST_GUILESS_MAIN(tst_DiagnosticsRun)
#include "tst_diagnosticsrun.moc"
