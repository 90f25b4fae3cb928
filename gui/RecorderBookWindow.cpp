#include "gui/RecorderBookWindow.h"

#include "platform/Dialogs.h"
#include "platform/Errors.h"
#include "gui/CsvFile.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFile>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

namespace {

enum Column { AddressColumn, NameColumn, TagsColumn, CheckColumn, OutcomeColumn, ColumnCount };
constexpr int kSortRole = Qt::UserRole;
const QString kMixed = QStringLiteral("разные");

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
        bool sameRows = state.recorders.size() == m_state.recorders.size();
        for (int i = 0; sameRows && i < state.recorders.size(); ++i)
            sameRows = state.recorders[i].address == m_state.recorders[i].address;
        if (sameRows) {
            m_state = state;
            if (!m_state.recorders.isEmpty())
                emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
            return;
        }
        beginResetModel();
        m_state = state;
        endResetModel();
    }

    void setOutcomes(const QHash<QString, QString> &outcomes)
    {
        m_outcomes = outcomes;
        if (!m_state.recorders.isEmpty())
            emit dataChanged(index(0, OutcomeColumn), index(rowCount() - 1, OutcomeColumn));
    }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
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
            return role == Qt::EditRole ? joinTags(tags) : tags.join(QStringLiteral(", "));
        }
        case OutcomeColumn:
            return m_outcomes.value(r.address);
        }
        return QVariant();
    }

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
        return QString::fromUtf8(names[section]);
    }

private:
    RecorderBookState m_state;
    QHash<QString, QString> m_outcomes;
};

// Shows the rows the window's filter let through; the match itself is
// worked out once per keystroke by the window, here only looked up.
class BookFilterProxy : public QSortFilterProxyModel
{
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    void setShown(std::vector<char> shown, bool all)
    {
        m_shown = std::move(shown);
        m_all = all;
        invalidateFilter();
    }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &) const override
    {
        return m_all || (sourceRow < int(m_shown.size()) && m_shown[std::size_t(sourceRow)]);
    }

private:
    std::vector<char> m_shown;
    bool m_all = true;
};

namespace {

// Asks for the name and tags of the highlighted rows; a field whose rows
// differ shows «разные» and changes nothing unless it is typed in.
class BulkEditDialog : public QDialog
{
public:
    BulkEditDialog(const RecorderBookState &book, const QList<int> &rows, QWidget *parent)
        : QDialog(parent), m_book(book), m_rows(rows)
    {
        setObjectName(QStringLiteral("BulkEditDialog"));
        setWindowTitle(QStringLiteral("Изменить записи: %1").arg(rows.size()));
        setMinimumWidth(420);
        auto *form = new QFormLayout;
        name = new QLineEdit(this);
        name->setObjectName(QStringLiteral("BulkName"));
        tags = new QLineEdit(this);
        tags->setObjectName(QStringLiteral("BulkTags"));
        QString commonNameText;
        if (commonName(book, rows, commonNameText))
            name->setText(commonNameText);
        else
            name->setPlaceholderText(kMixed);
        QStringList commonTagList;
        if (commonTags(book, rows, commonTagList))
            tags->setText(joinTags(commonTagList));
        else
            tags->setPlaceholderText(kMixed);
        form->addRow(QStringLiteral("Имя:"), name);
        form->addRow(QStringLiteral("Теги (через запятую):"), tags);
        count = new QLabel(this);
        count->setObjectName(QStringLiteral("BulkCount"));
        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        ok = buttons->button(QDialogButtonBox::Ok);
        buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
        auto *layout = new QVBoxLayout(this);
        layout->addLayout(form);
        layout->addWidget(count);
        layout->addWidget(buttons);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        connect(name, &QLineEdit::textEdited, this, [this] { m_nameTouched = true; update(); });
        connect(tags, &QLineEdit::textEdited, this, [this] { m_tagsTouched = true; update(); });
        update();
    }

    BulkEdit edit() const
    {
        BulkEdit e;
        e.setName = m_nameTouched;
        e.name = name->text().trimmed();
        e.setTags = m_tagsTouched;
        e.tags = splitTags(tags->text());
        return e;
    }
    int changes() const { return bulkEditChanges(m_book, m_rows, edit()); }

    QLineEdit *name = nullptr;
    QLineEdit *tags = nullptr;
    QLabel *count = nullptr;
    QPushButton *ok = nullptr;

private:
    void update()
    {
        const int n = changes();
        count->setText(QStringLiteral("Изменится записей: %1 из %2").arg(n).arg(m_rows.size()));
        ok->setText(QStringLiteral("Изменить (%1)").arg(n));
        ok->setEnabled(n > 0);
    }

