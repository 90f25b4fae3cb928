#include "gui/Unit1.h"
#include "ui_Unit1.h"

#include "app/Settings.h"
#include "diagnostics/DiagnosticsRun.h"
#include "diagnostics/Report.h"
#include "gui/CheckListBox.h"
#include "gui/FirstLineValidator.h"
#include "gui/RecorderBookLink.h"
#include "gui/ReportMailStep.h"
#include "gui/ResultsPresenter.h"
#include "gui/SettingsControls.h"
#include "gui/StageQuestion.h"
#include "gui/StageTextMarks.h"
#include "gui/Unit2.h"
#include "gui/Unit3.h"
#include "platform/AppState.h"
#include "platform/Dialogs.h"
#include "platform/TextCodec.h"
#include "run/RecorderScheduler.h"
#include "run/RunFrame.h"
#include "update/UpdateRun.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMouseEvent>

#include <algorithm>
#include <limits>

namespace {

const char *const kTitle = "Диагностика ЗЕНТАР";
// What the platform's input box holds.
constexpr qsizetype kInputBoxLength = 255;

// Sets a progress bar the way the window's bars behave: the position is kept
// within the range, so a position beyond the maximum shows a full bar.
void setBar(QProgressBar *bar, qint64 maximum, qint64 position)
{
    const int top = int(std::clamp<qint64>(maximum, 0, std::numeric_limits<int>::max()));
    // A range of 0 to 0 would turn the bar into a busy indicator; an empty
    // transfer shows an empty bar instead.
    bar->setRange(0, top > 0 ? top : 1);
    bar->setValue(int(std::clamp<qint64>(position, 0, top)));
}

// The settings file reads a value without its surrounding blanks, and its list
// ends at the first empty one: a blank address would drop every entry after
// it at the next start.
bool isBlankAddress(const QString &address)
{
    return trimControls(address).isEmpty();
}

} // namespace

TForm1::TForm1(QWidget *parent)
    : TForm1(QCoreApplication::arguments(), parent)
{
}

TForm1::TForm1(const QStringList &arguments, QWidget *parent)
    : QWidget(parent)
    , m_arguments(arguments)
    , m_ui(std::make_unique<Ui::TForm1>())
{
    m_ui->setupUi(this);
    completeControls();
    connectControls();

    FormCreate();

    // The two dialogs live as long as the main window and start hidden.
    m_form2 = new TForm2(this);
    m_aboutBox = new TAboutBox(this);
}

TForm1::~TForm1() = default;

void TForm1::completeControls()
{
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    // The small buttons under the list letter a little smaller than the system's
    // font, whatever its size; the form's 8 points are how Designer shows them.
    QFont smallFont = m_ui->Panel1->font();
    smallFont.setPointSizeF(smallFont.pointSizeF() * 0.85);
    for (QPushButton *small : {m_ui->Button8, m_ui->Button9, m_ui->Button4, m_ui->Button5})
        small->setFont(smallFont);
    // The one-line fields keep to one line (the spin boxes' own fields are not theirs to change).
    for (QLineEdit *line : {m_ui->Edit5, m_ui->Edit9, m_ui->Edit6, m_ui->Edit7, m_ui->Edit8, m_ui->Edit10,
                            m_ui->Edit1, m_ui->Edit2, m_ui->Edit3, m_ui->Edit11, m_ui->Edit12, m_ui->Edit4,
                            m_ui->EditHistoryDays, m_ui->EditMailHost, m_ui->EditMailLogin, m_ui->EditMailPassword})
        FirstLineValidator::install(line);
    // "Одновременно:" goes as far as the run frame serves at once.
    m_ui->SpinEdit1->setMaximum(RecorderScheduler::kMaxSessions);
    m_radio = new RadioChoice(m_ui->RadioGroup1,
                              {m_ui->RadioGroup1Item0, m_ui->RadioGroup1Item1, m_ui->RadioGroup1Item2});
    m_status = std::make_unique<StatusPanels>(*m_ui->StatusBar1);

    const auto running = [this] { return m_running; };
    m_settings = std::make_unique<SettingsControls>(*m_ui);
    m_book = std::make_unique<RecorderBookLink>(*this, *this, *m_ui->ListBox1, m_status->count(), running);
    m_results = std::make_unique<ResultsPresenter>(*this, *this, m_status->step(), running);
    m_stageMarks = std::make_unique<StageTextMarks>(*m_ui->Edit11, *m_ui->Edit12);
    m_stageMarks->watch(*m_ui->EditHistoryDays, historyDaysProblem);
}

