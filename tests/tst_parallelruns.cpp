#include "diagnostics/DiagnosticsRun.h"
#include "platform/AppState.h"
#include "platform/Errors.h"
#include "platform/TextCodec.h"
#include "run/HistoryStore.h"
#include "batch/HeadlessView.h"
#include "support/RecorderFarm.h"
#include "support/ScriptedBoxes.h"
#include "support/TestFiles.h"
#include "update/UpdateRun.h"

#include <QtTest>

#include <functional>
#include <unistd.h>

// Both runs with several recorders at once, held against the same runs one
// recorder at a time over the same simulated recorders.

namespace {

// One recorder of a test fleet: how it misbehaves, and whether its row is checked.
struct Member
{
    QString address;
    void (*make)(RecorderFarm &, const QString &);
    bool checked = true;
};

void healthy(RecorderFarm &farm, const QString &address)
{
    farm.add(address);
}

void faulty(RecorderFarm &farm, const QString &address)
{
    farm.add(address, true);
}

// Slow enough that the recorders after it are done first when several are served at once.
void slow(RecorderFarm &farm, const QString &address)
{
    farm.add(address, true).setRoundTrip(150);
}

void refusesLogin(RecorderFarm &farm, const QString &address)
{
    farm.add(address).ftp().refuseLogin(true);
}

void unreachable(RecorderFarm &farm, const QString &address)
{
    farm.addUnreachable(address);
}

// Its device table has no title line: its rows are read with the columns
// learned from the recorders before it in the list.
void untitled(RecorderFarm &farm, const QString &address)
{
    SimRecorder &rec = farm.add(address, true);
    QByteArray table = rec.readFile("/var/opros/opros.out");
    const qsizetype titles = table.indexOf('\n') + 1;
    table.remove(titles, table.indexOf('\n', titles) + 1 - titles);
    rec.writeFile("/var/opros/opros.out", table);
}

// Hands over its device table, then has no channel table.
void noChannelTable(RecorderFarm &farm, const QString &address)
{
    SimRecorder &rec = farm.add(address);
    rec.writeFile("/var/opros/opros.out", rec.readFile("/var/opros/opros.out") + " 099 extra\n");
    QFile::remove(rec.localPath("/var/opros/cs.out"));
}

// Takes the connection and never greets: without a time-out nothing but the
// application's end gives up on it.
void neverGreets(RecorderFarm &farm, const QString &address)
{
    farm.add(address).ftp().stallOn("CONNECT");
}

void refusesRetr(RecorderFarm &farm, const QString &address)
{
    farm.add(address).ftp().refuseCommand("RETR", 550);
}

void refusesStor(RecorderFarm &farm, const QString &address)
{
    farm.add(address).ftp().refuseCommand("STOR", 553);
}

void refusesChmod(RecorderFarm &farm, const QString &address)
{
    farm.add(address).http().setStatusFor("/cgi-bin/execute?/bin/chmod", 500);
}

// Already holds the second upload at its size: the size check skips it.
void holdsTheConfig(RecorderFarm &farm, const QString &address)
{
    farm.add(address).writeFile("/etc/opd.conf", "old config");
}

void start(RecorderFarm &farm, const QList<Member> &fleet)
{
    for (const Member &m : fleet)
        m.make(farm, m.address);
}

StoredSettings settingsFor(const QList<Member> &fleet, int sessions)
{
    StoredSettings s;
    for (const Member &m : fleet)
        s.recorders.append({m.address, m.checked});
    s.repDate = false;
    s.timeoutText = QStringLiteral("1");
    s.sessions = sessions;
    return s;
}

// Each recorder's FTP commands and web requests since the last look, which forgets them.
QMap<QString, QStringList> takeTraffic(RecorderFarm &farm, const QList<Member> &fleet)
{
    QMap<QString, QStringList> traffic;
    int index = 0;
    for (const Member &m : fleet) {
        if (m.make == unreachable)
            continue;
        SimRecorder &rec = farm.recorder(index++);
        traffic[m.address] = rec.ftp().commands() + rec.http().requestPaths();
        rec.ftp().clearCommands();
        rec.http().clearRequests();
    }
    return traffic;
}

// What a run told of each recorder, without the time it took.
QStringList outcomes(const RunResults &run)
{
    QStringList lines;
    for (const RecorderOutcome &o : run.recorders) {
        QString line = QStringLiteral("%1 %2 %3 errors %4 devices %5 channels %6")
                           .arg(o.address, o.served ? "served" : "failed", reasonKey(o.reason))
                           .arg(o.errors)
                           .arg(o.counts.deviceRows)
                           .arg(o.counts.channelRows);
        for (const FileOutcome &f : o.files)
            line += QStringLiteral(" %1:%2").arg(f.name, fileResultKey(f.result));
        for (const RequestOutcome &r : o.requests)
            line += QStringLiteral(" %1:%2").arg(r.kind).arg(r.done);
        lines << line;
    }
    return lines;
}

// What one run left behind.
struct RunRecord
{
    QMap<QString, QStringList> traffic;
    QMap<QString, QByteArray> files;  // the report without its time stamp, the local copies, the log, the hooks' file
    QStringList screen;               // log lines shown, or the recorders told as failed
    QStringList outcomes;
    int jobMaximum = 0;
    int jobPosition = 0;
    QString panel0;
    QStringList leftovers;            // hidden files and folders left in the working directory
};

// Starts the fleet on a farm of its own, has prepare set up the view (and
// watch it), runs the job and records what it left.
RunRecord runOver(const QList<Member> &fleet, int sessions,
                  const std::function<void(RecorderFarm &, HeadlessView &)> &prepare,
                  const std::function<void(HeadlessView &)> &job)
{
    RecorderFarm farm;
    start(farm, fleet);
    HeadlessView view;
    view.settings() = settingsFor(fleet, sessions);
    view.historyFile.clear();
    prepare(farm, view);
    job(view);
    RunRecord r;
    r.traffic = takeTraffic(farm, fleet);
    for (const char *name : {"opros.out", "cs.out", "upload.log", "hooks.txt"})
        r.files[name] = farm.readWorkFile(name);
    r.files["report"] = withoutTimeStamp(farm.readWorkFile("report.txt"));
    r.screen = view.logLines() + view.failedRecorders();
    r.outcomes = outcomes(view.lastRun());
    r.jobMaximum = view.jobMaximum();
    r.jobPosition = view.jobPosition();
    r.panel0 = view.statusText(0);
    r.leftovers = QDir(farm.workDir()).entryList({".*"}, QDir::Hidden | QDir::AllEntries | QDir::NoDotAndDotDot);
    return r;
}

void compareRuns(const RunRecord &one, const RunRecord &many)
{
    for (auto it = one.traffic.cbegin(); it != one.traffic.cend(); ++it)
        QCOMPARE(many.traffic.value(it.key()), it.value());
    for (auto it = one.files.cbegin(); it != one.files.cend(); ++it)
        QCOMPARE(fromWin1251(many.files.value(it.key())), fromWin1251(it.value()));
    QCOMPARE(many.screen, one.screen);
    QCOMPARE(many.outcomes, one.outcomes);
    QCOMPARE(many.jobMaximum, one.jobMaximum);
    QCOMPARE(many.jobPosition, one.jobPosition);
    QCOMPARE(many.panel0, one.panel0);
}

// A host that keeps every figure ProgressBar2 was given.
class TransferWatchingView : public HeadlessView
{
public:
    QList<QPair<qint64, qint64>> transfers;
    void setTransferProgress(qint64 maximum, qint64 position) override { transfers.append({maximum, position}); }
};

TUploadEntry uploadFile(const RecorderFarm &farm, const QString &name, const QByteArray &bytes,
                        const QString &serverPath, bool chmod)
{
    writeBytes(farm.file(name), bytes);
    TUploadEntry e;
    e.LocalName = farm.file(name);
    e.ServerPath = serverPath;
    e.ServerName = name;
    e.DoChmod = chmod;
    return e;
}

} // namespace

