#pragma once

#include "app/RecorderBook.h"

#include <QObject>

#include <functional>

class CheckListBox;
class QLabel;
class QPoint;
class QWidget;
class RecorderBookWindow;

// The main window's recorder list and the recorder book: the names and tags
// the book keeps by address (shown beside each address), the book window,
// made at the first opening from the list's context menu or Ctrl+B, the undo
// of the book's last change, and the count of checked recorders in the status
// bar. Changes made in the list reach an open book once they are through.
class RecorderBookLink : public QObject
{
    Q_OBJECT
public:
    // window: the main window, which the book belongs to, and host: the same
    // window as the holder of the list; count: the status bar's label for
    // "Выделено N из M"; running: whether a job runs now.
    RecorderBookLink(QWidget &window, RecorderBookHost &host, CheckListBox &list, QLabel &count,
                     std::function<bool()> running);

    RecorderBookState state() const;
    void setState(const RecorderBookState &state);
    BookUndo &undo() { return m_undo; }
    RecorderBookWindow *window() const { return m_book; }
    void open();

    QString nameOf(const QString &address) const;
    // The name the list shows beside the address of the row.
    QString nameAt(int row) const;
    const RecorderLabels &labels() const { return m_labels; }
    // The names and tags of the settings file, once its recorders are in the list.
    void setLabels(const RecorderLabels &labels);

    // While a job runs the book keeps the list's entries and the count is hidden.
    void setLocked(bool locked);
    // After a run: the count again, the book's outcomes from the history.
    void runEnded();
    void showSelectedCount();
    // The recorders to check, all others unchecked: a retry list, made between runs.
    void checkOnly(const QStringList &addresses);

private:
    void recordersChanged();
    void showRecorderNames();
    void showMenu(const QPoint &at);

    QWidget &m_window;
    RecorderBookHost &m_host;
    CheckListBox &m_list;
    QLabel &m_count;
    std::function<bool()> m_running;

    RecorderLabels m_labels;
    BookUndo m_undo;
    RecorderBookWindow *m_book = nullptr;
    bool m_settingBook = false;        // the book is being put into the list
    bool m_countPending = false;
    bool m_bookRefreshPending = false; // the main window changed the list: the book reads it again
};