void TForm1::connectControls()
{
    using Handler = void (TForm1::*)();
    const std::pair<QPushButton *, Handler> clicks[] = {
        {m_ui->Button4, &TForm1::Button4Click},   {m_ui->Button5, &TForm1::Button5Click},
        {m_ui->Button8, &TForm1::Button8Click},   {m_ui->Button9, &TForm1::Button9Click},
        {m_ui->Button7, &TForm1::Button7Click},   {m_ui->Button15, &TForm1::Button15Click},
        {m_ui->Button1, &TForm1::Button1Click},   {m_ui->Button12, &TForm1::Button12Click},
        {m_ui->Button13, &TForm1::Button13Click}, {m_ui->Button14, &TForm1::Button14Click},
        {m_ui->Button6, &TForm1::Button6Click},   {m_ui->Button2, &TForm1::Button2Click},
        {m_ui->Button3, &TForm1::Button3Click},   {m_ui->Button10, &TForm1::Button10Click},
        {m_ui->Button16, &TForm1::Button16Click}, {m_ui->Button11, &TForm1::Button11Click},
    };
    for (const auto &[button, handler] : clicks)
        connect(button, &QPushButton::clicked, this, handler);
    connect(m_ui->ListBox1, &CheckListBox::dblClicked, this, &TForm1::ListBox1DblClick);
    // A change of the selected line by the keyboard counts as a click.
    connect(m_ui->ListBox2, &QListWidget::currentRowChanged, this, &TForm1::ListBox2Click);
    m_ui->ListBox2->viewport()->installEventFilter(this);
    // «Выделить неудачные» of the results window.
    connect(m_results.get(), &ResultsPresenter::selectFailed, m_book.get(), &RecorderBookLink::checkOnly);

    connect(&FtpClient1, &FtpClient::progress, this, &TForm1::FtpClient1Progress);
    connect(&FtpClient1, &FtpClient::sessionConnected, this, &TForm1::FtpClient1SessionConnected);
    connect(&FtpClient1, &FtpClient::sessionClosed, this, &TForm1::FtpClient1SessionClosed);
}

// ---- Settings --------------------------------------------------------------

void TForm1::FormCreate()
{
    // Resolved once: a relative name keeps meaning the file beside the
    // directory the program was started in.
    SettingsFileName = settingsFilePath(m_arguments);
    // An empty argument names no file (the default is used), so the caption names none either.
    if (settingsFileNamed(m_arguments))
        setWindowTitle(QString::fromUtf8(kTitle) + QStringLiteral(" : ") + m_arguments.at(1));
    guarded([this] { applySettings(loadSettings(SettingsFileName)); });
    CancelRequested = false;
}

void TForm1::FormDestroy()
{
    if (m_destroyed)
        return;
    m_destroyed = true;
    guarded([this] { saveSettings(SettingsFileName, collectSettings()); });
}

QString TForm1::settingsPath() const
{
    return QFileInfo(SettingsFileName).absoluteFilePath();
}

