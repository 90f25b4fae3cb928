#pragma once

#include "diagnostics/DiagnosticsView.h"
#include "gui/RadioChoice.h"
#include "gui/RecorderBookLink.h"
#include "gui/ResultsPresenter.h"
#include "gui/StatusPanels.h"
#include "platform/FtpClient.h"
#include "platform/HttpClient.h"
#include "app/RecorderBook.h"
#include "update/UpdateView.h"
#include "update/UploadEntry.h"

#include <QDir>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <memory>

namespace Ui {
class TForm1;
}
class QLineEdit;
class SettingsControls;
class StageTextMarks;
class TAboutBox;
class TForm2;
struct StoredSettings;

// The main window: the recorder list, the three tabs whose controls are the
// runs' settings, the progress display and the cancel request. It is the view
// both runs work through; every getter reads its control at the moment of the
// call. The controls are the Designer form Unit1.ui.
class TForm1 : public QWidget, public DiagnosticsView, public UpdateView, public RecorderBookHost
{
    Q_OBJECT
public:
    // arguments: the command line as QCoreApplication gives it (program first).
    explicit TForm1(const QStringList &arguments, QWidget *parent = nullptr);
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    TForm2 &form2() const { return *m_form2; }
    TAboutBox &aboutBox() const { return *m_aboutBox; }

    QString settingsFile() const { return SettingsFileName; }
    bool cancelRequested() const { return CancelRequested.load(); }
    bool isRunning() const { return m_running; }
    // Chosen item of RadioGroup1, -1 when none; a value out of range is clamped.
    int radioIndex() const { return m_radio->index(); }
    void setRadioIndex(int index) { m_radio->setIndex(index); }
    void appendRecorder(const QString &address, bool checked);
    QString statusText(int panel) const { return m_status->text(panel); }
    // The results of the last run, in their own window: made and shown at the
    // first need; nullptr before.
    ResultsWindow *resultsWindow() const { return m_results->window(); }
    void showResults() { m_results->show(); }
    // The recorder book, made at the first opening (context menu of the list, Ctrl+B).
    RecorderBookWindow *recorderBook() const { return m_book->window(); }
    void openRecorderBook() { m_book->open(); }
    // The recorder's name from the book, as the list shows it beside the address.
    QString recorderName(int row) const { return m_book->nameAt(row); }

    // RecorderBookHost
    RecorderBookState bookState() const override { return m_book->state(); }
    void setBookState(const RecorderBookState &state) override { m_book->setState(state); }
    QString bookSettingsFile() const override { return settingsPath(); }
    BookUndo &bookUndo() override { return m_book->undo(); }

    // RunView
    int rowCount() const override;
    bool rowChecked(int row) const override;
    QString rowText(int row) const override;
    QString ftpUser() const override;
    QString ftpPassword() const override;
    bool ftpPassive() const override;
    QString ftpTimeoutText() const override;
    int sessions() const override;
    void setControlsEnabled(bool enabled) override { SetControlsEnabled(enabled); }
    void setStatusText(int panel, const QString &text) override { m_status->setText(panel, text); }
    void setJobProgress(int maximum, int position) override;
    void setJobPosition(int position) override;
    void setTransferProgress(qint64 maximum, qint64 position) override;
    bool takeCancelRequest() override { return CancelRequested.exchange(false); }
    bool stopRequested() const override;
    void setCurrentFileSize(int32_t size) override { CurrentFileSize = size; }
    FtpClient &ftp() override { return FtpClient1; }
    void runStarted(const RunResults &) override { m_results->runStarted(); }
    void runFinished(const RunResults &run) override { m_results->runFinished(run); }
    QString settingsPath() const override;
    int historyDays() const override;
    // Shown with the results as well.
    void historyWarning(const QString &text) override
    {
        m_results->setHistoryWarning(text);
        RunView::historyWarning(text);
    }
    void runWarning(const QString &text) override
    {
        m_results->addRunWarning(text);
        RunView::runWarning(text);
    }

