#include "gui/Unit3.h"

#include "platform/Shell.h"
#include "gui/ProgramIcon.h"

#include "ui_Unit3.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>

TAboutBox::TAboutBox(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::AboutBox>())
{
    // A fixed dialog with a title and a close box only; a form holds no window flags.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    m_ui->setupUi(this);

    m_ui->ProgramIcon->setPixmap(programIconPixmap(64));
    // A form holds point sizes only; the name stands a fifth larger than the
    // desktop's font, whatever that is.
    QFont name = m_ui->ProductName->font();
    name.setPointSizeF(name.pointSizeF() * 1.2);
    m_ui->ProductName->setFont(name);
    // The address is kept in one place, makerSite().
    m_ui->Copyright->setToolTip(makerSite());

    m_ui->Version->installEventFilter(this);
    m_ui->Copyright->installEventFilter(this);
    connect(m_ui->OKButton, &QPushButton::clicked, this, &QDialog::accept);
}

TAboutBox::~TAboutBox() = default;

QString TAboutBox::makerSite()
{
    return QStringLiteral("http://www.zentar-service.example/");
}

void TAboutBox::VersionClick()
{
    m_ui->Memo1->show();
    m_ui->Memo1->raise();
}

void TAboutBox::CopyrightClick()
{
    shell().openUrl(makerSite());
}

void TAboutBox::FormClose()
{
    m_ui->Memo1->hide();
}

bool TAboutBox::eventFilter(QObject *watched, QEvent *event)
{
    // A label has no click of its own: the release over it is the click.
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        auto *label = qobject_cast<QLabel *>(watched);
        if (label && mouse->button() == Qt::LeftButton && label->rect().contains(mouse->position().toPoint())) {
            if (label == m_ui->Version)
                VersionClick();
            else if (label == m_ui->Copyright)
                CopyrightClick();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TAboutBox::showEvent(QShowEvent *event)
{
    if (!event->spontaneous()) {
        if (const QScreen *screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
    }
    QDialog::showEvent(event);
}

void TAboutBox::hideEvent(QHideEvent *event)
{
    if (!event->spontaneous())
        FormClose();
    QDialog::hideEvent(event);
}
