/*
 * Runs the recorder book window. BookTableModel holds a copy of the host's book state and
 * per-address outcome texts, and BookFilterProxy shows rows from a mask that applyFilter computes
 * once per filter change. Every edit builds a changed copy of m_state and passes it to change(),
 * which commits it through the host and then reloads from the host, so the model never edits
 * itself. Outcomes and failed recorders are read from the history on a worker thread, and a
 * generation counter discards stale results. While this window is committing, m_applying makes
 * refresh() calls coming back from the host do nothing.
 */
#include "gui/RecorderBookWindow.h"

#include "platform/Dialogs.h"
#include "platform/Errors.h"
#include "gui/BulkEditDialog.h"
#include "gui/CsvFile.h"
#include "gui/ImportPreviewDialog.h"
#include "run/HistoryTask.h"

#include "ui_RecorderBookWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFontDatabase>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QShortcut>
#include <QSortFilterProxyModel>
#include <algorithm>
#include <functional>
#include <vector>

namespace {

// The order here must match the header names in headerData.
enum Column { AddressColumn, NameColumn, TagsColumn, CheckColumn, OutcomeColumn, ColumnCount };
// Every column answers this role with a value that sorts correctly as a string or an integer.
constexpr int kSortRole = Qt::UserRole;

// Addresses sort as addresses: 10.0.0.9 before 10.0.0.10; names after numbers.
QString addressSortKey(const QString &address)
{
    quint32 v = 0;
    if (ipv4Value(address, v))
        return QStringLiteral("0%1").arg(v, 10, 10, QLatin1Char('0'));
    return QLatin1Char('1') + address.toCaseFolded();
}

QString outcomeText(const HistoryStore::Entry &entry)
{
    // The start time is shown in this computer's local time.
    const QString when = entry.started.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
    if (entry.outcome.served)
        return QStringLiteral("обслужен %1").arg(when);
    return QStringLiteral("сбой (%1) %2").arg(reasonKey(entry.outcome.reason), when);
}

} // namespace

class BookTableModel : public QAbstractTableModel
{
public:
    using QAbstractTableModel::QAbstractTableModel;

    std::function<void(int, int, const QVariant &)> onEdit;

    void setState(const RecorderBookState &state)
    {
        // Same addresses in the same order means only contents changed: dataChanged keeps the
        // view's selection and scroll position, whereas a reset would lose them.
        bool sameRows = state.recorders.size() == m_state.recorders.size();
        for (int i = 0; sameRows && i < state.recorders.size(); ++i)
            sameRows = state.recorders[i].address == m_state.recorders[i].address;
        if (sameRows) {
            m_state = state;
            // The empty check avoids building index(-1, …) for an empty book.
            if (!m_state.recorders.isEmpty())
                emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
            return;
        }
        beginResetModel();
        m_state = state;
        endResetModel();
    }

