#include "platform/TextCodec.h"
#include "run/HistoryStore.h"
#include "support/RecorderFarm.h"
#include "support/TestFiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <csignal>

// The built zentar-batch updating a fleet several recorders at once, killed
// or stopped part-way, as cron's time-out or a shutdown would: what it did to
// each recorder must be in upload.log and the history.

namespace {

const int kFleet = 8;

QString addressOf(int index)
{
    return QStringLiteral("127.0.3.%1").arg(1 + index);
}

// What the recorders saw: each one that got a file or a command.
QStringList touchedRecorders(RecorderFarm &farm)
{
    QStringList touched;
    for (int i = 0; i < kFleet; ++i) {
        SimRecorder &rec = farm.recorder(i);
        const bool stored = rec.ftp().commands().filter(QRegularExpression("^STOR ")).size() > 0;
        if (stored || !rec.http().requestPaths().isEmpty())
            touched << addressOf(i);
    }
    return touched;
}

int storCount(RecorderFarm &farm)
{
    int count = 0;
    for (int i = 0; i < kFleet; ++i)
        count += farm.recorder(i).ftp().commands().filter(QRegularExpression("^STOR ")).size();
    return count;
}

// z.ini: the whole fleet checked, one file (opd, with chmodKey's lines) to
// upload, and the poll daemon's action.
void writeFleetSettings(RecorderFarm &farm, const QByteArray &chmodKey, int stopStart)
{
    writeBytes(farm.file("opd"), "new daemon");
    QByteArray ini = "[LIST]\r\n";
    for (int i = 0; i < kFleet; ++i)
        ini += QByteArray::number(i) + "=" + addressOf(i).toLatin1() + "\r\n";
    ini += "[UPLIST]\r\nFN0=" + farm.file("opd").toLocal8Bit() + "\r\nPN0=/mnt/dos/bin/\r\nTN0=opd\r\n" + chmodKey
           + "[FTP]\r\nTIMEOUT=5\r\n[OPTIONS]\r\nSTOPSTART=" + QByteArray::number(stopStart) + "\r\n";
    writeBytes(farm.file("z.ini"), ini);
}

// The addresses that have a row in the run of the history.
QStringList recordedIn(const QString &historyFile, qint64 *runId = nullptr)
{
    QStringList recorded;
    HistoryStore history(historyFile);
    qint64 newest = -1;
    QList<QPair<QString, qint64>> rows;
    for (int i = 0; i < kFleet; ++i) {
        const QList<HistoryStore::Entry> entries = history.entriesOf(addressOf(i), 1);
        if (!entries.isEmpty())
            rows.append({addressOf(i), entries.first().runId});
        for (const HistoryStore::Entry &e : entries)
            newest = qMax(newest, e.runId);
    }
    for (const auto &row : rows) {
        if (row.second == newest)
            recorded << row.first;
    }
    if (runId)
        *runId = newest;
    return recorded;
}

} // namespace

class tst_StoppedJobs : public QObject
{
    Q_OBJECT
private slots:
    void killedUpdateLeavesEveryTouchedRecorderRecorded_data();
    void killedUpdateLeavesEveryTouchedRecorderRecorded();
    void secondSignalEndsTheProgramAtOnce();
    void requestsInFlightAtAKillAreTold_data();
    void requestsInFlightAtAKillAreTold();
};

void tst_StoppedJobs::killedUpdateLeavesEveryTouchedRecorderRecorded_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("killAfterStores");
    for (int stores : {1, 3, 6}) {
        QTest::addRow("SIGTERM after %d uploads", stores) << int(SIGTERM) << stores;
        QTest::addRow("SIGKILL after %d uploads", stores) << int(SIGKILL) << stores;
    }
    QTest::addRow("SIGINT after 3 uploads") << int(SIGINT) << 3;
}

