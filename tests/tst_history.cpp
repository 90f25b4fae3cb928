#include "diagnostics/DiagnosticsRun.h"
#include "batch/BatchFrontEnd.h"
#include "batch/HeadlessView.h"
#include "run/HistoryStore.h"
#include "support/RecorderFarm.h"
#include "support/ScriptedBoxes.h"
#include "support/TestFiles.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <unistd.h>

namespace {

int batch(const QStringList &arguments, QString *errText = nullptr)
{
    QString out;
    QString err;
    QTextStream o(&out);
    QTextStream e(&err);
    const int status = runBatch(QStringList{"zentar-batch"} + arguments, o, e);
    e.flush();
    if (errText)
        *errText = err;
    return status;
}

// Runs SQL on the file through a connection of the test's own.
class RawDatabase
{
public:
    explicit RawDatabase(const QString &path)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
        db.setDatabaseName(path);
        if (!db.open())
            qFatal("cannot open %s", qPrintable(path));
    }
    ~RawDatabase()
    {
        QSqlDatabase::database(QStringLiteral("raw")).close();
        QSqlDatabase::removeDatabase(QStringLiteral("raw"));
    }
    bool exec(const QString &sql)
    {
        QSqlQuery q(QSqlDatabase::database(QStringLiteral("raw")));
        return q.exec(sql);
    }
    QVariant value(const QString &sql)
    {
        QSqlQuery q(QSqlDatabase::database(QStringLiteral("raw")));
        return q.exec(sql) && q.next() ? q.value(0) : QVariant();
    }
};

const QByteArray kThreeRecorders = "[LIST]\r\n0=127.0.0.211\r\n1=127.0.0.212\r\n2=127.0.0.213\r\n"
                                   "[OPTIONS]\r\nREPDATE=0\r\n";

} // namespace

// The run history: what is kept, how it survives, and that it never changes the run.
class tst_History : public QObject
{
    Q_OBJECT
private slots:
    void everyReadFindsItsRowsByIndex();
    void latestEntriesLookPastTheLastRuns();
    void init();
    void cleanup();
    void keepsEachRecordersOutcome();
    void olderLayoutIsUpgradedInPlace();
    void unusableHistoryNeverFailsTheRun_data();
    void unusableHistoryNeverFailsTheRun();
    void killBetweenTwoRecordersKeepsTheFirst();
    void historyCommandPrintsTheLastRunsPerRecorder();
    void historyHeldMidRunIsCaughtUpWith();
    void busyHistoryIsWaitedForItsPromisedTime();
    void runEndedByAnErrorStillEndsAndWritesItsJson();
    void historyCommandOnlyReads_data();
    void historyCommandOnlyReads();
    void fleetAndPreviousKeepToOneSettingsFile_data();
    void fleetAndPreviousKeepToOneSettingsFile();

private:
    QString historyPath() const { return m_data->path() + QStringLiteral("/zentar/history.sqlite"); }
    std::unique_ptr<QTemporaryDir> m_data;
    std::unique_ptr<ScriptedBoxes> m_dialogs;
};

void tst_History::init()
{
    m_data = std::make_unique<QTemporaryDir>();
    qputenv("XDG_DATA_HOME", m_data->path().toLocal8Bit());
    m_dialogs = std::make_unique<ScriptedBoxes>();
}