class tst_ParallelRuns : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void diagnosticsAsOneAtATime();
    void updateAsOneAtATime();
    void cancelAbortsEveryCurrentTransfer();
    void cancelReachesAStalledTransfer_data();
    void cancelReachesAStalledTransfer();
    void endingMarkEndsEverySession_data();
    void endingMarkEndsEverySession();
    void errorOfACommitEndsTheRunAndItsSessions();
    void stopStartsNoFurtherRecorder_data();
    void stopStartsNoFurtherRecorder();
    void failedLogStillRecordsEveryServedRecorder_data();
    void failedLogStillRecordsEveryServedRecorder();
    void localCopiesWrittenAsOneAtATime_data();
    void localCopiesWrittenAsOneAtATime();

private:
    ScriptedBoxes *m_dialogs = nullptr;
};

void tst_ParallelRuns::init()
{
    m_dialogs = new ScriptedBoxes;
    setApplicationEnding(false);
}

void tst_ParallelRuns::cleanup()
{
    QVERIFY2(!m_dialogs->unscripted(), qPrintable(m_dialogs->log.join('\n')));
    delete m_dialogs;
    setApplicationEnding(false);
}

// Catches tables classified in finishing order (columns learned from the
// wrong recorder), a report or hook order that follows the network, local
// copies that end from another recorder than one at a time, or traffic that
// differs from one recorder at a time.
void tst_ParallelRuns::diagnosticsAsOneAtATime()
{
    const QList<Member> fleet = {
        {"127.0.2.61", slow},          {"127.0.2.62", untitled},    {"127.0.2.63", refusesLogin},
        {"127.0.2.64", unreachable},   {"127.0.2.65", healthy},     {"127.0.2.66", faulty, false},
        {"127.0.2.67", noChannelTable}, {"127.0.2.68", refusesRetr}, {"127.0.2.69", slow},
        {"127.0.2.70", unreachable},   {"127.0.2.71", untitled},
    };
    QStringList inWork;
    const auto prepare = [&](RecorderFarm &, HeadlessView &view) {
        // The hook sees the local copies as the run leaves them for that recorder.
        view.settings().runI = true;
        view.settings().runIS = QStringLiteral("echo \"$(IP) $(cksum < opros.out) $(cksum < cs.out)\" >> hooks.txt");
        view.onStatus = [&](int panel, const QString &text) {
            if (panel == 0)
                inWork << text;
        };
    };
    const auto diagnostics = [](HeadlessView &view) { RunDiagnostics(view); };
    const RunRecord alone = runOver(fleet, 1, prepare, diagnostics);
    inWork.clear();
    const RunRecord together = runOver(fleet, 8, prepare, diagnostics);

    QCOMPARE(alone.screen, (QStringList{"127.0.2.63", "127.0.2.64", "127.0.2.67", "127.0.2.68", "127.0.2.70"}));
    QCOMPARE(QString::fromLatin1(alone.files["hooks.txt"]).count('\n'), 10);
    QVERIFY(alone.traffic["127.0.2.66"].isEmpty());
    compareRuns(alone, together);
    QVERIFY2(inWork.contains(QStringLiteral("В работе 8: 127.0.2.61, 127.0.2.62, 127.0.2.63, 127.0.2.64, "
                                            "127.0.2.65, 127.0.2.67, 127.0.2.68, 127.0.2.69")),
             qPrintable(inWork.join('\n')));
    QCOMPARE(together.leftovers, QStringList());
}

