#pragma once

#include "run/RecorderOutcome.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// The run history: every run with its recorders' outcomes, in an SQLite file
// ($XDG_DATA_HOME/zentar/history.sqlite). Each object has a database
// connection of its own, named after it and its thread, so it may be used
// from the one thread that made it. Every write is one transaction. A busy
// or locked file is waited for briefly; then the write fails and the object
// stays failed, with the reason in errorString(): the history is a bonus
// and never holds up a run. Opened read-only, it writes nothing at all.
// One recorder an update job set out to serve, in list order.
struct JobMember
{
    QString address;
    int stage = 0;  // 0: the job has no stages
    bool operator==(const JobMember &other) const { return address == other.address && stage == other.stage; }
};

// The start before which runs leave a history that keeps days days of runs
// (HISTORYDAYS): days whole days before now. Null, keeping every run, when
// days is 0 or below.
QDateTime historyCutoff(int days, const QDateTime &now);

class HistoryStore
{
public:
    static QString defaultPath();
    // The layout version this program writes (PRAGMA user_version).
    static int schemaVersion();
    // Tests: told the text of every statement the history prepares, from any
    // store; none to stop. Not for use while stores are in use on other threads.
    static void setQueryObserver(std::function<void(const QString &sql)> observer);

    enum class Access {
        ReadWrite,  // created, with its folder, where there is none; brought up to date
        ReadOnly    // never created nor changed: for those who only look
    };

    explicit HistoryStore(const QString &path = defaultPath(), Access access = Access::ReadWrite);
    ~HistoryStore();
    HistoryStore(const HistoryStore &) = delete;
    HistoryStore &operator=(const HistoryStore &) = delete;

    bool ok() const { return m_error.isEmpty(); }
    // Clears a failure and tries again from the next write on, waiting at
    // most busyTimeoutMs for a file that another program holds. False when
    // the file cannot even be opened.
    bool retry(int busyTimeoutMs);
    // How long a write waits for a file that another program holds.
    static int busyTimeoutMs();
    QString errorString() const { return m_error; }
    QString path() const { return m_path; }
    // False when opened read-only where there is no history yet: every read
    // then finds nothing.
    bool exists() const { return !m_missing; }

    // Writes. Each returns false (and the store turns failed) when the file
    // cannot be written.
    qint64 beginRun(const RunResults &run);
    // Writes the recorder at its position in the run; a later write at the
    // same position replaces it.
    bool addRecorder(qint64 runId, int position, const RecorderOutcome &outcome);
    bool endRun(qint64 runId, const RunResults &run);

    // One recorder in one run, as read back.
    struct Entry
    {
        qint64 runId = 0;
        RunJob job = RunJob::Diagnostics;
        QDateTime started;
        QDateTime finished;  // null when the run never ended (killed)
        QString settings;
        QString report;
        RecorderOutcome outcome;
    };
    // The newest entries of one recorder, newest first.
    QList<Entry> entriesOf(const QString &address, int count);
    // Every address in the history, the most recently served first.
    QStringList addresses();
    // The recorder's entry in the latest run of that job before runId, of
    // the same settings file unless settings is null; a recorder that a
    // stopped run never reached has no entry there.
    bool previousEntry(const QString &address, RunJob job, qint64 beforeRunId, Entry &entry,
                       const QString &settings = QString());

    // The fleet in one diagnostics run, for the chart.
    struct FleetPoint
    {
        qint64 runId = 0;
        QDateTime started;
        int recorders = 0;
        int failed = 0;
        int problemDevices = 0;
        // A retry of some recorders of the run before: its recorders are a
        // proper subset of those of the latest full run before it.
        bool retry = false;
    };
    // The last count diagnostics runs that reached a recorder and ended
    // without a stop, oldest first; of one settings file unless settings is null.
    QList<FleetPoint> fleet(int count, const QString &settings = QString());

    // The recorders of the latest run of the settings file, each as it ended there.
    QList<Entry> lastRun(const QString &settings);
    // Each of the recorders' newest entry in the runs of the settings file
    // (and of the job, when one is given) that reached it (a recorder a
    // stopped run never reached keeps the one before); a recorder the history
    // never saw there has none.
    QHash<QString, Entry> latestEntries(const QString &settings, const QStringList &addresses,
                                        std::optional<RunJob> job = std::nullopt);
    // Whether the recorder was served in each of its last count runs of the
    // job and settings file, oldest first; a run that never reached it is
    // left out.
    QList<bool> servedRuns(const QString &address, RunJob job, const QString &settings, int count);
    // When the latest run of the job and settings file ended in which every
    // recorder was served, and which had every one of fleet among its
    // recorders (a run of a subset serves no fleet); null when there was none.
    QDateTime lastSuccess(RunJob job, const QString &settings, const QStringList &fleet = {});

    // A warning that did not fail the run (a report that could not be mailed).
    bool addWarning(qint64 runId, const QString &text);
    QStringList warnings(qint64 runId);
    // The latest update of a settings file, for a resume: its last part, and
    // the job it belongs to (one job may be a first run and its resumes).
    bool addJobMembers(qint64 runId, const QList<JobMember> &members);

    struct UpdateJob
    {
        qint64 jobId = 0;      // the first part's run
        qint64 lastRunId = 0;  // the latest part
        bool ended = false;    // false: the program was killed
        bool stopped = false;
        bool staged = false;
        QString stages;
        QString maxFailed;
        QString uploadList;
        QString uploadFiles;
        QStringList served;    // addresses served by any part of the job
        QStringList failed;    // reached and failed by a part, never served since
        QList<JobMember> members;  // what the job set out to serve; empty: not kept
    };
    std::optional<UpdateJob> lastUpdate(const QString &settings);

    // Retention. How much one step of prune() removes at most: its runs, and
    // the rows of their recorders and job members (each recorder's files and
    // requests, a few at most, go with it).
    struct PruneStep
    {
        int runs = 4;
        int rows = 1000;
    };
    // Removes every run begun before `before`, with every row that belongs to
    // it, and returns how many runs went; -1 when the file could not be
    // written (errorString() says why; the runs removed until then stay
    // removed). A null `before` removes nothing. Each step is a write
    // transaction of its own, waiting for a file another program holds as
    // any write does, so that another program's reads and writes go in
    // between two steps. A reader between two steps may find a run going
    // with part of its recorders; a file left so by a kill is finished by
    // the next prune. Kept whatever their age: the runs of the latest update
    // job of each settings file (what --resume continues), and a run not
    // ended that is the latest of its settings file (one in progress in
    // another program, or the last one killed); a run whose start cannot be
    // read. The file does not shrink: later runs reuse the space freed.
    int prune(const QDateTime &before);
    int prune(const QDateTime &before, PruneStep limits);

private:
    bool open();
    bool openForReading();
    bool upgrade();
    bool addTables();
    bool hasTable(const QString &name);
    bool fail(const QString &what);
    bool exec(const QString &sql);
    QList<qint64> runsBegunBefore(const QDateTime &before);
    bool pruneStep(const QList<qint64> &runs, qsizetype &next, const PruneStep &limits, int &removed);

    QString m_path;
    QString m_connection;
    QString m_error;
    int m_busyTimeoutMs = busyTimeoutMs();
    bool m_readOnly = false;
    bool m_missing = false;
};