// Catches recorders served ahead of a slow one and held in memory for their
// turn, which a killed or stopped program then never logs nor records; a
// stop that goes on to new recorders; and a next run that does not append
// what a killed one left unwritten.
void tst_StoppedJobs::killedUpdateLeavesEveryTouchedRecorderRecorded()
{
    QFETCH(int, signal);
    QFETCH(int, killAfterStores);
    RecorderFarm farm;
    for (int i = 0; i < kFleet; ++i)
        farm.add(addressOf(i));
    // The first recorder is slow: the ones after it are served long before their turn.
    farm.recorder(0).setRoundTrip(250);
    for (int i = 1; i < kFleet; ++i)
        farm.recorder(i).setRoundTrip(20);

    writeFleetSettings(farm, "CM0=1\r\n", 1);

    QTemporaryDir data;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", data.path());
    const QString historyFile = data.path() + "/zentar/history.sqlite";
    const QString program = qEnvironmentVariable("ZENTAR_BINARY_DIR") + "/zentar-batch";

    QProcess killed;
    killed.setProcessEnvironment(env);
    killed.setWorkingDirectory(farm.workDir());
    killed.start(program, {"update", "--yes", "--jobs", "4", "--json", "run.json", "z.ini"});
    QVERIFY(killed.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(storCount(farm) >= killAfterStores || killed.state() == QProcess::NotRunning, 30000);
    QVERIFY2(killed.state() == QProcess::Running, "the run ended before it could be killed");
    ::kill(pid_t(killed.processId()), signal);
    QTRY_VERIFY_WITH_TIMEOUT(killed.state() == QProcess::NotRunning, 30000);
    const QString err = QString::fromUtf8(killed.readAllStandardError());

    const QStringList touched = touchedRecorders(farm);
    QVERIFY(!touched.isEmpty());
    qint64 killedRun = -1;
    const QStringList recorded = recordedIn(historyFile, &killedRun);

    if (signal == SIGKILL) {
        QCOMPARE(killed.exitStatus(), QProcess::CrashExit);
        // The next run appends what the killed one left unwritten.
        for (int i = 0; i < kFleet; ++i) {
            farm.recorder(i).ftp().clearCommands();
            farm.recorder(i).http().clearRequests();
            farm.recorder(i).setRoundTrip(0);
        }
        QProcess next;
        next.setProcessEnvironment(env);
        next.setWorkingDirectory(farm.workDir());
        next.start(program, {"update", "--yes", "--jobs", "4", "z.ini"});
        QTRY_VERIFY_WITH_TIMEOUT(next.state() == QProcess::NotRunning, 60000);
        QCOMPARE(next.exitCode(), 0);
        QVERIFY(!QFile::exists(farm.file("upload.log.journal")));
    } else {
        QCOMPARE(killed.exitStatus(), QProcess::NormalExit);
        QCOMPARE(killed.exitCode(), 128 + signal);
        QVERIFY2(err.contains("задание остановлено сигналом"), qPrintable(err));
        // The JSON tells every recorder: served, or never reached.
        const QJsonObject json = QJsonDocument::fromJson(readBytes(farm.file("run.json"))).object();
        QCOMPARE(json.value("stopped").toBool(), true);
        const QJsonArray recorders = json.value("recorders").toArray();
        QCOMPARE(recorders.size(), kFleet);
        for (const QJsonValue &r : recorders) {
            const QString address = r.toObject().value("address").toString();
            if (!touched.contains(address))
                QCOMPARE(r.toObject().value("reason").toString(), QStringLiteral("stopped"));
        }
        // Nothing is left for a next run to append, and no fetch folder behind.
        QVERIFY(!QFile::exists(farm.file("upload.log.journal")));
    }

    // For a stopped run, upload.log at once; for a killed one, after the next run.
    const QString log = fromWin1251(readBytes(farm.file("upload.log")));
    const QString beforeNextRun =
        signal == SIGKILL ? log.left(log.lastIndexOf(QStringLiteral("Начало работы"))) : log;
    QStringList logged;
    for (const QString &address : touched) {
        if (beforeNextRun.contains(QStringLiteral("Обработка ") + address + "\r\n"))
            logged << address;
    }
    if (signal != SIGKILL)
        // Each touched recorder's block is whole: it ends with the daemon's restart.
        for (const QString &address : touched) {
            const qsizetype at = log.indexOf(QStringLiteral("Обработка ") + address + "\r\n");
            const qsizetype next = log.indexOf(QStringLiteral("Обработка "), at + 1);
            const QString block = log.mid(at, next < 0 ? -1 : next - at);
            QVERIFY2(block.contains(QStringLiteral("Опрос перезагружен")) || block.contains(QStringLiteral(" ERROR: ")),
                     qPrintable(block));
        }
    QStringList recordedTouched;
    for (const QString &address : touched) {
        if (recorded.contains(address))
            recordedTouched << address;
    }
    qInfo().noquote() << QStringLiteral("touched %1, logged %2, recorded %3 of %4 recorders")
                             .arg(touched.size())
                             .arg(logged.size())
                             .arg(recordedTouched.size())
                             .arg(kFleet);
    QCOMPARE(logged, touched);
    QCOMPARE(recordedTouched, touched);
    const QStringList leftovers =
        QDir(farm.workDir()).entryList({".zentar-fetch-*"}, QDir::Hidden | QDir::AllEntries | QDir::NoDotAndDotDot);
    QCOMPARE(leftovers, QStringList());
}

// Catches a second Ctrl-C or SIGTERM that no longer ends the program while the
// first one's stop waits for a recorder's web server, which (time-out 0) may
// never answer.
void tst_StoppedJobs::secondSignalEndsTheProgramAtOnce()
{
    RecorderFarm farm;
    farm.add(addressOf(0)).http().setNeverAnswer(true);
    writeBytes(farm.file("opd"), "new daemon");
    writeBytes(farm.file("z.ini"), "[LIST]\r\n0=" + addressOf(0).toLatin1() + "\r\n[UPLIST]\r\nFN0="
                                       + farm.file("opd").toLocal8Bit()
                                       + "\r\nPN0=/mnt/dos/bin/\r\nTN0=opd\r\n[FTP]\r\nTIMEOUT=0\r\n"
                                         "[OPTIONS]\r\nSTOPSTART=2\r\n");
    QTemporaryDir data;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", data.path());
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(farm.workDir());
    process.start(qEnvironmentVariable("ZENTAR_BINARY_DIR") + "/zentar-batch", {"update", "--yes", "z.ini"});
    QVERIFY(process.waitForStarted());
    // The poll-stop request is out, and its answer never comes.
    QTRY_VERIFY_WITH_TIMEOUT(!farm.recorder(0).http().requestPaths().isEmpty(), 30000);
    ::kill(pid_t(process.processId()), SIGTERM);
    QTest::qWait(300);
    QCOMPARE(process.state(), QProcess::Running);
    ::kill(pid_t(process.processId()), SIGTERM);
    QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 30000);
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
}

