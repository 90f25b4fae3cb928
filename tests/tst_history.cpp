#include "diagnostics/DiagnosticsRun.h"
#include "batch/BatchFrontEnd.h"
#include "batch/HeadlessView.h"
#include "run/HistoryStore.h"
#include "app/RecorderBook.h"
#include "update/ResumePlan.h"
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
    // busyTimeoutMs < 0: Qt's own wait.
    explicit RawDatabase(const QString &path, int busyTimeoutMs = -1, const QString &name = QStringLiteral("raw"))
        : m_name(name)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        if (busyTimeoutMs >= 0)
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs));
        if (!db.open())
            qFatal("cannot open %s", qPrintable(path));
    }
    ~RawDatabase()
    {
        QSqlDatabase::database(m_name).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    bool exec(const QString &sql)
    {
        QSqlQuery q(QSqlDatabase::database(m_name));
        return q.exec(sql);
    }
    QVariant value(const QString &sql)
    {
        QSqlQuery q(QSqlDatabase::database(m_name));
        return q.exec(sql) && q.next() ? q.value(0) : QVariant();
    }
    QList<qint64> ids(const QString &sql)
    {
        QList<qint64> list;
        QSqlQuery q(QSqlDatabase::database(m_name));
        if (q.exec(sql)) {
            while (q.next())
                list << q.value(0).toLongLong();
        }
        return list;
    }

private:
    QString m_name;
};

// Writes a run begun at started (ended at started + a minute unless it never
// ended) with recorders recorders, the one in every twentieth place failed;
// an update run gets a file and a request per recorder, its job's members and
// a warning. Returns its id.
qint64 writeRun(HistoryStore &store, RunJob job, const QDateTime &started, const QString &settings, int recorders,
                bool ended = true, qint64 resumes = -1, int memberCount = -1)
{
    RunResults run;
    run.job = job;
    run.started = started;
    run.settings = settings;
    run.resumes = resumes;
    run.staged = job == RunJob::Update;
    run.stages = run.staged ? QStringLiteral("1, 100%") : QString();
    const qint64 id = store.beginRun(run);
    if (id <= 0)
        return id;
    QList<JobMember> members;
    const auto address = [](int i) { return QStringLiteral("10.1.%1.%2").arg(i / 250).arg(i % 250 + 1); };
    for (int i = recorders; i < memberCount; ++i)
        members << JobMember{address(i), 2};
    for (int i = 0; i < recorders; ++i) {
        RecorderOutcome o;
        o.address = address(i);
        o.served = i % 20 != 19;
        o.reason = o.served ? FailureReason::None : FailureReason::Unreachable;
        o.seconds = 1.5;
        o.counts.deviceRows = 12;
        o.counts.problemDevices = i % 7 == 0 ? 1 : 0;
        if (job == RunJob::Update) {
            o.stage = i == 0 ? 1 : 2;
            o.files << FileOutcome{QStringLiteral("opd"), FileResult::Uploaded, QString()};
            o.requests << RequestOutcome{QStringLiteral("restart"), QStringLiteral("/cgi-bin/execute?r"), true};
        }
        members.insert(i, JobMember{o.address, o.stage});
        if (!store.addRecorder(id, i, o))
            return -1;
    }
    if (job == RunJob::Update && resumes < 0 && !store.addJobMembers(id, members))
        return -1;
    if (ended) {
        run.finished = started.addSecs(60);
        if (!store.endRun(id, run) || !store.addWarning(id, QStringLiteral("отчёт не отправлен")))
            return -1;
    }
    return id;
}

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
    void failedIsTheLatestOutcomeOfTheJob();
    void nothingFailedIsNothingToDo();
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
    void pruneRemovesOldRunsWithAllTheirRows();
    void runEndPrunesWhatTheSettingsKeepNoLonger();
    void pruneKeepsWhatAResumeNeeds();
    void pruneKeepsARunInProgress();
    void pruneLetsAnotherProgramInBetweenSteps();
    void pruneOfAReadOnlyOrUnwritableHistoryFails();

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

