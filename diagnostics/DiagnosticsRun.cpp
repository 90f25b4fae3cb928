#include "diagnostics/DiagnosticsRun.h"

#include "diagnostics/DiagnosticsView.h"
#include "diagnostics/Hooks.h"
#include "diagnostics/PollFiles.h"
#include "diagnostics/Report.h"
#include "platform/FtpClient.h"
#include "run/RunFrame.h"
#include "run/RunLedger.h"

#include <QSet>

namespace {

const QString kPollDir = QStringLiteral("/var/opros/");
const QString kDeviceTable = QStringLiteral("opros.out");
const QString kChannelTable = QStringLiteral("cs.out");

// Fetches one poll table over the open session into the current directory.
// The directory is changed anew for each table.
bool fetchTable(RunView &view, const QString &name)
{
    FtpClient &ftp = view.ftp();
    ftp.setLocalFileName(name);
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

} // namespace

void RunDiagnostics(DiagnosticsView &view)
{
    if (beginRun(view) == 0)
        return;

    TDiagnosticsTotals totals;
    TDeviceColumns columns;
    RunLedger ledger(view, RunJob::Diagnostics);
    ledger.start();
    runHookIfEnabled(view, HookPoint::BeforeRun, QString());

    FtpClient &ftp = view.ftp();
    forEachCheckedRow(view, [&](int row) {
        ledger.recorderStarted();
        view.setStatusText(0, view.rowText(row));
        // Cleared only when every enabled fetch of this recorder succeeded.
        bool recorderFailed = true;
        configureFtp(view, view.rowText(row));
        ++totals.RecordersTotal;

        RecorderOutcome outcome;
        outcome.address = view.rowText(row);
        view.setStatusText(1, QStringLiteral("Попытка соединения..."));
        const bool loggedIn = ftp.connectAndLogin();
        if (loggedIn) {
            const bool devicesFetched = !view.devicesOn() || fetchTable(view, kDeviceTable);
            if (devicesFetched && (!view.channelsOn() || fetchTable(view, kChannelTable)))
                recorderFailed = false;
        }
        if (recorderFailed)
            noteFtpFailure(ftp, !loggedIn, outcome);
        ftp.quit();

        if (recorderFailed) {
            ++totals.RecordersFailed;
            totals.FailedRecorders << view.rowText(row);
            view.recorderFailed(view.rowText(row));
        } else {
            const TotalsMark before = markOf(totals);
            if (view.devicesOn())
                ReadDeviceFile(kDeviceTable, view.rowText(row), columns, view.qualityThresholdText(),
                               view.minVoltageText(), totals);
            if (view.channelsOn())
                ReadChannelFile(kChannelTable, view.rowText(row), totals);
            outcome.served = true;
            outcome.counts = countsSince(before, totals);
        }
        ledger.recorderFinished(outcome);
        runHookIfEnabled(view, HookPoint::EachRecorder, view.rowText(row));
    });

    finishRun(view);
    WriteOperabilityReport(view, totals);
    // The outcome stays in sight once the run is over.
    view.setStatusText(1, QStringLiteral("Отчет %1, не опрошено регистраторов: %2 из %3")
                              .arg(view.lastReportName())
                              .arg(totals.RecordersFailed)
                              .arg(totals.RecordersTotal));
    ledger.setReport(view.lastReportName());
    runHookIfEnabled(view, HookPoint::AfterRun, QString());
    if (view.viewReport())
        ShowLastReport(view.lastReportName());
    ledger.finish();
}