    // DiagnosticsView
    bool devicesOn() const override;
    bool channelsOn() const override;
    QString qualityThresholdText() const override;
    QString minVoltageText() const override;
    bool datedReportName() const override;
    bool viewReport() const override;
    bool hookEnabled(HookPoint point) const override;
    QString hookCommand(HookPoint point) const override;
    QString lastReportName() const override { return LastReportName; }
    // The report was just written in the current directory.
    void setLastReportName(const QString &name) override
    {
        LastReportName = name;
        m_lastReportPath = QDir::current().absoluteFilePath(name);
    }

    // UpdateView
    bool checkSize() const override;
    bool deleteFirst() const override;
    bool verifyUploads() const override;
    bool skipIdentical() const override;
    int pollMode() const override { return radioIndex(); }
    bool pollSwitchC() const override;
    bool commandOn() const override;
    QString commandText() const override;
    int uploadCount() const override { return UploadCount; }
    TUploadEntry &uploadEntry(int index) override { return UploadList[size_t(index)]; }
    void showLogLine(const QString &line) override;
    HttpClient &http() override { return HttpCli1; }
    QString stagesSetting() const override;
    QString maxFailedSetting() const override;
    bool resumeRequested() const override { return m_resume; }
    bool retryFailedRequested() const override { return m_retryFailed; }
    bool nextStageWanted(const StageEnd &end) override;

    void SetControlsEnabled(bool enabled);

public slots:
    // Recorder list.
    void Button4Click();
    void Button5Click();
    void ListBox1DblClick();
    void Button8Click();
    void Button9Click();
    // Runs, cancel, report, about box.
    void Button6Click();
    void Button10Click();
    void Button7Click();
    void Button1Click();
    void Button11Click();
    // Hook program browse buttons.
    void Button12Click();
    void Button13Click();
    void Button14Click();
    // «Стоп»: the whole job stops; «Отмена» only aborts the transfers in progress.
    void Button15Click();
    // «Продолжить»: the last stopped or interrupted update, for the recorders it did not serve.
    void Button16Click();
    // Upload list.
    void Button2Click();
    void ListBox2Click();
    void Button3Click();
    // FtpClient1 events.
    void FtpClient1Progress(qint64 count, bool &abort);
    void FtpClient1SessionConnected(int error);
    void FtpClient1SessionClosed(int error);

    void FormCreate();
    void FormDestroy();

signals:
    // The window has closed for good (settings written): the program may end.
    void closed();

protected:
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // What the form cannot hold: the window's frame, the small buttons'
    // lettering, the one-line fields, the radio group's numbering, the status
    // bar's panels, the classes that keep what grew around the window.
    void completeControls();
    void connectControls();
    void applySettings(const StoredSettings &settings);
    StoredSettings collectSettings() const;
    void browseHook(QLineEdit *edit);
    // Runs a job under the run lock, then ends the program if a close came meanwhile.
    template <typename Fn>
    void runLocked(Fn &&job);
    void finishClose();

    bool RecorderFailed = false;
    QString LastReportName;
    QString m_lastReportPath;  // the same report with its folder, so it opens from anywhere
    TUploadList UploadList;
    int32_t UploadCount = 0;
    // Set by "Отмена" on the main thread; taken there by FtpClient1's progress
    // reports or, several recorders at once, by the run for its workers.
    std::atomic<bool> CancelRequested{false};
    int32_t CurrentFileSize = 0;
    QString SettingsFileName;

    FtpClient FtpClient1;
    HttpClient HttpCli1;

    QStringList m_arguments;

    bool m_running = false;
    bool m_stopRequested = false;  // «Стоп» pressed during the run
    bool m_resume = false;         // the update under way continues the last stopped one
    bool m_retryFailed = false;    // ... and serves again the recorders that failed in it
    bool m_closePending = false;
    bool m_destroyed = false;

    std::unique_ptr<Ui::TForm1> m_ui;
    RadioChoice *m_radio = nullptr;  // RadioGroup1
    std::unique_ptr<StatusPanels> m_status;
    std::unique_ptr<SettingsControls> m_settings;
    std::unique_ptr<RecorderBookLink> m_book;
    std::unique_ptr<ResultsPresenter> m_results;
    std::unique_ptr<StageTextMarks> m_stageMarks;

    TForm2 *m_form2 = nullptr;
    TAboutBox *m_aboutBox = nullptr;
};
