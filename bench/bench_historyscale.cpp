// The run history at fleet scale: a year of nightly diagnostics runs of 300
// recorders, one run of 5,000 and a monthly update, written through the
// history's own writer. Each read the program makes of it is timed as its
// caller makes it (a store opened for reading, then the reads), beside the
// same read on a history of one run. Then the main window from «Пуск !» to
// the results window over 20 simulated recorders, one of which fails, with
// that history and with a history of no runs, and the longest the window's
// thread went without serving a 10 ms timer meanwhile and for a second after.
// Targets: a read at most 100 ms and at most twice its one-run time; the
// window as quick as with no runs (within 10 %) and never more than
// 100 ms without serving its events; the file under 30 MB. A missed target
// is marked; the program still succeeds: these are figures, not a test.

#include "PrivateNetwork.h"
#include "RecorderThread.h"
#include "RunFigures.h"

#include "app/RecorderBook.h"
#include "app/Settings.h"
#include "batch/BatchFrontEnd.h"
#include "gui/FleetChart.h"
#include "gui/ResultsWindow.h"
#include "gui/Unit1.h"
#include "platform/Dialogs.h"
#include "platform/Shell.h"
#include "run/HistoryStore.h"
#include "run/Streaks.h"
#include "tools/SampleTables.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

namespace {

constexpr int kFleet = 300;
constexpr int kDays = 365;
constexpr int kBigFleet = 5000;
constexpr int kBigRunDay = 200;
constexpr int kUpdateEvery = 30;  // an update on day 15 of every 30: twelve in the year
constexpr int kUpdateDay = 15;
constexpr int kReadRepeats = 5;
constexpr int kWindowRecorders = 20;  // the last has no server and fails
constexpr int kWindowRepeats = 5;
constexpr int kTickMs = 10;
constexpr qint64 kAfterShownNs = 1000 * 1000000LL;
constexpr qint64 kWindowGiveUpNs = 60 * 1000000000LL;

constexpr double kReadTargetMs = 100;
constexpr double kRatioTarget = 2.0;
// Below this a read costs the operator nothing, whatever its ratio.
constexpr double kRatioFloorMs = 1.0;
constexpr double kSizeTargetMb = 30;
constexpr double kGapTargetMs = 100;
constexpr double kWindowRatioTarget = 1.10;

// splitmix64: a die for a recorder on a day that is the same in every
// history holding that day, so the one-run histories repeat the year's last run.
quint64 roll(int day, int recorder, int salt)
{
    quint64 x = (quint64(day) << 40) ^ (quint64(recorder) << 8) ^ quint64(salt);
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

QString fleetAddress(int i)
{
    return QStringLiteral("127.0.%1.%2").arg(10 + i / 250).arg(i % 250 + 1);
}

QString bigAddress(int i)
{
    return QStringLiteral("10.%1.%2.%3").arg(20 + i / 62500).arg(i / 250 % 250).arg(i % 250 + 1);
}

// About one in twenty, and a few recorders with a story of their own: one
// down for the last twelve nights, one failing every other night of the last
// month, one that hardly ever answers.
bool fails(int day, int recorder)
{
    if (recorder == 7)
        return day >= kDays - 12;
    if (recorder == 113)
        return day >= kDays - 30 && day % 2 == 0;
    if (recorder == 250)
        return roll(day, recorder, 1) % 10 != 0;
    return roll(day, recorder, 1) % 20 == 0;
}

RecorderOutcome diagnosticsOutcome(const QString &address, int day, int recorder)
{
    RecorderOutcome o;
    o.address = address;
    const quint64 dice = roll(day, recorder, 2);
    o.seconds = 0.4 + double(dice % 2600) / 1000.0;
    if (fails(day, recorder)) {
        static const FailureReason reasons[] = {FailureReason::Unreachable, FailureReason::Unreachable,
                                                FailureReason::Unreachable, FailureReason::Timeout,
                                                FailureReason::Timeout,     FailureReason::Refused,
                                                FailureReason::Login,       FailureReason::Missing,
                                                FailureReason::Broken};
        o.reason = reasons[(dice >> 12) % std::size(reasons)];
        if (o.reason == FailureReason::Login)
            o.reply = QStringLiteral("530 Login incorrect.");
        else if (o.reason == FailureReason::Missing)
            o.reply = QStringLiteral("550 Failed to open file.");
        return o;
    }
    o.served = true;
    DiagnosticsCounts &c = o.counts;
    c.deviceRows = 20 + recorder % 230;
    c.channelRows = 2 * c.deviceRows;
    const int trouble = int((dice >> 20) % 100);
    c.deviceErrors = trouble < 10 ? 1 + trouble % 3 : 0;
    c.lowQuality = trouble >= 8 && trouble < 20 ? 1 + trouble % 4 : 0;
    c.lowVoltage = trouble % 17 == 0 ? 1 : 0;
    c.externalFailures = trouble % 23 == 0 ? 1 : 0;
    c.oldFirmware = recorder % 11 == 0 ? 2 : 0;
    c.channelErrors = trouble % 13 == 0 ? 1 : 0;
    c.channelFailures = trouble % 19 == 0 ? 2 : 0;
    c.channelWrong = trouble % 29 == 0 ? 1 : 0;
    c.problemDevices = std::min(c.deviceRows, c.deviceErrors + c.lowQuality + c.lowVoltage + c.externalFailures
                                                  + c.oldFirmware);
    return o;
}

RecorderOutcome updateOutcome(const QString &address, int day, int recorder)
{
    RecorderOutcome o;
    o.address = address;
    const quint64 dice = roll(day, recorder, 3);
    o.seconds = 2.0 + double(dice % 4000) / 1000.0;
    const QString digest = QString::number(roll(day, 0, 4), 16).rightJustified(16, QLatin1Char('0')).repeated(4);
    if (dice % 20 == 0) {
        o.reason = FailureReason::Timeout;
        o.files = {{QStringLiteral("opd"), FileResult::Failed, QString()}};
        o.errors = 1;
        return o;
    }
    o.served = true;
    o.files = {{QStringLiteral("opd"), FileResult::Verified, digest},
               {QStringLiteral("opros.cfg"), FileResult::Identical, digest}};
    o.requests = {{QStringLiteral("stop"), QStringLiteral("/mnt/dos/bin/opd"), true},
                  {QStringLiteral("chmod"), QStringLiteral("/mnt/dos/bin/opd"), true},
                  {QStringLiteral("start"), QStringLiteral("/mnt/dos/bin/opd"), true}};
    return o;
}

// A history file and the folder that stands for $XDG_DATA_HOME over it.
struct History
{
    QString dataHome;
    qint64 lastDiagnostics = -1;  // the newest diagnostics run of the fleet
    QString path() const { return dataHome + QStringLiteral("/zentar/history.sqlite"); }
};

// Writes history files as runs do: the run begun, each recorder committed as
// it is through (once, where a run writes it twice, begun and through: the
// rows are the same), the run ended.
class Writer
{
public:
    explicit Writer(const QString &path)
        : m_store(path)
    {
    }
    bool ok() const { return m_store.ok(); }
    QString error() const { return m_store.errorString(); }
    qint64 rows() const { return m_rows; }

    // -1 when a write failed.
    qint64 run(RunJob job, const QString &settings, const QDateTime &finished, int count,
               const std::function<RecorderOutcome(int)> &outcome)
    {
        RunResults run;
        run.job = job;
        run.settings = settings;
        run.finished = finished;
        run.started = finished.addSecs(-2 * count);
        if (job == RunJob::Update) {
            run.uploadList = QString::number(roll(0, count, 5), 16);
            run.uploadFiles = QStringLiteral("%1 opd\n%1 opros.cfg").arg(run.uploadList.repeated(4));
        } else {
            run.report = QFileInfo(settings).absolutePath()
                + QStringLiteral("/report_%1.txt").arg(finished.toString(QStringLiteral("yyyyMMdd")));
        }
        const qint64 id = m_store.beginRun(run);
        if (id < 0)
            return -1;
        if (job == RunJob::Update) {
            QList<JobMember> members;
            for (int i = 0; i < count; ++i)
                members.append({outcome(i).address, 0});
            if (!m_store.addJobMembers(id, members))
                return -1;
        }
        for (int i = 0; i < count; ++i) {
            if (!m_store.addRecorder(id, i, outcome(i)))
                return -1;
            ++m_rows;
        }
        return m_store.endRun(id, run) ? id : -1;
    }

private:
    HistoryStore m_store;
    qint64 m_rows = 0;
};

QDateTime nightFinished(const QDateTime &now, int day)
{
    return now.addDays(day - (kDays - 1));
}

auto nightly(int day)
{
    return [day](int r) { return diagnosticsOutcome(fleetAddress(r), day, r); };
}

auto monthly(int day)
{
    return [day](int r) { return updateOutcome(fleetAddress(r), day, r); };
}

constexpr int kLastUpdateDay = (kDays - 1 - kUpdateDay) / kUpdateEvery * kUpdateEvery + kUpdateDay;

// The year: a nightly diagnostics run of the fleet, the last ending now; the
// run of 5,000 (a list of its own) and the monthly updates in between.
bool buildYear(History &history, const QString &settings, const QString &bigSettings, const QDateTime &now,
               qint64 &rows, QString &error)
{
    Writer writer(history.path());
    for (int day = 0; day < kDays && writer.ok(); ++day) {
        const QDateTime finished = nightFinished(now, day);
        history.lastDiagnostics = writer.run(RunJob::Diagnostics, settings, finished, kFleet, nightly(day));
        if (day == kBigRunDay) {
            writer.run(RunJob::Diagnostics, bigSettings, finished.addSecs(4 * 3600), kBigFleet,
                       [day](int r) { return diagnosticsOutcome(bigAddress(r), day, r); });
        }
        if (day % kUpdateEvery == kUpdateDay)
            writer.run(RunJob::Update, settings, finished.addSecs(6 * 3600), kFleet, monthly(day));
    }
    rows = writer.rows();
    error = writer.error();
    return writer.ok();
}

// The year's last night alone, and its last update alone: what the year's reads are compared with.
bool buildOneRun(History &history, const QString &settings, const QDateTime &now, QString &error)
{
    Writer writer(history.path());
    history.lastDiagnostics = writer.run(RunJob::Diagnostics, settings, now, kFleet, nightly(kDays - 1));
    error = writer.error();
    return writer.ok();
}

bool buildOneUpdate(History &history, const QString &settings, const QDateTime &now, QString &error)
{
    Writer writer(history.path());
    writer.run(RunJob::Update, settings, nightFinished(now, kLastUpdateDay).addSecs(6 * 3600), kFleet,
               monthly(kLastUpdateDay));
    error = writer.error();
    return writer.ok();
}

bool buildBigRun(History &history, const QString &bigSettings, const QDateTime &now, QString &error)
{
    Writer writer(history.path());
    history.lastDiagnostics = writer.run(RunJob::Diagnostics, bigSettings, now, kBigFleet,
                                         [](int r) { return diagnosticsOutcome(bigAddress(r), kBigRunDay, r); });
    error = writer.error();
    return writer.ok();
}

double fileMb(const QString &path)
{
    qint64 bytes = QFileInfo(path).size();
    if (QFileInfo::exists(path + QStringLiteral("-wal")))
        bytes += QFileInfo(path + QStringLiteral("-wal")).size();
    return double(bytes) / (1024.0 * 1024.0);
}

// ---- The reads --------------------------------------------------------------

// What a read found, told beside its time so a figure of an empty answer shows.
struct Found
{
    QString text;
    int entries = 0;  // what the ratio is taken per, where the answer grows with the history
};

using Read = std::function<Found(const History &)>;

struct ReadCase
{
    const char *name;
    Read read;
    const History *yearHistory;
    const History *oneRunHistory;  // where the same read is made for comparison
    bool perEntry = false;  // the ratio per entry printed: the answer is longer on a longer history
};

// Times each read on both histories in turn, so both see the same load.
void timeRead(const ReadCase &c)
{
    Series year;
    Series one;
    Found yearFound;
    Found oneFound;
    QElapsedTimer clock;
    for (int i = 0; i < kReadRepeats; ++i) {
        clock.start();
        yearFound = c.read(*c.yearHistory);
        year.add(clock.nsecsElapsed());
        clock.start();
        oneFound = c.read(*c.oneRunHistory);
        one.add(clock.nsecsElapsed());
    }
    const double yearMs = year.median();
    const double oneMs = one.median();
    double ratio = oneMs > 0 ? yearMs / oneMs : 0;
    if (c.perEntry && yearFound.entries > 0 && oneFound.entries > 0)
        ratio = (yearMs / yearFound.entries) / (oneMs / oneFound.entries);
    QStringList missed;
    if (yearMs > kReadTargetMs)
        missed << QStringLiteral("over 100 ms");
    if (ratio > kRatioTarget && yearMs >= kRatioFloorMs)
        missed << QString::fromLatin1(c.perEntry ? "over 2x per entry" : "over 2x");
    const QString verdict = missed.isEmpty() ? QStringLiteral("met")
                                             : QStringLiteral("MISSED (%1)").arg(missed.join(QStringLiteral(", ")));
    std::printf("  %-46s %9.1f ms %8.1f ms %7.1fx%s  %-32s [%s | %s]\n", c.name, yearMs, oneMs, ratio,
                c.perEntry ? "/entry" : "      ", qPrintable(verdict), qPrintable(yearFound.text),
                qPrintable(oneFound.text));
    std::fflush(stdout);
}

// The depth the results window and the textfile read streaks to, for the rule
// a settings file without [STREAKS] has.
int streakDepth()
{
    return ::streakDepth(StreakRule());
}

HistoryStore reader(const History &h)
{
    return HistoryStore(h.path(), HistoryStore::Access::ReadOnly);
}

Found chart(const History &h, const QString &settings)
{
    HistoryStore store = reader(h);
    return {QStringLiteral("%1 points").arg(store.fleet(30, settings).size()), 0};
}

Found previousOfEach(HistoryStore &store, const History &h, const QString &settings)
{
    int found = 0;
    for (int r = 0; r < kFleet; ++r) {
        HistoryStore::Entry previous;
        if (store.previousEntry(fleetAddress(r), RunJob::Diagnostics, h.lastDiagnostics, previous, settings))
            ++found;
    }
    return {QStringLiteral("%1 found").arg(found), 0};
}

Found streaksOfEach(HistoryStore &store, const QString &settings)
{
    int runs = 0;
    for (int r = 0; r < kFleet; ++r)
        runs += int(store.servedRuns(fleetAddress(r), RunJob::Diagnostics, settings, streakDepth()).size());
    return {QStringLiteral("%1 runs").arg(runs), 0};
}

Found bookOutcomes(const History &h, const QString &settings)
{
    HistoryStore store = reader(h);
    // The book asks for the recorders of its list.
    QStringList addresses;
    const bool big = settings.endsWith(QLatin1String("big.ini"));
    for (int r = 0; r < (big ? kBigFleet : kFleet); ++r)
        addresses << (big ? bigAddress(r) : fleetAddress(r));
    const int latest = int(store.latestEntries(settings, addresses).size());
    const int failed = int(failedRecorders(store, settings, addresses, std::nullopt).atHand.size());
    return {QStringLiteral("%1 entries, %2 failed").arg(latest).arg(failed), 0};
}

// zentar-batch history, as the command line runs it: every recorder's last ten entries.
Found historyCommand(const History &h)
{
    qputenv("XDG_DATA_HOME", h.dataHome.toLocal8Bit());
    QString text;
    QString errors;
    QTextStream out(&text);
    QTextStream err(&errors);
    const int status = runBatch({QStringLiteral("zentar-batch"), QStringLiteral("history")}, out, err);
    out.flush();
    int recorders = 0;
    int entries = 0;
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        (line.startsWith(QLatin1String("  ")) ? entries : recorders) += 1;
    if (status != 0)
        return {QStringLiteral("exit %1: %2").arg(status).arg(errors.trimmed()), 0};
    return {QStringLiteral("%1 recorders, %2 entries").arg(recorders).arg(entries), entries};
}

void timeReads(const History &year, const History &one, const History &oneUpdate, const History &big,
               const QString &fleetSettings, const QString &bigSettings)
{
    const auto compare = [](const char *name, const Read &read, const History &y, const History &o) {
        return ReadCase{name, read, &y, &o};
    };
    std::vector<ReadCase> cases;
    cases.push_back(compare("chart: fleet(30) of the settings file",
                         [fleetSettings](const History &h) { return chart(h, fleetSettings); }, year, one));
    cases.push_back(compare("previous run: previousEntry of 300",
                         [fleetSettings](const History &h) {
                             HistoryStore store = reader(h);
                             return previousOfEach(store, h, fleetSettings);
                         },
                         year, one));
    const QByteArray streaksName = QStringLiteral("streaks: servedRuns of 300, depth %1").arg(streakDepth()).toLatin1();
    cases.push_back(compare(streaksName.constData(),
                         [fleetSettings](const History &h) {
                             HistoryStore store = reader(h);
                             return streaksOfEach(store, fleetSettings);
                         },
                         year, one));
    // The three above together, in one store, as the results window reads them after a run.
    cases.push_back(compare("results window: all three, one store",
                         [fleetSettings](const History &h) {
                             HistoryStore store = reader(h);
                             const Found previous = previousOfEach(store, h, fleetSettings);
                             const Found streaks = streaksOfEach(store, fleetSettings);
                             const int points = int(store.fleet(30, fleetSettings).size());
                             const QString text = QStringLiteral("%1, %2, %3 points").arg(previous.text, streaks.text);
                             return Found{text.arg(points), 0};
                         },
                         year, one));
    cases.push_back(compare("book: last outcomes of 5,000 (+ failed)",
                         [bigSettings](const History &h) { return bookOutcomes(h, bigSettings); }, year, big));
    cases.push_back(compare("book: last outcomes of the nightly 300",
                         [fleetSettings](const History &h) { return bookOutcomes(h, fleetSettings); }, year, one));
    cases.push_back(compare("--select failed: failedRecorders",
                         [fleetSettings](const History &h) {
                             HistoryStore store = reader(h);
                             QStringList addresses;
                             for (int r = 0; r < kFleet; ++r)
                                 addresses << fleetAddress(r);
                             const int failed = int(
                                 failedRecorders(store, fleetSettings, addresses, RunJob::Diagnostics).atHand.size());
                             return Found{QStringLiteral("%1 failed").arg(failed), 0};
                         },
                         year, one));
    cases.push_back(compare("textfile: lastSuccess",
                         [fleetSettings](const History &h) {
                             HistoryStore store = reader(h);
                             const QDateTime when = store.lastSuccess(RunJob::Diagnostics, fleetSettings);
                             return Found{when.isValid() ? when.toString(Qt::ISODate) : QStringLiteral("never"), 0};
                         },
                         year, one));
    ReadCase history = compare("history: zentar-batch history", historyCommand, year, one);
    history.perEntry = true;
    cases.push_back(history);
    cases.push_back(compare("update resume: lastUpdate",
                         [fleetSettings](const History &h) {
                             HistoryStore store = reader(h);
                             const std::optional<HistoryStore::UpdateJob> job = store.lastUpdate(fleetSettings);
                             if (!job)
                                 return Found{QStringLiteral("none"), 0};
                             return Found{QStringLiteral("%1 served, %2 failed, %3 members")
                                              .arg(job->served.size())
                                              .arg(job->failed.size())
                                              .arg(job->members.size()),
                                          0};
                         },
                         year, oneUpdate));

    std::printf("History reads, median of %d; beside each, the same read on a history of one run of the same\n"
                "fleet (for the book of 5,000, one run of 5,000; for the update, one update). Targets: <= %.0f ms\n"
                "and <= %.0fx (the ratio is not judged under %.0f ms); [what the read found, year-long | one run]\n",
                kReadRepeats, kReadTargetMs, kRatioTarget, kRatioFloorMs);
    std::printf("  %-46s %12s %11s %8s\n", "read", "year-long", "one run", "ratio");
    for (const ReadCase &c : cases)
        timeRead(c);
}

// ---- The window ---------------------------------------------------------------

// No box is expected in these runs; one that shows is logged and told,
// since its wait would be in the figures.
class LoggedDialogs : public Dialogs
{
public:
    QStringList log;
    void message(const QString &caption, const QString &text) override { log << caption + QLatin1Char('|') + text; }
    Answer confirm(const QString &caption, const QString &text) override
    {
        log << caption + QLatin1Char('|') + text;
        return Answer::Cancel;
    }
    bool inputBox(const QString &caption, const QString &prompt, QString &) override
    {
        log << caption + QLatin1Char('|') + prompt;
        return false;
    }
    bool openFile(const OpenFileRequest &request, QString &) override
    {
        log << QStringLiteral("open|") + request.initialFile;
        return false;
    }
    bool saveFile(const OpenFileRequest &request, QString &) override
    {
        log << QStringLiteral("save|") + request.initialFile;
        return false;
    }
    void errorBox(const QString &text) override { log << QStringLiteral("error|") + text; }
    int execModal(QDialog &dialog) override
    {
        log << QStringLiteral("modal|") + dialog.objectName();
        return QDialog::Rejected;
    }
};

// The report is not opened in a viewer here.
class NoViewer : public Shell
{
public:
    bool openDocument(const QString &, const std::function<void()> &) override { return true; }
    void openUrl(const QString &) override {}
};

struct WindowFigures
{
    double shownMs = -1;   // «Пуск !» to a results window on screen
    double filledMs = -1;  // to its chart having points
    double longestGapMs = 0;
    double gapEndMs = 0;  // when the longest gap ended: at "shown", it was the results window's making
    // What the results window showed at the end, so a run that read no
    // history, or failed whole, shows beside its figures.
    int points = -1;
    int failed = -1;
};

ResultsWindow *shownResults()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *results = qobject_cast<ResultsWindow *>(widget); results && results->isVisible())
            return results;
    }
    return nullptr;
}

