/*
 * Shows the name and tags of the given rows of the book for one edit. Each field opens with the
 * rows' common value, or empty under the «разные» placeholder when the rows differ. Typing in a
 * field marks it touched, and only touched fields go into edit(). After each keystroke the count
 * from bulkEditChanges updates the label and the OK button. The dialog keeps a reference to the
 * book, so the book must outlive it.
 */
#include "gui/BulkEditDialog.h"

#include "ui_BulkEditDialog.h"

#include <QPushButton>

BulkEditDialog::BulkEditDialog(const RecorderBookState &book, const QList<int> &rows, QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::BulkEditDialog>())
    , m_book(book)
    , m_rows(rows)
{
    m_ui->setupUi(this);
    setWindowTitle(QStringLiteral("Изменить записи: %1").arg(rows.size()));
    const QString mixed = QStringLiteral("разные");
    QString name;
    if (commonName(book, rows, name))
        m_ui->BulkName->setText(name);
    else
        m_ui->BulkName->setPlaceholderText(mixed);
    QStringList tags;
    if (commonTags(book, rows, tags))
        m_ui->BulkTags->setText(joinTags(tags));
    else
        m_ui->BulkTags->setPlaceholderText(mixed);
    m_ui->ButtonBox->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));

    connect(m_ui->ButtonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_ui->ButtonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // textEdited fires only on typing, not on the setText calls above, so a prefilled common value
    // does not count as touched.
    connect(m_ui->BulkName, &QLineEdit::textEdited, this, [this] {
        m_nameTouched = true;
        updateCount();
    });
    connect(m_ui->BulkTags, &QLineEdit::textEdited, this, [this] {
        m_tagsTouched = true;
        updateCount();
    });
    // Fills the count and the OK button before any typing, from an edit that sets nothing.
    updateCount();
    // Opens at the size its texts ask for, not at the size the form was drawn at.
    adjustSize();
}

BulkEditDialog::~BulkEditDialog() = default;

BulkEdit BulkEditDialog::edit() const
{
    BulkEdit e;
    e.setName = m_nameTouched;
    // A field that was touched and then cleared still carries setName, with an empty name.
    e.name = m_ui->BulkName->text().trimmed();
    e.setTags = m_tagsTouched;
    e.tags = splitTags(m_ui->BulkTags->text());
    return e;
}

int BulkEditDialog::changes() const
{
    return bulkEditChanges(m_book, m_rows, edit());
}

void BulkEditDialog::updateCount()
{
    const int n = changes();
    m_ui->BulkCount->setText(QStringLiteral("Изменится записей: %1 из %2").arg(n).arg(m_rows.size()));
    QPushButton *ok = m_ui->ButtonBox->button(QDialogButtonBox::Ok);
    ok->setText(QStringLiteral("Изменить (%1)").arg(n));
    // With nothing to change, OK stays disabled, so accepting always changes at least one record.
    ok->setEnabled(n > 0);
}
