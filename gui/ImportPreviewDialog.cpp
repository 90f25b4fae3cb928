/*
 * Builds a read-only preview of an import before anything is applied. The constructor fills one
 * table row per ImportLine, puts the per-kind counts from summary() under the table, and labels
 * the OK button with the number of lines that would add or change a record. Accepting or rejecting
 * only closes the dialog. The caller reads the result from the dialog's exec code.
 */
#include "gui/ImportPreviewDialog.h"

#include "ui_ImportPreviewDialog.h"

#include <QPushButton>

ImportPreviewDialog::ImportPreviewDialog(const QList<ImportLine> &lines, QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::ImportPreviewDialog>())
{
    m_ui->setupUi(this);
    QTableWidget *table = m_ui->ImportPreviewTable;
    table->setRowCount(int(lines.size()));
    for (int i = 0; i < lines.size(); ++i) {
        const ImportLine &l = lines[i];
        // Six cells per row, in the table's column order: line number, kind, address, name, tags
        // joined by ", ", note.
        const QStringList cells = {QString::number(l.lineNumber), importKindText(l.kind), l.address, l.label.name,
                                   l.label.tags.join(QStringLiteral(", ")), l.note};
        for (int c = 0; c < cells.size(); ++c)
            table->setItem(i, c, new QTableWidgetItem(cells[c]));
    }
    m_ui->ImportSummary->setText(summary(lines));

    // The standard buttons' texts are Qt's own; these two say what they do here.
    int applicable = 0;
    // Only New and Changed lines count. For example, 3 new, 2 changed and 1 error give "Применить
    // (5)".
    for (const ImportLine &l : lines)
        applicable += (l.kind == ImportLine::Kind::New || l.kind == ImportLine::Kind::Changed) ? 1 : 0;
    QPushButton *apply = m_ui->ButtonBox->button(QDialogButtonBox::Ok);
    apply->setText(QStringLiteral("Применить (%1)").arg(applicable));
    // With nothing to apply the button stays disabled, so the dialog can only be cancelled.
    apply->setEnabled(applicable > 0);
    m_ui->ButtonBox->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));

    connect(m_ui->ButtonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_ui->ButtonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

ImportPreviewDialog::~ImportPreviewDialog() = default;

QString ImportPreviewDialog::summary(const QList<ImportLine> &lines)
{
    // Each kind's integer value picks its slot, so the four counts in the text follow the enum's
    // order of kinds.
    int counts[4] = {0, 0, 0, 0};
    for (const ImportLine &l : lines)
        ++counts[int(l.kind)];
    return QStringLiteral("Новых: %1, изменено: %2, повторов: %3, ошибок: %4")
        .arg(counts[0])
        .arg(counts[1])
        .arg(counts[2])
        .arg(counts[3]);
}