void tst_History::cleanup()
{
    QVERIFY2(!m_dialogs->unscripted(), qPrintable(m_dialogs->log.join('\n')));
    m_dialogs.reset();
    m_data.reset();
}
// Catches a history read that goes through a whole table (`recorders` or
// `runs` above all): a year of nightly runs then freezes the window for minutes. Every
// statement the program prepares is recorded and its plan asked of SQLite.
// Catches the book's last outcome lost for a recorder the last runs left out,
// taken from a stopped run that never reached it, or from another settings file.
void tst_History::latestEntriesLookPastTheLastRuns()
{
    HistoryStore store(historyPath());
    const QString settings = QStringLiteral("/etc/zentar/site.ini");
    const auto run = [&](const QString &file, const QList<RecorderOutcome> &recorders) {
        RunResults r;
        r.started = QDateTime::currentDateTime();
        r.settings = file;
        const qint64 id = store.beginRun(r);
        for (int i = 0; i < recorders.size(); ++i)
            store.addRecorder(id, i, recorders[i]);
        store.endRun(id, r);
        return id;
    };
    const auto outcome = [](const char *address, FailureReason reason) {
        RecorderOutcome o;
        o.address = QLatin1String(address);
        o.served = reason == FailureReason::None;
        o.reason = reason;
        return o;
    };
    const qint64 old = run(settings, {outcome("10.0.0.1", FailureReason::Login), outcome("10.0.0.2", FailureReason::None)});
    for (int i = 0; i < 4; ++i)
        run(settings, {outcome("10.0.0.2", FailureReason::None)});
    const qint64 served = run(settings, {outcome("10.0.0.2", FailureReason::Timeout), outcome("10.0.0.3", FailureReason::None)});
    run(settings, {outcome("10.0.0.3", FailureReason::Stopped)});
    run(QStringLiteral("/elsewhere/other.ini"), {outcome("10.0.0.1", FailureReason::None)});
    QVERIFY2(store.ok(), qPrintable(store.errorString()));

    const QHash<QString, HistoryStore::Entry> latest =
        store.latestEntries(settings, {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.9"});
    QCOMPARE(latest.size(), 3);
    QCOMPARE(latest["10.0.0.1"].runId, old);
    QCOMPARE(latest["10.0.0.1"].outcome.reason, FailureReason::Login);
    QCOMPARE(latest["10.0.0.2"].runId, served);
    QCOMPARE(latest["10.0.0.2"].outcome.reason, FailureReason::Timeout);
    QCOMPARE(latest["10.0.0.3"].runId, served);
    QVERIFY(latest["10.0.0.3"].outcome.served);
    QVERIFY(!latest.contains("10.0.0.9"));
}

void tst_History::everyReadFindsItsRowsByIndex()
{
    QStringList statements;
    HistoryStore::setQueryObserver([&statements](const QString &sql) {
        if (!statements.contains(sql))
            statements << sql;
    });
    const auto stopObserving = qScopeGuard([] { HistoryStore::setQueryObserver(nullptr); });
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    const QString settings = QStringLiteral("/etc/zentar/site.ini");
    {
        HistoryStore store(path);
        for (const RunJob job : {RunJob::Diagnostics, RunJob::Update}) {
            RunResults run;
            run.job = job;
            run.started = run.finished = QDateTime::currentDateTime();
            run.settings = settings;
            run.staged = job == RunJob::Update;
            const qint64 id = store.beginRun(run);
            QVERIFY(id > 0);
            RecorderOutcome o;
            o.address = QStringLiteral("10.0.0.1");
            o.files << FileOutcome{QStringLiteral("opd"), FileResult::Uploaded, QString()};
            o.requests << RequestOutcome{QStringLiteral("restart"), QStringLiteral("/cgi-bin/execute?x"), true};
            QVERIFY(store.addRecorder(id, 0, o));
            QVERIFY(store.addJobMembers(id, {{o.address, 1}}));
            QVERIFY(store.endRun(id, run));
            QVERIFY(store.addWarning(id, QStringLiteral("предупреждение")));
            store.warnings(id);
            HistoryStore::Entry entry;
            store.previousEntry(o.address, job, id, entry, settings);
            store.previousEntry(o.address, job, -1, entry);
            store.servedRuns(o.address, job, settings, 20);
        }
        store.entriesOf(QStringLiteral("10.0.0.1"), 10);
        store.fleet(30, settings);
        store.fleet(30);
        store.lastRun(settings);
        store.latestEntries(settings, {QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.77")});
        store.lastUpdate(settings);
        store.addresses();
        QVERIFY2(store.ok(), qPrintable(store.errorString()));
    }
    HistoryStore reader(path, HistoryStore::Access::ReadOnly);
    reader.entriesOf(QStringLiteral("10.0.0.1"), 10);
    QVERIFY(statements.size() > 10);

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("plans"));
    const auto closeDb = qScopeGuard([] { QSqlDatabase::removeDatabase(QStringLiteral("plans")); });
    db.setDatabaseName(path);
    QVERIFY(db.open());
    QStringList whole;
    for (const QString &sql : statements) {
        if (!sql.trimmed().startsWith(QLatin1String("SELECT"), Qt::CaseInsensitive))
            continue;
        QSqlQuery plan(db);
        QVERIFY2(plan.prepare(QStringLiteral("EXPLAIN QUERY PLAN ") + sql), qPrintable(sql));
        for (int i = 0; i < sql.count(QLatin1Char('?')); ++i)
            plan.addBindValue(QVariant());
        QVERIFY2(plan.exec(), qPrintable(sql + QStringLiteral(": ") + plan.lastError().text()));
        while (plan.next()) {
            const QString step = plan.value(3).toString();
            // A whole table read row by row; an index searched is "SEARCH".
            // recorders and runs go by aliases too ("SCAN r", "SCAN s"); only
            // the schema's own table may be read whole (hasTable).
            if (QRegularExpression(QStringLiteral("^SCAN (?!sqlite_master\\b)")).match(step).hasMatch())
                whole << step + QStringLiteral(" in: ") + sql.simplified();
        }
    }
    db.close();
    QVERIFY2(whole.isEmpty(), qPrintable(whole.join(QStringLiteral("\n"))));
}


// Catches a history that loses a recorder, its reason or its counts, or mixes up runs.
void tst_History::keepsEachRecordersOutcome()
{
    RecorderFarm farm;
    farm.add("127.0.0.211", true);
    farm.add("127.0.0.212").ftp().refuseLogin(true);
    farm.add("127.0.0.213");
    writeBytes(farm.file("z.ini"), kThreeRecorders);
    QCOMPARE(batch({"diagnostics", farm.file("z.ini")}), 1);
    farm.recorder(1).ftp().refuseLogin(false);
    QCOMPARE(batch({"diagnostics", farm.file("z.ini")}), 0);

    HistoryStore store(historyPath());
    QVERIFY2(store.ok(), qPrintable(store.errorString()));
    QCOMPARE(store.addresses(), (QStringList{"127.0.0.211", "127.0.0.212", "127.0.0.213"}));
    const QList<HistoryStore::Entry> second = store.entriesOf("127.0.0.212", 10);
    QCOMPARE(second.size(), 2);
    QVERIFY(second[0].outcome.served);  // newest first
    QVERIFY(!second[1].outcome.served);
    QCOMPARE(reasonKey(second[1].outcome.reason), QStringLiteral("login"));
    QVERIFY(second[0].runId > second[1].runId);
    QVERIFY(second[0].finished.isValid());
    QCOMPARE(second[0].settings, farm.file("z.ini"));
    QCOMPARE(second[0].report, QStringLiteral("report.txt"));

    const QList<HistoryStore::Entry> faulty = store.entriesOf("127.0.0.211", 1);
    QCOMPARE(faulty.size(), 1);
    QVERIFY(faulty[0].outcome.counts.deviceRows > 0);
    QVERIFY(faulty[0].outcome.counts.problemDevices > 0);

    HistoryStore::Entry previous;
    QVERIFY(store.previousEntry("127.0.0.212", RunJob::Diagnostics, second[0].runId, previous));
    QCOMPARE(previous.runId, second[1].runId);
    QVERIFY(!store.previousEntry("127.0.0.212", RunJob::Update, -1, previous));

    const QList<HistoryStore::FleetPoint> fleet = store.fleet(30);
    QCOMPARE(fleet.size(), 2);
    QCOMPARE(fleet[0].failed, 1);  // oldest first
    QCOMPARE(fleet[1].failed, 0);
    QCOMPARE(fleet[0].recorders, 3);
    QCOMPARE(fleet[0].problemDevices, faulty[0].outcome.counts.problemDevices);
}

// Catches an upgrade that drops what an older program kept, or leaves the layout behind.
void tst_History::olderLayoutIsUpgradedInPlace()
{
    QDir().mkpath(QFileInfo(historyPath()).path());
    {
        RawDatabase raw(historyPath());
        // The first layout, as the first program with a history left it.
        QVERIFY(raw.exec("CREATE TABLE runs (id INTEGER PRIMARY KEY, job TEXT NOT NULL, started TEXT NOT NULL,"
                         " finished TEXT, settings TEXT NOT NULL DEFAULT '', report TEXT)"));
        QString recorders = "CREATE TABLE recorders (id INTEGER PRIMARY KEY, run INTEGER NOT NULL REFERENCES runs(id)"
                            " ON DELETE CASCADE, position INTEGER NOT NULL, address TEXT NOT NULL, served INTEGER NOT NULL,"
                            " reason TEXT, reply TEXT, seconds REAL NOT NULL";
        for (const char *c : {"device_rows", "device_errors", "low_quality", "low_voltage", "external_failures",
                              "old_firmware", "channel_rows", "channel_errors", "channel_failures", "channel_wrong",
                              "problem_devices", "errors"})
            recorders += QStringLiteral(", %1 INTEGER NOT NULL DEFAULT 0").arg(QLatin1String(c));
        QVERIFY(raw.exec(recorders + ")"));
        QVERIFY(raw.exec("INSERT INTO runs VALUES (7, 'update', '2025-03-01T06:30:00+03:00',"
                         " '2025-03-01T06:31:00+03:00', '/etc/zentar/site.ini', NULL)"));
        QVERIFY(raw.exec("INSERT INTO recorders (run, position, address, served, reason, reply, seconds, errors)"
                         " VALUES (7, 0, '10.0.0.5', 0, 'login', '530 Login incorrect.', 1.5, 1)"));
        QVERIFY(raw.exec("PRAGMA user_version = 1"));
    }
    {
        HistoryStore store(historyPath());
        QVERIFY2(store.ok(), qPrintable(store.errorString()));
        const QList<HistoryStore::Entry> kept = store.entriesOf("10.0.0.5", 5);
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept[0].job, RunJob::Update);
        QCOMPARE(kept[0].outcome.reply, QStringLiteral("530 Login incorrect."));
        QCOMPARE(kept[0].started.offsetFromUtc(), 3 * 3600);
        RecorderOutcome outcome;
        outcome.address = "10.0.0.5";
        outcome.served = true;
        outcome.files = {{"opd", FileResult::Uploaded}, {"opd.cfg", FileResult::Skipped}};
        outcome.requests = {{"chmod", "/cgi-bin/execute?/bin/chmod%20a+x%20/mnt/dos/bin/opd", true}};
        RunResults run;
        run.job = RunJob::Update;
        run.started = QDateTime::currentDateTime();
        const qint64 id = store.beginRun(run);
        QVERIFY(store.addRecorder(id, 0, outcome));
        const QList<HistoryStore::Entry> both = store.entriesOf("10.0.0.5", 5);
        QCOMPARE(both.size(), 2);
        QCOMPARE(both[0].outcome.files.size(), 2);
        QCOMPARE(both[0].outcome.files[1].result, FileResult::Skipped);
        QCOMPARE(both[0].outcome.requests.size(), 1);
        QVERIFY(both[0].outcome.requests[0].done);
    }
    RawDatabase raw(historyPath());
    QCOMPARE(raw.value("PRAGMA user_version").toInt(), HistoryStore::schemaVersion());
}

// Catches a history problem that fails the run or changes its report or log.
void tst_History::unusableHistoryNeverFailsTheRun_data()
{
    QTest::addColumn<QString>("problem");
    QTest::newRow("locked by another program") << "locked";
    QTest::newRow("written by a newer program") << "newer";
    QTest::newRow("folder cannot be made") << "nofolder";
}

void tst_History::unusableHistoryNeverFailsTheRun()
{
    QFETCH(QString, problem);
    RecorderFarm farm;
    farm.add("127.0.0.211", true);
    farm.add("127.0.0.212").ftp().refuseLogin(true);
    writeBytes(farm.file("opd"), "new daemon");
    const QByteArray settings = kThreeRecorders + "CHECKDATE=0\r\nSTOPSTART=2\r\n[UPLIST]\r\nFN0="
        + farm.file("opd").toUtf8() + "\r\nPN0=/mnt/dos/bin/\r\nTN0=opd\r\nCM0=1\r\n";
    writeBytes(farm.file("z.ini"), settings);

    // Both jobs with a working history first: the bytes to match.
    QCOMPARE(batch({"diagnostics", farm.file("z.ini")}), 1);
    QCOMPARE(batch({"update", "--yes", farm.file("z.ini")}), 1);
    const QByteArray report = withoutTimeStamp(farm.readWorkFile("report.txt"));
    const QByteArray log = farm.readWorkFile("upload.log");
    QFile::remove(farm.file("report.txt"));
    QFile::remove(farm.file("upload.log"));

    std::unique_ptr<RawDatabase> holder;
    if (problem == "locked") {
        holder = std::make_unique<RawDatabase>(historyPath());
        QVERIFY(holder->exec("BEGIN EXCLUSIVE"));
    } else if (problem == "newer") {
        RawDatabase(historyPath()).exec("PRAGMA user_version = 99");
    } else {
        // A file where the folder should be: not even root makes a folder there.
        const QString blocker = m_data->filePath("blocked");
        writeBytes(blocker, "x");
        qputenv("XDG_DATA_HOME", blocker.toLocal8Bit());
    }
    QString err;
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(batch({"diagnostics", farm.file("z.ini")}, &err), 1);
    QVERIFY2(err.contains(QStringLiteral("История запусков не записана")), qPrintable(err));
    QCOMPARE(batch({"update", "--yes", farm.file("z.ini")}, &err), 1);
    QVERIFY2(err.contains(QStringLiteral("История запусков не записана")), qPrintable(err));
    // The busy wait is short and taken once per run, not per recorder.
    QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(withoutTimeStamp(farm.readWorkFile("report.txt")), report);
    QCOMPARE(farm.readWorkFile("upload.log"), log);
    if (holder) {
        holder->exec("ROLLBACK");
        holder.reset();
        // Nothing of the two runs got in while the file was locked.
        QCOMPARE(RawDatabase(historyPath()).value("SELECT COUNT(*) FROM runs").toInt(), 2);
    }
}

// Catches outcomes held back until the run ends: a killed program must keep every finished recorder.
void tst_History::killBetweenTwoRecordersKeepsTheFirst()
{
    const QString program = qEnvironmentVariable("ZENTAR_BINARY_DIR") + QStringLiteral("/zentar-batch");
    if (!QFile::exists(program))
        QSKIP("zentar-batch is not built");
    RecorderFarm farm;
    farm.add("127.0.0.211", true);
    farm.add("127.0.0.212");
    // The per-recorder hook runs after the first recorder is through and ends the batch on the spot.
    writeBytes(farm.file("z.ini"), "[LIST]\r\n0=127.0.0.211\r\n1=127.0.0.212\r\n[OPTIONS]\r\nREPDATE=0\r\n"
                                   "RUNI=1\r\nRUNIS=kill -9 $PPID\r\n");
    QProcess process;
    process.setWorkingDirectory(farm.workDir());
    process.start(program, {"diagnostics", farm.file("z.ini")});
    QVERIFY(process.waitForStarted(5000));
    // The simulated recorders live in this process: keep its event loop turning while the batch works.
    QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 30000);
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    QVERIFY(!QFile::exists(farm.file("report.txt")));

    HistoryStore store(historyPath());
    QVERIFY2(store.ok(), qPrintable(store.errorString()));
    QCOMPARE(store.addresses(), QStringList{"127.0.0.211"});
    const QList<HistoryStore::Entry> kept = store.entriesOf("127.0.0.211", 5);
    QCOMPARE(kept.size(), 1);
    QVERIFY(kept[0].outcome.served);
    QVERIFY(kept[0].outcome.counts.deviceRows > 0);
    QVERIFY(!kept[0].finished.isValid());
}

// Catches a history command that prints other runs than asked, or JSON that is not JSON.
void tst_History::historyCommandPrintsTheLastRunsPerRecorder()
{
    RecorderFarm farm;
    farm.add("127.0.0.211");
    farm.add("127.0.0.212").ftp().refuseLogin(true);
    writeBytes(farm.file("z.ini"), "[LIST]\r\n0=127.0.0.211\r\n1=127.0.0.212\r\n[OPTIONS]\r\nREPDATE=0\r\n");
    for (int i = 0; i < 3; ++i)
        QCOMPARE(batch({"diagnostics", farm.file("z.ini")}), 1);

    QString out;
    QString err;
    QTextStream o(&out);
    QTextStream e(&err);
    QCOMPARE(runBatch({"zentar-batch", "history", "--runs", "2", "127.0.0.212"}, o, e), 0);
    o.flush();
    const QStringList lines = out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], QStringLiteral("127.0.0.212"));
    QVERIFY2(lines[1].contains("diagnostics") && lines[1].contains("failed") && lines[1].contains("login"),
             qPrintable(lines[1]));

    out.clear();
    QCOMPARE(runBatch({"zentar-batch", "history", "--json", "--runs=1"}, o, e), 0);
    o.flush();
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(out.toUtf8(), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    const QJsonArray recorders = doc.object()["recorders"].toArray();
    QCOMPARE(recorders.size(), 2);
    QCOMPARE(recorders[0].toObject()["address"].toString(), QStringLiteral("127.0.0.211"));
    const QJsonArray runs = recorders[1].toObject()["runs"].toArray();
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs[0].toObject()["outcome"].toString(), QStringLiteral("failed"));
    QCOMPARE(runs[0].toObject()["reason"].toString(), QStringLiteral("login"));
    QCOMPARE(runs[0].toObject()["job"].toString(), QStringLiteral("diagnostics"));

    QCOMPARE(runBatch({"zentar-batch", "history", "--runs", "0"}, o, e), 2);
}

