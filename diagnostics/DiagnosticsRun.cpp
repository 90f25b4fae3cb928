#include "diagnostics/DiagnosticsRun.h"

#include "diagnostics/DiagnosticsView.h"
#include "diagnostics/Hooks.h"
#include "diagnostics/PollFiles.h"
#include "diagnostics/Report.h"
#include "platform/FolderLock.h"
#include "platform/FtpClient.h"
#include "run/RecorderScheduler.h"
#include "run/RunFrame.h"
#include "run/RunLedger.h"
#include "run/WorkerRecorderView.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <memory>

namespace {

const QString kPollDir = QStringLiteral("/var/opros/");
const QString kDeviceTable = QStringLiteral("opros.out");
const QString kChannelTable = QStringLiteral("cs.out");

// Fetches one poll table over the open session into the local file. The
// directory is changed anew for each table.
bool fetchTable(RecorderView &view, const QString &name, const QString &localName)
{
    FtpClient &ftp = view.ftp();
    ftp.setLocalFileName(localName);
    ftp.setHostDirName(kPollDir);
    view.setStatusText(1, QStringLiteral("Попытка смены каталога..."));
    if (!ftp.changeDirectory())
        return false;
    ftp.setHostFileName(name);
    view.setStatusText(1, QStringLiteral("Получаю размер файла..."));
    if (!ftp.size())
        return false;
    view.setCurrentFileSize(clampFileSize(ftp.sizeResult()));
    view.setStatusText(1, QStringLiteral("Чтение файла..."));
    return ftp.get();
}

// The entries a reader appended to a problem list for one recorder.
void collectProblemRows(const EntryList &list, qsizetype from, QSet<QString> &rows)
{
    for (qsizetype i = from; i < list.size(); ++i) {
        const QString entry = list.at(i);
        // Address entries have no leading blank; problem entries do.
        if (entry.startsWith(QLatin1Char(' ')))
            rows.insert(entry);
    }
}

// Where the run's totals stood before a recorder's tables were read: its own
// counts are what the readers added after that.
struct TotalsMark
{
    DiagnosticsCounts counts;
    qsizetype problemDevices = 0;
    qsizetype lowVoltageDevices = 0;
    qsizetype oldFirmwareDevices = 0;
};

DiagnosticsCounts countersOf(const TDiagnosticsTotals &t)
{
    DiagnosticsCounts c;
    c.deviceRows = t.DeviceRows;
    c.deviceErrors = t.DeviceErrors;
    c.lowQuality = t.LowQuality;
    c.lowVoltage = t.LowVoltage;
    c.externalFailures = t.ExternalFailures;
    c.oldFirmware = t.OldFirmware;
    c.channelRows = t.ChannelRows;
    c.channelErrors = t.ChannelErrors;
    c.channelFailures = t.ChannelFailures;
    c.channelWrong = t.ChannelWrong;
    return c;
}

TotalsMark markOf(const TDiagnosticsTotals &t)
{
    return {countersOf(t), t.ProblemDevices.size(), t.LowVoltageDevices.size(), t.OldFirmwareDevices.size()};
}

DiagnosticsCounts countsSince(const TotalsMark &before, const TDiagnosticsTotals &after)
{
    DiagnosticsCounts c = countersOf(after) - before.counts;
    // A row with several problems appears in several lists, or twice in one.
    QSet<QString> rows;
    collectProblemRows(after.ProblemDevices, before.problemDevices, rows);
    collectProblemRows(after.LowVoltageDevices, before.lowVoltageDevices, rows);
    collectProblemRows(after.OldFirmwareDevices, before.oldFirmwareDevices, rows);
    c.problemDevices = int(rows.size());
    return c;
}

void runHookIfEnabled(DiagnosticsView &view, HookPoint point, const QString &address)
{
    if (view.hookEnabled(point))
        RunHook(view.hookCommand(point), address);
}

// A recorder served on a worker: which tables to fetch, as the tab said when
// the recorder was dispatched.
class DiagnosticsWorkerView : public WorkerRecorderView, public DiagnosticsRecorderView
{
public:
    DiagnosticsWorkerView(const DiagnosticsView &host, int row, RecorderSession &session)
        : WorkerRecorderView(host, row, session)
        , m_devices(host.devicesOn())
        , m_channels(host.channelsOn())
    {
    }
    bool devicesOn() const override { return m_devices; }
    bool channelsOn() const override { return m_channels; }

private:
    bool m_devices;
    bool m_channels;
};

class RecorderDiagnostics;

// One diagnostics run: the totals, the learned columns and the outcomes,
// which only the main thread touches, in list order.
class DiagnosticsRun
{
public:
    explicit DiagnosticsRun(DiagnosticsView &view) : m_view(view), m_ledger(view, RunJob::Diagnostics) {}
    void run();

private:
    friend class RecorderDiagnostics;
    QString fetchPrefix(int row);

