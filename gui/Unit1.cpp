#include "gui/Unit1.h"

#include "diagnostics/DiagnosticsRun.h"
#include "diagnostics/Report.h"
#include "gui/FirstLineValidator.h"
#include "platform/AppState.h"
#include "platform/Dialogs.h"
#include "platform/TextCodec.h"
#include "run/HistoryStore.h"
#include "run/RecorderScheduler.h"
#include "run/RunFrame.h"
#include "run/Streaks.h"
#include "gui/CheckListBox.h"
#include "gui/RecorderBookWindow.h"
#include "app/ReportMailer.h"
#include "gui/ResultsWindow.h"
#include "app/Settings.h"
#include "gui/Unit3.h"
#include "gui/Unit2.h"
#include "update/UpdateRun.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QMenu>
#include <QShortcut>
#include <QTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>

#include <algorithm>
#include <limits>

namespace {

const char *const kTitle = "Диагностика ЗЕНТАР";
// "Одновременно:" goes as far as the run frame serves at once.
constexpr int kMaxSessions = RecorderScheduler::kMaxSessions;
// What the platform's input box holds.
constexpr qsizetype kInputBoxLength = 255;

template <typename W>
W *place(W *widget, const char *name, int x, int y, int w, int h)
{
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(x, y, w, h);
    return widget;
}

QLabel *label(QWidget *parent, const char *name, const QString &text, int x, int y, int w, int h = 20)
{
    return place(new QLabel(text, parent), name, x, y, w, h);
}

QPushButton *button(QWidget *parent, const char *name, const QString &text, int x, int y, int w, int h)
{
    return place(new QPushButton(text, parent), name, x, y, w, h);
}

QCheckBox *checkBox(QWidget *parent, const char *name, const QString &text, bool checked, int x, int y, int w)
{
    auto *box = place(new QCheckBox(text, parent), name, x, y, w, 22);
    box->setChecked(checked);
    return box;
}

QLineEdit *edit(QWidget *parent, const char *name, const QString &text, int x, int y, int w)
{
    auto *line = place(new QLineEdit(text, parent), name, x, y, w, 24);
    FirstLineValidator::install(line);
    return line;
}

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
{
    buildControls();

    connect(&FtpClient1, &FtpClient::progress, this, &TForm1::FtpClient1Progress);
    connect(&FtpClient1, &FtpClient::sessionConnected, this, &TForm1::FtpClient1SessionConnected);
    connect(&FtpClient1, &FtpClient::sessionClosed, this, &TForm1::FtpClient1SessionClosed);

    FormCreate();

    // The two dialogs live as long as the main window and start hidden.
    m_form2 = new TForm2(this);
    m_aboutBox = new TAboutBox(this);
}

TForm1::~TForm1() = default;

void TForm1::buildControls()
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QString::fromUtf8(kTitle));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(790, 470);

    // The recorder list and its buttons, in a raised frame on the left.
    Panel1 = place(new QFrame(this), "Panel1", 4, 4, 185, 377);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    ListBox1 = place(new CheckListBox(Panel1), "ListBox1", 12, 8, 161, 321);
    Button8 = button(Panel1, "Button8", QStringLiteral("Выд.все"), 12, 335, 70, 17);
    Button9 = button(Panel1, "Button9", QStringLiteral("Снять выд."), 103, 335, 70, 17);
    Button4 = button(Panel1, "Button4", QStringLiteral("Добавить"), 12, 356, 70, 17);
    Button5 = button(Panel1, "Button5", QStringLiteral("Удалить"), 103, 356, 70, 17);
    for (QPushButton *small : {Button8, Button9, Button4, Button5}) {
        QFont font = small->font();
        font.setPointSizeF(font.pointSizeF() * 0.85);
        small->setFont(font);
    }

    PageControl1 = place(new QTabWidget(this), "PageControl1", 197, 4, 585, 377);
    TabSheet1 = new QWidget;
    TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
    TabSheet2 = new QWidget;
    TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
    TabSheet3 = new QWidget;
    TabSheet3->setObjectName(QStringLiteral("TabSheet3"));
    PageControl1->addTab(TabSheet1, QStringLiteral("Статистика"));
    PageControl1->addTab(TabSheet2, QStringLiteral("Смена версий ПО"));
    PageControl1->addTab(TabSheet3, QStringLiteral("Настройка"));
    buildStatisticsTab(TabSheet1);
    buildUpdateTab(TabSheet2);
    buildSettingsTab(TabSheet3);
    PageControl1->setCurrentWidget(TabSheet2);

    // The progress area under the tabs.
    Panel2 = place(new QFrame(this), "Panel2", 4, 385, 782, 60);
    Panel2->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Label6 = label(Panel2, "Label6", QStringLiteral("Ход текущей операции:"), 10, 7, 170);
    ProgressBar2 = place(new QProgressBar(Panel2), "ProgressBar2", 186, 9, 490, 17);
    Button7 = button(Panel2, "Button7", QStringLiteral("Отмена"), 690, 5, 82, 25);
    Button7->setToolTip(QStringLiteral("Прервать текущие передачи файлов"));
    Button15 = button(Panel2, "Button15", QStringLiteral("Стоп"), 690, 32, 82, 25);
    Button15->setToolTip(QStringLiteral("Остановить задание: следующие регистраторы не обрабатываются"));
    Button15->setEnabled(false);
    Label5 = label(Panel2, "Label5", QStringLiteral("Выполнение задачи:"), 10, 34, 170);
    ProgressBar1 = place(new QProgressBar(Panel2), "ProgressBar1", 186, 36, 490, 17);
    for (QProgressBar *bar : {ProgressBar1, ProgressBar2}) {
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setTextVisible(false);
    }

    StatusBar1 = place(new QStatusBar(this), "StatusBar1", 0, 448, 790, 22);
    StatusBar1->setSizeGripEnabled(false);
    m_statusText0 = QStringLiteral("Готов");
    StatusPanel0 = new QLabel(m_statusText0);
    StatusPanel0->setObjectName(QStringLiteral("StatusPanel0"));
    StatusPanel0->setFixedWidth(150);
    StatusPanel1 = new QLabel;
    StatusPanel1->setObjectName(QStringLiteral("StatusPanel1"));
    StatusPanel1->setMinimumWidth(50);
    for (QLabel *panel : {StatusPanel0, StatusPanel1})
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    StatusBar1->addWidget(StatusPanel0);
    StatusBar1->addWidget(StatusPanel1, 1);
    StatusSelected = new QLabel;
    StatusSelected->setObjectName(QStringLiteral("StatusSelected"));
    StatusSelected->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    StatusBar1->addPermanentWidget(StatusSelected);
    // After a run the step panel holds the run's summary; a click opens the results.
    StatusPanel1->installEventFilter(this);

    connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connect(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
    connect(Button8, &QPushButton::clicked, this, &TForm1::Button8Click);
    connect(Button9, &QPushButton::clicked, this, &TForm1::Button9Click);
    connect(ListBox1, &CheckListBox::dblClicked, this, &TForm1::ListBox1DblClick);
    connect(Button7, &QPushButton::clicked, this, &TForm1::Button7Click);
    connect(Button15, &QPushButton::clicked, this, &TForm1::Button15Click);

    // The recorder book: from the list's context menu, or Ctrl+B anywhere in the window.
    ListBox1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ListBox1, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        QMenu menu(this);
        menu.addAction(QStringLiteral("Книга регистраторов...\tCtrl+B"), this, &TForm1::openRecorderBook);
        QAction *undo = menu.addAction(QStringLiteral("Отменить: ") + m_bookUndo.what(), this, [this] {
            if (!m_running)
                guarded([this] { undoBookChange(*this); });
        });
        undo->setVisible(m_bookUndo.canUndo());
        undo->setEnabled(!m_running);
        menu.exec(ListBox1->viewport()->mapToGlobal(at));
    });
    auto *bookKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_B), this);
    connect(bookKey, &QShortcut::activated, this, &TForm1::openRecorderBook);
    connect(ListBox1, &QListWidget::itemChanged, this, [this] { recordersChanged(); });
    connect(ListBox1->model(), &QAbstractItemModel::rowsInserted, this, [this] { recordersChanged(); });
    connect(ListBox1->model(), &QAbstractItemModel::rowsRemoved, this, [this] { recordersChanged(); });
}