// Catches log lines that interleave or follow the finishing order, a
// recorder's lines written late or not shown, or requests and uploads that
// differ from one at a time.
void tst_ParallelRuns::updateAsOneAtATime()
{
    const QList<Member> fleet = {
        {"127.0.2.81", slow},        {"127.0.2.82", refusesLogin}, {"127.0.2.83", unreachable},
        {"127.0.2.84", refusesStor}, {"127.0.2.85", holdsTheConfig}, {"127.0.2.86", healthy, false},
        {"127.0.2.87", refusesChmod}, {"127.0.2.88", healthy},
    };
    // Each recorder's block is on disk the moment it and every one before it are done.
    QStringList fileAtEachLine;
    const auto prepare = [&](RecorderFarm &farm, HeadlessView &view) {
        view.settings().uploads = {uploadFile(farm, "opd", "new daemon", "/mnt/dos/bin/", true),
                                   uploadFile(farm, "opd.conf", "new config", "/etc/", false)};
        view.settings().stopStart = 2;
        view.settings().checkDate = true;
        view.settings().bdel = true;
        view.commandEnabled = true;
        view.command = QStringLiteral("ls -l");
        view.onLogLine = [&](const QString &) { fileAtEachLine << fromWin1251(farm.readWorkFile("upload.log")); };
    };
    const auto update = [](HeadlessView &view) { RunSoftwareUpdate(view); };
    const RunRecord alone = runOver(fleet, 1, prepare, update);
    fileAtEachLine.clear();
    const RunRecord together = runOver(fleet, 8, prepare, update);

    const QString log = fromWin1251(alone.files["upload.log"]);
    QVERIFY2(log.contains(QStringLiteral("Обработка 127.0.2.85\r\n INFO: Опрос остановлен\r\n"
                                         " ERROR: Не могу удалить файл\r\n INFO: Файл opd выгружен\r\n"
                                         " INFO: chmod выполнен\r\n INFO: Файл opd.conf загружать не надо\r\n"
                                         " INFO: Команда выполнена\r\n INFO: Опрос запущен\r\n")),
             qPrintable(log));
    QVERIFY(log.contains(QStringLiteral(" ERROR: Не могу подключиться к 127.0.2.83\r\n")));
    QVERIFY(!log.contains(QStringLiteral("127.0.2.86")));
    compareRuns(alone, together);
    QCOMPARE(fileAtEachLine.size(), together.screen.size());
    for (int i = 0; i < fileAtEachLine.size(); ++i)
        QVERIFY(fileAtEachLine[i].endsWith(together.screen[i] + "\r\n"));
}