    DiagnosticsView &m_view;
    FolderLock m_folder;  // the current directory, ours until the run is over
    TDiagnosticsTotals m_totals;
    TDeviceColumns m_columns;
    RunLedger m_ledger;
    // Several recorders at once: each fetches into a folder of the run's own
    // beside the current directory (one file system, so a rename places the copy).
    std::unique_ptr<QTemporaryDir> m_fetchDir;
};

// One recorder of a diagnostics run: fetched by serve(), classified, counted
// and hooked by commit().
class RecorderDiagnostics : public RecorderTaskWithView<DiagnosticsRecorderView, DiagnosticsWorkerView>
{
public:
    RecorderDiagnostics(DiagnosticsRun &run, int row, RecorderSession *session)
        : RecorderTaskWithView(run.m_view, row, session)
        , m_run(run)
        , m_fetchPrefix(session ? run.fetchPrefix(row) : QString())
    {
        m_outcome.address = m_recorder.rowText(row);
    }

    void started() override { m_run.m_ledger.recorderStarted(position(), m_outcome.address); }
    void serve() override;
    void commit() override;

private:
    QString localName(const QString &table) const { return m_fetchPrefix + table; }
    bool placeFetchedTables();

    DiagnosticsRun &m_run;
    const QString m_fetchPrefix;          // empty: straight into the current directory
    // Cleared only when every enabled fetch of this recorder succeeded.
    bool m_failed = true;
    RecorderOutcome m_outcome;
};

QString DiagnosticsRun::fetchPrefix(int row)
{
    if (!m_fetchDir)
        m_fetchDir = std::make_unique<QTemporaryDir>(QDir::current().filePath(fetchFolderTemplate()));
    const QString dir = m_fetchDir->isValid() ? m_fetchDir->path() + QLatin1Char('/') : QString();
    return dir + QString::number(row) + QLatin1Char('.');
}

void RecorderDiagnostics::serve()
{
    RecorderView &view = m_recorder;
    view.setStatusText(0, view.rowText(m_row));
    configureFtp(view, view.rowText(m_row));

    FtpClient &ftp = view.ftp();
    view.setStatusText(1, QStringLiteral("Попытка соединения..."));
    const bool loggedIn = ftp.connectAndLogin();
    if (loggedIn) {
        const bool devicesFetched = !m_recorder.devicesOn() || fetchTable(view, kDeviceTable, localName(kDeviceTable));
        if (devicesFetched && (!m_recorder.channelsOn() || fetchTable(view, kChannelTable, localName(kChannelTable))))
            m_failed = false;
    }
    if (m_failed)
        noteFtpFailure(ftp, !loggedIn, m_outcome);
    ftp.quit();
}

// The copies fetched on a worker go where a fetch one recorder at a time
// would have left them: a table whose fetch got as far as writing its local
// file is written into "opros.out" or "cs.out", one that never did leaves it
// alone. They are written as the FTP client writes a fetch, never renamed over
// the local file: a link is followed, the file keeps its mode, and one that
// may not be written fails the recorder, whose later table is then never
// placed, as one at a time it would never have been fetched.
bool RecorderDiagnostics::placeFetchedTables()
{
    bool placed = true;
    for (const QString &table : {kDeviceTable, kChannelTable}) {
        QFile fetched(localName(table));
        if (!fetched.exists())
            continue;
        if (placed) {
            QFile local(table);
            placed = fetched.open(QIODevice::ReadOnly)
                && local.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
            while (placed && !fetched.atEnd()) {
                const QByteArray chunk = fetched.read(256 * 1024);
                placed = !chunk.isEmpty() && local.write(chunk) == chunk.size();
            }
            local.close();
            placed = placed && local.error() == QFileDevice::NoError;
            fetched.close();
        }
        fetched.remove();
    }
    return placed;
}

void RecorderDiagnostics::commit()
{
    m_outcome.seconds = servedSeconds();
    DiagnosticsView &view = m_run.m_view;
    if (serveFailed()) {
        // The error ends the run, as it would have one at a time; the
        // recorder was not through.
        m_outcome.reason = FailureReason::Stopped;
        m_run.m_ledger.recorderFinished(position(), m_outcome, false);
        return;
    }
    if (m_failed && (m_outcome.reason == FailureReason::Interrupted
                     || (m_outcome.reason == FailureReason::Cancelled && jobStopping()))) {
        // Cut off by a stop of the job, the window closing or an error that
        // ends the run: it says nothing about the recorder, so the report
        // neither counts it nor lists it, and its hook does not run. Its
        // copies end as they would one at a time.
        if (!m_fetchPrefix.isEmpty())
            placeFetchedTables();
        if (m_outcome.reason == FailureReason::Cancelled)
            m_outcome.reason = FailureReason::Stopped;
        m_run.m_ledger.recorderFinished(position(), m_outcome, false);
        return;
    }
    TDiagnosticsTotals &totals = m_run.m_totals;
    ++totals.RecordersTotal;
    if (!m_fetchPrefix.isEmpty() && !placeFetchedTables() && !m_failed) {
        // A copy that cannot be put in place fails the recorder, as a local
        // file that cannot be written fails the fetch.
        m_failed = true;
        m_outcome.reason = FailureReason::Broken;
    }

    const QString address = m_recorder.rowText(m_row);
    if (m_failed) {
        ++totals.RecordersFailed;
        totals.FailedRecorders << address;
        view.recorderFailed(address);
    } else {
        const TotalsMark before = markOf(totals);
        try {
            if (m_recorder.devicesOn())
                ReadDeviceFile(kDeviceTable, address, m_run.m_columns, view.qualityThresholdText(),
                               view.minVoltageText(), totals);
            if (m_recorder.channelsOn())
                ReadChannelFile(kChannelTable, address, totals);
        } catch (...) {
            // A setting that does not convert ends the run; the recorder is recorded as not through.
            m_outcome.reason = FailureReason::Stopped;
            m_run.m_ledger.recorderFinished(position(), m_outcome, false);
            throw;
        }
        m_outcome.served = true;
        m_outcome.counts = countsSince(before, totals);
    }
    m_run.m_ledger.recorderFinished(position(), m_outcome, false);
    runHookIfEnabled(view, HookPoint::EachRecorder, address);
}

void DiagnosticsRun::run()
{
    if (beginRun(m_view, m_folder) == 0)
        return;

    m_ledger.start();
    runHookIfEnabled(m_view, HookPoint::BeforeRun, QString());

    const RecorderWalk walk = RecorderScheduler(m_view).run([this](int row, RecorderSession *session) {
        return std::make_unique<RecorderDiagnostics>(*this, row, session);
    });
    m_fetchDir.reset();
    endWalk(m_view, m_ledger, walk);

    finishRun(m_view);
    WriteOperabilityReport(m_view, m_totals);
    // The outcome stays in sight once the run is over.
    QString outcome = QStringLiteral("Отчет %1, не опрошено регистраторов: %2 из %3")
                          .arg(m_view.lastReportName())
                          .arg(m_totals.RecordersFailed)
                          .arg(m_totals.RecordersTotal);
    if (walk.stopped)
        outcome += QStringLiteral("; задание остановлено, не обработано: %1").arg(walk.notReached.size());
    m_view.setStatusText(1, outcome);
    m_ledger.setReport(m_view.lastReportName());
    runHookIfEnabled(m_view, HookPoint::AfterRun, QString());
    if (m_view.viewReport())
        ShowLastReport(m_view.lastReportName());
    m_ledger.finish();
}

} // namespace

void RunDiagnostics(DiagnosticsView &view)
{
    DiagnosticsRun(view).run();
}
