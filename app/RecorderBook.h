#pragma once

#include "run/BookImport.h"
#include "run/Selection.h"
#include "app/Settings.h"
#include "run/RecorderOutcome.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <optional>

class HistoryStore;
class IniFile;

// The recorder book: the list of addresses with their check marks, as [LIST]
// keeps them, and the names and tags, kept apart in [BOOK] and bound to the
// address text rather than to a place in the list: an older copy of the
// program that rewrites [LIST] (reordered, entries deleted) can never give a
// recorder another one's name.
struct RecorderBookState
{
    QList<StoredRecorder> recorders;
    RecorderLabels labels;

    RecorderLabel labelOf(const QString &address) const { return labels.value(address); }
    bool operator==(const RecorderBookState &other) const;
};

// [BOOK]: A<n> the address, N<n> its name, T<n> its tags joined by commas.
RecorderLabels readRecorderLabels(const IniFile &ini);
// Rewrites [BOOK] for the addresses of the list that have a name or tags; a
// file that never had names gets no section at all.
void writeRecorderLabels(IniFile &ini, const QList<StoredRecorder> &recorders, const RecorderLabels &labels);
// Writes [LIST] and [BOOK] alone, every other key as it was; throws AppError
// "Unable to write to %s" as saveSettings does.
void saveRecorderBook(const QString &fileName, const RecorderBookState &book);

// The last change of the book, to be taken back: the list as it was and the
// settings file's bytes before the change was saved.
class BookUndo
{
public:
    // Call before the change: remembers the state and the file as they are now.
    void record(const QString &settingsFile, const RecorderBookState &before, const QString &what);
    bool canUndo() const { return m_have; }
    QString what() const { return m_what; }
    // Puts the file back byte for byte (removes it when the change made it)
    // and gives the state to show; the undo is then used up. Throws AppError
    // when the file cannot be written.
    RecorderBookState undo();
    void clear() { m_have = false; }

private:
    bool m_have = false;
    QString m_file;
    bool m_fileExisted = false;
    QByteArray m_bytes;
    RecorderBookState m_state;
    QString m_what;
};

// What a bulk edit of names and tags would do to the rows given; an empty
// optional value leaves that field as it is.
struct BulkEdit
{
    bool setName = false;
    QString name;
    bool setTags = false;
    QStringList tags;
};
// Rows whose address's label the edit changes.
int bulkEditChanges(const RecorderBookState &book, const QList<int> &rows, const BulkEdit &edit);
void applyBulkEdit(RecorderBookState &book, const QList<int> &rows, const BulkEdit &edit);
// The common value of the rows' names or tags, or nothing (mixed values).
bool commonName(const RecorderBookState &book, const QList<int> &rows, QString &name);
bool commonTags(const RecorderBookState &book, const QList<int> &rows, QStringList &tags);

// The import applied: new addresses appended unchecked, as «Добавить» adds
// them; changed ones take the line's name and tags. Returns how many entries changed.
int applyImport(RecorderBookState &book, const QList<ImportLine> &lines);

// The book as CSV: "адрес;имя;теги;отмечен" and a line a recorder, CR LF
// (the caller writes it in Windows-1251). An import reads it back.
QString recorderBookCsv(const RecorderBookState &book, const QList<int> &rows);

// The addresses whose latest outcome of the settings file (its full path, as
// the history keeps it) is a failure: for the job at hand (with none, either
// job's latest), and for each job. A run that never got through a recorder
// tells nothing about it.
struct FailedRecorders
{
    QSet<QString> atHand;
    QSet<QString> diagnostics;
    QSet<QString> update;
};
FailedRecorders failedRecorders(HistoryStore &history, const QString &settings, const QStringList &addresses,
                                std::optional<RunJob> job);

// Recorders as a selection sees them.
QList<SelectionSubject> selectionSubjects(const RecorderBookState &book, const FailedRecorders &failed);
// The rows the expression selects.
QList<int> selectRows(const Selection &selection, const QList<SelectionSubject> &subjects);


// Who holds the list the book edits: the main window, or a test's stand-in.
class RecorderBookHost
{
public:
    virtual ~RecorderBookHost() = default;
    virtual RecorderBookState bookState() const = 0;
    virtual void setBookState(const RecorderBookState &state) = 0;
    // The settings file every change is saved to at once (empty: none).
    virtual QString bookSettingsFile() const = 0;
    virtual BookUndo &bookUndo() = 0;
};

// A change of the book: remembered for the undo, given to the host, saved.
void commitBookChange(RecorderBookHost &host, const RecorderBookState &after, const QString &what);
// Takes the last change back: the file as it was, byte for byte, and the list. False when there is none.
bool undoBookChange(RecorderBookHost &host);