// Catches a press of "Отмена" that reaches one transfer only, ends the whole
// run, or outlives the recorders in work; and a transfer bar that shows one
// transfer instead of all.
void tst_ParallelRuns::cancelAbortsEveryCurrentTransfer()
{
    const QList<Member> fleet = {
        {"127.0.2.91", healthy}, {"127.0.2.92", healthy}, {"127.0.2.93", healthy},
        {"127.0.2.94", healthy}, {"127.0.2.95", healthy},
    };
    RecorderFarm farm;
    start(farm, fleet);
    for (int i = 0; i < 3; ++i) {
        farm.recorder(i).writeFile("/var/opros/opros.out", QByteArray(64 * 1024, 'x'));
        farm.recorder(i).ftp().setSendRate(4000);
    }
    TransferWatchingView view;
    view.settings() = settingsFor(fleet, 3);
    view.settings().timeoutText = QStringLiteral("30");
    view.historyFile.clear();
    QSet<QString> reading;
    view.onRecorderStep = [&](const QString &address, const QString &text) {
        if (text == QStringLiteral("Чтение файла..."))
            reading << address;
        // The operator presses "Отмена" once the three slow tables are all coming in.
        if (reading.size() == 3 && !view.cancelRequested) {
            view.cancelRequested = true;
            reading << QStringLiteral("pressed");
        }
    };
    QElapsedTimer clock;
    clock.start();
    RunDiagnostics(view);

    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(reading.contains(QStringLiteral("pressed")));
    QCOMPARE(view.failedRecorders(), (QStringList{"127.0.2.91", "127.0.2.92", "127.0.2.93"}));
    for (int i = 0; i < 3; ++i) {
        SimFtpServer &ftp = farm.recorder(i).ftp();
        QVERIFY2(ftp.transfers().value(0).contains("aborted"), qPrintable(ftp.transfers().join('\n')));
        QVERIFY(!ftp.commands().contains("RETR cs.out"));
        QCOMPARE(ftp.commands().last(), QStringLiteral("QUIT"));
    }
    for (int i = 3; i < 5; ++i)
        QCOMPARE(farm.recorder(i).ftp().commands().count(QStringLiteral("RETR cs.out")), 1);
    QVERIFY(!view.cancelRequested);
    QCOMPARE(view.lastRun().recorders.size(), 5);
    // The three tables were under way together: the bar's maximum is their sum.
    const auto threeTables = std::find_if(view.transfers.cbegin(), view.transfers.cend(),
                                          [](const QPair<qint64, qint64> &t) { return t.first == 3 * 64 * 1024; });
    QVERIFY(threeTables != view.transfers.cend());
    QVERIFY(std::all_of(view.transfers.cbegin(), view.transfers.cend(),
                        [](const QPair<qint64, qint64> &t) { return t.second <= t.first; }));
}

void tst_ParallelRuns::cancelReachesAStalledTransfer_data()
{
    QTest::addColumn<int>("sessions");
    QTest::newRow("one at a time") << 1;
    QTest::newRow("two at once") << 2;
}

