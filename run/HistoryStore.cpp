/*
 * Keeps the history of runs in an SQLite file through Qt's SQL module: a row per run, with rows
 * for the recorders it reached, their files and command requests, the run's warnings and an update
 * job's members. A writing store makes the folder, brings the layout up through kSteps and adds
 * kAdditions. A reading store creates and upgrades nothing and takes a missing file for an empty
 * history. A run is written by beginRun, then addRecorder for each recorder, then endRun. Failures
 * go through fail, which keeps the first message, and prune removes old runs in bounded write
 * transactions.
 */
#include "run/HistoryStore.h"

#include <algorithm>
#include <functional>

#include "platform/UserFolders.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSet>
#include <QUrl>
#include <QThread>
#include <QVariant>

#include <algorithm>

namespace {

// Another program holding the file gets this long before the history is skipped.
constexpr int kBusyTimeoutMs = 2000;

// Each step takes the layout from the version before it to its own number;
// a file is brought up to date in place, one step per transaction.
const char *const kSteps[] = {
    // 1: runs and their recorders.
    "CREATE TABLE runs ("
    " id INTEGER PRIMARY KEY,"
    " job TEXT NOT NULL,"
    " started TEXT NOT NULL,"
    " finished TEXT,"
    " settings TEXT NOT NULL DEFAULT '',"
    " report TEXT);"
    "CREATE TABLE recorders ("
    " id INTEGER PRIMARY KEY,"
    " run INTEGER NOT NULL REFERENCES runs(id) ON DELETE CASCADE,"
    " position INTEGER NOT NULL,"
    " address TEXT NOT NULL,"
    " served INTEGER NOT NULL,"
    " reason TEXT,"
    " reply TEXT,"
    " seconds REAL NOT NULL,"
    " device_rows INTEGER NOT NULL DEFAULT 0,"
    " device_errors INTEGER NOT NULL DEFAULT 0,"
    " low_quality INTEGER NOT NULL DEFAULT 0,"
    " low_voltage INTEGER NOT NULL DEFAULT 0,"
    " external_failures INTEGER NOT NULL DEFAULT 0,"
    " old_firmware INTEGER NOT NULL DEFAULT 0,"
    " channel_rows INTEGER NOT NULL DEFAULT 0,"
    " channel_errors INTEGER NOT NULL DEFAULT 0,"
    " channel_failures INTEGER NOT NULL DEFAULT 0,"
    " channel_wrong INTEGER NOT NULL DEFAULT 0,"
    " problem_devices INTEGER NOT NULL DEFAULT 0,"
    " errors INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX recorders_by_address ON recorders(address, run);",
    // 2: what an update did to each file, and its command requests.
    "CREATE TABLE files ("
    " recorder INTEGER NOT NULL REFERENCES recorders(id) ON DELETE CASCADE,"
    " position INTEGER NOT NULL,"
    " name TEXT NOT NULL,"
    " result TEXT NOT NULL);"
    "CREATE TABLE requests ("
    " recorder INTEGER NOT NULL REFERENCES recorders(id) ON DELETE CASCADE,"
    " position INTEGER NOT NULL,"
    " kind TEXT NOT NULL,"
    " path TEXT NOT NULL,"
    " done INTEGER NOT NULL);",
    // 3: a run stopped before it reached every checked recorder.
    "ALTER TABLE runs ADD COLUMN stopped INTEGER NOT NULL DEFAULT 0;",
    // 4: the digest of a file read back from the recorder (results "verified",
    // "identical"); older programs must not take those results for failures.
    "ALTER TABLE files ADD COLUMN sha256 TEXT;",
    // 5: warnings that did not fail a run (a report that could not be mailed).
    "CREATE TABLE run_warnings ("
    " run INTEGER NOT NULL REFERENCES runs(id) ON DELETE CASCADE,"
    " text TEXT NOT NULL);",
    // 6: staged updates (stages, threshold, why they stopped, each recorder's
    // stage) and what an update sent, so that a stopped one can be resumed.
    "ALTER TABLE runs ADD COLUMN stages TEXT;"
    "ALTER TABLE runs ADD COLUMN max_failed TEXT;"
    "ALTER TABLE runs ADD COLUMN stop_reason TEXT;"
    "ALTER TABLE runs ADD COLUMN resumes INTEGER;"
    "ALTER TABLE runs ADD COLUMN upload_list TEXT;"
    "ALTER TABLE runs ADD COLUMN upload_files TEXT;"
    "ALTER TABLE recorders ADD COLUMN stage INTEGER NOT NULL DEFAULT 0;",
};

// Tables added beside the numbered layout, made where missing whenever the
// file is opened for writing. A program of an older layout refuses a file
// whose layout number is above its own, but reads one with a table it does
// not know; what only newer programs read goes here, so both keep the file.
const char *const kAdditions[] = {
    // The recorders an update job set out to serve, in list order, with the
    // stage each had: a resume serves these and no other.
    "CREATE TABLE IF NOT EXISTS job_members ("
    " run INTEGER NOT NULL REFERENCES runs(id) ON DELETE CASCADE,"
    " position INTEGER NOT NULL,"
    " address TEXT NOT NULL,"
    " stage INTEGER NOT NULL,"
    " PRIMARY KEY (run, position))",
    // Every read finds its rows by index, so that a year of nightly runs
    // costs a read no more than a week does.
    "CREATE INDEX IF NOT EXISTS recorders_by_run ON recorders(run, position)",
    "CREATE INDEX IF NOT EXISTS runs_by_settings ON runs(settings, job, id)",
    "CREATE INDEX IF NOT EXISTS runs_by_job ON runs(job, id)",
    "CREATE INDEX IF NOT EXISTS runs_by_resumes ON runs(resumes)",
    "CREATE INDEX IF NOT EXISTS files_by_recorder ON files(recorder, position)",
    "CREATE INDEX IF NOT EXISTS requests_by_recorder ON requests(recorder, position)",
    "CREATE INDEX IF NOT EXISTS warnings_by_run ON run_warnings(run)",
    // A run's failures and stops are a few rows: found without reading the rest.
    "CREATE INDEX IF NOT EXISTS recorders_failed ON recorders(run) WHERE served = 0 OR errors > 0",
    "CREATE INDEX IF NOT EXISTS recorders_stopped ON recorders(run) WHERE reason = 'stopped'",
};

// The columns of kCountFields, in its order.
const char *const kCountColumns[] = {"device_rows",    "device_errors",  "low_quality",      "low_voltage",
                                     "external_failures", "old_firmware", "channel_rows",     "channel_errors",
                                     "channel_failures", "channel_wrong", "problem_devices"};
// addRecorder's binding loop and readEntry's reading loop pair each field of kCountFields with the
// column at the same index, so the two lists must keep the same length and order.
static_assert(std::size(kCountColumns) == std::size(kCountFields), "a count without its column");

// An empty text is stored as a typed NULL rather than ''. The r.reason IS NULL tests and the
// COALESCE(r.reason, '') in lastUpdate rely on this, and toString reads the NULL back as an empty
// text.
QVariant textOrNull(const QString &text)
{
    return text.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(text);
}

// A NULL column, such as the finished time of a run that never ended, and a text that is not ISO
// 8601 both give an invalid QDateTime, which callers test with isValid.
QDateTime timeFrom(const QVariant &value)
{
    return value.isNull() ? QDateTime() : QDateTime::fromString(value.toString(), Qt::ISODate);
}

// Counts the stores made by this program. Its value goes into each connection name, so two stores
// on one thread still get separate connections; relaxed order is enough, as only distinct values
// matter.
QAtomicInteger<quint64> g_instances;

// Every statement the history prepares, for a test that checks their plans.
std::function<void(const QString &sql)> g_queryObserver;

// The observer sees the SQL before it is prepared, whether or not preparing succeeds. The result
// of prepare is returned, and entriesOf uses it to fall back to an older layout.
bool prepareNoted(QSqlQuery &query, const QString &sql)
{
    if (g_queryObserver)
        g_queryObserver(sql);
    return query.prepare(sql);
}

} // namespace

