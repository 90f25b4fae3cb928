// A fleet over a slow network: the real zentar-batch program running
// diagnostics and an update over 200 simulated recorders with a round trip of
// 100 ms, every tenth of them never answering, "Time out:" 3 s; one recorder
// at a time and, once the program has "--jobs", 16 and 64 at a time; beside
// curl fetching and storing the same files one recorder at a time and 16 at a
// time (xargs -P 16). Then the update verified by read-back against the plain
// one, with the file bytes the recorders moved, and an unchanged update run
// again with the identical skip. Then the peak memory of 1000 recorders at 64
// at a time.
// Everything runs in a network namespace of its own.

#include "ChildRun.h"
#include "PrivateNetwork.h"

#include "platform/Errors.h"
#include "platform/TextCodec.h"
#include "app/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <memory>
#include <optional>

namespace {

// Default size of the timed fleet; main's --recorders clamps any override into 10..1000, so the
// fleet always has at least one recorder that never answers.
constexpr int kFleet = 200;
// Only the last run uses this fleet, diagnostics at 64 jobs for peak memory; main's --big clamps
// overrides into 10..10000.
constexpr int kBigFleet = 1000;
constexpr int kUnreachableEvery = 10;  // every tenth recorder is switched off
constexpr int kRoundTripMs = 100;
constexpr int kTimeoutSeconds = 3;
// storedUploads counts a recorder as served only when its file is exactly this size. The upload is
// filled four bytes at a time, so the size must stay a multiple of 4.
constexpr qint64 kUploadSize = 64 * 1024;
// Polled in 100 ms steps, so up to 1200 looks at the log before the recorders count as not
// started.
constexpr int kStartWaitMs = 120000;
// N=1 wall time divided by N=16 wall time must reach this.
constexpr double kSpeedUpTarget = 12.0;
// N=16 time divided by the time of 16 curls at a time must stay at or below this.
constexpr double kCurlTarget = 1.1;
constexpr double kBigFleetRssTargetMb = 200.0;
const quint32 kFirstAddress = QHostAddress(QStringLiteral("127.0.0.10")).toIPv4Address();
const QString kUploadDir = QStringLiteral("/mnt/dos/bin/");
const QString kUploadName = QStringLiteral("opd");
const QString kNoJobs = QStringLiteral("zentar-batch has no --jobs yet");
constexpr int kVerifyJobs = 16;
// A verified file may cost one extra transfer of it: the read-back.
constexpr double kVerifyBytesTarget = 2.0;

// The address of recorder i, for example i = 5 gives 127.0.0.15.
QString address(int i)
{
    return QHostAddress(kFirstAddress + quint32(i)).toString();
}

// True for indices 9, 19, 29 and so on, so the first nine recorders always answer.
bool unreachable(int i)
{
    return i % kUnreachableEvery == kUnreachableEvery - 1;
}

// Counted case by case rather than by formula: 200 gives 180, and 15 gives 14, since only index 9
// is silent.
int reachableAmong(int count)
{
    int n = 0;
    for (int i = 0; i < count; ++i)
        n += unreachable(i) ? 0 : 1;
    return n;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, so callers cannot tell a missing file from an
    // empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // True only when the file opened and every byte was written.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

double seconds(const ChildRun &run)
{
    return double(run.wallNs) / 1e9;
}

double megabytes(const ChildRun &run)
{
    // peakRssKb is in kilobytes; dividing by 1024 gives megabytes.
    return double(run.peakRssKb) / 1024.0;
}

// One measurement, one line, printed as soon as it is known.
struct Measured
{
    ChildRun run;
    // Stays false until every check of the run has passed. run.started tells apart a process that
    // never ran.
    bool valid = false;
};

void printLabel(const QString &label)
{
    // The label is padded to 36 columns and flushed, so it shows while a long run is still going
    // and its figures follow on the same line.
    std::printf("  %-36s", qPrintable(label));
    std::fflush(stdout);
}

void printRun(const Measured &m, const char *rssNote, const QString &problem)
{
    // Three outcomes: the process never started, it ran but a check failed (time and problem
    // shown), or it passed (time and peak memory shown).
    if (!m.run.started) {
        std::printf(" could not start\n");
    } else if (!m.valid) {
        std::printf(" %7.1f s   FAILED: %s\n", seconds(m.run), qPrintable(problem));
    } else {
        std::printf(" %7.1f s   peak RSS %6.1f MB%s\n", seconds(m.run), megabytes(m.run), rssNote);
    }
    std::fflush(stdout);
}

void printRatio(const QString &what, const std::optional<Measured> &a, const std::optional<Measured> &b,
                bool speedUp, double target)
{
    std::printf("  %-36s", qPrintable(what));
    // An absent measurement means that level was never run, which these calls only meet when the
    // program lacks --jobs.
    if (!a || !b) {
        std::printf(" not measured (%s)\n", qPrintable(kNoJobs));
        return;
    }
    if (!a->valid || !b->valid) {
        std::printf(" not measured (a run failed)\n");
        return;
    }
    // For a speed-up, a is the slower run: 120 s at N=1 over 8 s at N=16 is 15x, which meets 12.
    // Otherwise the ratio must stay low: 9 s over 10 s is 0.90, which meets 1.1.
    const double ratio = double(a->run.wallNs) / double(b->run.wallNs);
    const bool met = speedUp ? ratio >= target : ratio <= target;
    if (speedUp)
        std::printf(" %6.1fx faster      (target >= %.0fx): ", ratio, target);
    else
        std::printf(" %6.2fx curl's time (target <= %.1fx): ", ratio, target);
    std::printf("%s\n", met ? "target met" : "target NOT met");
}

// The report without its time stamp, to compare runs.
QByteArray reportBody(const QString &path)
{
    QByteArray out;
    // Every line is decoded from Windows-1251 only to test it. Kept lines are appended as their
    // raw bytes plus a newline, so two reports compare byte for byte with only the time-stamp line
    // gone.
    for (const QByteArray &line : readFile(path).split('\n')) {
        if (!fromWin1251(line).startsWith(QStringLiteral(" Время формирования:")))
            out += line + '\n';
    }
    return out;
}

// Runs every measurement under one base folder. m_recorders keeps the simulated recorders running
// for as long as the Bench lives, and m_firstReport holds the reference report that later
// diagnostics runs of the same fleet are compared with.
class Bench
{
public:
    // The executables are looked up in buildDir. curl and xargs paths stay empty when they are not
    // found on PATH, and run() then skips the curl rows.
    Bench(const QString &base, const QString &buildDir)
        : m_base(base)
        , m_batch(buildDir + QStringLiteral("/zentar-batch"))
        , m_simRecorder(buildDir + QStringLiteral("/zentar-simrecorder"))
        , m_curl(QStandardPaths::findExecutable(QStringLiteral("curl")))
        , m_xargs(QStandardPaths::findExecutable(QStringLiteral("xargs")))
    {
    }

    int run(int fleet, int bigFleet);

private:
    QString path(const QString &name) const { return m_base + QLatin1Char('/') + name; }
    QString recorderFile(int i, const QString &serverPath) const
    {
        return path(QStringLiteral("recorders/")) + address(i) + serverPath;
    }
    bool batchHasJobs();
    bool batchHas(const char *option);
    // File bytes the recorders stored ("STOR") and sent ("RETR") of the upload
    // folder, from the simulated recorders' log after offset.
    void transferBytes(qint64 offset, qint64 &stored, qint64 &sent) const;
    // Taken before a run as the offset to pass to transferBytes, so only that run's log lines are
    // counted.
    qint64 recorderLogSize() const { return QFileInfo(path(QStringLiteral("simrecorder.log"))).size(); }
    int runVerified(int fleet, const QString &settings);
    bool startRecorders(int count);
    bool writeSettings(const QString &file, int count);
    bool writeAddressList(const QString &file, int count);
    void clearUploads(int count);
    int storedUploads(int count);

    ChildRun runBatch(const QString &job, int count, int jobs, const QString &settings, QString &work,
                      const QStringList &extra = {});
    ChildRun runCurls(int parallel, const QStringList &curlArguments);
    Measured batchDiagnostics(int count, int jobs, const QString &settings, QString &problem);
    Measured batchUpdate(int count, int jobs, const QString &settings, QString &problem,
                         const QStringList &extra = {}, bool clear = true);
    Measured curlDiagnostics(int count, int parallel, QString &problem);
    Measured curlUpdate(int count, int parallel, QString &problem);

    QString m_base;
    QString m_batch;
    QString m_simRecorder;
    QString m_curl;
    QString m_xargs;
    int m_firstReportCount = 0;  // the fleet whose reports are compared
    // Empty until the first diagnostics run of m_firstReportCount recorders passes its other
    // checks.
    QByteArray m_firstReport;
    std::unique_ptr<BackgroundChild> m_recorders;
};

bool Bench::batchHasJobs()
{
    // The help text goes to help.txt, which is overwritten on every call.
    const ChildRun help = runChild({m_batch, {QStringLiteral("--help")}, {}, {}, path(QStringLiteral("help.txt")), {}});
    return help.exitCode == 0 && readFile(path(QStringLiteral("help.txt"))).contains("--jobs");
}

bool Bench::batchHas(const char *option)
{
    const ChildRun help = runChild({m_batch, {QStringLiteral("--help")}, {}, {}, path(QStringLiteral("help.txt")), {}});
    return help.exitCode == 0 && readFile(path(QStringLiteral("help.txt"))).contains(option);
}

void Bench::transferBytes(qint64 offset, qint64 &stored, qint64 &sent) const
{
    // Zeroed first, so a log that cannot be opened or sought reports 0 and 0.
    stored = sent = 0;
    QFile log(path(QStringLiteral("simrecorder.log")));
    if (!log.open(QIODevice::ReadOnly) || !log.seek(offset))
        return;
    // "FTP 127.0.0.10 STOR /mnt/dos/bin/opd complete 65536"
    for (const QByteArray &line : log.readAll().split('\n')) {
        // Only six-word FTP lines whose path lies under the upload folder count. Word 2 is the
        // verb and word 5 the byte count, as in the sample line above.
        const QList<QByteArray> words = line.trimmed().split(' ');
        if (words.size() != 6 || words[0] != "FTP" || !words[3].startsWith(kUploadDir.toLatin1()))
            continue;
        if (words[2] == "STOR")
            stored += words[5].toLongLong();
        else if (words[2] == "RETR")
            sent += words[5].toLongLong();
    }
}

bool Bench::startRecorders(int count)
{
    QStringList silent;
    for (int i = 0; i < count; ++i) {
        if (unreachable(i))
            silent << address(i);
    }
    const QString log = path(QStringLiteral("simrecorder.log"));
    // The recorders' output goes to simrecorder.log. transferBytes parses its transfer lines, and
    // the start check below looks in it for "serving".
    m_recorders = std::make_unique<BackgroundChild>(ChildCommand{
        m_simRecorder,
        {QStringLiteral("--addresses"), address(0) + QLatin1Char('-') + address(count - 1),
         QStringLiteral("--unreachable"), silent.join(QLatin1Char(',')), QStringLiteral("--rtt"),
         QString::number(kRoundTripMs), QStringLiteral("--root"), path(QStringLiteral("recorders")),
         QStringLiteral("--sample"), QStringLiteral("healthy"), QStringLiteral("--log-transfers")},
        {}, {}, {}, log});
    // Leaves early as soon as the process has exited. On failure, the last 2000 bytes of the log
    // are printed.
    for (int waited = 0; waited < kStartWaitMs; waited += 100) {
        if (readFile(log).contains("serving"))
            return true;
        if (!m_recorders->running())
            break;
        QThread::msleep(100);
    }
    std::printf("zentar-simrecorder did not start:\n%s\n", readFile(log).right(2000).constData());
    return false;
}

// Every recorder is enabled, with one upload: the local upload/opd to /mnt/dos/bin/opd.
bool Bench::writeSettings(const QString &file, int count)
{
    StoredSettings s;
    for (int i = 0; i < count; ++i)
        s.recorders.append({address(i), true});
    TUploadEntry entry;
    entry.LocalName = path(QStringLiteral("upload/opd"));
    entry.ServerPath = kUploadDir;
    entry.ServerName = kUploadName;
    s.uploads.push_back(entry);
    s.timeoutText = QString::number(kTimeoutSeconds);
    s.passive = true;
    s.repDate = false;
    // Only the upload itself: no size check, no delete, no poll daemon requests.
    s.checkDate = false;
    s.bdel = false;
    s.stopStart = 0;
    // saveSettings reports failure by throwing; it is turned into false so run() can stop.
    try {
        saveSettings(file, s);
    } catch (const std::exception &error) {
        std::printf("cannot write %s: %s\n", qPrintable(file), error.what());
        return false;
    }
    return true;
}

bool Bench::writeAddressList(const QString &file, int count)
{
    QByteArray list;
    for (int i = 0; i < count; ++i)
        list += address(i).toLatin1() + '\n';
    // One address per line: xargs reads this file and starts one curl per line.
    return writeFile(file, list);
}

void Bench::clearUploads(int count)
{
    for (int i = 0; i < count; ++i)
        QFile::remove(recorderFile(i, kUploadDir + kUploadName));
}

int Bench::storedUploads(int count)
{
    int n = 0;
    for (int i = 0; i < count; ++i)
        n += QFileInfo(recorderFile(i, kUploadDir + kUploadName)).size() == kUploadSize ? 1 : 0;
    return n;
}

// One run of the batch program in a folder of its own; N = 1 is a plain run, as before "--jobs" existed.
ChildRun Bench::runBatch(const QString &job, int count, int jobs, const QString &settings, QString &work,
                         const QStringList &extra)
{
    // Extra options are joined with no separator, so "--verify" and "--skip-identical" at 16 jobs
    // give work/update-200-16--verify--skip-identical. Each variant keeps its own report and logs.
    work = path(QStringLiteral("work/%1-%2-%3%4").arg(job).arg(count).arg(jobs).arg(extra.join(QString())));
    QDir().mkpath(work);
    QStringList arguments{job};
    if (job == QLatin1String("update"))
        arguments << QStringLiteral("--yes");
    // At one job no --jobs is passed, so the N=1 run also works on a program without the option.
    if (jobs > 1)
        arguments << QStringLiteral("--jobs") << QString::number(jobs);
    arguments << extra << settings;
    return runChild(
        {m_batch, arguments, work, {}, work + QStringLiteral("/out.txt"), work + QStringLiteral("/err.txt")});
}

// curl once per address of the list, so many at a time. xargs puts each
// address in place of "{}".
ChildRun Bench::runCurls(int parallel, const QStringList &curlArguments)
{
    // Expands to xargs -P <parallel> -I {} curl -s --connect-timeout 3 followed by the per-run
    // arguments, with every "{}" replaced by one address.
    const QStringList arguments = QStringList{QStringLiteral("-P"), QString::number(parallel), QStringLiteral("-I"),
                                              QStringLiteral("{}"), m_curl, QStringLiteral("-s"),
                                              QStringLiteral("--connect-timeout"), QString::number(kTimeoutSeconds)}
        + curlArguments;
    // addresses.txt is fed to xargs as its input.
    return runChild({m_xargs, arguments, {}, path(QStringLiteral("addresses.txt")), {}, {}});
}

Measured Bench::batchDiagnostics(int count, int jobs, const QString &settings, QString &problem)
{
    QString work;
    Measured m;
    m.run = runBatch(QStringLiteral("diagnostics"), count, jobs, settings, work);
    // With 200 recorders, 20 are unreachable, so the report must contain the line "Неисправно/нет
    // связи: 20 (".
    const int failed = count - reachableAmong(count);
    const QString failedLine = QStringLiteral("Неисправно/нет связи: %1 (").arg(failed);
    const QString report = work + QStringLiteral("/report.txt");
    // Exit status 0 or 1 passes. Any other status fails the run and shows the last 300 bytes of
    // its stderr.
    if (m.run.exitCode != 0 && m.run.exitCode != 1)
        problem = QStringLiteral("exit status %1: %2").arg(m.run.exitCode)
                      .arg(QString::fromLocal8Bit(readFile(work + QStringLiteral("/err.txt")).right(300)));
    else if (!fromWin1251(readFile(report)).contains(failedLine))
        problem = QStringLiteral("the report does not count the unreachable recorders as failed");
    else if (count == m_firstReportCount && m_firstReport.isEmpty())
        m_firstReport = reportBody(report);
    else if (count == m_firstReportCount && reportBody(report) != m_firstReport)
        problem = QStringLiteral("its report differs from the one-at-a-time report");
    m.valid = problem.isEmpty();
    return m;
}

Measured Bench::batchUpdate(int count, int jobs, const QString &settings, QString &problem, const QStringList &extra,
                            bool clear)
{
    // clear is false only for the unchanged-update row, which needs the previous row's files left
    // in place.
    if (clear)
        clearUploads(count);
    QString work;
    Measured m;
    m.run = runBatch(QStringLiteral("update"), count, jobs, settings, work, extra);
    const int stored = storedUploads(count);
    if (m.run.exitCode != 0 && m.run.exitCode != 1)
        problem = QStringLiteral("exit status %1").arg(m.run.exitCode);
    else if (stored != reachableAmong(count))
        problem = QStringLiteral("%1 of %2 recorders got the file").arg(stored).arg(reachableAmong(count));
    m.valid = problem.isEmpty();
    return m;
}

Measured Bench::curlDiagnostics(int count, int parallel, QString &problem)
{
    // One folder per parallel level. Each recorder's two tables land there as <address>.opros.out
    // and <address>.cs.out, so 200 recorders should leave 360 files.
    const QString out = path(QStringLiteral("curl/diagnostics-%1").arg(parallel));
    QDir().mkpath(out);
    const QString url = QStringLiteral("ftp://root:@{}/var/opros/");
    Measured m;
    // --fail-early: a recorder that cannot be reached costs one time-out, as in the tool.
    const QString local = out + QStringLiteral("/{}.");
    const QString opros = QStringLiteral("opros.out");
    const QString cs = QStringLiteral("cs.out");
    m.run = runCurls(parallel, {QStringLiteral("--fail-early"), QStringLiteral("-o"), local + opros, url + opros,
                                QStringLiteral("-o"), local + cs, url + cs});
    const int fetched = int(QDir(out).entryList(QDir::Files).size());
    // xargs: 123 when some curl failed, as the unreachable ones do.
    if (m.run.exitCode != 0 && m.run.exitCode != 123)
        problem = QStringLiteral("xargs exit status %1").arg(m.run.exitCode);
    else if (fetched != 2 * reachableAmong(count))
        problem = QStringLiteral("%1 of %2 tables fetched").arg(fetched).arg(2 * reachableAmong(count));
    m.valid = problem.isEmpty();
    return m;
}

Measured Bench::curlUpdate(int count, int parallel, QString &problem)
{
    clearUploads(count);
    Measured m;
    // -T sends upload/opd to every address as user root with an empty password.
    m.run = runCurls(parallel, {QStringLiteral("-T"), path(QStringLiteral("upload/opd")),
                                QStringLiteral("ftp://root:@{}") + kUploadDir + kUploadName});
    const int stored = storedUploads(count);
    if (m.run.exitCode != 0 && m.run.exitCode != 123)
        problem = QStringLiteral("xargs exit status %1").arg(m.run.exitCode);
    else if (stored != reachableAmong(count))
        problem = QStringLiteral("%1 of %2 recorders got the file").arg(stored).arg(reachableAmong(count));
    m.valid = problem.isEmpty();
    return m;
}

int Bench::run(int fleet, int bigFleet)
{
    // Both programs must already be built, or nothing is measured.
    for (const QString &program : {m_batch, m_simRecorder}) {
        if (!QFileInfo(program).isExecutable()) {
            std::printf("%s is not built\n", qPrintable(program));
            return 1;
        }
    }
    // The curl rows need both programs.
    const bool curl = !m_curl.isEmpty() && !m_xargs.isEmpty();
    const bool jobs = batchHasJobs();
    QDir().mkpath(path(QStringLiteral("upload")));
    QByteArray upload(kUploadSize, Qt::Uninitialized);
    // Seed 5 gives the same 64 KB every run; 16384 words of four bytes fill the buffer.
    QRandomGenerator(5).fillRange(reinterpret_cast<quint32 *>(upload.data()), upload.size() / 4);
    const QString settings = path(QStringLiteral("fleet.ini"));
    const QString bigSettings = path(QStringLiteral("big-fleet.ini"));
    if (!writeFile(path(QStringLiteral("upload/opd")), upload) || !writeSettings(settings, fleet)
        || !writeSettings(bigSettings, bigFleet) || !writeAddressList(path(QStringLiteral("addresses.txt")), fleet)
        || !startRecorders(qMax(fleet, jobs ? bigFleet : 0)))
        return 1;

    std::printf("%d simulated recorders in one zentar-simrecorder, every %dth never answers (%d), round trip %d ms,\n"
                "\"Time out:\" %d s; zentar-batch beside curl (one recorder at a time, and xargs -P 16):\n",
                fleet, kUnreachableEvery, fleet - reachableAmong(fleet), kRoundTripMs, kTimeoutSeconds);
    if (!jobs)
        std::printf("  N=16/N=64: %s\n", qPrintable(kNoJobs));
    int status = 0;
    // Without --jobs, only the one-at-a-time level is run.
    const QList<int> levels = jobs ? QList<int>{1, 16, 64} : QList<int>{1};
    // Only this fleet's reports are compared, so the N=16 and N=64 diagnostics must match N=1
    // apart from the time stamp.
    m_firstReportCount = fleet;

    // Diagnostics first, so the reference report exists before any update runs.
    for (const bool diagnostics : {true, false}) {
        std::printf("%s\n", diagnostics ? "diagnostics (both poll tables):"
                                        : "update (one file of 64 KB, no size check, no poll daemon requests):");
        std::optional<Measured> one;
        std::optional<Measured> sixteen;
        std::optional<Measured> sixtyFour;
        for (const int n : levels) {
            QString problem;
            printLabel(QStringLiteral("zentar-batch N=%1").arg(n));
            const Measured m = diagnostics ? batchDiagnostics(fleet, n, settings, problem)
                                           : batchUpdate(fleet, n, settings, problem);
            printRun(m, "", problem);
            // Any failed zentar-batch run makes the program exit with 1.
            status |= m.valid ? 0 : 1;
            if (n == 1)
                one = m;
            if (n == 16)
                sixteen = m;
            if (n == 64)
                sixtyFour = m;
        }
        // A staged update waits at each stage's end for every recorder of it,
        // the ones that never answer included: its cost beside the plain one.
        if (!diagnostics && jobs) {
            QString problem;
            printLabel(QStringLiteral("zentar-batch N=64, stages 1,10%,100%"));
            const Measured staged =
                batchUpdate(fleet, 64, settings, problem, {QStringLiteral("--stages"), QStringLiteral("1, 10%, 100%")});
            printRun(staged, "", problem);
            status |= staged.valid ? 0 : 1;
            // Printed only when both runs passed. The ratio is staged time over plain N=64 time.
            if (sixtyFour && sixtyFour->valid && staged.valid)
                std::printf("  %-36s %6.2fx the plain update's time\n", "N=64 staged / N=64 plain",
                            double(staged.run.wallNs) / double(sixtyFour->run.wallNs));
        }
        std::optional<Measured> curlOne;
        std::optional<Measured> curlSixteen;
        if (curl) {
            for (const int parallel : {1, 16}) {
                QString problem;
                printLabel(parallel == 1 ? QStringLiteral("curl, one recorder at a time")
                                         : QStringLiteral("curl, xargs -P 16"));
                const Measured m = diagnostics ? curlDiagnostics(fleet, parallel, problem)
                                               : curlUpdate(fleet, parallel, problem);
                printRun(m, " (largest process)", problem);
                (parallel == 1 ? curlOne : curlSixteen) = m;
            }
        } else {
            std::printf("  curl or xargs: not available\n");
        }
        // Printed with no target: the one-at-a-time program beside one-at-a-time curl.
        if (one && curlOne && one->valid && curlOne->valid)
            std::printf("  %-36s %6.2fx curl's time\n", "N=1 / curl one at a time",
                        double(one->run.wallNs) / double(curlOne->run.wallNs));
        printRatio(QStringLiteral("N=16 vs N=1"), one, sixteen, true, kSpeedUpTarget);
        if (curl)
            printRatio(QStringLiteral("N=16 / xargs -P 16 curl"), sixteen, curlSixteen, false, kCurlTarget);
    }

    // Runs after the update pass, so the recorders already hold the upload.
    status |= runVerified(fleet, settings);

    std::printf("%d recorders (%d never answer), diagnostics at N=64:\n", bigFleet,
                bigFleet - reachableAmong(bigFleet));
    // Without --jobs, the big fleet is skipped and the earlier status is returned.
    if (!jobs) {
        std::printf("  not measured (%s)\n", qPrintable(kNoJobs));
        return status;
    }
    QString problem;
    printLabel(QStringLiteral("zentar-batch N=64"));
    const Measured big = batchDiagnostics(bigFleet, 64, bigSettings, problem);
    printRun(big, "", problem);
    status |= big.valid ? 0 : 1;
    if (big.valid) {
        const double mb = megabytes(big.run);
        std::printf("  %-36s %6.1f MB (target < %.0f MB): %s\n", "peak RSS", mb, kBigFleetRssTargetMb,
                    mb < kBigFleetRssTargetMb ? "target met" : "target NOT met");
    }
    return status;
}

int Bench::runVerified(int fleet, const QString &settings)
{
    std::printf("update verified by read-back (the same file, N=%d), beside the plain update, verified and\n"
                "staged too; then the same update once more with the identical skip, nothing changed:\n", kVerifyJobs);
    // A program without these options is reported as not measured and does not fail the benchmark.
    if (!batchHas("--verify") || !batchHas("--skip-identical")) {
        std::printf("  not measured (zentar-batch has no --verify or --skip-identical yet)\n");
        return 0;
    }
    const int reachable = reachableAmong(fleet);
    const double file = double(kUploadSize);
    int status = 0;
    struct Row
    {
        const char *label;
        QStringList extra;
        bool clear;
        Measured m;
        qint64 stored = 0;
        qint64 sent = 0;
    };
    // In order: plain, verified, verified and staged, then verified with the identical skip. The
    // last row does not clear the files, so every recorder already has the file the previous row
    // wrote.
    Row rows[] = {{"zentar-batch, plain", {}, true, {}},
                  {"zentar-batch --verify", {QStringLiteral("--verify")}, true, {}},
                  {"--verify, stages 1,10%,100%",
                   {QStringLiteral("--verify"), QStringLiteral("--stages"), QStringLiteral("1, 10%, 100%")}, true, {}},
                  {"again, --verify --skip-identical", {QStringLiteral("--verify"), QStringLiteral("--skip-identical")},
                   false, {}}};
    for (Row &row : rows) {
        QString problem;
        printLabel(QLatin1String(row.label));
        // Taken before the run, so transferBytes reads only this row's transfers.
        const qint64 offset = recorderLogSize();
        row.m = batchUpdate(fleet, kVerifyJobs, settings, problem, row.extra, row.clear);
        // The log line of the last transfer may trail the program's end a little.
        QThread::msleep(200);
        transferBytes(offset, row.stored, row.sent);
        printRun(row.m, "", problem);
        status |= row.m.valid ? 0 : 1;
        // With 180 reachable recorders, one upload each is 180 × 65536 = 11,796,480 bytes. Storing
        // that and reading it all back gives 2.00x.
        if (row.m.valid)
            std::printf("  %-36s stored %lld, read back %lld bytes: %.2fx the file per recorder\n", "",
                        row.stored, row.sent, double(row.stored + row.sent) / (file * reachable));
    }
    const Row &plain = rows[0];
    const Row &verified = rows[1];
    const Row &staged = rows[2];
    const Row &again = rows[3];
    if (plain.m.valid && verified.m.valid) {
        std::printf("  %-36s %6.2fx the plain update's time\n", "--verify / plain",
                    double(verified.m.run.wallNs) / double(plain.m.run.wallNs));
        if (staged.m.valid)
            std::printf("  %-36s %6.2fx the plain update's time\n", "--verify staged / plain",
                        double(staged.m.run.wallNs) / double(plain.m.run.wallNs));
        // The target of 2.0 allows one upload and one full read-back of each file.
        const double perFile = double(verified.stored + verified.sent) / (file * reachable);
        std::printf("  %-36s %6.2fx the file (target <= %.0fx): %s\n", "--verify bytes moved per file", perFile,
                    kVerifyBytesTarget, perFile <= kVerifyBytesTarget ? "target met" : "target NOT met");
        status |= perFile <= kVerifyBytesTarget ? 0 : 1;
    }
    // With the skip in effect, no file bytes should be stored at all.
    if (again.m.valid) {
        std::printf("  %-36s %lld bytes (target 0): %s\n", "unchanged update uploaded", again.stored,
                    again.stored == 0 ? "target met" : "target NOT met");
        status |= again.stored == 0 ? 0 : 1;
    }
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    // Before any thread exists.
    const QString network = privatenet::enter();
    // The network namespace is entered before this, because it must happen while only one thread
    // exists.
    QCoreApplication app(argc, argv);
    // The batch program never shows a window; keep it off any display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A non-empty answer is the reason no namespace could be entered. The benchmark then reports
    // itself skipped and exits with 0.
    if (!network.isEmpty()) {
        std::printf("Fleet benchmark skipped: it needs a network namespace of its own (run it as root): %s\n",
                    qPrintable(network));
        return 0;
    }
    int fleet = kFleet;
    int bigFleet = kBigFleet;
    // For trying the benchmark out on a smaller fleet: --recorders N [--big N].
    const QStringList arguments = QCoreApplication::arguments();
    // Options are read in pairs, so a flag in the last position is ignored. A value that is not a
    // number reads as 0 and is clamped to 10.
    for (int i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--recorders"))
            fleet = qBound(kUnreachableEvery, arguments[i + 1].toInt(), kBigFleet);
        else if (arguments[i] == QLatin1String("--big"))
            bigFleet = qBound(kUnreachableEvery, arguments[i + 1].toInt(), 10 * kBigFleet);
    }
    // The recorders' files in memory where there is a memory file system.
    const bool inMemory = QFileInfo(QStringLiteral("/dev/shm")).isWritable();
    const QString tempRoot = inMemory ? QStringLiteral("/dev/shm") : QDir::tempPath();
    // The folder and everything the recorders stored in it are removed when base goes out of
    // scope, after run returns.
    QTemporaryDir base(tempRoot + QStringLiteral("/zentar-fleet-XXXXXX"));
    if (!base.isValid())
        return 1;
    // The build folder is taken as the parent of this executable's own folder.
    Bench bench(base.path(), QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).absolutePath());
    return bench.run(fleet, bigFleet);
}
