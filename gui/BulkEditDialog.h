#pragma once

#include "app/RecorderBook.h"

#include <QDialog>
#include <memory>

namespace Ui {
class BulkEditDialog;
}

// Asks for the name and tags of the highlighted rows of the recorder book; a
// field whose rows differ shows «разные» and changes nothing unless it is
// typed in. The count of records the edit would change follows the typing.
class BulkEditDialog : public QDialog
{
    Q_OBJECT
public:
    BulkEditDialog(const RecorderBookState &book, const QList<int> &rows, QWidget *parent = nullptr);
    ~BulkEditDialog() override;

    // The fields typed in, nothing else.
    BulkEdit edit() const;
    int changes() const;

private:
    void updateCount();

    std::unique_ptr<Ui::BulkEditDialog> m_ui;
    const RecorderBookState &m_book;
    QList<int> m_rows;
    bool m_nameTouched = false;
    bool m_tagsTouched = false;
};
