#pragma once

#include "diagnostics/DiagnosticsView.h"
#include "platform/FtpClient.h"
#include "platform/HttpClient.h"
#include "app/RecorderBook.h"
#include "update/UpdateView.h"
#include "update/UploadEntry.h"

#include <QDir>
#include <QStringList>
#include <QWidget>

#include <atomic>

class CheckListBox;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStatusBar;
class QTabWidget;
class RecorderBookWindow;
class ResultsWindow;
class TAboutBox;
class TForm2;
struct StoredSettings;

// The main window: the recorder list, the three tabs whose controls are the
// runs' settings, the progress display and the cancel request. It is the view
// both runs work through; every getter reads its control at the moment of the call.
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
    int radioIndex() const;
    void setRadioIndex(int index);
    void appendRecorder(const QString &address, bool checked);
    QString statusText(int panel) const;
    // The results of the last run, in their own window: made and shown at the
    // first need; nullptr before.
    ResultsWindow *resultsWindow() const { return m_results; }
    void showResults();
    // The recorder book, made at the first opening (context menu of the list, Ctrl+B).
    RecorderBookWindow *recorderBook() const { return m_book; }
    void openRecorderBook();
    // The recorder's name from the book, as the list shows it beside the address.
    QString recorderName(int row) const;

    // RecorderBookHost
    RecorderBookState bookState() const override;
    void setBookState(const RecorderBookState &state) override;
    QString bookSettingsFile() const override { return settingsPath(); }
    BookUndo &bookUndo() override { return m_bookUndo; }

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
    void setStatusText(int panel, const QString &text) override;
    void setJobProgress(int maximum, int position) override;
    void setJobPosition(int position) override;
    void setTransferProgress(qint64 maximum, qint64 position) override;
    bool takeCancelRequest() override { return CancelRequested.exchange(false); }
    bool stopRequested() const override;
    void setCurrentFileSize(int32_t size) override { CurrentFileSize = size; }
    FtpClient &ftp() override { return FtpClient1; }
    void runStarted(const RunResults &run) override;
    void runFinished(const RunResults &run) override { m_lastRun = run; m_haveResults = true; }
    QString settingsPath() const override;
    void historyWarning(const QString &text) override;
    void runWarning(const QString &text) override;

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
    void buildControls();
    void buildStatisticsTab(QWidget *tab);
    void buildUpdateTab(QWidget *tab);
    void buildSettingsTab(QWidget *tab);
    void applySettings(const StoredSettings &settings);
    StoredSettings collectSettings() const;
    void browseHook(QLineEdit *edit);
    // Runs a job under the run lock, then ends the program if a close came meanwhile.
    template <typename Fn>
    void runLocked(Fn &&job);
    void finishClose();
    // After a run: the summary in the status bar, the results window when a recorder failed.
    void presentResults();
    // «Послать по адресу»: mails the report of the diagnostics run just ended.
    void mailTheReport();
    void selectRecorders(const QStringList &addresses);
    // The list changed: the count in the status bar, the open book.
    void recordersChanged();
    void showSelectedCount();
    void showRecorderNames();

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
    bool m_closePending = false;
    bool m_destroyed = false;

    RunResults m_lastRun;
    bool m_haveResults = false;
    QString m_historyWarning;
    ResultsWindow *m_results = nullptr;

    RecorderLabels m_labels;           // names and tags of the book, by address
    BookUndo m_bookUndo;
    RecorderBookWindow *m_book = nullptr;
    bool m_settingBook = false;        // the book is being put into the list
    bool m_countPending = false;
    bool m_bookRefreshPending = false; // the main window changed the list: the book reads it again
    QLabel *StatusSelected = nullptr;  // "Выделено N из M" while no job runs

    // Left of the tabs.
    QFrame *Panel1 = nullptr;
    CheckListBox *ListBox1 = nullptr;
    QPushButton *Button8 = nullptr;
    QPushButton *Button9 = nullptr;
    QPushButton *Button4 = nullptr;
    QPushButton *Button5 = nullptr;
    QTabWidget *PageControl1 = nullptr;
    QWidget *TabSheet1 = nullptr;
    QWidget *TabSheet2 = nullptr;
    QWidget *TabSheet3 = nullptr;
    // Progress area and status bar.
    QFrame *Panel2 = nullptr;
    QLabel *Label6 = nullptr;
    QProgressBar *ProgressBar2 = nullptr;
    QPushButton *Button7 = nullptr;
    QLabel *Label5 = nullptr;
    QProgressBar *ProgressBar1 = nullptr;
    QStatusBar *StatusBar1 = nullptr;
    QLabel *StatusPanel0 = nullptr;
    QLabel *StatusPanel1 = nullptr;
    QString m_statusText0;  // panel 0 as set, before it is elided to fit
    // "Статистика".
    QLabel *Label4 = nullptr;
    QLineEdit *Edit5 = nullptr;
    QLabel *Label7 = nullptr;
    QLineEdit *Edit9 = nullptr;
    QCheckBox *CheckBox4 = nullptr;
    QCheckBox *CheckBox5 = nullptr;
    QPushButton *Button1 = nullptr;
    QCheckBox *CheckBox9 = nullptr;
    QLineEdit *Edit6 = nullptr;
    QPushButton *Button12 = nullptr;
    QCheckBox *CheckBox10 = nullptr;
    QLineEdit *Edit7 = nullptr;
    QPushButton *Button13 = nullptr;
    QCheckBox *CheckBox11 = nullptr;
    QLineEdit *Edit8 = nullptr;
    QPushButton *Button14 = nullptr;
    QPushButton *Button15 = nullptr;
    QPushButton *Button6 = nullptr;
    // "Смена версий ПО".
    QListWidget *ListBox2 = nullptr;
    QPushButton *Button2 = nullptr;
    QPushButton *Button3 = nullptr;
    QGroupBox *GroupBox1 = nullptr;
    QCheckBox *CheckBox7 = nullptr;
    QCheckBox *CheckBox8 = nullptr;
    QGroupBox *RadioGroup1 = nullptr;
    QButtonGroup *m_radioButtons = nullptr;
    QCheckBox *CheckBox12 = nullptr;
    QCheckBox *CheckBox13 = nullptr;
    QLineEdit *Edit10 = nullptr;
    QListWidget *ListBox3 = nullptr;
    QPushButton *Button10 = nullptr;
    QPushButton *Button16 = nullptr;
    // "Настройка".
    QLabel *Label1 = nullptr;
    QLineEdit *Edit1 = nullptr;
    QLabel *Label2 = nullptr;
    QLineEdit *Edit2 = nullptr;
    QCheckBox *CheckBox1 = nullptr;
    QLabel *Label3 = nullptr;
    QLineEdit *Edit3 = nullptr;
    QLabel *Label8 = nullptr;
    QSpinBox *SpinEdit1 = nullptr;
    QCheckBox *CheckBox20 = nullptr;  // verify uploads
    QCheckBox *CheckBox21 = nullptr;  // skip identical files
    // A staged update: the stages, the failure threshold, the question between stages.
    QLabel *Label9 = nullptr;
    QLineEdit *Edit11 = nullptr;
    QLabel *Label10 = nullptr;
    QLineEdit *Edit12 = nullptr;
    QLabel *Label11 = nullptr;
    QCheckBox *CheckBox14 = nullptr;
    QCheckBox *CheckBox2 = nullptr;
    QCheckBox *CheckBox3 = nullptr;
    QLineEdit *Edit4 = nullptr;
    QCheckBox *CheckBox6 = nullptr;
    QPushButton *Button11 = nullptr;
    // The mail server the report goes through.
    QLabel *LabelMailHost = nullptr;
    QLineEdit *EditMailHost = nullptr;
    QLabel *LabelMailPort = nullptr;
    QSpinBox *SpinMailPort = nullptr;
    QLabel *LabelMailSecurity = nullptr;
    QComboBox *ComboMailSecurity = nullptr;
    QLabel *LabelMailLogin = nullptr;
    QLineEdit *EditMailLogin = nullptr;
    QLabel *LabelMailPassword = nullptr;
    QLineEdit *EditMailPassword = nullptr;
    // Kept in the settings file but not shown: saved back as read.
    QString m_mailFrom;
    QString m_mailCaFile;
    int m_hardAfter = 0;
    int m_recoverAfter = 1;
    int m_changesOver = 10;

    TForm2 *m_form2 = nullptr;
    TAboutBox *m_aboutBox = nullptr;
};