    const RecorderBookState &m_book;
    QList<int> m_rows;
    bool m_nameTouched = false;
    bool m_tagsTouched = false;
};

// The import as it would act, line by line, before anything changes.
class ImportPreviewDialog : public QDialog
{
public:
    ImportPreviewDialog(const QList<ImportLine> &lines, QWidget *parent) : QDialog(parent)
    {
        setObjectName(QStringLiteral("ImportPreviewDialog"));
        setWindowTitle(QStringLiteral("Импорт: проверка"));
        resize(720, 420);
        table = new QTableWidget(int(lines.size()), 6, this);
        table->setObjectName(QStringLiteral("ImportPreviewTable"));
        table->setHorizontalHeaderLabels({QStringLiteral("Строка"), QStringLiteral("Итог"), QStringLiteral("Адрес"),
                                          QStringLiteral("Имя"), QStringLiteral("Теги"), QStringLiteral("Примечание")});
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table->verticalHeader()->hide();
        for (int i = 0; i < lines.size(); ++i) {
            const ImportLine &l = lines[i];
            const QStringList cells = {QString::number(l.lineNumber), importKindText(l.kind), l.address, l.label.name,
                                       l.label.tags.join(QStringLiteral(", ")), l.note};
            for (int c = 0; c < cells.size(); ++c)
                table->setItem(i, c, new QTableWidgetItem(cells[c]));
        }
        table->horizontalHeader()->setStretchLastSection(true);
        summary = new QLabel(RecorderBookWindow::previewSummary(lines), this);
        summary->setObjectName(QStringLiteral("ImportSummary"));
        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        int applicable = 0;
        for (const ImportLine &l : lines)
            applicable += (l.kind == ImportLine::Kind::New || l.kind == ImportLine::Kind::Changed) ? 1 : 0;
        buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Применить (%1)").arg(applicable));
        buttons->button(QDialogButtonBox::Ok)->setEnabled(applicable > 0);
        buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
        auto *layout = new QVBoxLayout(this);
        layout->addWidget(table);
        layout->addWidget(summary);
        layout->addWidget(buttons);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    }

    QTableWidget *table = nullptr;
    QLabel *summary = nullptr;
};

QPushButton *makeButton(QWidget *parent, const char *name, const QString &text, const QString &tip)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    b->setToolTip(tip);
    return b;
}

} // namespace