    // pending: the history is being read; every row shows "…" till then.
    void setOutcomes(const QHash<QString, QString> &outcomes, bool pending = false)
    {
        m_outcomes = outcomes;
        m_pending = pending;
        if (!m_state.recorders.isEmpty())
            emit dataChanged(index(0, OutcomeColumn), index(rowCount() - 1, OutcomeColumn));
    }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        // The model is a flat table, so child indexes have no rows.
        return parent.isValid() ? 0 : int(m_state.recorders.size());
    }
    int columnCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : ColumnCount;
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_state.recorders.size())
            return QVariant();
        const StoredRecorder &r = m_state.recorders[index.row()];
        const int column = index.column();
        // The check column has no text; it answers only the check-state and sort roles.
        if (column == CheckColumn) {
            if (role == Qt::CheckStateRole)
                return r.checked ? Qt::Checked : Qt::Unchecked;
            if (role == kSortRole)
                return r.checked ? 1 : 0;
            return QVariant();
        }
        if (role != Qt::DisplayRole && role != Qt::EditRole && role != kSortRole && role != Qt::ToolTipRole)
            return QVariant();
        switch (column) {
        case AddressColumn:
            return role == kSortRole ? QVariant(addressSortKey(r.address)) : QVariant(r.address);
        case NameColumn: {
            const QString name = m_state.labels.value(r.address).name;
            return role == kSortRole ? QVariant(name.toCaseFolded()) : QVariant(name);
        }
        case TagsColumn: {
            const QStringList tags = m_state.labels.value(r.address).tags;
            // The editor gets the form produced by joinTags, while the display joins tags with ",
            // ".
            return role == Qt::EditRole ? joinTags(tags) : tags.join(QStringLiteral(", "));
        }
        case OutcomeColumn:
            // An address with no history entry shows empty text.
            return m_pending ? QStringLiteral("…") : m_outcomes.value(r.address);
        }
        return QVariant();
    }

    // The model never changes its own state here. The edit goes to onEdit, and the new state
    // arrives later through setState. Without onEdit set, edits are refused.
    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        if (!index.isValid() || !onEdit)
            return false;
        if ((index.column() == CheckColumn && role == Qt::CheckStateRole)
            || ((index.column() == NameColumn || index.column() == TagsColumn) && role == Qt::EditRole)) {
            onEdit(index.row(), index.column(), value);
            return true;
        }
        return false;
    }

    // Only the check column is checkable, and only the name and tags columns are editable.
    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        if (index.column() == CheckColumn)
            f |= Qt::ItemIsUserCheckable;
        if (index.column() == NameColumn || index.column() == TagsColumn)
            f |= Qt::ItemIsEditable;
        return f;
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return QVariant();
        static const char *const names[] = {"Адрес", "Имя", "Теги", "Отмечен", "Последний итог"};
        // The section indexes names directly, which relies on the Column order.
        return QString::fromUtf8(names[section]);
    }

private:
    RecorderBookState m_state;
    QHash<QString, QString> m_outcomes;
    bool m_pending = false;
};

// Shows the rows the window's filter let through; the match itself is
// worked out once per keystroke by the window, here only looked up.
class BookFilterProxy : public QSortFilterProxyModel
{
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    // shown holds one entry per source row, where nonzero means visible. With all set the mask is
    // ignored.
    void setShown(std::vector<char> shown, bool all)
    {
        m_shown = std::move(shown);
        m_all = all;
        invalidateFilter();
    }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &) const override
    {
        // Rows beyond the mask's length are hidden.
        return m_all || (sourceRow < int(m_shown.size()) && m_shown[std::size_t(sourceRow)]);
    }

private:
    std::vector<char> m_shown;
    bool m_all = true;
};