QString HistoryStore::defaultPath()
{
    // The file sits in a zentar folder under the user's data folder; open() makes that folder when
    // it is missing.
    return userDataFolder() + QStringLiteral("/zentar/history.sqlite");
}

void HistoryStore::setQueryObserver(std::function<void(const QString &sql)> observer)
{
    // One observer serves every store, held in a global; an empty function turns observing off.
    g_queryObserver = std::move(observer);
}

int HistoryStore::schemaVersion()
{
    return int(std::size(kSteps));
}

HistoryStore::HistoryStore(const QString &path, Access access)
    : m_path(path)
    , m_connection(QStringLiteral("zentar-history-%1-%2")
                       .arg(quintptr(QThread::currentThreadId()))
                       .arg(g_instances.fetchAndAddRelaxed(1)))
    , m_readOnly(access == Access::ReadOnly)
{
    // A reading store never touches the folder or the layout, so it can look at a file it may not
    // write.
    if (m_readOnly)
        openForReading();
    else
        open();
}

HistoryStore::~HistoryStore()
{
    {
        // The handle lives in its own block so it is gone before removeDatabase, which Qt expects
        // to find no handle of the connection still in use.
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

bool HistoryStore::retry(int busyTimeoutMs)
{
    // Opened anew, so that a file that could not be used (a newer layout, a
    // folder that was missing) is checked again as a first open checks it.
    m_error.clear();
    // Stored before open() reads it as the busy timeout of the new connection.
    m_busyTimeoutMs = busyTimeoutMs;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
    // Reopens through open(), so the folder, the driver, the layout and the added tables are all
    // checked again.
    return open();
}

int HistoryStore::busyTimeoutMs()
{
    // The fixed timeout that openForReading always uses.
    return kBusyTimeoutMs;
}

bool HistoryStore::fail(const QString &what)
{
    // Only the first error is kept, so a failure during cleanup does not hide its cause. It always
    // returns false, which lets callers write return fail(...) or x || fail(...).
    if (m_error.isEmpty())
        m_error = what;
    return false;
}

bool HistoryStore::exec(const QString &sql)
{
    // Runs one unprepared statement on this store's connection; upgrade splits each step at ';'
    // before handing its statements here.
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (!query.exec(sql))
        return fail(query.lastError().text());
    return true;
}

bool HistoryStore::open()
{
    // The folder is made first, because SQLite can create the file but not the folders above it.
    if (!QDir().mkpath(QFileInfo(m_path).absolutePath()))
        return fail(QStringLiteral("cannot create the folder of %1").arg(m_path));
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        return fail(QStringLiteral("the SQLite driver of Qt is not installed"));
    // Named for this store alone, so two stores on the same file keep separate connections.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(m_path);
    // With the busy timeout, SQLite waits up to this many milliseconds for a lock held by another
    // program before a statement fails.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(m_busyTimeoutMs));
    if (!db.open())
        return fail(db.lastError().text());
    // With a write-ahead log a reader (the results window) never waits for a
    // writer (a batch run), and a commit is safe from a killed program
    // without waiting for the disk.
    return exec(QStringLiteral("PRAGMA foreign_keys = ON")) && exec(QStringLiteral("PRAGMA journal_mode = WAL"))
        && exec(QStringLiteral("PRAGMA synchronous = NORMAL")) && upgrade() && addTables();
}

bool HistoryStore::addTables()
{
    // Every statement uses IF NOT EXISTS, so each writing open may run them all again. The first
    // failure stops the rest, and exec keeps its message.
    for (const char *statement : kAdditions) {
        if (!exec(QString::fromLatin1(statement)))
            return false;
    }
    return true;
}

bool HistoryStore::hasTable(const QString &name)
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    // A failed prepare or exec returns false without recording an error, which is the same answer
    // as for a missing table.
    prepareNoted(query, QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"));
    query.addBindValue(name);
    return query.exec() && query.next();
}

bool HistoryStore::addJobMembers(qint64 runId, const QList<JobMember> &members)
{
    if (!ok())
        return false;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    // The whole list goes in one transaction, so a failure part way leaves no members at all. A
    // second call for the same run fails at its first member on the primary key (run, position).
    if (!db.transaction())
        return fail(db.lastError().text());
    QSqlQuery query(db);
    prepareNoted(query, QStringLiteral("INSERT INTO job_members (run, position, address, stage) VALUES (?, ?, ?, ?)"));
    for (int i = 0; i < members.size(); ++i) {
        query.bindValue(0, runId);
        // The position is the index in the list, so lastUpdate gets the job's order back through
        // ORDER BY position.
        query.bindValue(1, i);
        query.bindValue(2, members[i].address);
        query.bindValue(3, members[i].stage);
        if (!query.exec()) {
            fail(query.lastError().text());
            db.rollback();
            return false;
        }
    }
    // An empty list commits an empty transaction and returns true.
    if (!db.commit())
        return fail(db.lastError().text());
    return true;
}

bool HistoryStore::openForReading()
{
    // A file that does not exist yet is not an error: m_missing makes every read return an empty
    // result, and nothing is created.
    if (!QFileInfo::exists(m_path)) {
        m_missing = true;
        return true;
    }
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        return fail(QStringLiteral("the SQLite driver of Qt is not installed"));
    // Gives -1 when the layout number cannot be read, which tells an unreadable file apart from
    // one at layout 0.
    const auto version = [this]() -> int {
        QSqlQuery query(QSqlDatabase::database(m_connection, false));
        if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next())
            return -1;
        return query.value(0).toInt();
    };
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(m_path);
    // Opened read-only, with the fixed timeout rather than the one retry sets.
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
    if (!db.open())
        return fail(db.lastError().text());
    int found = version();
    // Reading failed on the normal open. The check below decides whether the file may still be
    // read without its log.
    if (found < 0) {
        const QString error = db.lastError().text();
        const QFileInfo log(m_path + QStringLiteral("-wal"));
        // A reader of a write-ahead-log file needs its shared-memory file,
        // which one who may not write the folder cannot make. With no log
        // left over (the last writer closed cleanly) the file alone holds
        // everything, and may be read as it lies.
        if (log.exists() && log.size() > 0)
            return fail(error.isEmpty() ? QStringLiteral("cannot read %1").arg(m_path) : error);
        db.close();
        QUrl url = QUrl::fromLocalFile(QFileInfo(m_path).absoluteFilePath());
        // With immutable=1, SQLite reads the file without taking locks or needing the
        // shared-memory file. The check above allows this only for a file whose log is missing or
        // empty.
        url.setQuery(QStringLiteral("immutable=1"));
        db.setDatabaseName(url.toString(QUrl::FullyEncoded));
        // The URI flag makes the driver hand the name to SQLite as a URI, so that its query
        // parameter is honoured.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI"));
        if (!db.open())
            return fail(db.lastError().text());
        found = version();
        if (found < 0)
            return fail(error.isEmpty() ? QStringLiteral("cannot read %1").arg(m_path) : error);
    }
    // An older layout is read as it is and never upgraded; entriesOf copes with one that has no
    // digest column.
    if (found > schemaVersion())
        return fail(QStringLiteral("%1 was written by a newer program (layout %2)").arg(m_path).arg(found));
    return true;
}

// kSteps[n] takes layout n to n + 1. A file at layout 3 runs steps 3, 4 and 5, each in its own
// transaction that also sets user_version, so a program killed midway leaves a whole layout that
// the next open continues from.
bool HistoryStore::upgrade()
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    int version = 0;
    {
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next())
            return fail(query.lastError().text());
        version = query.value(0).toInt();
    }
    // A newer layout is refused before anything changes, so this program never writes a file it
    // cannot fully read.
    if (version > schemaVersion())
        return fail(QStringLiteral("%1 was written by a newer program (layout %2)").arg(m_path).arg(version));
    while (version < schemaVersion()) {
        // Taken for writing at once, so two programs upgrading together queue
        // up instead of failing; the second finds the work done.
        if (!exec(QStringLiteral("BEGIN IMMEDIATE")))
            return false;
        int current = 0;
        {
            QSqlQuery query(db);
            // The number is read again inside the transaction, because another program may have
            // upgraded the file while this one waited for the lock.
            if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
                fail(query.lastError().text());
                // Finished first, so that no statement of this connection is still running when
                // the transaction is rolled back.
                query.finish();
                exec(QStringLiteral("ROLLBACK"));
                return false;
            }
            current = query.value(0).toInt();
        }
        bool done = true;
        // If another program has already moved the file on, current is past version: no step runs,
        // the empty transaction commits, and the loop goes on from current.
        if (current == version) {
            // Split at ';' because exec runs one statement at a time; SkipEmptyParts drops the
            // empty text after a step's last ';'.
            const QStringList statements =
                QString::fromLatin1(kSteps[version]).split(QLatin1Char(';'), Qt::SkipEmptyParts);
            for (const QString &statement : statements)
                done = done && exec(statement);
            done = done && exec(QStringLiteral("PRAGMA user_version = %1").arg(version + 1));
            current = version + 1;
        }
        // When a step fails, the short circuit means COMMIT is never tried, and the rollback
        // undoes the step and its layout number together.
        if (!done || !exec(QStringLiteral("COMMIT"))) {
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            return false;
        }
        version = current;
    }
    return true;
}

