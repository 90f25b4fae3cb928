// The run history's cost: one commit per recorder as a run writes it, and
// what the results window reads after a run (each recorder's previous entry
// and the fleet chart), for a fleet of kRecorders over kRuns runs.
#include "run/HistoryStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>

namespace {

constexpr int kRecorders = 300;
constexpr int kRuns = 30;

RecorderOutcome outcome(int recorder, int run)
{
    RecorderOutcome o;
    // The second octet follows the run's parity, so consecutive runs list the same recorder under
    // different addresses. For example, recorder 300 in run 4 is 10.0.1.51.
    o.address = QStringLiteral("10.%1.%2.%3").arg(run % 2).arg(recorder / 250).arg(recorder % 250 + 1);
    // A recorder is unserved when (7 × recorder + run) is divisible by 23.
    o.served = (recorder * 7 + run) % 23 != 0;
    if (!o.served) {
        o.reason = FailureReason::Timeout;
    } else {
        o.counts.deviceRows = 40;
        o.counts.problemDevices = (recorder + run) % 4;
    }
    o.seconds = 1.5;
    return o;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    HistoryStore store(dir.filePath(QStringLiteral("history.sqlite")));
    if (!store.ok()) {
        std::printf("cannot open the history: %s\n", qPrintable(store.errorString()));
        return 1;
    }
    QElapsedTimer clock;
    qint64 writeNs = 0;
    qint64 lastRun = -1;
    // Only addRecorder is timed; beginRun and endRun stay outside the clock.
    for (int run = 0; run < kRuns; ++run) {
        RunResults results;
        results.started = QDateTime::currentDateTime();
        lastRun = store.beginRun(results);
        for (int r = 0; r < kRecorders; ++r) {
            const RecorderOutcome o = outcome(r, run);
            clock.start();
            if (!store.addRecorder(lastRun, r, o)) {
                std::printf("write failed: %s\n", qPrintable(store.errorString()));
                return 1;
            }
            writeNs += clock.nsecsElapsed();
        }
        results.finished = QDateTime::currentDateTime();
        store.endRun(lastRun, results);
    }
    clock.start();
    int found = 0;
    for (int r = 0; r < kRecorders; ++r) {
        HistoryStore::Entry entry;
        // Looked up with the addresses of the last run, relative to that run's id.
        found += store.previousEntry(outcome(r, kRuns - 1).address, RunJob::Diagnostics, lastRun, entry) ? 1 : 0;
    }
    const qint64 previousNs = clock.nsecsElapsed();
    clock.start();
    const int points = int(store.fleet(30).size());
    const qint64 fleetNs = clock.nsecsElapsed();
    std::printf("History of %d runs over %d recorders:\n", kRuns, kRecorders);
    std::printf("  commit of one recorder's outcome: %.3f ms on average\n", writeNs / 1e6 / (kRuns * kRecorders));
    std::printf("  previous entry of every recorder (results window): %.1f ms for %d (%d found)\n", previousNs / 1e6,
                kRecorders, found);
    std::printf("  fleet chart of the last 30 diagnostics runs: %.1f ms (%d points)\n", fleetNs / 1e6, points);
    // Exits with 0 only when all 300 recorders had an earlier entry and the chart holds one point
    // per run, 30 in all.
    return found == kRecorders && points == kRuns ? 0 : 1;
}