RecorderBookWindow::RecorderBookWindow(RecorderBookHost &host, QWidget *parent)
    : QWidget(parent, Qt::Window), m_ui(std::make_unique<Ui::RecorderBookWindow>()), m_host(host)
{
    m_ui->setupUi(this);
    // The message repeats the expression with a caret under the fault, which
    // lines up only in a fixed font: the desktop's own, which a form cannot name.
    m_ui->FilterMessage->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

    m_model = new BookTableModel(this);
    m_model->onEdit = [this](int row, int column, const QVariant &value) { onEdited(row, column, value); };
    m_proxy = new BookFilterProxy(this);
    m_proxy->setSourceModel(m_model);
    m_proxy->setSortRole(kSortRole);
    // With dynamic sorting off, an edited row keeps its place until the next header click.
    m_proxy->setDynamicSortFilter(false);
    QTableView *table = m_ui->BookTable;
    table->setModel(m_proxy);
    // Unsorted until the operator clicks a heading: the list's own order.
    table->sortByColumn(-1, Qt::AscendingOrder);
    // The row height is the font height plus 6 px; deleteHighlighted uses it to measure a
    // screenful.
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    table->setColumnWidth(AddressColumn, 130);
    table->setColumnWidth(NameColumn, 220);
    table->setColumnWidth(TagsColumn, 180);
    table->setColumnWidth(CheckColumn, 70);

    connect(m_ui->FilterEdit, &QLineEdit::textChanged, this, [this] { applyFilter(); });
    connect(m_ui->CheckShownButton, &QPushButton::clicked, this, [this] { checkShown(true); });
    connect(m_ui->UncheckShownButton, &QPushButton::clicked, this, [this] { checkShown(false); });
    connect(m_ui->EditButton, &QPushButton::clicked, this, &RecorderBookWindow::editHighlighted);
    connect(m_ui->DeleteButton, &QPushButton::clicked, this, &RecorderBookWindow::deleteHighlighted);
    connect(m_ui->ImportButton, &QPushButton::clicked, this, &RecorderBookWindow::importFile);
    connect(m_ui->PasteButton, &QPushButton::clicked, this, &RecorderBookWindow::importClipboard);
    connect(m_ui->ExportButton, &QPushButton::clicked, this, &RecorderBookWindow::exportCsv);
    connect(m_ui->UndoButton, &QPushButton::clicked, this, &RecorderBookWindow::undo);
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { updateButtons(); });
    auto *undoKey = new QShortcut(QKeySequence::Undo, this);
    connect(undoKey, &QShortcut::activated, this, &RecorderBookWindow::undo);
    auto *findKey = new QShortcut(QKeySequence::Find, this);
    connect(findKey, &QShortcut::activated, this, [this] {
        m_ui->FilterEdit->setFocus();
        m_ui->FilterEdit->selectAll();
    });
    // The Delete shortcut acts only when the table has focus, so Delete in the filter box still
    // edits text.
    auto *deleteKey = new QShortcut(QKeySequence::Delete, table);
    deleteKey->setContext(Qt::WidgetShortcut);
    connect(deleteKey, &QShortcut::activated, this, &RecorderBookWindow::deleteHighlighted);

    // The first load happens here; the history's outcomes come later through reloadHistory.
    reload();
}

RecorderBookWindow::~RecorderBookWindow() = default;

void RecorderBookWindow::refresh()
{
    // During this window's own commit the host's refresh is skipped, because change() reloads once
    // the commit is done.
    if (!m_applying)
        reload();
}

void RecorderBookWindow::reload()
{
    m_state = m_host.bookState();
    // The filter subjects depend on both the state and the failed recorders, so they are rebuilt
    // whenever either changes.
    m_subjects = selectionSubjects(m_state, m_failed);
    m_model->setState(m_state);
    applyFilter();
}

void RecorderBookWindow::reloadHistory(const QString &historyPath)
{
    struct Read
    {
        QHash<QString, HistoryStore::Entry> latest;
        FailedRecorders failed;
    };
    // Read by a worker: a long history or a file another program holds never
    // holds up the book. Only the latest read is shown.
    const int generation = ++m_historyGeneration;
    m_historyPending = true;
    // Until the read finishes, every outcome cell shows "…".
    m_model->setOutcomes({}, true);
    const QString settings = m_host.bookSettingsFile();
    // The settings path and addresses are captured by value, so the worker never touches the
    // window.
    QStringList addresses;
    for (const StoredRecorder &r : m_state.recorders)
        addresses << r.address;
    HistoryTask::run(
        this, historyPath, HistoryStore::Access::ReadOnly,
        [settings, addresses](HistoryStore &history) {
            Read read;
            read.latest = history.latestEntries(settings, addresses);
            // std::nullopt is passed as the fourth argument of failedRecorders.
            read.failed = failedRecorders(history, settings, addresses, std::nullopt);
            return read;
        },
        [this, generation](const Read &read) {
            if (generation == m_historyGeneration)
                setHistory(read.latest, read.failed);
        });
}