void TForm1::applySettings(const StoredSettings &settings)
{
    for (const StoredRecorder &recorder : settings.recorders)
        m_ui->ListBox1->appendEntry(recorder.address, recorder.checked);
    m_book->setLabels(settings.labels);

    UploadCount = 0;
    for (const TUploadEntry &entry : settings.uploads) {
        if (UploadCount >= kUploadSlots)
            break;
        UploadList[size_t(UploadCount)] = entry;
        m_ui->ListBox2->addItem(uploadDisplayLine(entry));
        ++UploadCount;
    }

    m_settings->apply(settings);
    m_results->setStreakRule(m_settings->streakRule());
    LastReportName = settings.lastReport;
    m_lastReportPath = settings.lastReportPath;
    setRadioIndex(settings.stopStart);

    // Entries from the file do not enable removal; the operator clicks the last line first.
    m_ui->ListBox2->clearSelection();
    m_ui->ListBox2->setCurrentItem(nullptr);
    m_ui->Button3->setEnabled(false);
}

StoredSettings TForm1::collectSettings() const
{
    StoredSettings settings;
    const RecorderBookState book = m_book->state();
    settings.recorders = book.recorders;
    settings.labels = book.labels;
    for (int i = 0; i < UploadCount && i < kUploadSlots; ++i)
        settings.uploads.push_back(UploadList[size_t(i)]);
    m_settings->collect(settings);
    settings.lastReport = LastReportName;
    settings.lastReportPath = m_lastReportPath;
    settings.stopStart = radioIndex();
    return settings;
}

// ---- Closing ---------------------------------------------------------------

void TForm1::changeEvent(QEvent *event)
{
    // A fixed border and no maximise box: a window system that maximises the
    // window all the same (a title-bar double click, a key) is undone.
    if (event->type() == QEvent::WindowStateChange && windowState().testFlag(Qt::WindowMaximized))
        setWindowState(windowState() & ~Qt::WindowMaximized);
    QWidget::changeEvent(event);
}

void TForm1::closeEvent(QCloseEvent *event)
{
    if (m_running) {
        // Every FTP wait of the run now fails at once; the run goes on to its
        // end, and the window closes when its handler returns.
        setApplicationEnding(true);
        m_closePending = true;
        event->ignore();
        return;
    }
    event->accept();
    finishClose();
}

void TForm1::finishClose()
{
    m_closePending = false;
    hide();
    FormDestroy();
    emit closed();
}

template <typename Fn>
void TForm1::runLocked(Fn &&job)
{
    m_running = true;
    m_stopRequested = false;
    m_ui->Button15->setEnabled(true);
    // The lock is released before the error box shows an error that ended the run.
    guarded([&] { runUnderLock(*this, job); });
    m_ui->Button15->setEnabled(false);
    m_running = false;
    if (m_closePending) {
        finishClose();
        return;
    }
    m_book->runEnded();
    m_results->present();
}

// ---- Run lock, runs, cancel ------------------------------------------------

void TForm1::SetControlsEnabled(bool enabled)
{
    QWidget *const locked[] = {m_ui->Button4, m_ui->Button5, m_ui->Button6, m_ui->Button8, m_ui->Button9,
                               m_ui->Button10, m_ui->CheckBox4, m_ui->CheckBox5, m_ui->PageControl1,
                               m_ui->CheckBox9, m_ui->CheckBox10, m_ui->CheckBox11};
    for (QWidget *control : locked)
        control->setEnabled(enabled);
    m_book->setLocked(!enabled);
}

void TForm1::Button6Click()
{
    runLocked([this] {
        RunDiagnostics(*this);
        // «Послать по адресу»: the report of the run just ended goes by mail.
        if (m_results->haveResults())
            ReportMailStep(*this, m_status->step()).afterRun(m_results->lastRun(), collectSettings(), m_lastReportPath);
    });
}