RecorderBookWindow::RecorderBookWindow(RecorderBookHost &host, QWidget *parent)
    : QWidget(parent, Qt::Window), m_host(host)
{
    setObjectName(QStringLiteral("RecorderBookWindow"));
    setWindowTitle(QStringLiteral("Книга регистраторов"));
    resize(820, 560);

    m_filter = new QLineEdit(this);
    m_filter->setObjectName(QStringLiteral("FilterEdit"));
    m_filter->setClearButtonEnabled(true);
    m_filter->setPlaceholderText(QStringLiteral("Фильтр: текст или выражение (центр & !канарейка, 10.20.*, failed)"));
    m_filterMessage = new QLabel(this);
    m_filterMessage->setObjectName(QStringLiteral("FilterMessage"));
    m_filterMessage->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_filterMessage->setStyleSheet(QStringLiteral("color: #b00000"));
    m_filterMessage->hide();

    m_model = new BookTableModel(this);
    m_model->onEdit = [this](int row, int column, const QVariant &value) { onEdited(row, column, value); };
    m_proxy = new BookFilterProxy(this);
    m_proxy->setSourceModel(m_model);
    m_proxy->setSortRole(kSortRole);
    m_proxy->setDynamicSortFilter(false);
    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("BookTable"));
    m_table->setModel(m_proxy);
    m_table->setSortingEnabled(true);
    m_table->sortByColumn(-1, Qt::AscendingOrder);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 6);
    m_table->verticalHeader()->hide();
    m_table->setWordWrap(false);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setColumnWidth(AddressColumn, 130);
    m_table->setColumnWidth(NameColumn, 220);
    m_table->setColumnWidth(TagsColumn, 180);
    m_table->setColumnWidth(CheckColumn, 70);

    m_checkShown = makeButton(this, "CheckShownButton", QStringLiteral("Отметить показанные"),
                              QStringLiteral("Отметить все записи, которые показывает фильтр"));
    m_uncheckShown = makeButton(this, "UncheckShownButton", QStringLiteral("Снять с показанных"),
                                QStringLiteral("Снять отметку со всех записей, которые показывает фильтр"));
    m_edit = makeButton(this, "EditButton", QStringLiteral("Изменить..."),
                        QStringLiteral("Имя и теги выделенных записей"));
    m_delete = makeButton(this, "DeleteButton", QStringLiteral("Удалить"), QStringLiteral("Удалить выделенные записи"));
    m_import = makeButton(this, "ImportButton", QStringLiteral("Импорт..."),
                          QStringLiteral("Добавить записи из текстового файла или CSV: адрес;имя;теги"));
    m_paste = makeButton(this, "PasteButton", QStringLiteral("Из буфера..."),
                         QStringLiteral("Добавить записи из буфера обмена: адрес;имя;теги"));
    m_export = makeButton(this, "ExportButton", QStringLiteral("Экспорт CSV..."),
                          QStringLiteral("Сохранить показанные записи в CSV"));
    m_undo = makeButton(this, "UndoButton", QStringLiteral("Отменить"), QString());
    m_counts = new QLabel(this);
    m_counts->setObjectName(QStringLiteral("BookCounts"));

    auto *filterRow = new QHBoxLayout;
    filterRow->addWidget(new QLabel(QStringLiteral("Фильтр:"), this));
    filterRow->addWidget(m_filter, 1);
    auto *buttons = new QHBoxLayout;
    for (QPushButton *b : {m_checkShown, m_uncheckShown, m_edit, m_delete, m_import, m_paste, m_export, m_undo})
        buttons->addWidget(b);
    buttons->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(filterRow);
    layout->addWidget(m_filterMessage);
    layout->addWidget(m_table, 1);
    layout->addLayout(buttons);
    layout->addWidget(m_counts);

    connect(m_filter, &QLineEdit::textChanged, this, [this] { applyFilter(); });
    connect(m_checkShown, &QPushButton::clicked, this, [this] { checkShown(true); });
    connect(m_uncheckShown, &QPushButton::clicked, this, [this] { checkShown(false); });
    connect(m_edit, &QPushButton::clicked, this, &RecorderBookWindow::editHighlighted);
    connect(m_delete, &QPushButton::clicked, this, &RecorderBookWindow::deleteHighlighted);
    connect(m_import, &QPushButton::clicked, this, &RecorderBookWindow::importFile);
    connect(m_paste, &QPushButton::clicked, this, &RecorderBookWindow::importClipboard);
    connect(m_export, &QPushButton::clicked, this, &RecorderBookWindow::exportCsv);
    connect(m_undo, &QPushButton::clicked, this, &RecorderBookWindow::undo);
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { updateButtons(); });
    auto *undoKey = new QShortcut(QKeySequence::Undo, this);
    connect(undoKey, &QShortcut::activated, this, &RecorderBookWindow::undo);
    auto *findKey = new QShortcut(QKeySequence::Find, this);
    connect(findKey, &QShortcut::activated, this, [this] {
        m_filter->setFocus();
        m_filter->selectAll();
    });
    auto *deleteKey = new QShortcut(QKeySequence::Delete, m_table);
    deleteKey->setContext(Qt::WidgetShortcut);
    connect(deleteKey, &QShortcut::activated, this, &RecorderBookWindow::deleteHighlighted);

    reload();
}

RecorderBookWindow::~RecorderBookWindow() = default;

void RecorderBookWindow::refresh()
{
    if (!m_applying)
        reload();
}

void RecorderBookWindow::reload()
{
    m_state = m_host.bookState();
    m_subjects = selectionSubjects(m_state, m_failed);
    m_model->setState(m_state);
    applyFilter();
}

void RecorderBookWindow::reloadHistory(const QString &historyPath)
{
    HistoryStore history(historyPath, HistoryStore::Access::ReadOnly);
    const QString settings = m_host.bookSettingsFile();
    setHistory(history.latestEntries(settings), failedInLastRun(history, settings));
}

void RecorderBookWindow::setHistory(const QHash<QString, HistoryStore::Entry> &latest, const QSet<QString> &failed)
{
    QHash<QString, QString> outcomes;
    for (auto it = latest.constBegin(); it != latest.constEnd(); ++it)
        outcomes.insert(it.key(), outcomeText(it.value()));
    m_failed = failed;
    m_model->setOutcomes(outcomes);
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
    m_filter->setText(text);
}