// Catches a history that, held by another program for a while mid-run, stays
// given up: the run's later recorders missing and the run never ended.
void tst_History::historyHeldMidRunIsCaughtUpWith()
{
    RecorderFarm farm;
    farm.add("127.0.0.211", true);
    farm.add("127.0.0.212");
    farm.add("127.0.0.213");
    HeadlessView view;
    view.historyFile = historyPath();
    view.settings().recorders = {{"127.0.0.211", true}, {"127.0.0.212", true}, {"127.0.0.213", true}};
    view.settings().repDate = false;
    QStringList warnings;
    view.onHistoryWarning = [&](const QString &text) { warnings << text; };
    std::unique_ptr<RawDatabase> holder;
    // Another program takes the file after the first recorder and lets it go
    // only once a write has given up waiting for it (the run is over by then).
    view.onRecorderFinished = [&](const RecorderOutcome &o) {
        if (o.address == QLatin1String("127.0.0.211")) {
            holder = std::make_unique<RawDatabase>(historyPath());
            QVERIFY(holder->exec("BEGIN EXCLUSIVE"));
            QTimer::singleShot(HistoryStore::busyTimeoutMs() + 500, [&] {
                holder->exec("ROLLBACK");
                holder.reset();
            });
        }
    };
    RunDiagnostics(view);

    QCOMPARE(warnings.size(), 1);
    HistoryStore store(historyPath());
    for (const char *address : {"127.0.0.211", "127.0.0.212", "127.0.0.213"}) {
        const QList<HistoryStore::Entry> entries = store.entriesOf(QLatin1String(address), 5);
        QCOMPARE(entries.size(), 1);
        QVERIFY(entries[0].outcome.served);
        QVERIFY(entries[0].finished.isValid());
        QCOMPARE(entries[0].runId, view.lastRun().historyId);
    }
}