// Catches a press of "Отмена" that a transfer moving no data never takes: the
// stalled recorder then waits out its time-out, and the press is lost or
// fails the next, healthy recorder instead.
void tst_ParallelRuns::cancelReachesAStalledTransfer()
{
    QFETCH(int, sessions);
    const QList<Member> fleet = {{"127.0.2.121", healthy}, {"127.0.2.122", healthy}, {"127.0.2.123", healthy}};
    RecorderFarm farm;
    start(farm, fleet);
    farm.recorder(0).writeFile("/var/opros/opros.out", QByteArray(256 * 1024, 'x'));
    SimFtpServer &stalled = farm.recorder(0).ftp();
    stalled.stallTransferAfter(64 * 1024);
    HeadlessView view;
    view.settings() = settingsFor(fleet, sessions);
    view.settings().timeoutText = QStringLiteral("5");
    view.historyFile.clear();
    // The operator presses "Отмена" once the table has stopped coming in.
    QObject context;
    QObject::connect(&stalled, &SimFtpServer::commandReceived, &context, [&view](const QString &line) {
        if (line.startsWith(QLatin1String("RETR")))
            QTimer::singleShot(1000, [&view] { view.cancelRequested = true; });
    });
    RunDiagnostics(view);

    const QList<RecorderOutcome> &recorders = view.lastRun().recorders;
    QCOMPARE(recorders.size(), 3);
    QCOMPARE(reasonKey(recorders[0].reason), QStringLiteral("cancelled"));
    QVERIFY(recorders[1].served);
    QVERIFY(recorders[2].served);
    QCOMPARE(view.failedRecorders(), QStringList{"127.0.2.121"});
    QVERIFY(stalled.transfers().value(0).contains("aborted"));
    QVERIFY(!view.cancelRequested);
}

void tst_ParallelRuns::endingMarkEndsEverySession_data()
{
    QTest::addColumn<bool>("update");
    QTest::newRow("diagnostics") << false;
    QTest::newRow("update") << true;
}

// Catches a closed window that leaves workers waiting out recorders that
// never answer, loses what the recorders done before it produced, goes on to
// recorders it never reached, or counts them in the report as failed.
void tst_ParallelRuns::endingMarkEndsEverySession()
{
    QFETCH(bool, update);
    const QList<Member> fleet = {
        {"127.0.2.101", healthy},     {"127.0.2.102", healthy},     {"127.0.2.103", neverGreets},
        {"127.0.2.104", neverGreets}, {"127.0.2.105", neverGreets}, {"127.0.2.106", neverGreets},
    };
    RecorderFarm farm;
    start(farm, fleet);
    HeadlessView view;
    view.settings() = settingsFor(fleet, 3);
    view.settings().timeoutText = QStringLiteral("0");
    view.historyFile.clear();
    view.settings().runI = true;
    view.settings().runIS = QStringLiteral("echo $(IP) >> hooks.txt");
    view.settings().uploads = {uploadFile(farm, "opd", "daemon", "/mnt/dos/bin/", false)};
    view.settings().checkDate = false;
    // The window closes once the two that answer are through.
    int committed = 0;
    view.onRecorderFinished = [&](const RecorderOutcome &) {
        if (++committed == 2)
            QTimer::singleShot(200, [] { setApplicationEnding(true); });
    };
    QElapsedTimer clock;
    clock.start();
    if (update)
        RunSoftwareUpdate(view);
    else
        RunDiagnostics(view);

    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    const RunResults &run = view.lastRun();
    QVERIFY(run.stopped);
    QCOMPARE(run.recorders.size(), 6);
    QCOMPARE(run.recorders[1].served, true);
    QCOMPARE(run.recorders[2].served, false);
    QCOMPARE(run.recorders[2].reason, FailureReason::Interrupted);
    // Never reached: neither served nor failed.
    QCOMPARE(run.recorders[5].address, QStringLiteral("127.0.2.106"));
    QCOMPARE(run.recorders[5].reason, FailureReason::Stopped);
    QVERIFY(farm.recorder(5).ftp().commands().isEmpty());
    if (update) {
        const QString log = fromWin1251(readBytes(farm.file("upload.log")));
        QVERIFY(log.contains(QStringLiteral("Обработка 127.0.2.102\r\n INFO: Файл opd выгружен\r\n")));
        QVERIFY2(log.endsWith(QStringLiteral("Обработка 127.0.2.105\r\n ERROR: Не могу подключиться к 127.0.2.105\r\n"
                                             "Задание остановлено, не обработано регистраторов: 1\r\n")),
                 qPrintable(log));
    } else {
        const QString report = fromWin1251(readBytes(farm.file("report.txt")));
        QVERIFY2(report.contains(QStringLiteral(" Неисправно/нет связи: 0 (0%)\r\n")), qPrintable(report));
        for (const char *cutOff : {"127.0.2.103", "127.0.2.104", "127.0.2.105", "127.0.2.106"})
            QVERIFY2(!report.contains(QLatin1String(cutOff)), qPrintable(report));
        QCOMPARE(readBytes(farm.file("hooks.txt")), QByteArray("127.0.2.101\n127.0.2.102\n"));
    }
}