void RecorderBookWindow::applyFilter()
{
    const QString text = m_filter->text();
    std::vector<char> shown;
    bool all = text.trimmed().isEmpty();
    QString error;
    if (!all) {
        shown.assign(std::size_t(m_subjects.size()), 0);
        if (looksLikeSelection(text)) {
            Selection::Error e;
            const Selection selection = Selection::parse(text, &e);
            if (!selection.isValid()) {
                // While the operator is still typing, the rows shown stay as they were.
                error = Selection::describe(text, e);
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
    m_filterMessage->setText(error);
    m_filterMessage->setVisible(!error.isEmpty());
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
    for (const QModelIndex &index : m_table->selectionModel()->selectedRows())
        rows << m_proxy->mapToSource(index).row();
    std::sort(rows.begin(), rows.end());
    return rows;
}

void RecorderBookWindow::highlightRows(const QList<int> &rows)
{
    QItemSelection selection;
    for (const int row : rows) {
        const QModelIndex index = m_proxy->mapFromSource(m_model->index(row, 0));
        if (index.isValid())
            selection.select(index, index.siblingAtColumn(ColumnCount - 1));
    }
    m_table->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

void RecorderBookWindow::change(const RecorderBookState &after, const QString &what)
{
    m_applying = true;
    guarded([&] { commitBookChange(m_host, after, what); });
    m_applying = false;
    reload();
    emit changed();
}

void RecorderBookWindow::checkShown(bool checked)
{
    RecorderBookState after = m_state;
    bool any = false;
    for (int r = 0; r < m_proxy->rowCount(); ++r) {
        StoredRecorder &recorder = after.recorders[m_proxy->mapToSource(m_proxy->index(r, 0)).row()];
        any = any || recorder.checked != checked;
        recorder.checked = checked;
    }
    if (any)
        change(after, checked ? QStringLiteral("отметку показанных") : QStringLiteral("снятие отметки с показанных"));
}

void RecorderBookWindow::onEdited(int row, int column, const QVariant &value)
{
    if (row < 0 || row >= m_state.recorders.size())
        return;
    RecorderBookState after = m_state;
    if (column == CheckColumn) {
        after.recorders[row].checked = value.toInt() == Qt::Checked;
        if (after.recorders[row].checked != m_state.recorders[row].checked)
            change(after, QStringLiteral("отметку ") + m_state.recorders[row].address);
        return;
    }
    BulkEdit edit;
    if (column == NameColumn) {
        edit.setName = true;
        edit.name = value.toString().trimmed();
    } else {
        edit.setTags = true;
        edit.tags = splitTags(value.toString());
    }
    if (bulkEditChanges(after, {row}, edit) == 0)
        return;
    ::applyBulkEdit(after, {row}, edit);
    change(after, QStringLiteral("изменение ") + m_state.recorders[row].address);
}

int RecorderBookWindow::applyBulkEdit(const BulkEdit &edit)
{
    const QList<int> rows = highlightedRows();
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
    RecorderBookState after = m_state;
    for (int i = int(rows.size()) - 1; i >= 0; --i)
        after.recorders.removeAt(rows[i]);
    change(after, QStringLiteral("удаление записей: %1").arg(rows.size()));
}

QString RecorderBookWindow::previewSummary(const QList<ImportLine> &lines)
{
    int counts[4] = {0, 0, 0, 0};
    for (const ImportLine &l : lines)
        ++counts[int(l.kind)];
    return QStringLiteral("Новых: %1, изменено: %2, повторов: %3, ошибок: %4")
        .arg(counts[0])
        .arg(counts[1])
        .arg(counts[2])
        .arg(counts[3]);
}

int RecorderBookWindow::importText(const QString &text)
{
    if (m_locked)
        return 0;
    RecorderLabels known;
    for (const StoredRecorder &r : m_state.recorders)
        known.insert(r.address, m_state.labelOf(r.address));
    const QList<ImportLine> lines = previewImport(text, known);
    ImportPreviewDialog preview(lines, this);
    if (dialogs().execModal(preview) != QDialog::Accepted)
        return 0;
    RecorderBookState after = m_state;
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
        if (!file.open(QIODevice::ReadOnly))
            throw IoError(file.errorString());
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
    if (m_locked || !m_host.bookUndo().canUndo())
        return;
    m_applying = true;
    guarded([this] { undoBookChange(m_host); });
    m_applying = false;
    reload();
    emit changed();
}

void RecorderBookWindow::updateCounts()
{
    int checked = 0;
    for (const StoredRecorder &r : m_state.recorders)
        checked += r.checked ? 1 : 0;
    m_counts->setText(QStringLiteral("Показано %1 из %2, отмечено %3")
                          .arg(m_proxy->rowCount())
                          .arg(m_state.recorders.size())
                          .arg(checked));
}

void RecorderBookWindow::updateButtons()
{
    const bool highlighted = m_table->selectionModel()->hasSelection();
    m_edit->setEnabled(highlighted);
    m_delete->setEnabled(highlighted && !m_locked);
    m_import->setEnabled(!m_locked);
    m_paste->setEnabled(!m_locked);
    const bool canUndo = m_host.bookUndo().canUndo() && !m_locked;
    m_undo->setEnabled(canUndo);
    m_undo->setToolTip(canUndo ? QStringLiteral("Отменить: ") + m_host.bookUndo().what() : QString());
}