// Catches `failed` taken from the last run of any job or of any subset: an
// update retry that loses recorders to a diagnostics run in between, or a run
// of one recorder that clears the others' failures.
void tst_History::failedIsTheLatestOutcomeOfTheJob()
{
    HistoryStore store(historyPath());
    const QString settings = QStringLiteral("/etc/zentar/site.ini");
    const QStringList fleet{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"};
    const auto run = [&](RunJob job, const QHash<QString, FailureReason> &outcomes) {
        RunResults r;
        r.job = job;
        r.started = QDateTime::currentDateTime();
        r.settings = settings;
        const qint64 id = store.beginRun(r);
        int position = 0;
        for (const QString &address : fleet) {
            if (!outcomes.contains(address))
                continue;
            RecorderOutcome o;
            o.address = address;
            o.reason = outcomes[address];
            o.served = o.reason == FailureReason::None;
            store.addRecorder(id, position++, o);
        }
        store.endRun(id, r);
    };
    using R = FailureReason;
    run(RunJob::Update, {{"10.0.0.1", R::Mismatch}, {"10.0.0.2", R::Login}, {"10.0.0.3", R::Timeout}, {"10.0.0.4", R::None}});
    run(RunJob::Diagnostics, {{"10.0.0.1", R::None}, {"10.0.0.2", R::None}, {"10.0.0.3", R::Login}, {"10.0.0.4", R::None}});
    run(RunJob::Update, {{"10.0.0.1", R::None}});                                  // a retry of one
    run(RunJob::Diagnostics, {{"10.0.0.4", R::Timeout}, {"10.0.0.2", R::Stopped}});  // one, and one never reached
    QVERIFY2(store.ok(), qPrintable(store.errorString()));

    const auto sorted = [](const QSet<QString> &set) {
        QStringList list(set.cbegin(), set.cend());
        list.sort();
        return list;
    };
    const FailedRecorders forUpdate = failedRecorders(store, settings, fleet, RunJob::Update);
    QCOMPARE(sorted(forUpdate.atHand), (QStringList{"10.0.0.2", "10.0.0.3"}));
    QCOMPARE(sorted(forUpdate.diagnostics), (QStringList{"10.0.0.3", "10.0.0.4"}));
    QCOMPARE(sorted(forUpdate.update), sorted(forUpdate.atHand));
    const FailedRecorders forDiagnostics = failedRecorders(store, settings, fleet, RunJob::Diagnostics);
    QCOMPARE(sorted(forDiagnostics.atHand), (QStringList{"10.0.0.3", "10.0.0.4"}));
    // The book runs no job: each recorder's latest outcome of either.
    QCOMPARE(sorted(failedRecorders(store, settings, fleet, std::nullopt).atHand), (QStringList{"10.0.0.3", "10.0.0.4"}));

    RecorderBookState book;
    for (const QString &address : fleet)
        book.recorders.append({address, true});
    const Selection otherJob = Selection::parse(QStringLiteral("failed:update & !failed"));
    QVERIFY(otherJob.isValid());
    QCOMPARE(otherJob.toString(), QStringLiteral("failed:update & !failed"));
    QCOMPARE(selectRows(otherJob, selectionSubjects(book, forDiagnostics)), QList<int>{1});
    Selection::Error error;
    QVERIFY(!Selection::parse(QStringLiteral("failed:weekly"), &error).isValid());
    QCOMPARE(error.position, 7);
}

// Catches `--select failed` with nothing to retry refused as an error, or a
// check that calls it anything but OK.
void tst_History::nothingFailedIsNothingToDo()
{
    RecorderFarm farm;
    farm.add("127.0.0.211");
    writeBytes(farm.file("z.ini"), "[LIST]\r\n0=127.0.0.211\r\n[OPTIONS]\r\nREPDATE=0\r\n");
    QCOMPARE(batch({"diagnostics", farm.file("z.ini")}), 0);
    farm.recorder(0).ftp().clearCommands();
    for (const QStringList &command : {QStringList{"diagnostics"}, QStringList{"update", "--yes"}}) {
        QString err;
        QCOMPARE(batch(command + QStringList{"--select", "failed", farm.file("z.ini")}, &err), 0);
        QVERIFY2(err.contains(QStringLiteral("no recorder to serve: --select failed chose none")), qPrintable(err));
    }
    QString out;
    QString err;
    QTextStream o(&out);
    QTextStream e(&err);
    QCOMPARE(runBatch({"zentar-batch", "check", "diagnostics", "--select", "failed", farm.file("z.ini")}, o, e), 0);
    o.flush();
    QVERIFY2(out.startsWith(QStringLiteral("ZENTAR OK - ")), qPrintable(out));
    QVERIFY(farm.recorder(0).ftp().commands().isEmpty());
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
        // Every run goes but the latest update job and a run not ended
        // that is the latest of its settings file (as if in progress).
        RunResults running;
        running.started = QDateTime::currentDateTime().addDays(-2);
        running.settings = settings;
        QVERIFY(store.beginRun(running) > 0);
        QCOMPARE(store.prune(QDateTime::currentDateTime().addDays(1)), 1);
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
    // A row removed or changed is found as a row read is. The lookups SQLite
    // makes for a foreign key (a run's recorders when the run goes, their
    // files and requests) show in no plan: each is asked as a query of its own.
    QSqlQuery keys(db);
    QVERIFY(keys.exec(QStringLiteral("SELECT m.name, k.\"from\" FROM sqlite_master m, pragma_foreign_key_list(m.name) k"
                                     " WHERE m.type = 'table'")));
    int foreignKeys = 0;
    while (keys.next()) {
        ++foreignKeys;
        statements << QStringLiteral("SELECT 1 FROM %1 WHERE %2 = ?").arg(keys.value(0).toString(), keys.value(1).toString());
    }
    keys.finish();
    QCOMPARE(foreignKeys, 5);  // recorders, files, requests, run_warnings, job_members
    for (const QString &sql : statements) {
        const QString verb = sql.trimmed().section(QLatin1Char(' '), 0, 0).toUpper();
        if (verb != QLatin1String("SELECT") && verb != QLatin1String("DELETE") && verb != QLatin1String("UPDATE"))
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

namespace {

// Now to the second, as the history keeps times.
QDateTime wholeSecondNow()
{
    const QDateTime now = QDateTime::currentDateTime();
    return now.addMSecs(-now.time().msec());
}

// Rows whose owner is gone, table by table; empty when there are none.
QStringList orphans(RawDatabase &db)
{
    QStringList found;
    const char *const checks[][2] = {
        {"recorders", "SELECT COUNT(*) FROM recorders WHERE run NOT IN (SELECT id FROM runs)"},
        {"files", "SELECT COUNT(*) FROM files WHERE recorder NOT IN (SELECT id FROM recorders)"},
        {"requests", "SELECT COUNT(*) FROM requests WHERE recorder NOT IN (SELECT id FROM recorders)"},
        {"run_warnings", "SELECT COUNT(*) FROM run_warnings WHERE run NOT IN (SELECT id FROM runs)"},
        {"job_members", "SELECT COUNT(*) FROM job_members WHERE run NOT IN (SELECT id FROM runs)"},
    };
    for (const auto &check : checks) {
        const QVariant count = db.value(QLatin1String(check[1]));
        if (!count.isValid() || count.toInt() != 0)
            found << QStringLiteral("%1: %2").arg(QLatin1String(check[0]), count.toString());
    }
    // SQLite's own word on every foreign key.
    if (db.value(QStringLiteral("PRAGMA foreign_key_check")).isValid())
        found << QStringLiteral("foreign_key_check");
    return found;
}

} // namespace

// Catches a prune that leaves a run's recorders, files, requests, warnings or
// job members behind, takes a run begun at or after the cut-off, misses an
// old run written after a newer one (a clock set back), or compares starts
// written with other offsets by their text instead of their moment.
void tst_History::pruneRemovesOldRunsWithAllTheirRows()
{
    const QString a = QStringLiteral("/etc/zentar/a.ini");
    const QString b = QStringLiteral("/etc/zentar/b.ini");
    const QDateTime now = wholeSecondNow();
    const QDateTime cutoff = historyCutoff(30, now);
    QCOMPARE(cutoff, now.addDays(-30));
    QVERIFY(historyCutoff(0, now).isNull());
    QVERIFY(historyCutoff(-3, now).isNull());

    HistoryStore store(historyPath());
    QList<qint64> old;
    QList<qint64> kept;
    old << writeRun(store, RunJob::Diagnostics, now.addDays(-40), a, 30);
    old << writeRun(store, RunJob::Update, now.addDays(-39), a, 5);  // a later update job of a follows
    old << writeRun(store, RunJob::Diagnostics, now.addDays(-38), b, 30, false);  // killed; b ran since
    old << writeRun(store, RunJob::Diagnostics, cutoff.addSecs(-1), a, 3);
    kept << writeRun(store, RunJob::Diagnostics, cutoff, a, 3);
    kept << writeRun(store, RunJob::Update, now.addDays(-20), a, 5);
    kept << writeRun(store, RunJob::Diagnostics, now.addDays(-10), b, 30);
    old << writeRun(store, RunJob::Diagnostics, now.addDays(-45), b, 3);  // begun before the one above
    kept << writeRun(store, RunJob::Diagnostics, now.addDays(-1), b, 3);
    QVERIFY2(store.ok(), qPrintable(store.errorString()));
    {
        // Starts written by programs in other time zones, and one that cannot be read.
        RawDatabase raw(historyPath());
        const auto insert = [&raw](const QString &started) {
            raw.exec(QStringLiteral("INSERT INTO runs (job, started, finished, settings) VALUES"
                                    " ('diagnostics', '%1', '%1', 'c.ini')").arg(started));
            return raw.value(QStringLiteral("SELECT MAX(id) FROM runs")).toLongLong();
        };
        old << insert(cutoff.toOffsetFromUtc(9 * 3600).addSecs(-60).toString(Qt::ISODate));
        kept << insert(cutoff.toOffsetFromUtc(-5 * 3600).addSecs(60).toString(Qt::ISODate));
        kept << insert(QStringLiteral("вчера"));
    }
    std::sort(kept.begin(), kept.end());

    QCOMPARE(store.prune(cutoff), old.size());
    QVERIFY2(store.ok(), qPrintable(store.errorString()));
    RawDatabase raw(historyPath());
    QCOMPARE(raw.ids(QStringLiteral("SELECT id FROM runs ORDER BY id")), kept);
    QCOMPARE(orphans(raw), QStringList());
    // The kept runs keep every row: 3 + 5 + 30 + 3 recorders, the update's
    // file, request and member for each of its 5, a warning for each run that ended.
    QCOMPARE(raw.value(QStringLiteral("SELECT COUNT(*) FROM recorders")).toInt(), 41);
    QCOMPARE(raw.value(QStringLiteral("SELECT COUNT(*) FROM files")).toInt(), 5);
    QCOMPARE(raw.value(QStringLiteral("SELECT COUNT(*) FROM requests")).toInt(), 5);
    QCOMPARE(raw.value(QStringLiteral("SELECT COUNT(*) FROM job_members")).toInt(), 5);
    QCOMPARE(raw.value(QStringLiteral("SELECT COUNT(*) FROM run_warnings")).toInt(), 4);
    const QList<HistoryStore::Entry> entries = store.entriesOf(QStringLiteral("10.1.0.1"), 10);
    QCOMPARE(entries.size(), 4);
    for (const HistoryStore::Entry &e : entries)
        QVERIFY2(e.started >= cutoff, qPrintable(e.started.toString(Qt::ISODate)));

    // Nothing older is left; a null cut-off keeps everything.
    QCOMPARE(store.prune(cutoff), 0);
    QCOMPARE(store.prune(QDateTime()), 0);
    QCOMPARE(raw.ids(QStringLiteral("SELECT id FROM runs ORDER BY id")), kept);
}

// Catches a run that never prunes, prunes before its own record is in, or
// prunes with no HISTORYDAYS set.
void tst_History::runEndPrunesWhatTheSettingsKeepNoLonger()
{
    RecorderFarm farm;
    farm.add("127.0.0.211");
    const QString settings = farm.file("z.ini");
    const QDateTime now = wholeSecondNow();
    qint64 old = 0;
    {
        HistoryStore store(historyPath());
        old = writeRun(store, RunJob::Diagnostics, now.addDays(-40), settings, 3);
        QVERIFY2(store.ok(), qPrintable(store.errorString()));
    }
    for (const QString &days : {QString(), QStringLiteral("60"), QStringLiteral("30")}) {
        HeadlessView view;
        view.historyFile = historyPath();
        view.settingsFile = settings;
        view.settings().recorders = {{"127.0.0.211", true}};
        view.settings().repDate = false;
        view.settings().historyDays = days;
        QStringList warnings;
        view.onHistoryWarning = [&](const QString &text) { warnings << text; };
        RunDiagnostics(view);
        QCOMPARE(warnings, QStringList());
        RawDatabase raw(historyPath());
        const QList<qint64> runs = raw.ids(QStringLiteral("SELECT id FROM runs ORDER BY id"));
        QCOMPARE(runs.contains(old), days != QLatin1String("30"));
        QVERIFY(runs.contains(view.lastRun().historyId));
        QCOMPARE(raw.value(QStringLiteral("SELECT finished IS NOT NULL FROM runs WHERE id = %1").arg(view.lastRun().historyId)).toInt(), 1);
    }
}

// Catches a prune that takes a part of the latest update job of a settings
// file, so that --resume afterwards serves the wrong recorders or refuses, or
// that keeps every old update job instead of the latest one.
void tst_History::pruneKeepsWhatAResumeNeeds()
{
    const QString a = QStringLiteral("/etc/zentar/a.ini");
    const QString b = QStringLiteral("/etc/zentar/b.ini");
    const QString c = QStringLiteral("/etc/zentar/c.ini");
    const QDateTime now = wholeSecondNow();
    HistoryStore store(historyPath());
    // a: a job of 6 recorders stopped after 2, resumed for 2 more; both parts long ago.
    const qint64 job = writeRun(store, RunJob::Update, now.addDays(-60), a, 2, true, -1, 6);
    const qint64 resumed = writeRun(store, RunJob::Update, now.addDays(-50), a, 4, true, job);
    const qint64 diagnostics = writeRun(store, RunJob::Diagnostics, now.addDays(-55), a, 6);
    // b: an old job, then a newer one.
    const qint64 older = writeRun(store, RunJob::Update, now.addDays(-70), b, 3);
    const qint64 newer = writeRun(store, RunJob::Update, now.addDays(-5), b, 3);
    // c: the latest job's first part was written under another name of the
    // file, whose own latest job is a newer one.
    const QString otherName = QStringLiteral("/etc/zentar/../zentar/c.ini");
    const qint64 elsewhere = writeRun(store, RunJob::Update, now.addDays(-80), otherName, 1, true, -1, 3);
    const qint64 cResumed = writeRun(store, RunJob::Update, now.addDays(-75), c, 1, true, elsewhere);
    const qint64 otherLatest = writeRun(store, RunJob::Update, now.addDays(-3), otherName, 1);
    QVERIFY2(store.ok(), qPrintable(store.errorString()));

    const std::optional<HistoryStore::UpdateJob> before = store.lastUpdate(a);
    QVERIFY(before);
    QStringList list;
    for (const JobMember &m : before->members)
        list << m.address;
    QCOMPARE(list.size(), 6);
    const ResumePlan planBefore = planResume(*before, list, false);
    QVERIFY2(planBefore.refusal.isEmpty(), qPrintable(planBefore.refusal));
    QCOMPARE(int(planBefore.rows.size()), 2);
    const std::optional<HistoryStore::UpdateJob> cBefore = store.lastUpdate(c);
    QVERIFY(cBefore);

    QCOMPARE(store.prune(historyCutoff(30, now)), 2);
    RawDatabase raw(historyPath());
    QCOMPARE(raw.ids(QStringLiteral("SELECT id FROM runs ORDER BY id")),
             (QList<qint64>{job, resumed, newer, elsewhere, cResumed, otherLatest}));
    Q_UNUSED(diagnostics);
    Q_UNUSED(older);
    QCOMPARE(orphans(raw), QStringList());

    const std::optional<HistoryStore::UpdateJob> after = store.lastUpdate(a);
    QVERIFY(after);
    QCOMPARE(after->jobId, before->jobId);
    QCOMPARE(after->lastRunId, before->lastRunId);
    QCOMPARE(after->stages, before->stages);
    QCOMPARE(after->served, before->served);
    QCOMPARE(after->failed, before->failed);
    QCOMPARE(after->members, before->members);
    const ResumePlan planAfter = planResume(*after, list, false);
    QCOMPARE(planAfter.refusal, planBefore.refusal);
    QCOMPARE(planAfter.rows, planBefore.rows);
    QCOMPARE(planAfter.stageSizes, planBefore.stageSizes);
    QCOMPARE(planAfter.served, planBefore.served);
    QCOMPARE(planAfter.failed, planBefore.failed);
    const std::optional<HistoryStore::UpdateJob> cAfter = store.lastUpdate(c);
    QVERIFY(cAfter);
    QCOMPARE(cAfter->members, cBefore->members);
    QCOMPARE(cAfter->served, cBefore->served);
}

// Catches a prune that takes a run another program is still writing (begun
// long ago, not ended, the latest of its settings file), so that its next
// recorder cannot be written; a run killed long ago that later runs followed goes.
void tst_History::pruneKeepsARunInProgress()
{
    const QString a = QStringLiteral("/etc/zentar/a.ini");
    const QString b = QStringLiteral("/etc/zentar/b.ini");
    const QDateTime now = wholeSecondNow();
    HistoryStore writer(historyPath());
    const qint64 killed = writeRun(writer, RunJob::Diagnostics, now.addDays(-50), a, 3, false);
    const qint64 ended = writeRun(writer, RunJob::Diagnostics, now.addDays(-45), a, 3);
    const qint64 running = writeRun(writer, RunJob::Diagnostics, now.addDays(-40), a, 3, false);
    const qint64 latest = writeRun(writer, RunJob::Diagnostics, now.addDays(-1), b, 3);
    QVERIFY2(writer.ok(), qPrintable(writer.errorString()));

    HistoryStore pruner(historyPath());
    QCOMPARE(pruner.prune(historyCutoff(30, now)), 2);
    RawDatabase raw(historyPath());
    QCOMPARE(raw.ids(QStringLiteral("SELECT id FROM runs ORDER BY id")), (QList<qint64>{running, latest}));
    Q_UNUSED(killed);
    Q_UNUSED(ended);
    QCOMPARE(raw.value(QStringLiteral("SELECT COUNT(*) FROM recorders WHERE run = %1").arg(running)).toInt(), 3);

    // The program that runs it goes on writing it.
    RecorderOutcome o;
    o.address = QStringLiteral("10.1.0.4");
    o.served = true;
    QVERIFY2(writer.addRecorder(running, 3, o), qPrintable(writer.errorString()));
    RunResults run;
    run.finished = now;
    QVERIFY(writer.endRun(running, run));
    const QList<HistoryStore::Entry> entries = writer.entriesOf(o.address, 5);
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].runId, running);
    QVERIFY(entries[0].finished.isValid());
    QCOMPARE(orphans(raw), QStringList());
}

// Catches a prune that holds the file for the whole of its work, or for more
// rows at once than its step allows, so that another program (a run ending,
// the window) waits on it. Another connection that never waits writes the
// file at the start of every step (it would fail if a step were still open)
// and is refused inside each (so the probe does see a step that holds it).
void tst_History::pruneLetsAnotherProgramInBetweenSteps()
{
    const QString a = QStringLiteral("/etc/zentar/a.ini");
    const QDateTime now = wholeSecondNow();
    {
        HistoryStore store(historyPath());
        for (int day = 40; day < 44; ++day)
            QVERIFY(writeRun(store, RunJob::Diagnostics, now.addDays(-day), a, 250) > 0);
        QVERIFY(writeRun(store, RunJob::Update, now.addDays(-39), a, 120) > 0);  // 120 members too
        QVERIFY(writeRun(store, RunJob::Update, now.addDays(-2), a, 2) > 0);
    }
    RawDatabase other(historyPath(), 0, QStringLiteral("other"));
    QVERIFY(other.exec(QStringLiteral("CREATE TABLE other_program (step INTEGER)")));
    const auto count = [&other](const char *table) {
        return other.value(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table))).toInt();
    };

    struct Boundary
    {
        int runs;
        int rows;  // recorders and job members
    };
    QList<Boundary> boundaries;
    int steps = 0;
    int writtenBetween = 0;
    int refusedWithin = 0;
    HistoryStore::setQueryObserver([&](const QString &sql) {
        if (sql == QLatin1String("BEGIN IMMEDIATE")) {
            ++steps;
            boundaries << Boundary{count("runs"), count("recorders") + count("job_members")};
            if (other.exec(QStringLiteral("BEGIN IMMEDIATE"))
                && other.exec(QStringLiteral("INSERT INTO other_program VALUES (%1)").arg(steps))
                && other.exec(QStringLiteral("COMMIT")))
                ++writtenBetween;
            else
                other.exec(QStringLiteral("ROLLBACK"));
        } else if (sql.startsWith(QLatin1String("DELETE FROM recorders WHERE id IN"))) {
            if (other.exec(QStringLiteral("BEGIN IMMEDIATE")))
                other.exec(QStringLiteral("ROLLBACK"));
            else
                ++refusedWithin;
        }
    });
    const auto stopObserving = qScopeGuard([] { HistoryStore::setQueryObserver(nullptr); });

    HistoryStore pruner(historyPath());
    HistoryStore::PruneStep limits;
    limits.runs = 2;
    limits.rows = 100;
    QCOMPARE(pruner.prune(historyCutoff(30, now), limits), 5);
    HistoryStore::setQueryObserver(nullptr);
    boundaries << Boundary{count("runs"), count("recorders") + count("job_members")};

    // 1,240 rows 100 at a time.
    QVERIFY2(steps >= 13, qPrintable(QString::number(steps)));
    QCOMPARE(writtenBetween, steps);
    QCOMPARE(refusedWithin, steps);
    QCOMPARE(count("other_program"), steps);
    for (qsizetype i = 1; i < boundaries.size(); ++i) {
        const int runs = boundaries[i - 1].runs - boundaries[i].runs;
        const int rows = boundaries[i - 1].rows - boundaries[i].rows;
        QVERIFY2(runs >= 0 && runs <= 2, qPrintable(QStringLiteral("step %1: %2 runs").arg(i).arg(runs)));
        QVERIFY2(rows > 0 && rows <= 100, qPrintable(QStringLiteral("step %1: %2 rows").arg(i).arg(rows)));
    }
    QCOMPARE(boundaries.last().runs, 1);
    QCOMPARE(boundaries.last().rows, 4);  // the latest job: 2 recorders, 2 members
    QCOMPARE(orphans(other), QStringList());
}