// One diagnostics run from the main window on the settings file, with the
// history under dataHome.
WindowFigures windowRun(const QString &settingsPath, const QString &dataHome)
{
    qputenv("XDG_DATA_HOME", dataHome.toLocal8Bit());
    auto form = std::make_unique<TForm1>(QStringList{QStringLiteral("zentar"), settingsPath});
    form->show();
    form->findChild<QCheckBox *>(QStringLiteral("CheckBox2"))->setChecked(false);  // «Просмотр в NOTEPAD»
    QApplication::processEvents();

    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longest = 0;
    qint64 longestEnd = 0;
    qint64 shown = -1;
    qint64 filled = -1;
    bool done = false;
    QEventLoop after;
    const auto look = [&](qint64 now) {
        if (ResultsWindow *results = shownResults()) {
            if (shown < 0)
                shown = now;
            const FleetChart *chart = results->findChild<FleetChart *>();
            if (filled < 0 && chart && !chart->points().isEmpty())
                filled = now;
        }
        if (!done && shown >= 0 && now - shown >= kAfterShownNs && filled >= 0) {
            done = true;
            after.quit();
        }
        if (!done && now >= kWindowGiveUpNs) {
            done = true;
            after.quit();
        }
    };
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (now - lastTick > longest) {
            longest = now - lastTick;
            longestEnd = now;
        }
        lastTick = now;
        look(now);
    });
    ticker.start(kTickMs);
    clock.start();
    form->findChild<QPushButton *>(QStringLiteral("Button6"))->click();
    // Shown on the way out of the handler, maybe before a tick could see it.
    look(clock.nsecsElapsed());
    if (!done)
        after.exec();
    ticker.stop();

    WindowFigures f;
    if (ResultsWindow *results = shownResults()) {
        f.failed = int(results->failedAddresses().size());
        if (const FleetChart *chart = results->findChild<FleetChart *>())
            f.points = int(chart->points().size());
    }
    f.shownMs = shown < 0 ? -1 : double(shown) / 1e6;
    f.filledMs = filled < 0 ? -1 : double(filled) / 1e6;
    f.longestGapMs = double(longest) / 1e6;
    f.gapEndMs = double(longestEnd) / 1e6;
    form->close();
    form.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    return f;
}