void TForm1::recordersChanged()
{
    // Counted once the change is through: "+" checks thousands of entries one
    // by one. The book is told only of changes it did not make itself.
    // An undo of the book would take this change back with its own: it goes.
    if (!m_settingBook) {
        m_bookRefreshPending = true;
        m_bookUndo.clear();
    }
    if (!m_countPending) {
        m_countPending = true;
        QTimer::singleShot(0, this, [this] {
            m_countPending = false;
            showSelectedCount();
            if (m_book && m_bookRefreshPending)
                m_book->refresh();
            m_bookRefreshPending = false;
        });
    }
}

void TForm1::showSelectedCount()
{
    StatusSelected->setVisible(!m_running);
    StatusSelected->setText(QStringLiteral("Выделено %1 из %2").arg(ListBox1->checkedCount()).arg(ListBox1->count()));
}

void TForm1::showRecorderNames()
{
    for (int row = 0; row < ListBox1->count(); ++row)
        ListBox1->setEntryName(row, m_labels.value(ListBox1->item(row)->text()).name);
}

QString TForm1::recorderName(int row) const
{
    return ListBox1->entryName(row);
}

RecorderBookState TForm1::bookState() const
{
    RecorderBookState state;
    state.recorders.reserve(ListBox1->count());
    for (int row = 0; row < ListBox1->count(); ++row)
        state.recorders.append({ListBox1->item(row)->text(), ListBox1->isChecked(row)});
    state.labels = m_labels;
    return state;
}

void TForm1::setBookState(const RecorderBookState &state)
{
    m_settingBook = true;
    bool sameRows = state.recorders.size() == ListBox1->count();
    for (int row = 0; sameRows && row < ListBox1->count(); ++row)
        sameRows = ListBox1->item(row)->text() == state.recorders[row].address;
    if (sameRows) {
        for (int row = 0; row < ListBox1->count(); ++row) {
            if (ListBox1->isChecked(row) != state.recorders[row].checked)
                ListBox1->setChecked(row, state.recorders[row].checked);
        }
    } else {
        const int highlighted = ListBox1->highlightedRow();
        ListBox1->setUpdatesEnabled(false);
        ListBox1->clear();
        for (const StoredRecorder &recorder : state.recorders)
            ListBox1->appendEntry(recorder.address, recorder.checked);
        ListBox1->setUpdatesEnabled(true);
        ListBox1->setHighlightedRow(highlighted < ListBox1->count() ? highlighted : -1);
    }
    m_labels = state.labels;
    showRecorderNames();
    m_settingBook = false;
    showSelectedCount();
    if (m_book)
        m_book->refresh();
}

