// The run history and its export: a run written to a new history file reads
// back as written, whatever texts its records hold (a reply with quotes or
// NUL, an address in Cyrillic): each recorder's entries, the one before a
// run, the addresses, the fleet's point; and the exported JSON parses back
// and says what the entries say.
//
// Input: the bytes the run records are made of (see RunRecords.h).

#include "RunRecords.h"

#include "run/HistoryStore.h"
#include "run/RunJson.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QTemporaryDir>
#include <algorithm>

namespace {

bool sameOutcome(const RecorderOutcome &a, const RecorderOutcome &b)
{
    if (a.address != b.address || a.served != b.served || a.reason != b.reason || a.reply != b.reply
        || a.seconds != b.seconds || !(a.counts == b.counts) || a.errors != b.errors
        || a.files.size() != b.files.size() || a.requests.size() != b.requests.size())
        return false;
    for (qsizetype i = 0; i < a.files.size(); ++i)
        if (a.files[i].name != b.files[i].name || a.files[i].result != b.files[i].result
            || a.files[i].sha256 != b.files[i].sha256)
            return false;
    for (qsizetype i = 0; i < a.requests.size(); ++i)
        if (a.requests[i].kind != b.requests[i].kind || a.requests[i].path != b.requests[i].path
            || a.requests[i].done != b.requests[i].done)
            return false;
    return true;
}

bool sameSecond(const QDateTime &a, const QDateTime &b)
{
    return a.isValid() == b.isValid() && (!a.isValid() || a.toSecsSinceEpoch() == b.toSecsSinceEpoch());
}

bool entrySays(const HistoryStore::Entry &e, qint64 runId, const RunResults &run, const RecorderOutcome &o)
{
    // The end and the report are written when the run ends.
    const QString report = run.finished.isValid() ? run.report : QString();
    return e.runId == runId && e.job == run.job && sameSecond(e.started, run.started)
        && sameSecond(e.finished, run.finished) && e.settings == run.settings && e.report == report
        && sameOutcome(e.outcome, o);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Qt loads its SQLite driver as a plug-in, which takes an application object.
    static int argc = 1;
    static char name[] = "fuzz_history";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static const QTemporaryDir dir;
    FUZZ_CHECK(dir.isValid());
    useChangingTimeZone();

    ByteSource in(data, size);
    const RunResults run = runFrom(in);
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));

    HistoryStore store(path);
    FUZZ_CHECK(store.ok());
    const qint64 runId = store.beginRun(run);
    FUZZ_CHECK(runId > 0);
    for (int i = 0; i < run.recorders.size(); ++i)
        FUZZ_CHECK(store.addRecorder(runId, i, run.recorders[i]));
    // A run that never ended is never ended in the history either.
    if (run.finished.isValid())
        FUZZ_CHECK(store.endRun(runId, run));

    QStringList addresses;
    for (const RecorderOutcome &o : run.recorders)
        if (!addresses.contains(o.address))
            addresses.append(o.address);
    QStringList stored = store.addresses();
    std::sort(addresses.begin(), addresses.end());
    std::sort(stored.begin(), stored.end());
    FUZZ_CHECK(stored == addresses);

    QList<QPair<QString, QList<HistoryStore::Entry>>> exported;
    for (const QString &address : addresses) {
        // Newest first: within the run, the last in the list first.
        QList<RecorderOutcome> expected;
        for (const RecorderOutcome &o : run.recorders)
            if (o.address == address)
                expected.prepend(o);
        const QList<HistoryStore::Entry> entries = store.entriesOf(address, 100);
        FUZZ_CHECK(entries.size() == expected.size());
        for (qsizetype i = 0; i < entries.size(); ++i)
            FUZZ_CHECK(entrySays(entries[i], runId, run, expected[i]));

        // The entry before a run comes without files and requests: the
        // results window compares only outcomes and counts. A recorder a
        // stopped run never got through tells nothing, so the newest other one.
        HistoryStore::Entry previous;
        const auto told = std::find_if(expected.cbegin(), expected.cend(),
                                       [](const RecorderOutcome &o) { return o.reason != FailureReason::Stopped; });
        FUZZ_CHECK(store.previousEntry(address, run.job, -1, previous) == (told != expected.cend()));
        if (told != expected.cend()) {
            RecorderOutcome summary = *told;
            summary.files.clear();
            summary.requests.clear();
            FUZZ_CHECK(entrySays(previous, runId, run, summary));
        }
        FUZZ_CHECK(!store.previousEntry(address, run.job, runId, previous));
        const RunJob other = run.job == RunJob::Update ? RunJob::Diagnostics : RunJob::Update;
        FUZZ_CHECK(!store.previousEntry(address, other, -1, previous));
        exported.append({address, entries});
    }

    // A run that never ended, or was stopped before it got through every
    // recorder, says nothing about the fleet.
    const QList<HistoryStore::FleetPoint> fleet = store.fleet(10);
    const bool stopped = std::any_of(run.recorders.cbegin(), run.recorders.cend(),
                                     [](const RecorderOutcome &o) { return o.reason == FailureReason::Stopped; });
    if (run.job == RunJob::Diagnostics && !run.recorders.isEmpty() && run.finished.isValid() && !stopped) {
        FUZZ_CHECK(fleet.size() == 1);
        int failed = 0;
        int problemDevices = 0;
        for (const RecorderOutcome &o : run.recorders) {
            failed += o.served ? 0 : 1;
            problemDevices += o.counts.problemDevices;
        }
        FUZZ_CHECK(fleet[0].runId == runId && sameSecond(fleet[0].started, run.started));
        FUZZ_CHECK(fleet[0].recorders == run.recorders.size() && fleet[0].failed == failed
                   && fleet[0].problemDevices == problemDevices);
    } else {
        FUZZ_CHECK(fleet.isEmpty());
    }
    FUZZ_CHECK(store.ok());

    // The export, as zentar-batch history --json prints it.
    QJsonParseError error;
    const QJsonDocument doc =
        QJsonDocument::fromJson(QJsonDocument(historyToJson(exported)).toJson(QJsonDocument::Indented), &error);
    FUZZ_CHECK(error.error == QJsonParseError::NoError);
    const QJsonArray recorders = doc.object().value("recorders").toArray();
    FUZZ_CHECK(recorders.size() == exported.size());
    for (qsizetype i = 0; i < recorders.size(); ++i) {
        const QJsonObject recorder = recorders[i].toObject();
        FUZZ_CHECK(recorder.value("address").toString() == exported[i].first);
        const QJsonArray runs = recorder.value("runs").toArray();
        FUZZ_CHECK(runs.size() == exported[i].second.size());
        for (qsizetype k = 0; k < runs.size(); ++k) {
            const QJsonObject json = runs[k].toObject();
            const HistoryStore::Entry &e = exported[i].second[k];
            FUZZ_CHECK(!json.contains("address") && json.value("run").toInteger() == e.runId);
            FUZZ_CHECK(json.value("job").toString() == jobKey(e.job));
            FUZZ_CHECK(timeSays(json.value("started"), e.started) && timeSays(json.value("finished"), e.finished));
            FUZZ_CHECK(json.value("settings").toString() == e.settings && textOrNullSays(json.value("report"), e.report));
            FUZZ_CHECK(outcomeSays(json, e.job, e.outcome));
        }
    }
    return 0;
}