// Catches a wait for a held history that gives up at once (or never).
void tst_History::busyHistoryIsWaitedForItsPromisedTime()
{
    HistoryStore store(historyPath());
    QVERIFY(store.ok());
    RunResults run;
    run.started = QDateTime::currentDateTime();
    const qint64 id = store.beginRun(run);
    RawDatabase holder(historyPath());
    QVERIFY(holder.exec("BEGIN EXCLUSIVE"));
    QElapsedTimer clock;
    clock.start();
    RecorderOutcome outcome;
    outcome.address = QStringLiteral("127.0.0.211");
    QVERIFY(!store.addRecorder(id, 0, outcome));
    const qint64 waited = clock.elapsed();
    holder.exec("ROLLBACK");
    QVERIFY2(waited >= HistoryStore::busyTimeoutMs() * 9 / 10 && waited < HistoryStore::busyTimeoutMs() * 5,
             qPrintable(QString::number(waited)));
    QCOMPARE(HistoryStore::busyTimeoutMs(), 2000);
}

// Catches a run ended by an error (a setting that is no number) that is left
// unfinished in the history, or writes no JSON for the monitor.
void tst_History::runEndedByAnErrorStillEndsAndWritesItsJson()
{
    RecorderFarm farm;
    farm.add("127.0.0.211", true);
    farm.add("127.0.0.212");
    writeBytes(farm.file("z.ini"), "[LIST]\r\n0=127.0.0.211\r\n1=127.0.0.212\r\n"
                                   "[OPTIONS]\r\nREPDATE=0\r\nVMIN=24,0\r\n");
    QCOMPARE(batch({"diagnostics", "--json", farm.file("run.json"), farm.file("z.ini")}), 2);
    const QJsonObject json = QJsonDocument::fromJson(readBytes(farm.file("run.json"))).object();
    QVERIFY(!json.value("finished").isNull());
    QCOMPARE(json.value("stopped").toBool(), true);
    const QJsonArray recorders = json.value("recorders").toArray();
    QCOMPARE(recorders.size(), 2);
    QCOMPARE(recorders[1].toObject().value("reason").toString(), QStringLiteral("stopped"));

    HistoryStore store(historyPath());
    const QList<HistoryStore::Entry> first = store.entriesOf("127.0.0.211", 1);
    QCOMPARE(first.size(), 1);
    QVERIFY(first[0].finished.isValid());
    QCOMPARE(store.entriesOf("127.0.0.212", 1).size(), 1);
}