// Catches an error of a recorder's commit (a threshold that is no number)
// that leaves the other sessions waiting, or goes on to write a report.
void tst_ParallelRuns::errorOfACommitEndsTheRunAndItsSessions()
{
    const QList<Member> fleet = {
        {"127.0.2.111", faulty}, {"127.0.2.112", neverGreets}, {"127.0.2.113", neverGreets},
        {"127.0.2.114", neverGreets},
    };
    RecorderFarm farm;
    start(farm, fleet);
    HeadlessView view;
    view.settings() = settingsFor(fleet, 4);
    view.settings().timeoutText = QStringLiteral("0");
    view.settings().vmin = QStringLiteral("24,0");
    view.settings().runA = true;
    view.settings().runAS = QStringLiteral("echo after > after.txt");
    view.historyFile.clear();
    QElapsedTimer clock;
    clock.start();
    try {
        RunDiagnostics(view);
        QFAIL("the run went on");
    } catch (const ConversionError &e) {
        QCOMPARE(e.message(), QStringLiteral("'24,0' is not a valid floating point value"));
    }
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!QFile::exists(farm.file("report.txt")));
    QVERIFY(!QFile::exists(farm.file("after.txt")));
}

void tst_ParallelRuns::stopStartsNoFurtherRecorder_data()
{
    QTest::addColumn<bool>("update");
    QTest::addColumn<int>("sessions");
    QTest::newRow("diagnostics, one at a time") << false << 1;
    QTest::newRow("diagnostics, three at once") << false << 3;
    QTest::newRow("update, one at a time") << true << 1;
    QTest::newRow("update, three at once") << true << 3;
}

// Catches a stop of the job that goes on to further recorders, leaves a slow
// transfer running, or counts the recorders it never reached (or cut off) as
// failed in the report.
void tst_ParallelRuns::stopStartsNoFurtherRecorder()
{
    QFETCH(bool, update);
    QFETCH(int, sessions);
    const QList<Member> fleet = {
        {"127.0.2.191", healthy}, {"127.0.2.192", healthy}, {"127.0.2.193", healthy},
        {"127.0.2.194", healthy}, {"127.0.2.195", healthy},
    };
    RecorderFarm farm;
    start(farm, fleet);
    // The first recorder's transfers crawl; the others answer slowly enough
    // to be still under way when the stop comes.
    farm.recorder(0).writeFile("/var/opros/opros.out", QByteArray(64 * 1024, 'x'));
    farm.recorder(0).ftp().setSendRate(2000);
    farm.recorder(0).ftp().setReceiveRate(2000);
    for (int i = 1; i < 5; ++i)
        farm.recorder(i).setRoundTrip(100);
    HeadlessView view;
    view.settings() = settingsFor(fleet, sessions);
    view.settings().timeoutText = QStringLiteral("30");
    view.historyFile.clear();
    view.settings().uploads = {uploadFile(farm, "opd", QByteArray(64 * 1024, 'd'), "/mnt/dos/bin/", false)};
    view.settings().checkDate = false;
    // The operator stops the job once the crawling transfer is under way.
    bool stop = false;
    const auto watch = [&](const QString &address, const QString &text) {
        if (address == QLatin1String("127.0.2.191")
            && (text == QStringLiteral("Чтение файла...") || text.startsWith(QStringLiteral("Запись файла"))))
            stop = true;
    };
    QString current;
    view.onStatus = [&](int panel, const QString &text) {
        if (panel == 0)
            current = text;
        else
            watch(current, text);
    };
    view.onRecorderStep = watch;
    view.stopCheck = [&] { return stop; };
    QElapsedTimer clock;
    clock.start();
    if (update)
        RunSoftwareUpdate(view);
    else
        RunDiagnostics(view);

    QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
    const RunResults &run = view.lastRun();
    QVERIFY(run.stopped);
    QCOMPARE(run.recorders.size(), 5);
    QCOMPARE(run.recorders[0].served, false);
    QCOMPARE(run.recorders[0].reason, FailureReason::Stopped);
    int notReached = 0;
    for (int i = 1; i < 5; ++i) {
        const RecorderOutcome &o = run.recorders[i];
        if (farm.recorder(i).ftp().commands().isEmpty()) {
            ++notReached;
            QCOMPARE(o.reason, FailureReason::Stopped);
        } else {
            // Under way with the first: served, or its transfer aborted by the stop.
            QVERIFY(o.served || o.reason == FailureReason::Stopped);
        }
    }
    QCOMPARE(notReached, sessions == 1 ? 4 : 2);
    if (update) {
        const QString log = fromWin1251(readBytes(farm.file("upload.log")));
        QVERIFY2(log.endsWith(QStringLiteral("Задание остановлено, не обработано регистраторов: %1\r\n").arg(notReached)),
                 qPrintable(log));
    } else {
        const QString report = fromWin1251(readBytes(farm.file("report.txt")));
        int served = 0;
        for (const RecorderOutcome &o : run.recorders)
            served += o.served ? 1 : 0;
        // Only the recorders served count: none failed.
        const QString recorders = QStringLiteral("Домовые регистраторы:\r\n Всего: %1\r\n").arg(served);
        QVERIFY2(report.contains(recorders), qPrintable(report));
        QVERIFY2(served == 0 || report.contains(QStringLiteral(" Неисправно/нет связи: 0 (0%)\r\n")), qPrintable(report));
        QVERIFY2(!report.contains(QStringLiteral("127.0.2.191")), qPrintable(report));
    }
}