void RecorderBookWindow::setHistory(const QHash<QString, HistoryStore::Entry> &latest, const FailedRecorders &failed)
{
    QHash<QString, QString> outcomes;
    for (auto it = latest.constBegin(); it != latest.constEnd(); ++it)
        outcomes.insert(it.key(), outcomeText(it.value()));
    m_failed = failed;
    m_historyPending = false;
    m_model->setOutcomes(outcomes);
    // Changed failure data can change what the filter matches, so the subjects and the filter are
    // redone.
    m_subjects = selectionSubjects(m_state, m_failed);
    applyFilter();
}

void RecorderBookWindow::setLocked(bool locked)
{
    m_locked = locked;
    updateButtons();
}

void RecorderBookWindow::setFilterText(const QString &text)
{
    m_ui->FilterEdit->setText(text);
}

void RecorderBookWindow::applyFilter()
{
    const QString text = m_ui->FilterEdit->text();
    std::vector<char> shown;
    // Empty or whitespace-only text shows every row and computes no mask.
    bool all = text.trimmed().isEmpty();
    QString error;
    if (!all) {
        shown.assign(std::size_t(m_subjects.size()), 0);
        // Text that looks like a selection expression is parsed; any other text is matched as
        // plain text against each subject.
        if (looksLikeSelection(text)) {
            Selection::Error e;
            const Selection selection = Selection::parse(text, &e);
            if (!selection.isValid()) {
                // While the operator is still typing, the rows shown stay as they were.
                error = Selection::describe(text, e);
                // On a parse error the new mask is discarded and invalidate() re-runs the proxy
                // with its previous mask, so the rows on screen stay as before.
                shown.clear();
            } else {
                for (int i = 0; i < m_subjects.size(); ++i)
                    shown[std::size_t(i)] = selection.matches(m_subjects[i]) ? 1 : 0;
            }
        } else {
            for (int i = 0; i < m_subjects.size(); ++i)
                shown[std::size_t(i)] = plainMatch(text, m_subjects[i]) ? 1 : 0;
        }
    }
    m_filterError = error;
    m_ui->FilterMessage->setText(error);
    m_ui->FilterMessage->setVisible(!error.isEmpty());
    if (error.isEmpty())
        m_proxy->setShown(std::move(shown), all);
    else
        m_proxy->invalidate();
    updateCounts();
    updateButtons();
}

QStringList RecorderBookWindow::shownAddresses() const
{
    QStringList addresses;
    // The addresses are returned in the view's current sorted order.
    for (int r = 0; r < m_proxy->rowCount(); ++r)
        addresses << m_state.recorders[m_proxy->mapToSource(m_proxy->index(r, 0)).row()].address;
    return addresses;
}

int RecorderBookWindow::shownCount() const
{
    return m_proxy->rowCount();
}

