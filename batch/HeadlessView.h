#pragma once

#include "diagnostics/DiagnosticsView.h"
#include "platform/FtpClient.h"
#include "platform/HttpClient.h"
#include "app/Settings.h"
#include "update/UpdateView.h"

#include <QDir>

#include <functional>
#include <utility>

// A run host without a window: the settings come from a settings record, the
// status and log lines go to callbacks. Scheduled runs use it; so do tests
// that drive a run without the window.
class HeadlessView : public DiagnosticsView, public UpdateView
{
public:
    explicit HeadlessView(StoredSettings settings = StoredSettings());

    StoredSettings &settings() { return m_settings; }
    const StoredSettings &settings() const { return m_settings; }

    // What the window does not store.
    bool openReport = false;       // "Просмотр в NOTEPAD"
    bool switchC = false;          // "с ключом -с"
    bool commandEnabled = false;   // "После копирования выполнить:"
    QString command;               // its command line
    bool cancelRequested = false;  // taken by the next transfer progress report
    // Asked between recorders and at every transfer progress report: true
    // stops the whole job.
    std::function<bool()> stopCheck;
    // What a stop by stopCheck is recorded as (a signal, for the batch).
    StopReason stopCheckReason = StopReason::Operator;
    // Continue the last stopped update of the settings file.
    bool resume = false;
    bool retryFailed = false;
    // Asked between two stages of a staged update; none: go on.
    std::function<bool(const StageEnd &end)> onStageEnd;

    std::function<void(int panel, const QString &text)> onStatus;
    // Several recorders at once: a step of one of them (else it goes to panel 1).
    std::function<void(const QString &address, const QString &text)> onRecorderStep;
    std::function<void(const QString &line)> onLogLine;
    std::function<void(qint64 count)> onTransferProgress;
    std::function<void(const RecorderOutcome &outcome)> onRecorderFinished;
    std::function<void(const QString &text)> onHistoryWarning;
    // Other warnings of a run; without it they go where history warnings go.
    std::function<void(const QString &text)> onRunWarning;

    // Where the settings came from, and where the history goes (empty: none).
    QString settingsFile;
    QString historyFile;

    int jobMaximum() const { return m_jobMaximum; }
    int jobPosition() const { return m_jobPosition; }
    QString statusText(int panel) const { return m_status[panel == 0 ? 0 : 1]; }
    QStringList failedRecorders() const { return m_failed; }
    QStringList logLines() const { return m_logLines; }
    int errorLines() const { return m_errorLines; }
    // The last run that got as far as its recorders; runs() tells how many did.
    const RunResults &lastRun() const { return m_lastRun; }
    int runs() const { return m_runs; }

    // RunView
    int rowCount() const override;
    bool rowChecked(int row) const override;
    QString rowText(int row) const override;
    QString ftpUser() const override { return m_settings.login; }
    QString ftpPassword() const override { return m_settings.password; }
    bool ftpPassive() const override { return m_settings.passive; }
    QString ftpTimeoutText() const override { return m_settings.timeoutText; }
    int sessions() const override { return m_settings.sessions; }
    void setControlsEnabled(bool) override {}
    void setStatusText(int panel, const QString &text) override;
    void setJobProgress(int maximum, int position) override;
    void setJobPosition(int position) override { m_jobPosition = position; }
    void setCurrentFileSize(int32_t size) override { m_currentFileSize = size; }
    void showRecorderStep(const QString &address, const QString &text) override;
    bool takeCancelRequest() override { return std::exchange(cancelRequested, false); }
    FtpClient &ftp() override { return m_ftp; }
    void recorderFinished(const RecorderOutcome &outcome) override;
    void runFinished(const RunResults &run) override;
    QString historyPath() const override { return historyFile; }
    QString settingsPath() const override { return settingsFile; }
    int historyDays() const override { return historyDaysOf(m_settings.historyDays).value_or(0); }
    void historyWarning(const QString &text) override;
    void runWarning(const QString &text) override;
    bool stopRequested() const override;
    StopReason stopRequestReason() const override { return stopCheckReason; }
    bool nextStageWanted(const StageEnd &end) override { return !onStageEnd || onStageEnd(end); }

    // DiagnosticsView
    bool devicesOn() const override { return m_settings.doDev; }
    bool channelsOn() const override { return m_settings.doLmc; }
    QString qualityThresholdText() const override { return m_settings.level; }
    QString minVoltageText() const override { return m_settings.vmin; }
    bool datedReportName() const override { return m_settings.repDate; }
    bool viewReport() const override { return openReport; }
    bool hookEnabled(HookPoint point) const override;
    QString hookCommand(HookPoint point) const override;
    QString lastReportName() const override { return m_settings.lastReport; }
    // The report was just written in the current directory.
    void setLastReportName(const QString &name) override
    {
        m_settings.lastReport = name;
        m_settings.lastReportPath = QDir::current().absoluteFilePath(name);
    }
    QString lastReportPath() const { return m_settings.lastReportPath; }
    void recorderFailed(const QString &address) override { m_failed << address; }

    // UpdateView
    bool checkSize() const override { return m_settings.checkDate; }
    bool deleteFirst() const override { return m_settings.bdel; }
    int pollMode() const override { return m_settings.stopStart; }
    bool pollSwitchC() const override { return switchC; }
    bool verifyUploads() const override { return m_settings.verify; }
    bool skipIdentical() const override { return m_settings.skipIdentical; }
    bool commandOn() const override { return commandEnabled; }
    QString commandText() const override { return command; }
    int uploadCount() const override { return int(m_settings.uploads.size()); }
    TUploadEntry &uploadEntry(int index) override { return m_settings.uploads.at(size_t(index)); }
    void showLogLine(const QString &line) override;
    HttpClient &http() override { return m_http; }
    QString stagesSetting() const override { return m_settings.stages; }
    QString maxFailedSetting() const override { return m_settings.maxFailed; }
    bool resumeRequested() const override { return resume; }
    bool retryFailedRequested() const override { return retryFailed; }

private:
    StoredSettings m_settings;
    FtpClient m_ftp;
    HttpClient m_http;
    QString m_status[2];
    int m_jobMaximum = 100;
    int m_jobPosition = 0;
    int32_t m_currentFileSize = 0;
    QStringList m_failed;
    QStringList m_logLines;
    int m_errorLines = 0;
    RunResults m_lastRun;
    int m_runs = 0;
};