// Catches a prune that writes a history opened for reading, or that reports
// runs removed when the file was held and nothing could go.
void tst_History::pruneOfAReadOnlyOrUnwritableHistoryFails()
{
    const QDateTime now = wholeSecondNow();
    {
        HistoryStore store(historyPath());
        QVERIFY(writeRun(store, RunJob::Diagnostics, now.addDays(-40), QStringLiteral("a.ini"), 3) > 0);
        QVERIFY(writeRun(store, RunJob::Diagnostics, now.addDays(-1), QStringLiteral("a.ini"), 3) > 0);
    }
    HistoryStore reader(historyPath(), HistoryStore::Access::ReadOnly);
    QCOMPARE(reader.prune(historyCutoff(30, now)), -1);
    QVERIFY(reader.errorString().contains(QStringLiteral("reading only")));

    HistoryStore store(historyPath());
    QVERIFY(store.retry(50));  // not the two seconds a run waits
    RawDatabase holder(historyPath());
    QVERIFY(holder.exec(QStringLiteral("BEGIN EXCLUSIVE")));
    QCOMPARE(store.prune(historyCutoff(30, now)), -1);
    QVERIFY(!store.ok());
    QVERIFY2(store.errorString().contains(QStringLiteral("locked")), qPrintable(store.errorString()));
    holder.exec(QStringLiteral("ROLLBACK"));
    QCOMPARE(holder.value(QStringLiteral("SELECT COUNT(*) FROM runs")).toInt(), 2);

    // Once the file is free again, a retry prunes it.
    QVERIFY(store.retry(HistoryStore::busyTimeoutMs()));
    QCOMPARE(store.prune(historyCutoff(30, now)), 1);
}

QTEST_MAIN(tst_History)
#include "tst_history.moc"
