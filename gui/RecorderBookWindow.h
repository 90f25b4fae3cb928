#pragma once

#include "run/HistoryStore.h"
#include "app/RecorderBook.h"

#include <QHash>
#include <QSet>
#include <QWidget>
#include <memory>

class BookTableModel;
class BookFilterProxy;

namespace Ui {
class RecorderBookWindow;
}

// The recorder book: every recorder of the list with its name, tags, check
// mark and last outcome; a filter that hides what does not match (plain text
// or a selection expression); check and uncheck the shown; bulk edit of the
// highlighted rows; import with a preview; export to CSV; undo of the last
// change. Every change goes to the host's list and settings file at once.
class RecorderBookWindow : public QWidget
{
    Q_OBJECT
public:
    explicit RecorderBookWindow(RecorderBookHost &host, QWidget *parent = nullptr);
    ~RecorderBookWindow() override;

    // The host's list changed by other hands (the main window).
    void refresh();
    // Reads the last outcomes and the failed recorders of this settings file
    // from the history, on a worker; the outcome column shows "…" meanwhile.
    void reloadHistory(const QString &historyPath = HistoryStore::defaultPath());
    bool historyPending() const { return m_historyPending; }
    void setHistory(const QHash<QString, HistoryStore::Entry> &latest, const FailedRecorders &failed);
    // While a job runs the list keeps its entries: only names, tags and check marks change.
    void setLocked(bool locked);

    void setFilterText(const QString &text);
    QString filterError() const { return m_filterError; }
    // The shown rows' addresses, top to bottom.
    QStringList shownAddresses() const;
    int shownCount() const;

    // Rows of the list (not of the view), highlighted in the table.
    QList<int> highlightedRows() const;
    void highlightRows(const QList<int> &rows);

    void checkShown(bool checked);
    // The bulk edit, applied to the highlighted rows; returns the entries changed.
    int applyBulkEdit(const BulkEdit &edit);
    void editHighlighted();
    void deleteHighlighted();
    // Shows the preview (a modal window through the dialog seam) and applies
    // it when the operator agrees. Returns the entries changed.
    int importText(const QString &text);
    void importFile();
    void importClipboard();
    QString csv() const;
    void exportCsv();
    void undo();

signals:
    void changed();

private:
    void change(const RecorderBookState &after, const QString &what);
    void reload();
    void applyFilter();
    void updateCounts();
    void updateButtons();
    void onEdited(int row, int column, const QVariant &value);

    std::unique_ptr<Ui::RecorderBookWindow> m_ui;
    RecorderBookHost &m_host;
    RecorderBookState m_state;
    QList<SelectionSubject> m_subjects;
    FailedRecorders m_failed;
    BookTableModel *m_model = nullptr;
    BookFilterProxy *m_proxy = nullptr;
    QString m_filterError;
    int m_historyGeneration = 0;
    bool m_historyPending = false;
    bool m_locked = false;
    bool m_applying = false;
};
