#include "gui/Unit2.h"

#include "gui/FirstLineValidator.h"
#include "platform/Dialogs.h"

#include "ui_Unit2.h"

#include <QDir>
#include <QFileInfo>
#include <QFocusEvent>

QString fileNamePart(const QString &path)
{
    qsizetype cut = qMax(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char(':')));
    // Where the platform's own paths use "/", a path typed or pasted here does too.
    if (QDir::separator() == QLatin1Char('/'))
        cut = qMax(cut, path.lastIndexOf(QLatin1Char('/')));
    return path.mid(cut + 1);
}

QString serverDirectory(const QString &path)
{
    // An empty field would send the upload to the login directory and build a
    // chmod path without a directory; the root is the one sound reading.
    if (path.endsWith(QLatin1Char('/')))
        return path;
    return path + QLatin1Char('/');
}

TForm2::TForm2(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::Form2>())
{
    // A fixed dialog with a title and a close box only; a form holds no window flags.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    m_ui->setupUi(this);
    for (QLineEdit *edit : {m_ui->Edit1, m_ui->Edit2, m_ui->Edit3})
        FirstLineValidator::install(edit);

    m_ui->Edit1->installEventFilter(this);
    connect(m_ui->Button1, &QPushButton::clicked, this, &TForm2::Button1Click);
    connect(m_ui->Button2, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_ui->Button3, &QPushButton::clicked, this, &QDialog::reject);
}

TForm2::~TForm2() = default;

void TForm2::GetEntry(QString &LocalName, QString &ServerPath, QString &ServerName, bool &DoChmod) const
{
    LocalName = m_ui->Edit1->text();
    ServerPath = serverDirectory(m_ui->Edit2->text());
    ServerName = m_ui->Edit3->text();
    DoChmod = m_ui->CheckBox1->isChecked();
}

void TForm2::Button1Click()
{
    guarded([this] {
        Dialogs::OpenFileRequest request;
        request.initialFile = m_ui->Edit1->text();
        QString chosen;
        if (!dialogs().openFile(request, chosen))
            return;
        m_ui->Edit1->setText(chosen);
        // The dialog gives the platform's own path form, whose separator may
        // be "/"; the file's own name is what the recorder should get.
        m_ui->Edit3->setText(fileNamePart(QFileInfo(chosen).fileName()));
    });
}

void TForm2::Edit1Exit()
{
    m_ui->Edit3->setText(fileNamePart(m_ui->Edit1->text()));
}

bool TForm2::eventFilter(QObject *watched, QEvent *event)
{
    // Leaving the field for another control of this dialog counts; the window
    // losing the focus to another window does not.
    if (watched == m_ui->Edit1 && event->type() == QEvent::FocusOut) {
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            Edit1Exit();
    }
    return QDialog::eventFilter(watched, event);
}