void TForm1::openRecorderBook()
{
    const bool made = !m_book;
    if (made) {
        m_book = new RecorderBookWindow(*this, this);
        m_book->setLocked(m_running);
    }
    m_book->show();
    m_book->raise();
    m_book->activateWindow();
    // A long history takes a moment to read: the table shows first, the outcomes follow.
    if (made)
        QTimer::singleShot(0, m_book, [book = m_book] { book->reloadHistory(); });
}

void TForm1::buildStatisticsTab(QWidget *tab)
{
    Label4 = label(tab, "Label4", QStringLiteral("Критический порог качества связи по ЦУЛ-17:"), 12, 14, 330);
    Edit5 = edit(tab, "Edit5", QStringLiteral("90"), 350, 12, 60);
    Label7 = label(tab, "Label7", QStringLiteral("Минимально допустимое U питания:"), 12, 44, 330);
    Edit9 = edit(tab, "Edit9", QStringLiteral("24.0"), 350, 42, 60);
    CheckBox4 = checkBox(tab, "CheckBox4", QStringLiteral("Обрабатывать данные устройств"), true, 12, 76, 300);
    CheckBox5 = checkBox(tab, "CheckBox5", QStringLiteral("Обрабатывать данные каналов"), true, 12, 100, 300);
    Button1 = button(tab, "Button1", QStringLiteral("Последний отчет"), 430, 12, 140, 27);

    CheckBox9 = checkBox(tab, "CheckBox9", QStringLiteral("Запустить в начале"), false, 12, 136, 300);
    Edit6 = edit(tab, "Edit6", QString(), 12, 160, 524);
    Edit6->setToolTip(QStringLiteral("Программа, которая будет выполняться до сбора статистики."));
    Button12 = button(tab, "Button12", QStringLiteral("..."), 542, 160, 28, 24);

    CheckBox10 = checkBox(tab, "CheckBox10", QStringLiteral("Запускать для каждого"), false, 12, 192, 300);
    Edit7 = edit(tab, "Edit7", QString(), 12, 216, 524);
    Edit7->setToolTip(QStringLiteral("Программа, которая будет выполняться после получения файлов\n"
                                     "статистики с каждого IP.\n"
                                     "В командной строке можно использовать подстановку: $(IP) - адрес \n"
                                     "последнего обработанного домового регистратора."));
    Button13 = button(tab, "Button13", QStringLiteral("..."), 542, 216, 28, 24);

    CheckBox11 = checkBox(tab, "CheckBox11", QStringLiteral("Запустить в конце"), false, 12, 248, 300);
    Edit8 = edit(tab, "Edit8", QString(), 12, 272, 524);
    Edit8->setToolTip(QStringLiteral("Программа, которая будет выполняться после сбора статистики"));
    Button14 = button(tab, "Button14", QStringLiteral("..."), 542, 272, 28, 24);

    Button6 = button(tab, "Button6", QStringLiteral("Пуск !"), 470, 308, 100, 30);

    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button12, &QPushButton::clicked, this, &TForm1::Button12Click);
    connect(Button13, &QPushButton::clicked, this, &TForm1::Button13Click);
    connect(Button14, &QPushButton::clicked, this, &TForm1::Button14Click);
    connect(Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
}

void TForm1::buildUpdateTab(QWidget *tab)
{
    ListBox2 = place(new QListWidget(tab), "ListBox2", 8, 8, 472, 96);
    ListBox2->setSelectionMode(QAbstractItemView::SingleSelection);
    Button2 = button(tab, "Button2", QStringLiteral("Добавить"), 488, 8, 84, 27);
    Button3 = button(tab, "Button3", QStringLiteral("Удалить"), 488, 40, 84, 27);
    Button3->setEnabled(false);

    GroupBox1 = place(new QGroupBox(QStringLiteral("Условия"), tab), "GroupBox1", 8, 110, 232, 78);
    CheckBox7 = checkBox(GroupBox1, "CheckBox7", QStringLiteral("Проверять размер файла"), false, 10, 22, 216);
    CheckBox7->setToolTip(QStringLiteral("Не копировать файл, если его размер совпадает со старым"));
    CheckBox8 = checkBox(GroupBox1, "CheckBox8", QStringLiteral("Удалять перед копированием"), false, 10, 48, 216);
    CheckBox8->setToolTip(QStringLiteral("Удалить файл на сервере перед копированием нового"));

    RadioGroup1 = place(new QGroupBox(QStringLiteral("Дополнительные действия"), tab), "RadioGroup1",
                        248, 110, 324, 96);
    m_radioButtons = new QButtonGroup(RadioGroup1);
    const QString items[] = {QStringLiteral("Ничего не делать"), QStringLiteral("Перезапустить в конце"),
                             QStringLiteral("Остановить до и запустить после")};
    for (int i = 0; i < 3; ++i) {
        auto *radio = new QRadioButton(items[i], RadioGroup1);
        radio->setObjectName(QStringLiteral("RadioGroup1Item%1").arg(i));
        radio->setGeometry(10, 20 + i * 24, i == 1 ? 186 : 300, 22);
        m_radioButtons->addButton(radio, i);
    }
    m_radioButtons->button(0)->setChecked(true);
    // The letters of "с ключом -с" are Cyrillic; the switch sent is the Latin -c.
    CheckBox12 = checkBox(RadioGroup1, "CheckBox12", QStringLiteral("с ключом -с"), false, 200, 44, 118);

    CheckBox13 = checkBox(tab, "CheckBox13", QStringLiteral("После копирования выполнить:"), false, 8, 214, 232);
    Edit10 = edit(tab, "Edit10", QString(), 248, 213, 324);

    ListBox3 = place(new QListWidget(tab), "ListBox3", 8, 244, 452, 100);
    Button10 = button(tab, "Button10", QStringLiteral("Пуск !"), 470, 308, 100, 30);
    // Red only while it can be pressed: locked by a run, it shows the disabled colour.
    QPalette red = Button10->palette();
    red.setColor(QPalette::Active, QPalette::ButtonText, Qt::red);
    red.setColor(QPalette::Inactive, QPalette::ButtonText, Qt::red);
    Button10->setPalette(red);
    Button16 = button(tab, "Button16", QStringLiteral("Продолжить"), 470, 272, 100, 30);
    Button16->setToolTip(QStringLiteral("Продолжить последнее остановленное или прерванное обновление: "
                                        "только необслуженные регистраторы, с теми же этапами"));

    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(Button10, &QPushButton::clicked, this, &TForm1::Button10Click);
    connect(Button16, &QPushButton::clicked, this, &TForm1::Button16Click);
    // A change of the selected line by the keyboard counts as a click.
    connect(ListBox2, &QListWidget::currentRowChanged, this, &TForm1::ListBox2Click);
    ListBox2->viewport()->installEventFilter(this);
}