QList<int> RecorderBookWindow::highlightedRows() const
{
    QList<int> rows;
    for (const QModelIndex &index : m_ui->BookTable->selectionModel()->selectedRows())
        rows << m_proxy->mapToSource(index).row();
    // Source rows are sorted ascending; deleteHighlighted relies on this when it removes from the
    // end.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void RecorderBookWindow::highlightRows(const QList<int> &rows)
{
    QItemSelection selection;
    for (const int row : rows) {
        // Rows hidden by the filter have no proxy index and are skipped.
        const QModelIndex index = m_proxy->mapFromSource(m_model->index(row, 0));
        if (index.isValid())
            selection.select(index, index.siblingAtColumn(ColumnCount - 1));
    }
    // Each selection spans every column, matching whole-row highlighting.
    m_ui->BookTable->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

void RecorderBookWindow::change(const RecorderBookState &after, const QString &what)
{
    // m_applying is set around the commit so that refresh() calls it triggers do not reload
    // midway.
    m_applying = true;
    guarded([&] { commitBookChange(m_host, after, what); });
    m_applying = false;
    // The window reloads from the host afterwards rather than using the state it sent.
    reload();
    emit changed();
}

void RecorderBookWindow::checkShown(bool checked)
{
    RecorderBookState after = m_state;
    bool any = false;
    for (int r = 0; r < m_proxy->rowCount(); ++r) {
        StoredRecorder &recorder = after.recorders[m_proxy->mapToSource(m_proxy->index(r, 0)).row()];
        // If every shown row already has the target mark, no change and no undo entry is made.
        any = any || recorder.checked != checked;
        recorder.checked = checked;
    }
    if (any)
        change(after, checked ? QStringLiteral("отметку показанных") : QStringLiteral("снятие отметки с показанных"));
}

void RecorderBookWindow::onEdited(int row, int column, const QVariant &value)
{
    // The bounds check guards against a row that an edit reports after a reload shrank the book.
    if (row < 0 || row >= m_state.recorders.size())
        return;
    RecorderBookState after = m_state;
    if (column == CheckColumn) {
        // The check state arrives as an int and is compared against Qt::Checked.
        after.recorders[row].checked = value.toInt() == Qt::Checked;
        if (after.recorders[row].checked != m_state.recorders[row].checked)
            change(after, QStringLiteral("отметку ") + m_state.recorders[row].address);
        return;
    }
    BulkEdit edit;
    if (column == NameColumn) {
        edit.setName = true;
        // Names are trimmed, so an edit that only adds spaces counts as no change.
        edit.name = value.toString().trimmed();
    } else {
        edit.setTags = true;
        edit.tags = splitTags(value.toString());
    }
    // No effective change means no commit and no undo entry. The call after this one is the free
    // function applyBulkEdit, not this class's member.
    if (bulkEditChanges(after, {row}, edit) == 0)
        return;
    ::applyBulkEdit(after, {row}, edit);
    change(after, QStringLiteral("изменение ") + m_state.recorders[row].address);
}

int RecorderBookWindow::applyBulkEdit(const BulkEdit &edit)
{
    const QList<int> rows = highlightedRows();
    // n is the number of records the edit really changes and is reported in the undo text.
    const int n = bulkEditChanges(m_state, rows, edit);
    if (n == 0)
        return 0;
    RecorderBookState after = m_state;
    ::applyBulkEdit(after, rows, edit);
    change(after, QStringLiteral("изменение записей: %1").arg(n));
    return n;
}

void RecorderBookWindow::editHighlighted()
{
    const QList<int> rows = highlightedRows();
    if (rows.isEmpty())
        return;
    BulkEditDialog dialog(m_state, rows, this);
    // The edit is applied to the rows highlighted when the button was pressed, which is the same
    // set the dialog was built from.
    if (dialogs().execModal(dialog) != QDialog::Accepted)
        return;
    const BulkEdit edit = dialog.edit();
    applyBulkEdit(edit);
}

void RecorderBookWindow::deleteHighlighted()
{
    if (m_locked)
        return;
    const QList<int> rows = highlightedRows();
    if (rows.isEmpty())
        return;
    // More than the operator can see at once is asked about first: a
    // Ctrl+A and Delete must not take thousands of entries unseen.
    const QTableView *table = m_ui->BookTable;
    // A screenful is the viewport height divided by the row height, never below 1. For example,
    // 440 px / 22 px gives 20, so deleting 21 or more rows asks first.
    const int screenful = std::max(1, table->viewport()->height() / std::max(1, table->verticalHeader()->defaultSectionSize()));
    if (rows.size() > screenful
        && dialogs().confirm(QStringLiteral("Книга регистраторов"),
                             QStringLiteral("Удалить записей: %1 из %2?").arg(rows.size()).arg(m_state.recorders.size()))
               != Dialogs::Answer::Yes)
        return;
    RecorderBookState after = m_state;
    // Rows are removed from the highest index down, so earlier indexes stay valid. For example,
    // rows {2, 5} remove 5 first, then 2.
    for (int i = int(rows.size()) - 1; i >= 0; --i)
        after.recorders.removeAt(rows[i]);
    change(after, QStringLiteral("удаление записей: %1").arg(rows.size()));
}

int RecorderBookWindow::importText(const QString &text)
{
    if (m_locked)
        return 0;
    // The preview compares each import line against the current label of every known address.
    RecorderLabels known;
    for (const StoredRecorder &r : m_state.recorders)
        known.insert(r.address, m_state.labelOf(r.address));
    const QList<ImportLine> lines = previewImport(text, known);
    ImportPreviewDialog preview(lines, this);
    if (dialogs().execModal(preview) != QDialog::Accepted)
        return 0;
    RecorderBookState after = m_state;
    // n counts the applied lines, and a zero result commits nothing.
    const int n = applyImport(after, lines);
    if (n > 0)
        change(after, QStringLiteral("импорт: %1").arg(n));
    return n;
}

void RecorderBookWindow::importFile()
{
    Dialogs::OpenFileRequest request;
    request.filter = QStringLiteral("Списки (*.txt, *.csv)|*.txt;*.csv|Все файлы|*.*");
    QString path;
    if (!dialogs().openFile(request, path))
        return;
    guarded([&] {
        QFile file(path);
        // A failed open is raised as IoError inside guarded, which ends the import there.
        if (!file.open(QIODevice::ReadOnly))
            throw IoError(file.errorString());
        // The file's bytes are decoded by decodeImportBytes before they reach the same preview as
        // pasted text.
        importText(decodeImportBytes(file.readAll()));
    });
}

void RecorderBookWindow::importClipboard()
{
    importText(QApplication::clipboard()->text());
}

QString RecorderBookWindow::csv() const
{
    QList<int> rows;
    // Only the rows that pass the filter are exported, in the order the view shows them.
    for (int r = 0; r < m_proxy->rowCount(); ++r)
        rows << m_proxy->mapToSource(m_proxy->index(r, 0)).row();
    return recorderBookCsv(m_state, rows);
}

void RecorderBookWindow::exportCsv()
{
    guarded([this] { saveCsvAs(QStringLiteral("recorders.csv"), csv()); });
}

void RecorderBookWindow::undo()
{
    // Locked or with nothing to undo, the request is ignored; this covers the shortcut, which is
    // never disabled.
    if (m_locked || !m_host.bookUndo().canUndo())
        return;
    // The commit runs under m_applying, with a reload afterwards, as in change().
    m_applying = true;
    guarded([this] { undoBookChange(m_host); });
    m_applying = false;
    reload();
    emit changed();
}

void RecorderBookWindow::updateCounts()
{
    int checked = 0;
    // The checked count covers the whole book, not only the shown rows.
    for (const StoredRecorder &r : m_state.recorders)
        checked += r.checked ? 1 : 0;
    m_ui->BookCounts->setText(QStringLiteral("Показано %1 из %2, отмечено %3")
                          .arg(m_proxy->rowCount())
                          .arg(m_state.recorders.size())
                          .arg(checked));
}

void RecorderBookWindow::updateButtons()
{
    const bool highlighted = m_ui->BookTable->selectionModel()->hasSelection();
    m_ui->EditButton->setEnabled(highlighted);
    // Editing stays possible during a run, but deleting, importing and undo do not.
    m_ui->DeleteButton->setEnabled(highlighted && !m_locked);
    m_ui->ImportButton->setEnabled(!m_locked);
    m_ui->PasteButton->setEnabled(!m_locked);
    const bool canUndo = m_host.bookUndo().canUndo() && !m_locked;
    m_ui->UndoButton->setEnabled(canUndo);
    // The tooltip names the change that undo would take back.
    m_ui->UndoButton->setToolTip(canUndo ? QStringLiteral("Отменить: ") + m_host.bookUndo().what() : QString());
}