void tst_StoppedJobs::requestsInFlightAtAKillAreTold_data()
{
    QTest::addColumn<int>("jobs");
    QTest::newRow("one at a time") << 1;
    QTest::newRow("eight at once") << 8;
}

// Catches a poll-stop request already sent when the program is killed that
// leaves no trace: the building's polling may be stopped, and neither
// upload.log (after the next run) nor the history names it.
void tst_StoppedJobs::requestsInFlightAtAKillAreTold()
{
    QFETCH(int, jobs);
    RecorderFarm farm;
    for (int i = 0; i < kFleet; ++i) {
        farm.add(addressOf(i));
        farm.recorder(i).http().setRoundTrip(300);
    }
    writeFleetSettings(farm, "", 2);
    QTemporaryDir data;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", data.path());
    const QString historyFile = data.path() + "/zentar/history.sqlite";
    const QString program = qEnvironmentVariable("ZENTAR_BINARY_DIR") + "/zentar-batch";
    const auto askedToStop = [&farm] {
        QStringList asked;
        for (int i = 0; i < kFleet; ++i) {
            if (!farm.recorder(i).http().requestPaths().filter("opd%20stop").isEmpty())
                asked << addressOf(i);
        }
        return asked;
    };

    QProcess killed;
    killed.setProcessEnvironment(env);
    killed.setWorkingDirectory(farm.workDir());
    killed.start(program, {"update", "--yes", "--jobs", QString::number(jobs), "z.ini"});
    QVERIFY(killed.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(!askedToStop().isEmpty() || killed.state() == QProcess::NotRunning, 30000);
    QTest::qWait(100);
    QVERIFY2(killed.state() == QProcess::Running, "the run ended before it could be killed");
    ::kill(pid_t(killed.processId()), SIGKILL);
    QTRY_VERIFY_WITH_TIMEOUT(killed.state() == QProcess::NotRunning, 30000);
    const QStringList asked = askedToStop();
    qint64 killedRun = -1;
    recordedIn(historyFile, &killedRun);
    QVERIFY(killedRun >= 0);

    for (int i = 0; i < kFleet; ++i)
        farm.recorder(i).http().setRoundTrip(0);
    QProcess next;
    next.setProcessEnvironment(env);
    next.setWorkingDirectory(farm.workDir());
    next.start(program, {"update", "--yes", "--jobs", QString::number(jobs), "z.ini"});
    QTRY_VERIFY_WITH_TIMEOUT(next.state() == QProcess::NotRunning, 60000);
    QCOMPARE(next.exitCode(), 0);
    QVERIFY(!QFile::exists(farm.file("upload.log.journal")));

    // The killed run's lines, with what the next run appended before its own.
    const QString log = fromWin1251(readBytes(farm.file("upload.log")));
    const QString killedPart = log.left(log.lastIndexOf(QStringLiteral("Начало работы")));
    QStringList logged;
    for (const QString &address : asked) {
        const qsizetype at = killedPart.lastIndexOf(QStringLiteral("Обработка ") + address + "\r\n");
        const qsizetype end = killedPart.indexOf(QStringLiteral("Обработка "), at + 1);
        const QString block = killedPart.mid(at, end < 0 ? -1 : end - at);
        if (at >= 0
            && (block.contains(QStringLiteral("opd%20stop отправлен, ответ не получен"))
                || block.contains(QStringLiteral("Опрос остановлен"))
                || block.contains(QStringLiteral("Не могу остановить"))))
            logged << address;
    }
    HistoryStore history(historyFile, HistoryStore::Access::ReadOnly);
    const QString warnings = history.warnings(killedRun).join('\n');
    QStringList recorded;
    for (const QString &address : asked) {
        // A recorder whose answer came before the kill has its request in its own record.
        bool told = warnings.contains(address + ": ERROR: Запрос");
        for (const HistoryStore::Entry &e : history.entriesOf(address, 2)) {
            for (const RequestOutcome &r : e.outcome.requests)
                told = told || (e.runId == killedRun && r.kind == QLatin1String("stop"));
        }
        if (told)
            recorded << address;
    }
    qInfo().noquote() << QStringLiteral("asked to stop polling %1, logged %2, recorded %3 of %4 recorders")
                             .arg(asked.size())
                             .arg(logged.size())
                             .arg(recorded.size())
                             .arg(kFleet);
    QVERIFY(!asked.isEmpty());
    QCOMPARE(logged, asked);
    QCOMPARE(recorded, asked);
}

QTEST_GUILESS_MAIN(tst_StoppedJobs)
#include "tst_stoppedjobs.moc"
