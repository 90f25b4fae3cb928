// The history's size for a year of nightly runs, and what retention does to
// it: 365 diagnostics runs of 300 recorders (a twentieth failed, the others
// with their counts) written through the program's own writer; the file's
// size; then HISTORYDAYS=90 applied as at the end of a run, with the number
// of steps, the longest step, and the size once another year has run with
// pruning every night; and the size of a history kept to 90 days from the
// start.
#include "run/HistoryStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

namespace {

constexpr int kRecorders = 300;
constexpr int kNights = 365;
constexpr int kKeepDays = 90;

RecorderOutcome outcome(int recorder, int night)
{
    RecorderOutcome o;
    o.address = QStringLiteral("10.20.%1.%2").arg(recorder / 250).arg(recorder % 250 + 1);
    o.served = (recorder * 7 + night) % 20 != 0;
    if (!o.served) {
        o.reason = FailureReason::Timeout;
        o.reply = QStringLiteral("no answer in 10 s");
    } else {
        o.counts.deviceRows = 40;
        o.counts.deviceErrors = (recorder + night) % 5;
        o.counts.lowQuality = (recorder + night) % 3;
        o.counts.channelRows = 64;
        o.counts.channelErrors = (recorder * 3 + night) % 4;
        o.counts.problemDevices = (recorder + night) % 4;
    }
    o.seconds = 1.5 + recorder % 10 / 10.0;
    return o;
}

bool writeNight(HistoryStore &store, const QDateTime &started, int night)
{
    RunResults run;
    run.started = started;
    run.settings = QStringLiteral("/etc/zentar/site.ini");
    const qint64 id = store.beginRun(run);
    for (int r = 0; r < kRecorders; ++r) {
        if (!store.addRecorder(id, r, outcome(r, night)))
            return false;
    }
    run.finished = started.addSecs(900);
    run.report = QStringLiteral("report_%1.txt").arg(night);
    return store.endRun(id, run);
}

// The file with its write-ahead log, as it lies on the disk.
qint64 sizeOf(const QString &path)
{
    return QFileInfo(path).size() + QFileInfo(path + QStringLiteral("-wal")).size();
}

double megabytes(qint64 bytes)
{
    return double(bytes) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    const QDateTime first = QDateTime::currentDateTime().addDays(-2 * kNights).date().startOfDay().addSecs(2 * 3600);
    qint64 yearSize = 0;
    {
        HistoryStore store(path);
        for (int night = 0; night < kNights; ++night) {
            if (!writeNight(store, first.addDays(night), night)) {
                std::printf("write failed: %s\n", qPrintable(store.errorString()));
                return 1;
            }
        }
    }
    // Closed, so that the log is checkpointed into the file and removed.
    yearSize = sizeOf(path);
    std::printf("a year, %d nightly runs of %d recorders: %lld bytes (%.1f MB) without retention\n", kNights,
                kRecorders, static_cast<long long>(yearSize), megabytes(yearSize));

    // HISTORYDAYS=90 at the end of the year's last run, step by step.
    int steps = 0;
    qint64 longestNs = 0;
    QElapsedTimer step;
    HistoryStore::setQueryObserver([&](const QString &sql) {
        if (sql == QLatin1String("BEGIN IMMEDIATE")) {
            if (steps > 0)
                longestNs = std::max(longestNs, step.nsecsElapsed());
            ++steps;
            step.start();
        }
    });
    int removed = 0;
    qint64 allNs = 0;
    qint64 logSize = 0;
    {
        HistoryStore store(path);
        QElapsedTimer all;
        all.start();
        const QDateTime lastNight = first.addDays(kNights - 1).addSecs(900);
        removed = store.prune(historyCutoff(kKeepDays, lastNight));
        allNs = all.nsecsElapsed();
        if (steps > 0)
            longestNs = std::max(longestNs, step.nsecsElapsed());
        HistoryStore::setQueryObserver(nullptr);
        if (removed < 0) {
            std::printf("prune failed: %s\n", qPrintable(store.errorString()));
            return 1;
        }
        logSize = QFileInfo(path + QStringLiteral("-wal")).size();
    }
    std::printf("HISTORYDAYS=%d: %d runs removed in %d steps of at most %d runs and %d rows, %.1f ms in all, the longest "
                "step (to the next one's start) %.1f ms; the write-ahead log reached %.1f MB; the file stays %.1f MB, "
                "its free pages reused\n",
                kKeepDays, removed, steps, HistoryStore::PruneStep().runs, HistoryStore::PruneStep().rows,
                double(allNs) / 1e6, double(longestNs) / 1e6, megabytes(logSize), megabytes(sizeOf(path)));

    // Another year with the pruning every night: the file grows no further.
    {
        HistoryStore store(path);
        for (int night = kNights; night < 2 * kNights; ++night) {
            const QDateTime started = first.addDays(night);
            if (!writeNight(store, started, night)
                || store.prune(historyCutoff(kKeepDays, started.addSecs(900))) < 0) {
                std::printf("write failed: %s\n", qPrintable(store.errorString()));
                return 1;
            }
        }
    }
    std::printf("a second year pruned nightly to %d days: %.1f MB\n", kKeepDays, megabytes(sizeOf(path)));

    // A history that kept 90 days from its first night on.
    const QString fresh = dir.filePath(QStringLiteral("fresh.sqlite"));
    {
        HistoryStore store(fresh);
        for (int night = 0; night < kNights; ++night) {
            const QDateTime started = first.addDays(night);
            if (!writeNight(store, started, night)
                || store.prune(historyCutoff(kKeepDays, started.addSecs(900))) < 0) {
                std::printf("write failed: %s\n", qPrintable(store.errorString()));
                return 1;
            }
        }
    }
    std::printf("a year kept to %d days from its first night: %.1f MB\n", kKeepDays, megabytes(sizeOf(fresh)));
    return 0;
}