void tst_ParallelRuns::failedLogStillRecordsEveryServedRecorder_data()
{
    QTest::addColumn<int>("sessions");
    QTest::newRow("one at a time") << 1;
    QTest::newRow("four at once") << 4;
}

// Catches a log that cannot be written (a full disk) ending the run while the
// other sessions' recorders, already updated, reach neither the history nor
// the results; and lines that the next run does not append.
void tst_ParallelRuns::failedLogStillRecordsEveryServedRecorder()
{
    QFETCH(int, sessions);
    const QList<Member> fleet = {
        {"127.0.2.161", slow}, {"127.0.2.162", healthy}, {"127.0.2.163", healthy},
        {"127.0.2.164", healthy}, {"127.0.2.165", healthy},
    };
    RecorderFarm farm;
    start(farm, fleet);
    QTemporaryDir data;
    HeadlessView view;
    view.settings() = settingsFor(fleet, sessions);
    view.historyFile = data.filePath("history.sqlite");
    view.settings().uploads = {uploadFile(farm, "opd", "new daemon", "/mnt/dos/bin/", true)};
    view.settings().checkDate = false;
    // upload.log stops taking lines once the first recorder's heading is in.
    view.onLogLine = [&](const QString &line) {
        if (line == QStringLiteral("Обработка 127.0.2.161")) {
            QFile::rename(farm.file("upload.log"), farm.file("upload.log.before"));
            QDir().mkdir(farm.file("upload.log"));
        }
    };
    try {
        RunSoftwareUpdate(view);
        QFAIL("the run went on without its log");
    } catch (const IoError &) {
    }
    const RunResults &run = view.lastRun();
    QCOMPARE(run.recorders.size(), 5);
    HistoryStore history(view.historyFile);
    QStringList touched;
    for (int i = 0; i < 5; ++i) {
        const QString address = fleet[i].address;
        const bool wasTouched = farm.recorder(i).ftp().commands().filter(QRegularExpression("^STOR ")).size() > 0;
        if (wasTouched)
            touched << address;
        const QList<HistoryStore::Entry> entries = history.entriesOf(address, 1);
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries[0].runId, run.historyId);
        QVERIFY(entries[0].finished.isValid());
        QCOMPARE(entries[0].outcome.served, run.recorders[i].served);
        if (!wasTouched)
            QCOMPARE(run.recorders[i].reason, FailureReason::Stopped);
    }
    QVERIFY(touched.contains("127.0.2.161"));
    if (sessions > 1) {
        // The others were served before the log failed: they count as served.
        QVERIFY(touched.size() > 1);
        for (int i = 1; i < 5; ++i)
            QCOMPARE(run.recorders[i].served, touched.contains(fleet[i].address));
    } else {
        QCOMPARE(touched, QStringList{"127.0.2.161"});
    }

    // Room again: the next run appends what the log could not take.
    QDir(farm.file("upload.log")).removeRecursively();
    QFile::rename(farm.file("upload.log.before"), farm.file("upload.log"));
    view.onLogLine = nullptr;
    RunSoftwareUpdate(view);
    const QString log = fromWin1251(readBytes(farm.file("upload.log")));
    const QString beforeNext = log.left(log.lastIndexOf(QStringLiteral("Начало работы")));
    for (const QString &address : touched) {
        if (sessions > 1 && address != QLatin1String("127.0.2.161")) {
            QVERIFY2(beforeNext.contains(QStringLiteral("Строки прерванного запуска")), qPrintable(log));
            QVERIFY2(beforeNext.contains(QStringLiteral("Обработка ") + address + QStringLiteral("\r\n INFO: Файл opd выгружен\r\n")),
                     qPrintable(log));
        }
    }
    QVERIFY(!QFile::exists(farm.file("upload.log.journal")));
}