void TForm1::Button10Click()
{
    QString text = QStringLiteral("ВНИМАНИЕ !\r"
                                  "Вы собираетесь произвести запись выбранных файлов в компьютеры "
                                  "домовых регистраторов !\r"
                                  "Вы уверены, что хотите выполнить указанное действие ?");
    // A staged update names what it will do before anything starts.
    text += StageQuestion::planText(*this);
    if (dialogs().confirm(QStringLiteral("ВНИМАНИЕ !"), text) != Dialogs::Answer::Yes)
        return;
    runLocked([this] {
        m_ui->ListBox3->clear();
        RunSoftwareUpdate(*this);
    });
}

void TForm1::Button16Click()
{
    const QString text = QStringLiteral("ВНИМАНИЕ !\r"
                                        "Вы собираетесь продолжить остановленное обновление: запись выбранных файлов "
                                        "в компьютеры домовых регистраторов, которые оно не обслужило !\r"
                                        "Вы уверены, что хотите выполнить указанное действие ?");
    // The recorders that failed are left to a deliberate retry.
    bool retryFailed = false;
    if (dialogs().confirmWithOption(QStringLiteral("ВНИМАНИЕ !"), text,
                                    QStringLiteral("Повторить и неудачные регистраторы"), retryFailed)
        != Dialogs::Answer::Yes)
        return;
    m_resume = true;
    m_retryFailed = retryFailed;
    runLocked([this] {
        m_ui->ListBox3->clear();
        try {
            RunSoftwareUpdate(*this);
        } catch (...) {
            m_resume = m_retryFailed = false;
            throw;
        }
        m_resume = m_retryFailed = false;
    });
}

QString TForm1::stagesSetting() const
{
    return m_ui->Edit11->text();
}

QString TForm1::maxFailedSetting() const
{
    return m_ui->Edit12->text();
}

bool TForm1::nextStageWanted(const StageEnd &end)
{
    if (!m_ui->CheckBox14->isChecked())
        return true;
    const ReadableLog readable(*m_ui->PageControl1, *m_ui->ListBox3);
    return StageQuestion(end).ask();
}

void TForm1::Button7Click()
{
    CancelRequested = true;
}

void TForm1::Button15Click()
{
    if (!m_running)
        return;
    m_stopRequested = true;
    m_ui->Button15->setEnabled(false);
    setStatusText(0, QStringLiteral("Остановка задания..."));
}

bool TForm1::stopRequested() const
{
    // Closing the window stops the job as the button does.
    return m_stopRequested || applicationEnding();
}

void TForm1::FtpClient1Progress(qint64 count, bool &abort)
{
    setBar(m_ui->ProgressBar2, CurrentFileSize, count);
    abort = CancelRequested.exchange(false) || stopRequested();
}

void TForm1::FtpClient1SessionConnected(int)
{
    setStatusText(1, sessionConnectedText());
}

void TForm1::FtpClient1SessionClosed(int)
{
    setStatusText(1, sessionClosedText());
}

void TForm1::Button1Click()
{
    if (LastReportName.isEmpty()) {
        // A click that shows nothing would look like a broken button.
        dialogs().message(reportViewCaption(), QStringLiteral("Отчета еще нет: его пишет сбор статистики "
                                                              "(кнопка «Пуск !»)."));
        return;
    }
    guarded([this] { ShowLastReport(lastReportLocation(LastReportName, m_lastReportPath)); });
}

void TForm1::Button11Click()
{
    dialogs().execModal(*m_aboutBox);
}

void TForm1::browseHook(QLineEdit *target)
{
    guarded([&] {
        Dialogs::OpenFileRequest request;
        request.initialFile = target->text();
        offerPrograms(request);
        QString chosen;
        if (dialogs().openFile(request, chosen))
            target->setText(chosen);
    });
}

void TForm1::Button12Click()
{
    browseHook(m_ui->Edit6);
}

void TForm1::Button13Click()
{
    browseHook(m_ui->Edit7);
}

void TForm1::Button14Click()
{
    browseHook(m_ui->Edit8);
}

// ---- Recorder list ---------------------------------------------------------

void TForm1::appendRecorder(const QString &address, bool checked)
{
    m_ui->ListBox1->appendEntry(address, checked);
}