bool copyHistory(const QString &from, const QString &toDataHome)
{
    const QString to = toDataHome + QStringLiteral("/zentar/history.sqlite");
    if (!QDir().mkpath(QFileInfo(to).absolutePath()) || !QFile::copy(from, to))
        return false;
    const QString wal = from + QStringLiteral("-wal");
    return !QFileInfo::exists(wal) || QFile::copy(wal, to + QStringLiteral("-wal"));
}

QString fixed(double ms)
{
    return ms < 0 ? QStringLiteral("never") : QStringLiteral("%1 ms").arg(ms, 0, 'f', 0);
}

void timeWindow(const QString &root, const QString &settingsPath, const QString &yearFile, RecorderThread &recorders)
{
    // The servers' tables; the last recorder of the list has no server.
    for (int i = 0; i < kWindowRecorders - 1; ++i) {
        const QString dir = recorders.root(i) + QStringLiteral("/var/opros/");
        QDir().mkpath(dir);
        QFile devices(dir + QStringLiteral("opros.out"));
        QFile channels(dir + QStringLiteral("cs.out"));
        if (!devices.open(QIODevice::WriteOnly) || !channels.open(QIODevice::WriteOnly)) {
            std::printf("The window: not measured: cannot write the recorders' tables\n");
            return;
        }
        devices.write(sampleDeviceTable(i % 4 == 0));
        channels.write(sampleChannelTable(i % 4 == 0));
    }
    LoggedDialogs boxes;
    NoViewer viewer;
    setDialogs(&boxes);
    setShell(&viewer);

    // Fonts, styles, SQLite and the results window load with the first run: not the history's cost.
    windowRun(settingsPath, root + QStringLiteral("/warm-up"));
    std::vector<WindowFigures> year;
    std::vector<WindowFigures> empty;
    bool copied = true;
    for (int i = 0; i < kWindowRepeats && copied; ++i) {
        // Each run on a fresh copy, so each reads the same year.
        const QString yearHome = root + QStringLiteral("/year-%1").arg(i);
        copied = copyHistory(yearFile, yearHome);
        if (copied)
            year.push_back(windowRun(settingsPath, yearHome));
        // A history with no runs yet, so the baseline does not pay for making the file.
        const QString emptyHome = root + QStringLiteral("/empty-%1").arg(i);
        HistoryStore(History{emptyHome}.path());
        empty.push_back(windowRun(settingsPath, emptyHome));
    }
    setShell(nullptr);
    setDialogs(nullptr);

    std::printf("\nThe window: «Пуск !» to the results window, a diagnostics run of %d simulated recorders of which 1\n"
                "fails; the longest gap between ticks of a %d ms timer on the window's thread, from the click until\n"
                "a second after the results window showed (target: <= %.0f ms). Median of %d (gap: the worst).\n",
                kWindowRecorders, kTickMs, kGapTargetMs, kWindowRepeats);
    if (!copied)
        std::printf("  the year-long history could not be copied for the window\n");
    const auto summary = [](const char *name, const std::vector<WindowFigures> &runs, double &shownMedian) {
        Series shownSeries;
        Series filledSeries;
        double worstGap = 0;
        QStringList each;
        for (const WindowFigures &f : runs) {
            shownSeries.add(f.shownMs < 0 ? -1 : qint64(f.shownMs * 1e6));
            filledSeries.add(f.filledMs < 0 ? -1 : qint64(f.filledMs * 1e6));
            worstGap = std::max(worstGap, f.longestGapMs);
            each << QStringLiteral("%1/%2/%3 ending at %4 (%5 failed, %6 points)")
                        .arg(fixed(f.shownMs), fixed(f.filledMs), fixed(f.longestGapMs), fixed(f.gapEndMs))
                        .arg(f.failed)
                        .arg(f.points);
        }
        shownMedian = shownSeries.usable() ? shownSeries.median() : -1;
        const double filledMedian = filledSeries.usable() ? filledSeries.median() : -1;
        std::printf("  %-10s shown %8s   history filled in %8s   longest gap %7s  %s\n", name,
                    qPrintable(fixed(shownMedian)), qPrintable(fixed(filledMedian)), qPrintable(fixed(worstGap)),
                    worstGap <= kGapTargetMs ? "met" : "MISSED");
        std::printf("  %-10s each run, shown/filled in/gap:\n", "");
        for (const QString &run : each)
            std::printf("  %-10s   %s\n", "", qPrintable(run));
    };
    double yearShown = -1;
    double emptyShown = -1;
    if (!year.empty())
        summary("year-long", year, yearShown);
    summary("no runs", empty, emptyShown);
    if (yearShown > 0 && emptyShown > 0) {
        const double ratio = yearShown / emptyShown;
        std::printf("  shown, year-long / no runs: %.2f (target <= %.2f): %s\n", ratio, kWindowRatioTarget,
                    ratio <= kWindowRatioTarget ? "met" : "MISSED");
    }
    if (!boxes.log.isEmpty())
        std::printf("  boxes shown during the runs (their waits are in the figures): %s\n",
                    qPrintable(boxes.log.join(QStringLiteral("; "))));
}

} // namespace

