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
void collectProblemRows(const QStringList &list, qsizetype from, QSet<QString> &rows)
{
    for (qsizetype i = from; i < list.size(); ++i) {
        // Address entries have no leading blank; problem entries do.
        if (list[i].startsWith(QLatin1Char(' ')))
            rows.insert(list[i]);
    }
}

// One recorder's share of the run's totals: what its readers added.
DiagnosticsCounts countsBetween(const TDiagnosticsTotals &before, const TDiagnosticsTotals &after)
{
    DiagnosticsCounts c;
    c.deviceRows = after.DeviceRows - before.DeviceRows;
    c.deviceErrors = after.DeviceErrors - before.DeviceErrors;
    c.lowQuality = after.LowQuality - before.LowQuality;
    c.lowVoltage = after.LowVoltage - before.LowVoltage;
    c.externalFailures = after.ExternalFailures - before.ExternalFailures;
    c.oldFirmware = after.OldFirmware - before.OldFirmware;
    c.channelRows = after.ChannelRows - before.ChannelRows;
    c.channelErrors = after.ChannelErrors - before.ChannelErrors;
    c.channelFailures = after.ChannelFailures - before.ChannelFailures;
    c.channelWrong = after.ChannelWrong - before.ChannelWrong;
    // A row with several problems appears in several lists, or twice in one.
    QSet<QString> rows;
    collectProblemRows(after.ProblemDevices, before.ProblemDevices.size(), rows);
    collectProblemRows(after.LowVoltageDevices, before.LowVoltageDevices.size(), rows);
    collectProblemRows(after.OldFirmwareDevices, before.OldFirmwareDevices.size(), rows);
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
        if (ftp.connectAndLogin()) {
            const bool devicesFetched = !view.devicesOn() || fetchTable(view, kDeviceTable);
            if (devicesFetched && (!view.channelsOn() || fetchTable(view, kChannelTable)))
                recorderFailed = false;
        }
        // Why it failed is known only until the next operation.
        if (recorderFailed)
            noteFtpFailure(ftp, outcome);
        ftp.quit();

        if (recorderFailed) {
            ++totals.RecordersFailed;
            totals.FailedRecorders << view.rowText(row);
            view.recorderFailed(view.rowText(row));
        } else {
            const TDiagnosticsTotals before = totals;
            if (view.devicesOn())
                ReadDeviceFile(kDeviceTable, view.rowText(row), columns, view.qualityThresholdText(),
                               view.minVoltageText(), totals);
            if (view.channelsOn())
                ReadChannelFile(kChannelTable, view.rowText(row), totals);
            outcome.served = true;
            outcome.counts = countsBetween(before, totals);
        }
        ledger.recorderFinished(outcome);
        runHookIfEnabled(view, HookPoint::EachRecorder, view.rowText(row));
    });

    finishRun(view);
    WriteOperabilityReport(view, totals);
    ledger.setReport(view.lastReportName());
    runHookIfEnabled(view, HookPoint::AfterRun, QString());
    if (view.viewReport())
        ShowLastReport(view.lastReportName());
    ledger.finish();
}
