/*
 * Connects the main window's recorder checklist to the recorder book. The constructor routes the
 * list's context menu, Ctrl+B and every list model change to this object. Bursts of list changes
 * collapse into one zero-delay timer that updates the count label and, when needed, refreshes the
 * book window. setState writes a book state into the list with m_settingBook set, so those changes
 * are not taken as outside edits that clear the undo. The book window is created on first open()
 * and kept afterwards, and m_running blocks undo and checkOnly while a job runs.
 */
#include "gui/RecorderBookLink.h"

#include "gui/CheckListBox.h"
#include "gui/RecorderBookWindow.h"
#include "platform/Dialogs.h"

#include <QLabel>
#include <QMenu>
#include <QShortcut>
#include <QTimer>

RecorderBookLink::RecorderBookLink(QWidget &window, RecorderBookHost &host, CheckListBox &list, QLabel &count,
                                   std::function<bool()> running)
    : m_window(window)
    , m_host(host)
    , m_list(list)
    , m_count(count)
    , m_running(std::move(running))
{
    m_list.setContextMenuPolicy(Qt::CustomContextMenu);
    connect(&m_list, &QWidget::customContextMenuRequested, this, &RecorderBookLink::showMenu);
    auto *bookKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_B), &m_window);
    connect(bookKey, &QShortcut::activated, this, &RecorderBookLink::open);
    // Check-mark changes, added rows and removed rows all funnel into recordersChanged.
    connect(&m_list, &QListWidget::itemChanged, this, [this] { recordersChanged(); });
    connect(m_list.model(), &QAbstractItemModel::rowsInserted, this, [this] { recordersChanged(); });
    connect(m_list.model(), &QAbstractItemModel::rowsRemoved, this, [this] { recordersChanged(); });
}

void RecorderBookLink::showMenu(const QPoint &at)
{
    QMenu menu(&m_window);
    menu.addAction(QStringLiteral("Книга регистраторов...\tCtrl+B"), this, &RecorderBookLink::open);
    // Whether a job is running is checked again when the action is chosen, not only when the menu
    // is built.
    QAction *undo = menu.addAction(QStringLiteral("Отменить: ") + m_undo.what(), this, [this] {
        if (!m_running())
            guarded([this] { undoBookChange(m_host); });
    });
    // The undo entry is shown only when there is a change to take back, and it is greyed out
    // during a run.
    undo->setVisible(m_undo.canUndo());
    undo->setEnabled(!m_running());
    menu.exec(m_list.viewport()->mapToGlobal(at));
}

void RecorderBookLink::recordersChanged()
{
    // Counted once the change is through: "+" checks thousands of entries one
    // by one. The book is told only of changes it did not make itself.
    // An undo of the book would take this change back with its own: it goes.
    if (!m_settingBook) {
        // A list change made outside setState drops the book's undo, because undoing would also
        // revert this change.
        m_bookRefreshPending = true;
        m_undo.clear();
    }
    // Coalescing: checking 5000 entries one by one fires 5000 signals but posts a single timer, so
    // the count and the book refresh happen once.
    if (!m_countPending) {
        m_countPending = true;
        QTimer::singleShot(0, this, [this] {
            m_countPending = false;
            showSelectedCount();
            if (m_book && m_bookRefreshPending)
                m_book->refresh();
            // The flag is cleared even when no book window exists yet; a book opened later reads
            // the list fresh when it is created.
            m_bookRefreshPending = false;
        });
    }
}

void RecorderBookLink::showSelectedCount()
{
    m_count.setVisible(!m_running());
    m_count.setText(QStringLiteral("Выделено %1 из %2").arg(m_list.checkedCount()).arg(m_list.count()));
}

void RecorderBookLink::showRecorderNames()
{
    for (int row = 0; row < m_list.count(); ++row)
        m_list.setEntryName(row, m_labels.value(m_list.item(row)->text()).name);
}

QString RecorderBookLink::nameOf(const QString &address) const
{
    return m_labels.value(address).name;
}

QString RecorderBookLink::nameAt(int row) const
{
    return m_list.entryName(row);
}

void RecorderBookLink::setLabels(const RecorderLabels &labels)
{
    m_labels = labels;
    showRecorderNames();
    showSelectedCount();
}

RecorderBookState RecorderBookLink::state() const
{
    RecorderBookState state;
    state.recorders.reserve(m_list.count());
    for (int row = 0; row < m_list.count(); ++row)
        state.recorders.append({m_list.item(row)->text(), m_list.isChecked(row)});
    state.labels = m_labels;
    return state;
}

void RecorderBookLink::setState(const RecorderBookState &state)
{
    m_settingBook = true;
    // If the list already holds the same addresses in the same order, only the check marks that
    // differ are set, which keeps the list's scroll position and highlight.
    bool sameRows = state.recorders.size() == m_list.count();
    for (int row = 0; sameRows && row < m_list.count(); ++row)
        sameRows = m_list.item(row)->text() == state.recorders[row].address;
    if (sameRows) {
        for (int row = 0; row < m_list.count(); ++row) {
            if (m_list.isChecked(row) != state.recorders[row].checked)
                m_list.setChecked(row, state.recorders[row].checked);
        }
    } else {
        // The highlighted row index is carried across the rebuild and dropped to -1 if the new
        // list is shorter.
        const int highlighted = m_list.highlightedRow();
        // Repainting is suspended while thousands of rows may be appended.
        m_list.setUpdatesEnabled(false);
        m_list.clear();
        for (const StoredRecorder &recorder : state.recorders)
            m_list.appendEntry(recorder.address, recorder.checked);
        m_list.setUpdatesEnabled(true);
        m_list.setHighlightedRow(highlighted < m_list.count() ? highlighted : -1);
    }
    m_labels = state.labels;
    showRecorderNames();
    // Timers posted during setState have already seen m_settingBook set, so they do not mark the
    // book for refresh; the refresh is done directly below instead.
    m_settingBook = false;
    showSelectedCount();
    if (m_book)
        m_book->refresh();
}

void RecorderBookLink::open()
{
    const bool made = !m_book;
    if (made) {
        // The main window is the parent, so the book window is deleted with it.
        m_book = new RecorderBookWindow(m_host, &m_window);
        m_book->setLocked(m_running());
    }
    m_book->show();
    m_book->raise();
    m_book->activateWindow();
    // A long history takes a moment to read: the table shows first, the outcomes follow.
    if (made)
        QTimer::singleShot(0, m_book, [book = m_book] { book->reloadHistory(); });
}

void RecorderBookLink::setLocked(bool locked)
{
    if (m_book)
        m_book->setLocked(locked);
    // The count label is hidden for as long as the lock holds, matching showSelectedCount's rule.
    m_count.setVisible(!locked);
}

void RecorderBookLink::runEnded()
{
    showSelectedCount();
    if (m_book)
        m_book->reloadHistory();
}

void RecorderBookLink::checkOnly(const QStringList &addresses)
{
    // A run reads the check marks as it goes.
    if (m_running())
        return;
    // Every row is set explicitly, so rows whose address is not in the list end up unchecked.
    for (int row = 0; row < m_list.count(); ++row)
        m_list.setChecked(row, addresses.contains(m_list.item(row)->text()));
}