void tst_ParallelRuns::localCopiesWrittenAsOneAtATime_data()
{
    QTest::addColumn<int>("sessions");
    QTest::addColumn<QString>("local");    // what "opros.out" is before the run
    QTest::addColumn<bool>("writable");    // whether a fetch may write it
    // Root writes a file whatever its mode; anyone else may not write a read-only one.
    const bool root = ::geteuid() == 0;
    for (const int sessions : {1, 2}) {
        const QByteArray n = " N=" + QByteArray::number(sessions);
        QTest::newRow("plain file" + n) << sessions << "plain" << true;
        QTest::newRow("read-only file" + n) << sessions << "read-only" << root;
        QTest::newRow("link to a file" + n) << sessions << "link" << true;
        QTest::newRow("link into a missing folder" + n) << sessions << "dangling link" << false;
    }
}

// Catches local copies that several recorders at once put in place otherwise
// than a fetch one at a time writes them: a link replaced instead of
// followed, a file's mode lost, a file that may not be written replaced
// anyway and its recorders served.
void tst_ParallelRuns::localCopiesWrittenAsOneAtATime()
{
    QFETCH(int, sessions);
    QFETCH(QString, local);
    QFETCH(bool, writable);
    const QList<Member> fleet = {{"127.0.2.61", healthy}, {"127.0.2.62", faulty}};
    const QByteArray before = "old table\r\n";
    QByteArray lastTable;
    QString target;  // where "opros.out" leads
    const auto prepare = [&](RecorderFarm &farm, HeadlessView &) {
        lastTable = farm.recorder(1).readFile("/var/opros/opros.out");
        target = farm.file("opros.out");
        if (local == "link") {
            target = farm.file("kept/opros.out");
            QVERIFY(QDir(farm.workDir()).mkpath("kept"));
            QVERIFY(QFile::link("kept/opros.out", farm.file("opros.out")));
        } else if (local == "dangling link") {
            QVERIFY(QFile::link("missing/opros.out", farm.file("opros.out")));
            return;
        }
        writeBytes(target, before);
        QVERIFY(QFile::setPermissions(target, local == "read-only" ? QFile::ReadOwner | QFile::ReadGroup
                                                                   : QFile::ReadOwner | QFile::WriteOwner));
    };
    bool stillLink = false;
    QFile::Permissions mode;
    QByteArray after;
    bool channelCopy = false;
    const auto diagnostics = [&](HeadlessView &view) {
        RunDiagnostics(view);
        stillLink = QFileInfo(QStringLiteral("opros.out")).isSymLink();
        mode = QFileInfo(target).permissions();
        after = readBytes(target);
        channelCopy = QFileInfo::exists(QStringLiteral("cs.out"));
    };
    const RunRecord r = runOver(fleet, sessions, prepare, diagnostics);

    const QString outcome = writable ? QStringLiteral("served") : QStringLiteral("failed broken");
    QCOMPARE(r.outcomes.size(), 2);
    QVERIFY2(r.outcomes[0].startsWith("127.0.2.61 " + outcome + " "), qPrintable(r.outcomes[0]));
    QVERIFY2(r.outcomes[1].startsWith("127.0.2.62 " + outcome + " "), qPrintable(r.outcomes[1]));
    QCOMPARE(stillLink, local.contains("link"));
    QCOMPARE(channelCopy, writable);
    if (local != "dangling link") {
        QCOMPARE(after, writable ? lastTable : before);
        QCOMPARE(mode & (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup
                         | QFile::ReadOther | QFile::WriteOther),
                 local == "read-only" ? QFile::ReadOwner | QFile::ReadGroup : QFile::ReadOwner | QFile::WriteOwner);
    }
    QCOMPARE(r.leftovers, QStringList());
}

QTEST_GUILESS_MAIN(tst_ParallelRuns)
#include "tst_parallelruns.moc"