void TForm1::buildSettingsTab(QWidget *tab)
{
    Label1 = label(tab, "Label1", QStringLiteral("Логин:"), 12, 16, 90);
    Edit1 = edit(tab, "Edit1", QString(), 104, 14, 160);
    Label2 = label(tab, "Label2", QStringLiteral("Пароль:"), 12, 48, 90);
    Edit2 = edit(tab, "Edit2", QString(), 104, 46, 160);
    Edit2->setEchoMode(QLineEdit::Password);
    Edit2->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    CheckBox1 = checkBox(tab, "CheckBox1", QStringLiteral("Passive mode"), false, 12, 78, 250);
    Label3 = label(tab, "Label3", QStringLiteral("Time out:"), 12, 112, 90);
    Edit3 = edit(tab, "Edit3", QStringLiteral("10"), 104, 110, 60);
    Label8 = label(tab, "Label8", QStringLiteral("Одновременно:"), 12, 144, 104);
    SpinEdit1 = place(new QSpinBox(tab), "SpinEdit1", 118, 142, 60, 24);
    SpinEdit1->setRange(1, kMaxSessions);
    SpinEdit1->setToolTip(QStringLiteral("Сколько регистраторов обслуживать одновременно"));
    CheckBox20 = checkBox(tab, "CheckBox20", QStringLiteral("Проверять выгруженные файлы"), false, 12, 178, 280);
    CheckBox20->setToolTip(QStringLiteral("Выгружать под временным именем, читать обратно, сравнивать SHA-256 "
                                          "и только тогда заменять старый файл"));
    CheckBox21 = checkBox(tab, "CheckBox21", QStringLiteral("Не выгружать совпадающие файлы"), false, 12, 204, 280);
    CheckBox21->setToolTip(QStringLiteral("Не выгружать файл, если на регистраторе лежит такой же: "
                                          "тот же размер и тот же SHA-256"));
    Label9 = label(tab, "Label9", QStringLiteral("Этапы:"), 12, 236, 104);
    Edit11 = edit(tab, "Edit11", QString(), 118, 234, 160);
    Edit11->setToolTip(QStringLiteral("Этапы обновления по порядку списка: число или доля выделенных регистраторов, "
                                      "например 1, 10%, 100% (один, десятая часть, остальные). Пусто: без этапов"));
    Label10 = label(tab, "Label10", QStringLiteral("Порог неудач:"), 12, 268, 104);
    Edit12 = edit(tab, "Edit12", QString(), 118, 266, 60);
    Edit12->setToolTip(QStringLiteral("Число или доля этапа, например 2 или 20%. Пусто: без порога"));
    Label11 = label(tab, "Label11", QStringLiteral("стоп, когда неудачи этапа достигнут порога (не превысят)"), 12, 294,
                    440);
    CheckBox14 = checkBox(tab, "CheckBox14", QStringLiteral("Спрашивать перед каждым следующим этапом"), false, 12, 316,
                          400);

    CheckBox2 = checkBox(tab, "CheckBox2", QStringLiteral("Просмотр в NOTEPAD"), true, 300, 14, 270);
    CheckBox3 = checkBox(tab, "CheckBox3", QStringLiteral("Послать по адресу"), false, 300, 46, 270);
    Edit4 = edit(tab, "Edit4", QString(), 300, 72, 270);
    CheckBox6 = checkBox(tab, "CheckBox6", QStringLiteral("Имя отчета с датой"), false, 300, 110, 270);

    // Where «Послать по адресу» sends the report from.
    LabelMailHost = label(tab, "LabelMailHost", QStringLiteral("Почтовый сервер:"), 300, 140, 270);
    EditMailHost = edit(tab, "EditMailHost", QString(), 300, 160, 270);
    EditMailHost->setToolTip(QStringLiteral("Пусто: отчет никуда не посылается"));
    LabelMailPort = label(tab, "LabelMailPort", QStringLiteral("Порт:"), 300, 192, 40);
    SpinMailPort = place(new QSpinBox(tab), "SpinMailPort", 340, 190, 80, 24);
    SpinMailPort->setRange(0, 65535);
    SpinMailPort->setSpecialValueText(QStringLiteral("обычный"));
    LabelMailSecurity = label(tab, "LabelMailSecurity", QStringLiteral("Защита:"), 426, 192, 52);
    ComboMailSecurity = place(new QComboBox(tab), "ComboMailSecurity", 478, 190, 92, 24);
    ComboMailSecurity->addItems({QStringLiteral("нет"), QStringLiteral("STARTTLS"), QStringLiteral("TLS")});
    LabelMailLogin = label(tab, "LabelMailLogin", QStringLiteral("Логин почты:"), 300, 224, 118);
    EditMailLogin = edit(tab, "EditMailLogin", QString(), 420, 222, 150);
    LabelMailPassword = label(tab, "LabelMailPassword", QStringLiteral("Пароль почты:"), 300, 256, 118);
    EditMailPassword = edit(tab, "EditMailPassword", QString(), 420, 254, 150);
    EditMailPassword->setEchoMode(QLineEdit::Password);

    Button11 = button(tab, "Button11", QStringLiteral("О себе..."), 470, 308, 100, 30);
    connect(Button11, &QPushButton::clicked, this, &TForm1::Button11Click);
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

void TForm1::applySettings(const StoredSettings &settings)
{
    for (const StoredRecorder &recorder : settings.recorders)
        ListBox1->appendEntry(recorder.address, recorder.checked);
    m_labels = settings.labels;
    showRecorderNames();
    showSelectedCount();

    UploadCount = 0;
    for (const TUploadEntry &entry : settings.uploads) {
        if (UploadCount >= kUploadSlots)
            break;
        UploadList[size_t(UploadCount)] = entry;
        ListBox2->addItem(uploadDisplayLine(entry));
        ++UploadCount;
    }

    Edit1->setText(settings.login);
    Edit2->setText(settings.password);
    CheckBox1->setChecked(settings.passive);
    Edit3->setText(settings.timeoutText);
    SpinEdit1->setValue(settings.sessions);
    CheckBox20->setChecked(settings.verify);
    CheckBox21->setChecked(settings.skipIdentical);

    Edit5->setText(settings.level);
    Edit9->setText(settings.vmin);
    CheckBox4->setChecked(settings.doDev);
    CheckBox5->setChecked(settings.doLmc);
    CheckBox6->setChecked(settings.repDate);
    CheckBox3->setChecked(settings.sendEmail);
    Edit4->setText(settings.email);
    LastReportName = settings.lastReport;
    m_lastReportPath = settings.lastReportPath;
    setRadioIndex(settings.stopStart);
    CheckBox7->setChecked(settings.checkDate);
    CheckBox8->setChecked(settings.bdel);
    CheckBox9->setChecked(settings.runB);
    CheckBox10->setChecked(settings.runI);
    CheckBox11->setChecked(settings.runA);
    Edit6->setText(settings.runBS);
    Edit7->setText(settings.runIS);
    Edit8->setText(settings.runAS);
    EditMailHost->setText(settings.mailHost);
    SpinMailPort->setValue(settings.mailPort);
    ComboMailSecurity->setCurrentIndex(settings.mailSecurity);
    EditMailLogin->setText(settings.mailLogin);
    EditMailPassword->setText(settings.mailPassword);
    m_mailFrom = settings.mailFrom;
    m_mailCaFile = settings.mailCaFile;
    m_hardAfter = settings.hardAfter;
    m_recoverAfter = settings.recoverAfter;
    m_changesOver = settings.changesOver;
    Edit11->setText(settings.stages);
    Edit12->setText(settings.maxFailed);
    CheckBox14->setChecked(settings.askStage);

    // Entries from the file do not enable removal; the operator clicks the last line first.
    ListBox2->clearSelection();
    ListBox2->setCurrentItem(nullptr);
    Button3->setEnabled(false);
}

StoredSettings TForm1::collectSettings() const
{
    StoredSettings settings;
    for (int row = 0; row < ListBox1->count(); ++row)
        settings.recorders.append({ListBox1->item(row)->text(), ListBox1->isChecked(row)});
    settings.labels = m_labels;
    for (int i = 0; i < UploadCount && i < kUploadSlots; ++i)
        settings.uploads.push_back(UploadList[size_t(i)]);
    settings.login = Edit1->text();
    settings.password = Edit2->text();
    settings.passive = CheckBox1->isChecked();
    settings.timeoutText = Edit3->text();
    settings.sessions = SpinEdit1->value();
    settings.verify = CheckBox20->isChecked();
    settings.skipIdentical = CheckBox21->isChecked();
    settings.level = Edit5->text();
    settings.vmin = Edit9->text();
    settings.doDev = CheckBox4->isChecked();
    settings.doLmc = CheckBox5->isChecked();
    settings.repDate = CheckBox6->isChecked();
    settings.sendEmail = CheckBox3->isChecked();
    settings.email = Edit4->text();
    settings.lastReport = LastReportName;
    settings.lastReportPath = m_lastReportPath;
    settings.stopStart = radioIndex();
    settings.checkDate = CheckBox7->isChecked();
    settings.bdel = CheckBox8->isChecked();
    settings.runB = CheckBox9->isChecked();
    settings.runI = CheckBox10->isChecked();
    settings.runA = CheckBox11->isChecked();
    settings.runBS = Edit6->text();
    settings.runIS = Edit7->text();
    settings.runAS = Edit8->text();
    settings.mailHost = EditMailHost->text();
    settings.mailPort = SpinMailPort->value();
    settings.mailSecurity = ComboMailSecurity->currentIndex();
    settings.mailLogin = EditMailLogin->text();
    settings.mailPassword = EditMailPassword->text();
    settings.mailFrom = m_mailFrom;
    settings.mailCaFile = m_mailCaFile;
    settings.hardAfter = m_hardAfter;
    settings.recoverAfter = m_recoverAfter;
    settings.changesOver = m_changesOver;
    settings.stages = Edit11->text();
    settings.maxFailed = Edit12->text();
    settings.askStage = CheckBox14->isChecked();
    return settings;
}

int TForm1::radioIndex() const
{
    return m_radioButtons->checkedId();
}

void TForm1::setRadioIndex(int index)
{
    index = qBound(-1, index, 2);
    if (index >= 0) {
        m_radioButtons->button(index)->setChecked(true);
        return;
    }
    // An exclusive group never lets its last button go; "none" needs it lifted.
    m_radioButtons->setExclusive(false);
    for (QAbstractButton *radio : m_radioButtons->buttons())
        radio->setChecked(false);
    m_radioButtons->setExclusive(true);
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
    hide();
    FormDestroy();
    emit closed();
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
    Button15->setEnabled(true);
    // The lock is released before the error box shows an error that ended the run.
    guarded([&] { runUnderLock(*this, job); });
    Button15->setEnabled(false);
    m_running = false;
    if (m_closePending) {
        finishClose();
        return;
    }
    showSelectedCount();
    if (m_book)
        m_book->reloadHistory();
    presentResults();
}

// ---- Results of the runs ---------------------------------------------------

void TForm1::runStarted(const RunResults &)
{
    m_haveResults = false;
    m_historyWarning.clear();
    StatusPanel1->unsetCursor();
    StatusPanel1->setToolTip(QString());
}

QString TForm1::settingsPath() const
{
    return QFileInfo(SettingsFileName).absoluteFilePath();
}

void TForm1::runWarning(const QString &text)
{
    // Shown with the results, beside a history warning.
    m_historyWarning += (m_historyWarning.isEmpty() ? QString() : QStringLiteral("\n")) + text;
    RunView::runWarning(text);
}

void TForm1::historyWarning(const QString &text)
{
    m_historyWarning = text;
    RunView::historyWarning(text);
}

void TForm1::presentResults()
{
    if (!m_haveResults)
        return;
    // A run that left its own summary there (the diagnostics' report line) keeps it.
    if (statusText(1).isEmpty())
        setStatusText(1, resultsSummary(m_lastRun));
    StatusPanel1->setCursor(Qt::PointingHandCursor);
    StatusPanel1->setToolTip(QStringLiteral("Щелкните, чтобы открыть результаты запуска"));
    const bool anyFailed = std::any_of(m_lastRun.recorders.cbegin(), m_lastRun.recorders.cend(),
                                       [](const RecorderOutcome &o) { return !o.served; });
    if (anyFailed)
        showResults();
    else if (m_results && m_results->isVisible())
        showResults();  // an open window follows the latest run
}

void TForm1::mailTheReport()
{
    if (!m_haveResults || m_lastRun.job != RunJob::Diagnostics || m_lastRun.report.isEmpty())
        return;
    const ReportMailing mailing = mailReport(collectSettings(), m_lastReportPath, statusText(1));
    if (mailing.warning.isEmpty())
        return;
    // Beside the report's line, where the operator looks after a run.
    setStatusText(1, statusText(1) + QStringLiteral("; ") + mailing.warning);
    runWarning(mailing.warning);
    if (m_lastRun.historyId >= 0)
        HistoryStore(historyPath()).addWarning(m_lastRun.historyId, mailing.warning);
}

void TForm1::showResults()
{
    if (!m_haveResults)
        return;
    QList<ResultsModel::Row> rows;
    QList<HistoryStore::FleetPoint> fleet;
    {
        HistoryStore history(historyPath(), HistoryStore::Access::ReadOnly);
        for (int i = 0; i < m_lastRun.recorders.size(); ++i) {
            ResultsModel::Row row;
            row.outcome = m_lastRun.recorders[i];
            row.position = i;
            HistoryStore::Entry previous;
            // Without this run in the history, the latest entry could be this very run.
            if (m_lastRun.historyId >= 0
                && history.previousEntry(row.outcome.address, m_lastRun.job, m_lastRun.historyId, previous,
                                         m_lastRun.settings))
                row.previous = previous.outcome;
            row.streakRule = StreakRule{m_hardAfter, m_recoverAfter, m_changesOver};
            const QList<bool> runs = history.servedRuns(row.outcome.address, m_lastRun.job, m_lastRun.settings,
                                                        std::max(m_changesOver, 4 * (m_hardAfter + m_recoverAfter)) + 50);
            if (!runs.isEmpty())
                row.streak = streakOf(runs, row.streakRule);
            rows << row;
        }
        // Runs of other settings files (a demo, cron's list) are other fleets.
        fleet = history.fleet(30, m_lastRun.settings);
        if (!history.ok() && m_historyWarning.isEmpty())
            m_historyWarning = QStringLiteral("История запусков недоступна: %1").arg(history.errorString());
    }
    if (!m_results) {
        m_results = new ResultsWindow(this);
        connect(m_results, &ResultsWindow::selectFailed, this, &TForm1::selectRecorders);
    }
    m_results->showResults(m_lastRun, rows, fleet, m_historyWarning);
    m_results->show();
    m_results->raise();
}

void TForm1::selectRecorders(const QStringList &addresses)
{
    // A run reads the check marks as it goes; a retry list is made between runs.
    if (m_running)
        return;
    for (int row = 0; row < ListBox1->count(); ++row)
        ListBox1->setChecked(row, addresses.contains(ListBox1->item(row)->text()));
}

// ---- Run lock, runs, cancel ------------------------------------------------

void TForm1::SetControlsEnabled(bool enabled)
{
    QWidget *const locked[] = {Button4, Button5, Button6, Button8, Button9, Button10, CheckBox4, CheckBox5,
                               PageControl1, CheckBox9, CheckBox10, CheckBox11};
    for (QWidget *control : locked)
        control->setEnabled(enabled);
    if (m_book)
        m_book->setLocked(!enabled);
    if (StatusSelected)
        StatusSelected->setVisible(enabled);
}

void TForm1::Button6Click()
{
    runLocked([this] {
        RunDiagnostics(*this);
        mailTheReport();
    });
}

void TForm1::Button10Click()
{
    const QString text = QStringLiteral("ВНИМАНИЕ !\r"
                                        "Вы собираетесь произвести запись выбранных файлов в компьютеры "
                                        "домовых регистраторов !\r"
                                        "Вы уверены, что хотите выполнить указанное действие ?");
    if (dialogs().confirm(QStringLiteral("ВНИМАНИЕ !"), text) != Dialogs::Answer::Yes)
        return;
    runLocked([this] {
        ListBox3->clear();
        RunSoftwareUpdate(*this);
    });
}

void TForm1::Button16Click()
{
    const QString text = QStringLiteral("ВНИМАНИЕ !\r"
                                        "Вы собираетесь продолжить остановленное обновление: запись выбранных файлов "
                                        "в компьютеры домовых регистраторов, которые оно не обслужило !\r"
                                        "Вы уверены, что хотите выполнить указанное действие ?");
    if (dialogs().confirm(QStringLiteral("ВНИМАНИЕ !"), text) != Dialogs::Answer::Yes)
        return;
    m_resume = true;
    runLocked([this] {
        ListBox3->clear();
        try {
            RunSoftwareUpdate(*this);
        } catch (...) {
            m_resume = false;
            throw;
        }
        m_resume = false;
    });
}

QString TForm1::stagesSetting() const
{
    return Edit11->text();
}

QString TForm1::maxFailedSetting() const
{
    return Edit12->text();
}

bool TForm1::nextStageWanted(const StageEnd &end)
{
    if (!CheckBox14->isChecked())
        return true;
    // The box runs its own event loop: the window stays alive while it waits.
    QString text = QStringLiteral("Этап %1 из %2 окончен: обслужено %3, неудачно %4.\r")
                       .arg(end.stage)
                       .arg(end.stages)
                       .arg(end.served)
                       .arg(end.failed);
    if (end.limit > 0)
        text += QStringLiteral("Порог неудач: %1 (стоп, когда неудачи достигнут порога).\r").arg(end.limit);
    text += QStringLiteral("Следующий этап %1 из %2: регистраторов %3.\rНачать следующий этап ?")
                .arg(end.nextStage)
                .arg(end.stages)
                .arg(end.nextSize);
    return dialogs().confirm(QStringLiteral("Следующий этап"), text) == Dialogs::Answer::Yes;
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
    Button15->setEnabled(false);
    setStatusText(0, QStringLiteral("Остановка задания..."));
}

bool TForm1::stopRequested() const
{
    // Closing the window stops the job as the button does.
    return m_stopRequested || applicationEnding();
}

void TForm1::FtpClient1Progress(qint64 count, bool &abort)
{
    setBar(ProgressBar2, CurrentFileSize, count);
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
    browseHook(Edit6);
}

void TForm1::Button13Click()
{
    browseHook(Edit7);
}

void TForm1::Button14Click()
{
    browseHook(Edit8);
}

// ---- Recorder list ---------------------------------------------------------

void TForm1::appendRecorder(const QString &address, bool checked)
{
    ListBox1->appendEntry(address, checked);
}

void TForm1::Button4Click()
{
    QString address;
    if (!dialogs().inputBox(QStringLiteral("Введите IP-адрес"), QStringLiteral("IP"), address))
        return;
    if (isBlankAddress(address))
        return;
    ListBox1->appendEntry(address, false);
    ListBox1->setEntryName(ListBox1->count() - 1, m_labels.value(address).name);
}

void TForm1::Button5Click()
{
    // The highlighted entries are settled before any goes: taking an entry
    // moves the view's highlight on to a neighbour, which a walk over the
    // rows would then take as well, and so on up the list.
    QList<int> chosen;
    for (int row = ListBox1->count() - 1; row >= 0; --row) {
        if (ListBox1->item(row)->isSelected())
            chosen.append(row);
    }
    // Taken back by the book's undo: the list as it was, and the settings
    // file, which the deletion leaves alone until the window closes.
    const RecorderBookState before = bookState();
    for (int row : chosen)
        delete ListBox1->takeItem(row);
    if (!chosen.isEmpty())
        m_bookUndo.record(bookSettingsFile(), before, QStringLiteral("удаление записи"));
    // The moved highlight would also let a second press delete an entry the
    // operator never chose.
    if (!chosen.isEmpty())
        ListBox1->setHighlightedRow(-1);
}

void TForm1::ListBox1DblClick()
{
    const int row = ListBox1->highlightedRow();
    if (row < 0)
        return;
    const QString old = ListBox1->item(row)->text();
    QString address = old;
    if (!dialogs().inputBox(QStringLiteral("Введите IP-адрес"), QStringLiteral("IP"), address))
        return;
    // A longer address than the box holds (the settings file keeps up to 2047
    // characters) comes back cut; that is no change by the operator.
    const bool unchanged =
        address == old || (old.size() > kInputBoxLength && address == old.left(kInputBoxLength));
    if (isBlankAddress(address) || unchanged)
        return;
    QListWidgetItem *entry = ListBox1->item(row);
    if (!entry)
        return;
    entry->setText(address);
    entry->setCheckState(Qt::Unchecked);
    ListBox1->setEntryName(row, m_labels.value(address).name);
    ListBox1->setHighlightedRow(-1);
}

void TForm1::Button8Click()
{
    ListBox1->setAllChecked(true);
}

void TForm1::Button9Click()
{
    ListBox1->setAllChecked(false);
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
    ListBox2->addItem(uploadDisplayLine(entry));
    ++UploadCount;
}

void TForm1::ListBox2Click()
{
    const QListWidgetItem *current = ListBox2->currentItem();
    const int selected = current && current->isSelected() ? ListBox2->row(current) : -1;
    Button3->setEnabled(ListBox2->count() > 0 && selected == ListBox2->count() - 1);
}

void TForm1::Button3Click()
{
    if (UploadCount <= 0)
        return;
    --UploadCount;
    const int last = ListBox2->count() - 1;
    if (last >= 0) {
        const bool wasSelected = ListBox2->item(last)->isSelected();
        delete ListBox2->takeItem(last);
        if (wasSelected) {
            ListBox2->clearSelection();
            ListBox2->setCurrentItem(nullptr);
        }
    }
    Button3->setEnabled(UploadCount > 0);
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == StatusPanel1 && event->type() == QEvent::MouseButtonRelease && m_haveResults && !m_running
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        showResults();
        return true;
    }
    // Any click in the upload list decides the remove button, on a line or not;
    // the view has already moved its selection by the time the button is released.
    if (watched == ListBox2->viewport() && event->type() == QEvent::MouseButtonRelease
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
    return ListBox1->count();
}

bool TForm1::rowChecked(int row) const
{
    return ListBox1->isChecked(row);
}

QString TForm1::rowText(int row) const
{
    const QListWidgetItem *entry = ListBox1->item(row);
    return entry ? entry->text() : QString();
}

QString TForm1::ftpUser() const
{
    return Edit1->text();
}

QString TForm1::ftpPassword() const
{
    return Edit2->text();
}

bool TForm1::ftpPassive() const
{
    return CheckBox1->isChecked();
}

QString TForm1::ftpTimeoutText() const
{
    return Edit3->text();
}

void TForm1::setStatusText(int panel, const QString &text)
{
    if (panel != 0) {
        StatusPanel1->setText(text);
        return;
    }
    // The recorders in work of a run with several at once outgrow the panel:
    // it shows as much as fits, the whole text as its tooltip.
    m_statusText0 = text;
    const int room = StatusPanel0->contentsRect().width() - 2 * StatusPanel0->margin() - 4;
    const QString shown = StatusPanel0->fontMetrics().elidedText(text, Qt::ElideRight, room);
    StatusPanel0->setText(shown);
    StatusPanel0->setToolTip(shown == text ? QString() : text);
}

QString TForm1::statusText(int panel) const
{
    return panel == 0 ? m_statusText0 : StatusPanel1->text();
}

int TForm1::sessions() const
{
    return SpinEdit1->value();
}

void TForm1::setTransferProgress(qint64 maximum, qint64 position)
{
    setBar(ProgressBar2, maximum, position);
}

void TForm1::setJobProgress(int maximum, int position)
{
    setBar(ProgressBar1, maximum, position);
}

void TForm1::setJobPosition(int position)
{
    setBar(ProgressBar1, ProgressBar1->maximum(), position);
}

bool TForm1::devicesOn() const
{
    return CheckBox4->isChecked();
}

bool TForm1::channelsOn() const
{
    return CheckBox5->isChecked();
}

QString TForm1::qualityThresholdText() const
{
    return Edit5->text();
}

QString TForm1::minVoltageText() const
{
    return Edit9->text();
}

bool TForm1::datedReportName() const
{
    return CheckBox6->isChecked();
}

bool TForm1::viewReport() const
{
    return CheckBox2->isChecked();
}

bool TForm1::hookEnabled(HookPoint point) const
{
    switch (point) {
    case HookPoint::BeforeRun:
        return CheckBox9->isChecked();
    case HookPoint::EachRecorder:
        return CheckBox10->isChecked();
    case HookPoint::AfterRun:
        return CheckBox11->isChecked();
    }
    return false;
}

QString TForm1::hookCommand(HookPoint point) const
{
    switch (point) {
    case HookPoint::BeforeRun:
        return Edit6->text();
    case HookPoint::EachRecorder:
        return Edit7->text();
    case HookPoint::AfterRun:
        return Edit8->text();
    }
    return QString();
}

bool TForm1::checkSize() const
{
    return CheckBox7->isChecked();
}

bool TForm1::deleteFirst() const
{
    return CheckBox8->isChecked();
}

bool TForm1::pollSwitchC() const
{
    return CheckBox12->isChecked();
}

bool TForm1::verifyUploads() const
{
    return CheckBox20->isChecked();
}

bool TForm1::skipIdentical() const
{
    return CheckBox21->isChecked();
}

bool TForm1::commandOn() const
{
    return CheckBox13->isChecked();
}

QString TForm1::commandText() const
{
    return Edit10->text();
}

void TForm1::showLogLine(const QString &line)
{
    ListBox3->addItem(line);
    ListBox3->scrollToBottom();
}
