#pragma once

#include "run/BookImport.h"

#include <QDialog>
#include <memory>

namespace Ui {
class ImportPreviewDialog;
}

// The import as it would act, line by line, before anything changes: what
// each line would do, the counts of each kind, and «Применить» for the lines
// that add or change a record.
class ImportPreviewDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ImportPreviewDialog(const QList<ImportLine> &lines, QWidget *parent = nullptr);
    ~ImportPreviewDialog() override;

    // The counts under the table.
    static QString summary(const QList<ImportLine> &lines);

private:
    std::unique_ptr<Ui::ImportPreviewDialog> m_ui;
};