void TForm1::Button4Click()
{
    QString address;
    if (!dialogs().inputBox(QStringLiteral("Введите IP-адрес"), QStringLiteral("IP"), address))
        return;
    if (isBlankAddress(address))
        return;
    m_ui->ListBox1->appendEntry(address, false);
    m_ui->ListBox1->setEntryName(m_ui->ListBox1->count() - 1, m_book->nameOf(address));
}

void TForm1::Button5Click()
{
    CheckListBox *list = m_ui->ListBox1;
    // The highlighted entries are settled before any goes: taking an entry
    // moves the view's highlight on to a neighbour, which a walk over the
    // rows would then take as well, and so on up the list.
    QList<int> chosen;
    for (int row = list->count() - 1; row >= 0; --row) {
        if (list->item(row)->isSelected())
            chosen.append(row);
    }
    // Taken back by the book's undo: the list as it was, and the settings
    // file, which the deletion leaves alone until the window closes.
    const RecorderBookState before = bookState();
    for (int row : chosen)
        delete list->takeItem(row);
    if (!chosen.isEmpty())
        bookUndo().record(bookSettingsFile(), before, QStringLiteral("удаление записи"));
    // The moved highlight would also let a second press delete an entry the
    // operator never chose.
    if (!chosen.isEmpty())
        list->setHighlightedRow(-1);
}

void TForm1::ListBox1DblClick()
{
    CheckListBox *list = m_ui->ListBox1;
    const int row = list->highlightedRow();
    if (row < 0)
        return;
    const QString old = list->item(row)->text();
    QString address = old;
    if (!dialogs().inputBox(QStringLiteral("Введите IP-адрес"), QStringLiteral("IP"), address))
        return;
    // A longer address than the box holds (the settings file keeps up to 2047
    // characters) comes back cut; that is no change by the operator.
    const bool unchanged =
        address == old || (old.size() > kInputBoxLength && address == old.left(kInputBoxLength));
    if (isBlankAddress(address) || unchanged)
        return;
    QListWidgetItem *entry = list->item(row);
    if (!entry)
        return;
    entry->setText(address);
    entry->setCheckState(Qt::Unchecked);
    list->setEntryName(row, m_book->nameOf(address));
    list->setHighlightedRow(-1);
}

void TForm1::Button8Click()
{
    m_ui->ListBox1->setAllChecked(true);
}

void TForm1::Button9Click()
{
    m_ui->ListBox1->setAllChecked(false);
}

// ---- Upload list -----------------------------------------------------------

void TForm1::Button2Click()
{
    if (dialogs().execModal(*m_form2) != QDialog::Accepted)
        return;
    if (UploadCount >= kUploadAddLimit)
        return;
    TUploadEntry &entry = UploadList[size_t(UploadCount)];
    m_form2->GetEntry(entry.LocalName, entry.ServerPath, entry.ServerName, entry.DoChmod);
    m_ui->ListBox2->addItem(uploadDisplayLine(entry));
    ++UploadCount;
}

void TForm1::ListBox2Click()
{
    QListWidget *list = m_ui->ListBox2;
    const QListWidgetItem *current = list->currentItem();
    const int selected = current && current->isSelected() ? list->row(current) : -1;
    m_ui->Button3->setEnabled(list->count() > 0 && selected == list->count() - 1);
}

void TForm1::Button3Click()
{
    if (UploadCount <= 0)
        return;
    --UploadCount;
    QListWidget *list = m_ui->ListBox2;
    const int last = list->count() - 1;
    if (last >= 0) {
        const bool wasSelected = list->item(last)->isSelected();
        delete list->takeItem(last);
        if (wasSelected) {
            list->clearSelection();
            list->setCurrentItem(nullptr);
        }
    }
    m_ui->Button3->setEnabled(UploadCount > 0);
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    // Any click in the upload list decides the remove button, on a line or not;
    // the view has already moved its selection by the time the button is released.
    if (watched == m_ui->ListBox2->viewport() && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        const bool handled = QWidget::eventFilter(watched, event);
        ListBox2Click();
        return handled;
    }
    return QWidget::eventFilter(watched, event);
}