void tst_History::historyCommandOnlyReads_data()
{
    QTest::addColumn<QString>("history");
    QTest::newRow("none yet") << "none";
    QTest::newRow("a file the user may only read") << "file";
    QTest::newRow("a file and folder the user may only read") << "file and folder";
}

// Catches a history command that makes a history where there is none, or
// that needs to write (its folder, a log beside it, the layout) a history
// its user may only read.
void tst_History::historyCommandOnlyReads()
{
    QFETCH(QString, history);
    const QString program = qEnvironmentVariable("ZENTAR_BINARY_DIR") + QStringLiteral("/zentar-batch");
    if (!QFile::exists(program))
        QSKIP("zentar-batch is not built");
    QStringList command = {program, "history"};
    if (::geteuid() == 0 && history != "none") {
        // Root may write anything: the command runs as an ordinary account.
        const QStringList asNobody = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
        if (QProcess::execute(asNobody.first(), asNobody.mid(1) + QStringList{"/bin/true"}) != 0)
            QSKIP("no other account to run as (no setpriv, or a user namespace that maps root alone): "
                  "root would write the file whatever its mode");
        command = asNobody + command;
    }
    const QString folder = m_data->filePath("zentar");
    if (history != "none") {
        RecorderFarm farm;
        farm.add("127.0.0.211");
        writeBytes(farm.file("z.ini"), "[LIST]\r\n0=127.0.0.211\r\n[OPTIONS]\r\nREPDATE=0\r\n");
        QCOMPARE(batch({"diagnostics", farm.file("z.ini")}), 0);
        QVERIFY(QFile::setPermissions(historyPath(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        const QFile::Permissions everyone = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup
            | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
        QVERIFY(QFile::setPermissions(folder, history == "file" ? everyone | QFile::WriteOwner | QFile::WriteGroup
                                                                        | QFile::WriteOther
                                                                : everyone));
    }
    QVERIFY(QFile::setPermissions(m_data->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                     | QFile::ReadOther | QFile::ExeOther));
    const QByteArray before = history == "none" ? QByteArray() : readBytes(historyPath());

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_DATA_HOME", m_data->path());
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(m_data->path());
    process.start(command.takeFirst(), command);
    QVERIFY(process.waitForFinished(30000));
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QByteArray err = process.readAllStandardError();
    QVERIFY2(process.exitCode() == 0, err.constData());
    if (history == "none") {
        QCOMPARE(out, QStringLiteral("История запусков пуста: нет файла %1\n").arg(historyPath()));
        QVERIFY(!QFileInfo::exists(folder));
    } else {
        QVERIFY2(out.startsWith("127.0.0.211\n") && out.contains("diagnostics"), qPrintable(out));
        QCOMPARE(readBytes(historyPath()), before);
    }
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Catches a chart or a change column that mixes in other settings files'
// runs, killed or stopped runs, or shows a retry of the failed recorders as
// the whole fleet.
void tst_History::fleetAndPreviousKeepToOneSettingsFile_data()
{
    // Each run: its settings file, then its recorders (10.0.0.n as .n); "!"
    // failed, "?" never reached by a stopped run; "killed": never ended.
    QTest::addColumn<QStringList>("runs");
    // The chart of a.ini, oldest first: recorders/failed, "r" for a retry.
    QTest::addColumn<QString>("chart");
    // The run (1 = first) that the last run compares .2 with; 0: none.
    QTest::addColumn<int>("previousOfTwo");
    QTest::newRow("another settings file")
        << QStringList{"a.ini .1 .2!", "b.ini .1 .2", "a.ini .1 .2"} << "2/1 2/0" << 1;
    QTest::newRow("retries of the failed one")
        << QStringList{"a.ini .1 .2! .3", "a.ini .2!", "a.ini .2"} << "3/1 1/1r 1/0r" << 2;
    QTest::newRow("the same recorders again") << QStringList{"a.ini .1 .2!", "a.ini .1 .2"} << "2/1 2/0" << 1;
    QTest::newRow("a longer list after a retry")
        << QStringList{"a.ini .1 .2!", "a.ini .2", "a.ini .1 .2 .3"} << "2/1 1/0r 3/0" << 2;
    QTest::newRow("a killed run") << QStringList{"a.ini .1 .2!", "a.ini .1! killed", "a.ini .1 .2"} << "2/1 2/0" << 1;
    QTest::newRow("a stopped run") << QStringList{"a.ini .1 .2", "a.ini .1! .2?", "a.ini .1 .2"} << "2/0 2/0" << 1;
    QTest::newRow("first run of its file") << QStringList{"b.ini .1 .2", "a.ini .1 .2"} << "2/0" << 0;
}

void tst_History::fleetAndPreviousKeepToOneSettingsFile()
{
    QFETCH(QStringList, runs);
    QFETCH(QString, chart);
    QFETCH(int, previousOfTwo);
    QList<qint64> ids;
    {
        HistoryStore store(historyPath());
        QVERIFY2(store.ok(), qPrintable(store.errorString()));
        for (const QString &described : runs) {
            QStringList words = described.split(' ');
            RunResults run;
            run.started = QDateTime::currentDateTime();
            run.settings = "/srv/" + words.takeFirst();
            const qint64 id = store.beginRun(run);
            ids << id;
            bool killed = false;
            for (const QString &word : words) {
                if (word == "killed") {
                    killed = true;
                    continue;
                }
                RecorderOutcome o;
                o.address = "10.0.0" + QString(word).remove('!').remove('?');
                o.served = !word.endsWith('!') && !word.endsWith('?');
                o.reason = o.served ? FailureReason::None : FailureReason::Login;
                o.counts.problemDevices = o.served ? 1 : 0;
                QVERIFY(store.addRecorder(id, int(run.recorders.size()), o));
                run.recorders << o;
            }
            if (!killed) {
                run.finished = QDateTime::currentDateTime();
                QVERIFY(store.endRun(id, run));
            }
        }
    }
    {
        // Recorders a stopped run never reached carry the reason "stopped".
        RawDatabase raw(historyPath());
        for (int i = 0; i < runs.size(); ++i)
            for (const QString &word : runs[i].split(' '))
                if (word.endsWith('?'))
                    QVERIFY(raw.exec(QStringLiteral("UPDATE recorders SET reason = 'stopped' WHERE run = %1 AND address = '10.0.0%2'")
                                         .arg(ids[i]).arg(QString(word).remove('?'))));
    }
    HistoryStore store(historyPath());
    QStringList shown;
    for (const HistoryStore::FleetPoint &p : store.fleet(30, "/srv/a.ini"))
        shown << QStringLiteral("%1/%2%3").arg(p.recorders).arg(p.failed).arg(p.retry ? "r" : "");
    QCOMPARE(shown.join(' '), chart);
    HistoryStore::Entry previous;
    const bool found = store.previousEntry("10.0.0.2", RunJob::Diagnostics, ids.last(), previous, "/srv/a.ini");
    QCOMPARE(found ? int(ids.indexOf(previous.runId)) + 1 : 0, previousOfTwo);
}

QTEST_MAIN(tst_History)
#include "tst_history.moc"