// Returns the new run's id, or -1 when the store is read-only, has failed, or the insert fails.
// The finished time, report and stopped flag are filled in later by endRun.
qint64 HistoryStore::beginRun(const RunResults &run)
{
    if (m_readOnly)
        fail(QStringLiteral("%1 is open for reading only").arg(m_path));
    if (!ok())
        return -1;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    prepareNoted(query, QStringLiteral("INSERT INTO runs (job, started, settings, stages, max_failed, resumes, upload_list,"
                                 " upload_files) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
    // The job is stored as its key text, which the queries compare against, as fleet does with
    // 'diagnostics'.
    query.addBindValue(jobKey(run.job));
    query.addBindValue(isoWithOffset(run.started));
    // A null text would go in as NULL.
    query.addBindValue(run.settings.isNull() ? QString::fromLatin1("") : run.settings);
    // A run that is not staged stores NULL for its stages and threshold; lastUpdate treats a job
    // as staged when either of them is not NULL.
    query.addBindValue(run.staged ? QVariant(run.stages) : QVariant(QMetaType(QMetaType::QString)));
    query.addBindValue(run.staged ? QVariant(run.maxFailed) : QVariant(QMetaType(QMetaType::QString)));
    // A negative resumes means the run begins its own job and is stored as NULL; COALESCE(resumes,
    // id) then makes the run's own id its job id.
    query.addBindValue(run.resumes >= 0 ? QVariant(run.resumes) : QVariant(QMetaType(QMetaType::LongLong)));
    query.addBindValue(textOrNull(run.uploadList));
    query.addBindValue(textOrNull(run.uploadFiles));
    if (!query.exec()) {
        fail(query.lastError().text());
        return -1;
    }
    // The rowid SQLite gave the new row, which is its id column.
    return query.lastInsertId().toLongLong();
}

// One IMMEDIATE transaction replaces the recorder's row at this position together with all its
// files and requests. On any failure the rollback leaves the earlier write as it was.
bool HistoryStore::addRecorder(qint64 runId, int position, const RecorderOutcome &outcome)
{
    if (m_readOnly)
        fail(QStringLiteral("%1 is open for reading only").arg(m_path));
    if (!ok())
        return false;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!exec(QStringLiteral("BEGIN IMMEDIATE")))
        return false;
    bool done = true;
    {
        // A recorder is written when its work begins and again when it is
        // through: the later write replaces the earlier one.
        QSqlQuery old(db);
        // Deleting the recorder also deletes its files and requests through ON DELETE CASCADE,
        // which acts because open() turns foreign keys on.
        prepareNoted(old, QStringLiteral("DELETE FROM recorders WHERE run = ? AND position = ?"));
        old.addBindValue(runId);
        old.addBindValue(position);
        done = old.exec() || fail(old.lastError().text());

        QSqlQuery query(db);
        // The fixed columns are followed by one column and one mark per count, in kCountColumns
        // order, matching the binding loop below.
        QString columns = QStringLiteral("run, position, address, served, reason, reply, seconds, errors, stage");
        QString marks = QStringLiteral("?, ?, ?, ?, ?, ?, ?, ?, ?");
        for (const char *column : kCountColumns) {
            columns += QStringLiteral(", ") + QLatin1String(column);
            marks += QStringLiteral(", ?");
        }
        prepareNoted(query, QStringLiteral("INSERT INTO recorders (%1) VALUES (%2)").arg(columns, marks));
        query.addBindValue(runId);
        query.addBindValue(position);
        query.addBindValue(outcome.address);
        query.addBindValue(outcome.served ? 1 : 0);
        query.addBindValue(textOrNull(reasonKey(outcome.reason)));
        query.addBindValue(textOrNull(outcome.reply));
        query.addBindValue(outcome.seconds);
        query.addBindValue(outcome.errors);
        query.addBindValue(outcome.stage);
        // Binds each count through its member pointer, in the same order as the columns added
        // above.
        for (int DiagnosticsCounts::*field : kCountFields)
            query.addBindValue(outcome.counts.*field);
        done = done && (query.exec() || fail(query.lastError().text()));
        // The new recorder's id, used as the recorder column of its files and requests.
        const qint64 recorderId = query.lastInsertId().toLongLong();

        QSqlQuery file(db);
        prepareNoted(file, 
            QStringLiteral("INSERT INTO files (recorder, position, name, result, sha256) VALUES (?, ?, ?, ?, ?)"));
        // Each loop stops at the first failed insert, because done turns false; a file's position
        // is its index in the outcome's list.
        for (int i = 0; done && i < outcome.files.size(); ++i) {
            file.addBindValue(recorderId);
            file.addBindValue(i);
            file.addBindValue(outcome.files[i].name);
            file.addBindValue(fileResultKey(outcome.files[i].result));
            file.addBindValue(textOrNull(outcome.files[i].sha256));
            done = file.exec() || fail(file.lastError().text());
        }
        QSqlQuery request(db);
        prepareNoted(request, 
            QStringLiteral("INSERT INTO requests (recorder, position, kind, path, done) VALUES (?, ?, ?, ?, ?)"));
        for (int i = 0; done && i < outcome.requests.size(); ++i) {
            request.addBindValue(recorderId);
            request.addBindValue(i);
            request.addBindValue(outcome.requests[i].kind);
            request.addBindValue(outcome.requests[i].path);
            request.addBindValue(outcome.requests[i].done ? 1 : 0);
            done = request.exec() || fail(request.lastError().text());
        }
    }
    // COMMIT is tried only when every write succeeded.
    if (done && exec(QStringLiteral("COMMIT")))
        return true;
    QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
    return false;
}

// Marks the run as ended, so from now on it passes the reads that require runs.finished IS NOT
// NULL. A runId with no row updates nothing and still returns true.
bool HistoryStore::endRun(qint64 runId, const RunResults &run)
{
    if (m_readOnly)
        fail(QStringLiteral("%1 is open for reading only").arg(m_path));
    if (!ok())
        return false;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    prepareNoted(query, QStringLiteral("UPDATE runs SET finished = ?, report = ?, stopped = ?, stop_reason = ? WHERE id = ?"));
    query.addBindValue(isoWithOffset(run.finished));
    query.addBindValue(textOrNull(run.report));
    query.addBindValue(run.stopped ? 1 : 0);
    query.addBindValue(textOrNull(run.stopReason));
    query.addBindValue(runId);
    return query.exec() || fail(query.lastError().text());
}

namespace {

// These fill positions 0 to 13 of the select list; the counts follow from 14 in kCountColumns
// order, which is how readEntry reads them.
const QString kEntryColumns = QStringLiteral(
    "r.id, runs.id, runs.job, runs.started, runs.finished, runs.settings, runs.report,"
    " r.address, r.served, r.reason, r.reply, r.seconds, r.errors, r.stage");

void readEntry(QSqlQuery &query, HistoryStore::Entry &entry, qint64 &recorderId)
{
    recorderId = query.value(0).toLongLong();
    entry.runId = query.value(1).toLongLong();
    // A job key this program does not know is read as Diagnostics.
    entry.job = jobFromKey(query.value(2).toString()).value_or(RunJob::Diagnostics);
    entry.started = timeFrom(query.value(3));
    entry.finished = timeFrom(query.value(4));
    entry.settings = query.value(5).toString();
    entry.report = query.value(6).toString();
    RecorderOutcome &o = entry.outcome;
    o.address = query.value(7).toString();
    o.served = query.value(8).toInt() != 0;
    o.reason = reasonFromKey(query.value(9).toString());
    o.reply = query.value(10).toString();
    o.seconds = query.value(11).toDouble();
    o.errors = query.value(12).toInt();
    o.stage = query.value(13).toInt();
    // The counts follow the fixed columns in kCountFields order, which the static_assert ties to
    // kCountColumns.
    int column = 14;
    for (int DiagnosticsCounts::*field : kCountFields)
        o.counts.*field = query.value(column++).toInt();
}

QString entryQuery(const QString &where, const QString &tail)
{
    QString columns = kEntryColumns;
    for (const char *column : kCountColumns)
        columns += QStringLiteral(", r.") + QLatin1String(column);
    // where and tail are pasted in as text and must hold only SQL; every value reaches the query
    // through bound marks.
    return QStringLiteral("SELECT %1 FROM recorders r JOIN runs ON runs.id = r.run WHERE %2 %3")
        .arg(columns, where, tail);
}

} // namespace

// Returns up to count entries for the address, newest run first and, within a run, highest
// position first. Each entry then gets its files and requests, looked up by the recorder's id.
QList<HistoryStore::Entry> HistoryStore::entriesOf(const QString &address, int count)
{
    QList<Entry> entries;
    if (!ok() || m_missing)
        return entries;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery query(db);
    // SQLite treats a negative LIMIT as no limit, so a negative count returns every entry.
    prepareNoted(query, entryQuery(QStringLiteral("r.address = ?"), QStringLiteral("ORDER BY r.run DESC, r.position DESC LIMIT ?")));
    query.addBindValue(address);
    query.addBindValue(count);
    if (!query.exec()) {
        fail(query.lastError().text());
        return entries;
    }
    // Kept in step with entries, so ids[i] is the recorder row of entries[i].
    QList<qint64> ids;
    while (query.next()) {
        Entry entry;
        qint64 id = 0;
        readEntry(query, entry, id);
        entries << entry;
        ids << id;
    }
    // When the first form fails to prepare, the second puts NULL where the digest would be, and
    // that reads back as an empty digest.
    QSqlQuery files(db);
    // A file of an older layout, only read, has no digests.
    if (!prepareNoted(files, QStringLiteral("SELECT name, result, sha256 FROM files WHERE recorder = ? ORDER BY position")))
        prepareNoted(files, QStringLiteral("SELECT name, result, NULL FROM files WHERE recorder = ? ORDER BY position"));
    QSqlQuery requests(db);
    prepareNoted(requests, QStringLiteral("SELECT kind, path, done FROM requests WHERE recorder = ? ORDER BY position"));
    // Both statements are prepared once and run again for each entry with a new bound id; a failed
    // run leaves that entry's files or requests empty.
    for (int i = 0; i < entries.size(); ++i) {
        files.addBindValue(ids[i]);
        if (files.exec()) {
            while (files.next()) {
                entries[i].outcome.files << FileOutcome{files.value(0).toString(),
                                                        fileResultFromKey(files.value(1).toString()),
                                                        files.value(2).toString()};
            }
        }
        requests.addBindValue(ids[i]);
        if (requests.exec()) {
            while (requests.next())
                entries[i].outcome.requests << RequestOutcome{requests.value(0).toString(),
                                                               requests.value(1).toString(),
                                                               requests.value(2).toInt() != 0};
        }
    }
    return entries;
}

QStringList HistoryStore::addresses()
{
    QStringList list;
    if (!ok() || m_missing)
        return list;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    // Lists each address once, ordered by the newest run that holds it; addresses whose newest run
    // is the same come in text order.
    if (!query.exec(QStringLiteral("SELECT address FROM recorders GROUP BY address ORDER BY MAX(run) DESC, address"))) {
        fail(query.lastError().text());
        return list;
    }
    while (query.next())
        list << query.value(0).toString();
    return list;
}

// Finds the address's newest entry for the job, before beforeRunId, from a run that reached it; a
// negative beforeRunId allows any run. A null settings matches any settings, while any other text,
// even an empty one, must match exactly. Returns false both when nothing is found and on an error,
// which fail records.
bool HistoryStore::previousEntry(const QString &address, RunJob job, qint64 beforeRunId, Entry &entry,
                                 const QString &settings)
{
    if (!ok() || m_missing)
        return false;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    // A recorder a stopped run never reached tells nothing about it.
    QString where = QStringLiteral("r.address = ? AND runs.job = ? AND (? < 0 OR r.run < ?)"
                                   " AND (r.reason IS NULL OR r.reason <> 'stopped')");
    if (!settings.isNull())
        where += QStringLiteral(" AND runs.settings = ?");
    prepareNoted(query, entryQuery(where, QStringLiteral("ORDER BY r.run DESC, r.position DESC LIMIT 1")));
    query.addBindValue(address);
    query.addBindValue(jobKey(job));
    // Bound twice: once for the ? < 0 test and once as the bound on r.run.
    query.addBindValue(beforeRunId);
    query.addBindValue(beforeRunId);
    if (!settings.isNull())
        query.addBindValue(settings);
    if (!query.exec())
        return fail(query.lastError().text());
    if (!query.next())
        return false;
    qint64 id = 0;
    readEntry(query, entry, id);
    return true;
}

QList<HistoryStore::FleetPoint> HistoryStore::fleet(int count, const QString &settings)
{
    QList<FleetPoint> points;
    if (!ok() || m_missing)
        return points;
    // A few runs more than asked for, so that a retry at the left edge still
    // finds the full run it repeats.
    constexpr int kLookBack = 10;
    // A stopped run (one with recorders it never reached) or a killed one
    // (never finished) says nothing about the fleet.
    QString where = QStringLiteral(
        "runs.job = 'diagnostics' AND runs.finished IS NOT NULL"
        " AND NOT EXISTS (SELECT 1 FROM recorders s WHERE s.run = runs.id AND s.reason = 'stopped')");
    if (!settings.isNull())
        where += QStringLiteral(" AND runs.settings = ?");
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    // For each run this reads its recorder count, its unserved recorders as SUM(1 - served), its
    // problem devices, and its addresses joined by newlines, newest runs first.
    prepareNoted(query, QStringLiteral(
        "SELECT runs.id, runs.started, COUNT(r.id), SUM(1 - r.served), SUM(r.problem_devices),"
        " group_concat(r.address, char(10))"
        " FROM runs JOIN recorders r ON r.run = runs.id WHERE %1"
        " GROUP BY runs.id ORDER BY runs.id DESC LIMIT ?").arg(where));
    if (!settings.isNull())
        query.addBindValue(settings);
    query.addBindValue(count + kLookBack);
    if (!query.exec()) {
        fail(query.lastError().text());
        return points;
    }
    QList<QStringList> recorders;
    while (query.next()) {
        FleetPoint p;
        p.runId = query.value(0).toLongLong();
        p.started = timeFrom(query.value(1));
        p.recorders = query.value(2).toInt();
        p.failed = query.value(3).toInt();
        p.problemDevices = query.value(4).toInt();
        // Prepended, so points and recorders both run from oldest to newest.
        points.prepend(p);
        recorders.prepend(query.value(5).toString().split(QLatin1Char('\n')));
    }
    // The address set of the last run that was not a retry.
    QSet<QString> full;
    for (int i = 0; i < points.size(); ++i) {
        const QSet<QString> these(recorders[i].cbegin(), recorders[i].cend());
        // A run is a retry when its addresses are a strict subset of the last full run's. After
        // {a, b, c}, a run of {b} is a retry and {a, b, c} stays full, while {a, d} becomes the
        // new full set.
        points[i].retry = !full.isEmpty() && these.size() < full.size() && full.contains(these);
        if (!points[i].retry)
            full = these;
    }
    // Only the newest count points are returned, since the extra runs were read only to find full
    // sets; with fewer runs than count, all of them come back.
    return points.mid(std::max(qsizetype(0), points.size() - count));
}

// Returns every recorder of the newest run written with these settings, of any job, in position
// order.
QList<HistoryStore::Entry> HistoryStore::lastRun(const QString &settings)
{
    QList<Entry> entries;
    if (!ok() || m_missing)
        return entries;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    prepareNoted(query, entryQuery(QStringLiteral("runs.id = (SELECT MAX(id) FROM runs WHERE settings = ?)"),
                             QStringLiteral("ORDER BY r.position")));
    query.addBindValue(settings);
    if (!query.exec()) {
        fail(query.lastError().text());
        return entries;
    }
    while (query.next()) {
        Entry entry;
        qint64 id = 0;
        readEntry(query, entry, id);
        entries << entry;
    }
    return entries;
}

QHash<QString, HistoryStore::Entry> HistoryStore::latestEntries(const QString &settings, const QStringList &addresses,
                                                                std::optional<RunJob> job)
{
    QHash<QString, Entry> entries;
    // An empty address list returns at once, without reading the file.
    if (!ok() || m_missing || addresses.isEmpty())
        return entries;
    // Holds each address once, and an address leaves the set when its entry is found, so
    // duplicates in the list give a single entry.
    QSet<QString> wanted(addresses.cbegin(), addresses.cend());
    const auto take = [&](QSqlQuery &query) {
        while (query.next()) {
            Entry entry;
            qint64 id = 0;
            readEntry(query, entry, id);
            // remove succeeds only for an address still wanted, so the first row seen wins: within
            // a run the highest position, across runs the newest run.
            if (wanted.remove(entry.outcome.address))
                entries.insert(entry.outcome.address, entry);
        }
    };
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    // A fleet's recorders are mostly all in its last runs: those are read
    // whole, newest first, however long the history.
    constexpr int kWholeRuns = 3;
    QSqlQuery runs(db);
    // With a job given, both queries below get the same filter, and its value is bound after the
    // settings in each.
    const QString ofJob = job ? QStringLiteral(" AND runs.job = ?") : QString();
    prepareNoted(runs, QStringLiteral("SELECT id FROM runs WHERE settings = ?%1 ORDER BY id DESC LIMIT ?").arg(ofJob));
    runs.addBindValue(settings);
    if (job)
        runs.addBindValue(jobKey(*job));
    runs.addBindValue(kWholeRuns);
    if (!runs.exec()) {
        fail(runs.lastError().text());
        return entries;
    }
    QList<qint64> latest;
    while (runs.next())
        latest << runs.value(0).toLongLong();
    QSqlQuery ofRun(db);
    // A recorder a stopped run never reached keeps its entry from before.
    prepareNoted(ofRun, entryQuery(QStringLiteral("r.run = ? AND (r.reason IS NULL OR r.reason <> 'stopped')"),
                                   QStringLiteral("ORDER BY r.position DESC")));
    // The last three runs are read whole, newest first; the loop stops early once every address
    // has been found.
    for (qint64 run : latest) {
        if (wanted.isEmpty())
            break;
        ofRun.addBindValue(run);
        if (!ofRun.exec()) {
            fail(ofRun.lastError().text());
            return entries;
        }
        take(ofRun);
    }
    // The rest (a recorder left out of the last runs, or new) one by one, by address.
    QSqlQuery ofAddress(db);
    prepareNoted(ofAddress, entryQuery(QStringLiteral("r.address = ? AND runs.settings = ?%1"
                                                      " AND (r.reason IS NULL OR r.reason <> 'stopped')").arg(ofJob),
                                       QStringLiteral("ORDER BY r.run DESC, r.position DESC LIMIT 1")));
    // A copy, so the loop does not walk the set that take() removes from.
    const QStringList rest(wanted.cbegin(), wanted.cend());
    for (const QString &address : rest) {
        ofAddress.addBindValue(address);
        ofAddress.addBindValue(settings);
        if (job)
            ofAddress.addBindValue(jobKey(*job));
        if (!ofAddress.exec()) {
            fail(ofAddress.lastError().text());
            return entries;
        }
        take(ofAddress);
    }
    return entries;
}

// Returns at most count of the address's latest runs of the job and settings that reached it,
// oldest first.
QList<bool> HistoryStore::servedRuns(const QString &address, RunJob job, const QString &settings, int count)
{
    QList<bool> served;
    if (!ok() || m_missing)
        return served;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    prepareNoted(query, QStringLiteral(
        "SELECT r.served FROM recorders r JOIN runs ON runs.id = r.run"
        " WHERE r.address = ? AND runs.job = ? AND runs.settings = ? AND (r.reason IS NULL OR r.reason <> 'stopped')"
        " ORDER BY r.run DESC, r.position DESC LIMIT ?"));
    query.addBindValue(address);
    query.addBindValue(jobKey(job));
    // A null settings is bound as the empty text that beginRun stores in its place.
    query.addBindValue(settings.isNull() ? QString::fromLatin1("") : settings);
    query.addBindValue(count);
    if (!query.exec()) {
        fail(query.lastError().text());
        return served;
    }
    // Prepended, so the list ends with the newest run; true marks a run that served the recorder.
    while (query.next())
        served.prepend(query.value(0).toInt() != 0);
    return served;
}

// Returns the finished time of the newest run of the job and settings that finished, was not
// stopped, has at least one recorder, and has none unserved or with errors, provided its recorders
// include every fleet address. Returns an invalid time when there is none. An empty fleet takes
// the newest such run.
QDateTime HistoryStore::lastSuccess(RunJob job, const QString &settings, const QStringList &fleet)
{
    if (!ok() || m_missing)
        return QDateTime();
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    // Newest first, read one at a time: the fleet's last whole run is
    // mostly among the latest few.
    prepareNoted(query, QStringLiteral(
        "SELECT runs.finished, (SELECT group_concat(r.address, char(10)) FROM recorders r WHERE r.run = runs.id)"
        " FROM runs WHERE runs.job = ? AND runs.settings = ? AND runs.finished IS NOT NULL"
        " AND runs.stopped = 0 AND EXISTS (SELECT 1 FROM recorders r WHERE r.run = runs.id)"
        " AND NOT EXISTS (SELECT 1 FROM recorders r WHERE r.run = runs.id AND (r.served = 0 OR r.errors > 0))"
        " ORDER BY runs.id DESC"));
    query.addBindValue(jobKey(job));
    query.addBindValue(settings.isNull() ? QString::fromLatin1("") : settings);
    if (!query.exec()) {
        fail(query.lastError().text());
        return QDateTime();
    }
    while (query.next()) {
        const QStringList served = query.value(1).toString().split(QLatin1Char('\n'));
        const QSet<QString> those(served.cbegin(), served.cend());
        // Every fleet address must be among the run's recorders, but the run may also have served
        // recorders outside the fleet.
        if (std::all_of(fleet.cbegin(), fleet.cend(), [&](const QString &a) { return those.contains(a); }))
            return timeFrom(query.value(0));
    }
    return QDateTime();
}

// A run's warnings are kept in the order they were added, and warnings() reads them back by rowid.
bool HistoryStore::addWarning(qint64 runId, const QString &text)
{
    if (m_readOnly)
        fail(QStringLiteral("%1 is open for reading only").arg(m_path));
    if (!ok())
        return false;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    prepareNoted(query, QStringLiteral("INSERT INTO run_warnings (run, text) VALUES (?, ?)"));
    query.addBindValue(runId);
    query.addBindValue(text);
    return query.exec() || fail(query.lastError().text());
}

// Returns the run's warnings in the order they were added, or an empty list for a run with none.
QStringList HistoryStore::warnings(qint64 runId)
{
    QStringList list;
    if (!ok() || m_missing)
        return list;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    prepareNoted(query, QStringLiteral("SELECT text FROM run_warnings WHERE run = ? ORDER BY rowid"));
    query.addBindValue(runId);
    if (!query.exec()) {
        fail(query.lastError().text());
        return list;
    }
    while (query.next())
        list << query.value(0).toString();
    return list;
}

// Rebuilds the newest update job of the settings from all its parts: the first part, whose id is
// the job id, and every run whose resumes holds that id. Returns nothing when no update run has
// these settings.
std::optional<HistoryStore::UpdateJob> HistoryStore::lastUpdate(const QString &settings)
{
    if (!ok() || m_missing)
        return std::nullopt;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery last(db);
    prepareNoted(last, QStringLiteral("SELECT id, finished, stopped, COALESCE(resumes, id), stages, max_failed, upload_list,"
                                " upload_files FROM runs WHERE job = ? AND settings = ? ORDER BY id DESC LIMIT 1"));
    last.addBindValue(jobKey(RunJob::Update));
    last.addBindValue(settings.isNull() ? QString::fromLatin1("") : settings);
    if (!last.exec()) {
        fail(last.lastError().text());
        return std::nullopt;
    }
    if (!last.next())
        return std::nullopt;
    UpdateJob job;
    job.lastRunId = last.value(0).toLongLong();
    // A run still going, or one that was killed, has no finished time, so ended is false for it.
    job.ended = !last.value(1).isNull();
    job.stopped = last.value(2).toInt() != 0;
    // A run that resumes nothing is its own job.
    job.jobId = last.value(3).toLongLong();
    // A job keeps the stages of its first part.
    QSqlQuery first(db);
    prepareNoted(first, QStringLiteral("SELECT stages, max_failed, upload_list, upload_files FROM runs WHERE id = ?"));
    first.addBindValue(job.jobId);
    if (!first.exec() || !first.next()) {
        fail(first.lastError().text());
        return std::nullopt;
    }
    // staged follows the NULLs that beginRun writes for a run that is not staged.
    job.staged = !first.value(0).isNull() || !first.value(1).isNull();
    job.stages = first.value(0).toString();
    job.maxFailed = first.value(1).toString();
    job.uploadList = first.value(2).toString();
    job.uploadFiles = first.value(3).toString();
    QSqlQuery served(db);
    // An address counts as served when any part of the job served it.
    prepareNoted(served, QStringLiteral("SELECT DISTINCT r.address FROM recorders r JOIN runs ON runs.id = r.run"
                                  " WHERE r.served = 1 AND (runs.id = ? OR runs.resumes = ?)"));
    served.addBindValue(job.jobId);
    served.addBindValue(job.jobId);
    if (!served.exec()) {
        fail(served.lastError().text());
        return std::nullopt;
    }
    while (served.next())
        job.served << served.value(0).toString();
    // Reached and failed in a part of the job, and never served since: a
    // recorder the job stopped before, or cut off (a stop, a kill, the
    // window closed), is not among them.
    QSqlQuery failed(db);
    prepareNoted(failed, QStringLiteral("SELECT DISTINCT r.address FROM recorders r JOIN runs ON runs.id = r.run"
                                  " WHERE r.served = 0 AND COALESCE(r.reason, '') NOT IN ('', 'stopped', 'interrupted')"
                                  " AND (runs.id = ? OR runs.resumes = ?)"));
    failed.addBindValue(job.jobId);
    failed.addBindValue(job.jobId);
    if (!failed.exec()) {
        fail(failed.lastError().text());
        return std::nullopt;
    }
    // A recorder that failed in the first part and was served in a resume is in served, so it is
    // left out of failed.
    while (failed.next()) {
        const QString address = failed.value(0).toString();
        if (!job.served.contains(address))
            job.failed << address;
    }
    // A job begun by a program that kept no members has none.
    if (hasTable(QStringLiteral("job_members"))) {
        // The members were written for the job's first part, so they are read by the job id.
        QSqlQuery members(db);
        prepareNoted(members, QStringLiteral("SELECT address, stage FROM job_members WHERE run = ? ORDER BY position"));
        members.addBindValue(job.jobId);
        if (!members.exec()) {
            fail(members.lastError().text());
            return std::nullopt;
        }
        while (members.next())
            job.members.append({members.value(0).toString(), members.value(1).toInt()});
    }
    return job;
}

// A positive days gives now minus that many days, so with 30 the runs begun more than 30 days ago
// go. Zero or fewer gives an invalid time, for which prune removes nothing.
QDateTime historyCutoff(int days, const QDateTime &now)
{
    return days > 0 ? now.addDays(-qint64(days)) : QDateTime();
}

// Returns the ids of runs begun before the cutoff, in id order, or an empty list on failure.
QList<qint64> HistoryStore::runsBegunBefore(const QDateTime &before)
{
    // Every run's start is looked at, a chunk of runs at a time by their ids:
    // a clock set back may have begun a later run before an earlier one.
    // A run is a row; its recorders are never read here.
    constexpr int kChunk = 500;
    QList<qint64> runs;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    // Pages by id: each page starts after the last id of the one before, so no rows are stepped
    // through by offset.
    prepareNoted(query, QStringLiteral("SELECT id, started FROM runs WHERE id > ? ORDER BY id LIMIT ?"));
    qint64 last = 0;
    for (;;) {
        query.addBindValue(last);
        query.addBindValue(kChunk);
        if (!query.exec()) {
            fail(query.lastError().text());
            return {};
        }
        int read = 0;
        while (query.next()) {
            ++read;
            last = query.value(0).toLongLong();
            // A start that cannot be read is kept: its age is not known.
            const QDateTime started = timeFrom(query.value(1));
            if (started.isValid() && started < before)
                runs << last;
        }
        // Finished before the next page rebinds the statement and runs it again.
        query.finish();
        // A short page is the last: 1200 runs are read as 500, 500 and 200, while exactly 1000
        // need a third, empty page.
        if (read < kChunk)
            return runs;
    }
}

// One write transaction: the runs from runs[next] on, as far as the limits
// go; next moves past each run removed or kept.
bool HistoryStore::pruneStep(const QList<qint64> &runs, qsizetype &next, const PruneStep &limits, int &removed)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    // Told to the observer too: a test sees where each step begins.
    const QString begin = QStringLiteral("BEGIN IMMEDIATE");
    if (g_queryObserver)
        g_queryObserver(begin);
    if (!exec(begin))
        return false;
    // At the first failure done turns false, the loop stops, and the whole step is rolled back.
    bool done = true;
    {
        // What a resume needs: the job of the latest update of each settings
        // file. Asked in the step itself, as another program may have begun a job since.
        QSet<qint64> jobs;
        QSqlQuery latestJobs(db);
        // For each settings value this finds the newest update run and takes its job id; every
        // part of such a job is kept, as lastUpdate needs all of them.
        prepareNoted(latestJobs, QStringLiteral(
            "SELECT COALESCE(u.resumes, u.id) FROM runs u WHERE u.job = ?"
            " AND u.id = (SELECT MAX(v.id) FROM runs v WHERE v.job = u.job AND v.settings = u.settings)"));
        latestJobs.addBindValue(jobKey(RunJob::Update));
        done = latestJobs.exec() || fail(latestJobs.lastError().text());
        while (done && latestJobs.next())
            jobs.insert(latestJobs.value(0).toLongLong());
        latestJobs.finish();

        QSqlQuery run(db);
        // For each run this reads whether it never finished, its settings, and its job id.
        prepareNoted(run, QStringLiteral("SELECT finished IS NULL, settings, COALESCE(resumes, id) FROM runs WHERE id = ?"));
        QSqlQuery newest(db);
        prepareNoted(newest, QStringLiteral("SELECT MAX(id) FROM runs WHERE settings = ?"));
        QSqlQuery recorders(db);
        // Deletes at most rowsLeft recorders, highest positions first; their files and requests go
        // with them by cascade and do not count against the budget.
        prepareNoted(recorders, QStringLiteral(
            "DELETE FROM recorders WHERE id IN (SELECT id FROM recorders WHERE run = ? ORDER BY position DESC LIMIT ?)"));
        QSqlQuery members(db);
        // Deletes any rowsLeft of the run's members, in no particular order.
        prepareNoted(members, QStringLiteral(
            "DELETE FROM job_members WHERE rowid IN (SELECT rowid FROM job_members WHERE run = ? LIMIT ?)"));
        QSqlQuery remove(db);
        prepareNoted(remove, QStringLiteral("DELETE FROM runs WHERE id = ?"));
        // A file of a program that kept no members has no such table.
        const bool hasMembers = hasTable(QStringLiteral("job_members"));

        // This step's budgets: runs removed, and recorder and member rows deleted.
        int runsLeft = limits.runs;
        int rowsLeft = limits.rows;
        while (done && next < runs.size() && runsLeft > 0 && rowsLeft > 0) {
            const qint64 id = runs[next];
            run.addBindValue(id);
            done = run.exec() || fail(run.lastError().text());
            if (!done)
                break;
            if (!run.next()) {
                // Gone already: another program pruned it.
                ++next;
                continue;
            }
            const bool unfinished = run.value(0).toInt() != 0;
            const QString settings = run.value(1).toString();
            const qint64 job = run.value(2).toLongLong();
            // Finished so the statement can be bound and run again for the next id.
            run.finish();
            // A run is kept when it belongs to a latest update job, or when it never finished but
            // is the newest run of its settings; an older unfinished run is removed.
            bool keep = jobs.contains(job);
            if (!keep && unfinished) {
                newest.addBindValue(settings);
                done = (newest.exec() && newest.next()) || fail(newest.lastError().text());
                keep = done && newest.value(0).toLongLong() == id;
                newest.finish();
            }
            if (!done)
                break;
            if (keep) {
                ++next;
                continue;
            }
            // The run goes last, so that no row is ever left without its run;
            // a big run takes several steps.
            recorders.addBindValue(id);
            recorders.addBindValue(rowsLeft);
            done = recorders.exec() || fail(recorders.lastError().text());
            if (!done)
                break;
            const int gone = recorders.numRowsAffected();
            rowsLeft -= gone;
            // next stays on this run. With 100 rows a step, a run of 250 recorders loses 100, then
            // 100, then 50, and in that third step its members and the run itself go too.
            if (rowsLeft <= 0)
                break;  // the next step goes on with this run
            if (hasMembers) {
                members.addBindValue(id);
                members.addBindValue(rowsLeft);
                done = members.exec() || fail(members.lastError().text());
                if (!done)
                    break;
                rowsLeft -= members.numRowsAffected();
                if (rowsLeft <= 0)
                    break;
            }
            // Its warnings go with it.
            remove.addBindValue(id);
            done = remove.exec() || fail(remove.lastError().text());
            if (!done)
                break;
            // Counted only when the row was still there to delete.
            removed += remove.numRowsAffected() > 0 ? 1 : 0;
            --runsLeft;
            // next moves on only here, for a kept run, or for one already gone, so a run cut off
            // by the budget is taken up again by the next step.
            ++next;
        }
    }
    const QString commit = QStringLiteral("COMMIT");
    if (done && exec(commit))
        return true;
    QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
    return false;
}

// Uses the limits a default PruneStep holds.
int HistoryStore::prune(const QDateTime &before)
{
    return prune(before, PruneStep());
}

// Returns the number of runs removed, 0 for an invalid cutoff, or -1 on failure; steps already
// committed stay committed when a later one fails.
int HistoryStore::prune(const QDateTime &before, PruneStep limits)
{
    if (m_readOnly)
        fail(QStringLiteral("%1 is open for reading only").arg(m_path));
    if (!ok())
        return -1;
    if (!before.isValid())
        return 0;
    // With both limits at least 1, every step either moves next on or deletes at least one row, so
    // the loop below ends.
    limits.runs = std::max(1, limits.runs);
    limits.rows = std::max(1, limits.rows);
    // The list is taken once, before any step; pruneStep passes over a run that another program
    // has removed in the meantime.
    const QList<qint64> runs = runsBegunBefore(before);
    if (!ok())
        return -1;
    int removed = 0;
    qsizetype next = 0;
    while (next < runs.size()) {
        if (!pruneStep(runs, next, limits, removed))
            return -1;
    }
    return removed;
}
