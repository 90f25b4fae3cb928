#include "diagnostics/DiagnosticsRun.h"
#include "platform/AppState.h"
#include "platform/Errors.h"
#include "platform/TextCodec.h"
#include "shell/HeadlessView.h"
#include "support/RecorderFarm.h"
#include "support/ScriptedBoxes.h"
#include "support/TestFiles.h"
#include "update/UpdateRun.h"

#include <QtTest>

#include <functional>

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
        {"127.0.0.61", slow},          {"127.0.0.62", untitled},    {"127.0.0.63", refusesLogin},
        {"127.0.0.64", unreachable},   {"127.0.0.65", healthy},     {"127.0.0.66", faulty, false},
        {"127.0.0.67", noChannelTable}, {"127.0.0.68", refusesRetr}, {"127.0.0.69", slow},
        {"127.0.0.70", unreachable},   {"127.0.0.71", untitled},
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

    QCOMPARE(alone.screen, (QStringList{"127.0.0.63", "127.0.0.64", "127.0.0.67", "127.0.0.68", "127.0.0.70"}));
    QCOMPARE(QString::fromLatin1(alone.files["hooks.txt"]).count('\n'), 10);
    QVERIFY(alone.traffic["127.0.0.66"].isEmpty());
    compareRuns(alone, together);
    QVERIFY2(inWork.contains(QStringLiteral("В работе 8: 127.0.0.61, 127.0.0.62, 127.0.0.63, 127.0.0.64, "
                                            "127.0.0.65, 127.0.0.67, 127.0.0.68, 127.0.0.69")),
             qPrintable(inWork.join('\n')));
    QCOMPARE(together.leftovers, QStringList());
}

// Catches log lines that interleave or follow the finishing order, a
// recorder's lines written late or not shown, or requests and uploads that
// differ from one at a time.
void tst_ParallelRuns::updateAsOneAtATime()
{
    const QList<Member> fleet = {
        {"127.0.0.81", slow},        {"127.0.0.82", refusesLogin}, {"127.0.0.83", unreachable},
        {"127.0.0.84", refusesStor}, {"127.0.0.85", holdsTheConfig}, {"127.0.0.86", healthy, false},
        {"127.0.0.87", refusesChmod}, {"127.0.0.88", healthy},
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
    QVERIFY2(log.contains(QStringLiteral("Обработка 127.0.0.85\r\n INFO: Опрос остановлен\r\n"
                                         " ERROR: Не могу удалить файл\r\n INFO: Файл opd выгружен\r\n"
                                         " INFO: chmod выполнен\r\n INFO: Файл opd.conf загружать не надо\r\n"
                                         " INFO: Команда выполнена\r\n INFO: Опрос запущен\r\n")),
             qPrintable(log));
    QVERIFY(log.contains(QStringLiteral(" ERROR: Не могу подключиться к 127.0.0.83\r\n")));
    QVERIFY(!log.contains(QStringLiteral("127.0.0.86")));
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
        {"127.0.0.91", healthy}, {"127.0.0.92", healthy}, {"127.0.0.93", healthy},
        {"127.0.0.94", healthy}, {"127.0.0.95", healthy},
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
    QCOMPARE(view.failedRecorders(), (QStringList{"127.0.0.91", "127.0.0.92", "127.0.0.93"}));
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
    const QList<Member> fleet = {{"127.0.0.121", healthy}, {"127.0.0.122", healthy}, {"127.0.0.123", healthy}};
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
    QCOMPARE(view.failedRecorders(), QStringList{"127.0.0.121"});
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
// never answer, or loses what the recorders done before it produced.
void tst_ParallelRuns::endingMarkEndsEverySession()
{
    QFETCH(bool, update);
    const QList<Member> fleet = {
        {"127.0.0.101", healthy},     {"127.0.0.102", healthy},     {"127.0.0.103", neverGreets},
        {"127.0.0.104", neverGreets}, {"127.0.0.105", neverGreets}, {"127.0.0.106", neverGreets},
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
    QCOMPARE(view.lastRun().recorders.size(), 6);
    QCOMPARE(view.lastRun().recorders[1].served, true);
    QCOMPARE(view.lastRun().recorders[2].served, false);
    if (update) {
        const QString log = fromWin1251(readBytes(farm.file("upload.log")));
        QVERIFY(log.contains(QStringLiteral("Обработка 127.0.0.102\r\n INFO: Файл opd выгружен\r\n")));
        QVERIFY(log.endsWith(QStringLiteral("Обработка 127.0.0.106\r\n ERROR: Не могу подключиться к 127.0.0.106\r\n")));
    } else {
        const QString report = fromWin1251(readBytes(farm.file("report.txt")));
        QVERIFY2(report.contains(QStringLiteral(" Неисправно/нет связи: 4 (67%)\r\n Список неисправных:\r\n"
                                                "  127.0.0.103\r\n  127.0.0.104\r\n  127.0.0.105\r\n  127.0.0.106\r\n")),
                 qPrintable(report));
        QCOMPARE(readBytes(farm.file("hooks.txt")),
                 QByteArray("127.0.0.101\n127.0.0.102\n127.0.0.103\n127.0.0.104\n127.0.0.105\n127.0.0.106\n"));
    }
}

// Catches an error of a recorder's commit (a threshold that is no number)
// that leaves the other sessions waiting, or goes on to write a report.
void tst_ParallelRuns::errorOfACommitEndsTheRunAndItsSessions()
{
    const QList<Member> fleet = {
        {"127.0.0.111", faulty}, {"127.0.0.112", neverGreets}, {"127.0.0.113", neverGreets},
        {"127.0.0.114", neverGreets},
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

QTEST_GUILESS_MAIN(tst_ParallelRuns)
#include "tst_parallelruns.moc"