// ---- The view the runs work through ----------------------------------------

int TForm1::rowCount() const
{
    return m_ui->ListBox1->count();
}

bool TForm1::rowChecked(int row) const
{
    return m_ui->ListBox1->isChecked(row);
}

QString TForm1::rowText(int row) const
{
    const QListWidgetItem *entry = m_ui->ListBox1->item(row);
    return entry ? entry->text() : QString();
}

QString TForm1::ftpUser() const
{
    return m_ui->Edit1->text();
}

QString TForm1::ftpPassword() const
{
    return m_ui->Edit2->text();
}

bool TForm1::ftpPassive() const
{
    return m_ui->CheckBox1->isChecked();
}

QString TForm1::ftpTimeoutText() const
{
    return m_ui->Edit3->text();
}

int TForm1::sessions() const
{
    return m_ui->SpinEdit1->value();
}

int TForm1::historyDays() const
{
    // A text the field marks keeps every run.
    return historyDaysOf(m_ui->EditHistoryDays->text()).value_or(0);
}

void TForm1::setTransferProgress(qint64 maximum, qint64 position)
{
    setBar(m_ui->ProgressBar2, maximum, position);
}

void TForm1::setJobProgress(int maximum, int position)
{
    setBar(m_ui->ProgressBar1, maximum, position);
}

void TForm1::setJobPosition(int position)
{
    setBar(m_ui->ProgressBar1, m_ui->ProgressBar1->maximum(), position);
}

bool TForm1::devicesOn() const
{
    return m_ui->CheckBox4->isChecked();
}

bool TForm1::channelsOn() const
{
    return m_ui->CheckBox5->isChecked();
}

QString TForm1::qualityThresholdText() const
{
    return m_ui->Edit5->text();
}

QString TForm1::minVoltageText() const
{
    return m_ui->Edit9->text();
}

bool TForm1::datedReportName() const
{
    return m_ui->CheckBox6->isChecked();
}

bool TForm1::viewReport() const
{
    return m_ui->CheckBox2->isChecked();
}

bool TForm1::hookEnabled(HookPoint point) const
{
    switch (point) {
    case HookPoint::BeforeRun:
        return m_ui->CheckBox9->isChecked();
    case HookPoint::EachRecorder:
        return m_ui->CheckBox10->isChecked();
    case HookPoint::AfterRun:
        return m_ui->CheckBox11->isChecked();
    }
    return false;
}

QString TForm1::hookCommand(HookPoint point) const
{
    switch (point) {
    case HookPoint::BeforeRun:
        return m_ui->Edit6->text();
    case HookPoint::EachRecorder:
        return m_ui->Edit7->text();
    case HookPoint::AfterRun:
        return m_ui->Edit8->text();
    }
    return QString();
}

bool TForm1::checkSize() const
{
    return m_ui->CheckBox7->isChecked();
}

bool TForm1::deleteFirst() const
{
    return m_ui->CheckBox8->isChecked();
}

bool TForm1::pollSwitchC() const
{
    return m_ui->CheckBox12->isChecked();
}

bool TForm1::verifyUploads() const
{
    return m_ui->CheckBox20->isChecked();
}

bool TForm1::skipIdentical() const
{
    return m_ui->CheckBox21->isChecked();
}

bool TForm1::commandOn() const
{
    return m_ui->CheckBox13->isChecked();
}

QString TForm1::commandText() const
{
    return m_ui->Edit10->text();
}

void TForm1::showLogLine(const QString &line)
{
    m_ui->ListBox3->addItem(line);
    m_ui->ListBox3->scrollToBottom();
}