int main(int argc, char **argv)
{
    // Before any thread exists.
    const QString network = privatenet::enter();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen platform's notes on what it cannot do would bury the figures.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type != QtDebugMsg && type != QtInfoMsg && !text.startsWith(QLatin1String("This plugin does not support")))
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString root = dir.path();
    // Qt wants a runtime folder of the user's own; a root without a session has none.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QString runtime = root + QStringLiteral("/runtime");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    }
    QApplication app(argc, argv);
    // Whatever the window keeps of its own stays here too.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + QStringLiteral("/config")));
    const QString workDir = root + QStringLiteral("/work");
    QDir().mkpath(workDir);
    QDir::setCurrent(workDir);  // the window's reports land here
    // The runs keep the settings file's path as the window gives it.
    const QString settingsPath = QFileInfo(workDir + QStringLiteral("/zentar.ini")).absoluteFilePath();
    const QString bigSettings = QFileInfo(workDir + QStringLiteral("/big.ini")).absoluteFilePath();
    const QDateTime now = QDateTime::currentDateTime();

    History year{root + QStringLiteral("/year")};
    History one{root + QStringLiteral("/one")};
    History oneUpdate{root + QStringLiteral("/one-update")};
    History big{root + QStringLiteral("/big")};
    QElapsedTimer clock;
    clock.start();
    qint64 rows = 0;
    QString error;
    if (!buildYear(year, settingsPath, bigSettings, now, rows, error)) {
        std::printf("cannot write the history: %s\n", qPrintable(error));
        return 1;
    }
    const double buildSeconds = double(clock.nsecsElapsed()) / 1e9;
    if (!buildOneRun(one, settingsPath, now, error) || !buildOneUpdate(oneUpdate, settingsPath, now, error)
        || !buildBigRun(big, bigSettings, now, error)) {
        std::printf("cannot write the history: %s\n", qPrintable(error));
        return 1;
    }
    const double mb = fileMb(year.path());
    std::printf("History of %d nightly diagnostics runs of %d recorders, one run of %d and %d updates of %d:\n"
                "  built through the history's writer in %.1f s (%lld recorders, %.3f ms each)\n"
                "  file %.1f MB (target < %.0f MB): %s\n\n",
                kDays, kFleet, kBigFleet, (kDays - 1 - kUpdateDay) / kUpdateEvery + 1, kFleet, buildSeconds,
                rows, buildSeconds * 1e3 / double(rows), mb, kSizeTargetMb, mb < kSizeTargetMb ? "met" : "MISSED");
    std::fflush(stdout);

    timeReads(year, one, oneUpdate, big, settingsPath, bigSettings);

    if (!network.isEmpty()) {
        std::printf("\nThe window: not measured: it needs a network namespace of its own (run it as root): %s\n",
                    qPrintable(network));
        return 0;
    }
    StoredSettings list;
    QStringList addresses;
    for (int i = 0; i < kWindowRecorders; ++i) {
        list.recorders.append({fleetAddress(i), true});
        if (i < kWindowRecorders - 1)
            addresses << fleetAddress(i);
    }
    list.repDate = false;
    list.sendEmail = false;
    saveSettings(settingsPath, list);
    RecorderThread recorders;
    if (!recorders.start(addresses, root + QStringLiteral("/recorders"))) {
        std::printf("\nThe window: not measured: cannot listen on ports 21 and 80 of %s .. %s\n",
                    qPrintable(addresses.first()), qPrintable(addresses.last()));
        return 0;
    }
    timeWindow(root + QStringLiteral("/window"), settingsPath, year.path(), recorders);
    return 0;
}
