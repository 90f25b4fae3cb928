/*
 * Keeps the recorder book (the list of addresses with check marks, plus names and tags by address)
 * in memory and in the settings file. It also supplies the in-memory steps for bulk edits,
 * imports, CSV export and selection. saveRecorderBook keeps one process-wide cache: the file it
 * last wrote, that file's bytes and the state those bytes hold. When only check marks changed, it
 * patches the SELECT keys in place instead of rebuilding [LIST] and [BOOK]. commitBookChange fixes
 * the order of a change: BookUndo::record first, so the undo holds the state and file bytes from
 * before, then the host's new state, then the save; undoBookChange puts those bytes back.
 * failedRecorders turns the history's latest entries into address sets that selectionSubjects
 * hands to a selection.
 */
#include "app/RecorderBook.h"

#include "platform/Errors.h"
#include "platform/IniFile.h"
#include "run/HistoryStore.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <memory>

namespace {

const QString kBook = QStringLiteral("BOOK");

// Quotes a field that holds the separator, a quote, a line break or leading or trailing
// whitespace, doubling any quote inside. Example: a"b becomes "a""b", and " x" keeps its space
// inside quotes; abc is left as it is.
QString csvField(QString text)
{
    if (text.contains(u';') || text.contains(u'"') || text.contains(u'\n') || text.contains(u'\r')
        || text != text.trimmed()) {
        text.replace(QStringLiteral("\""), QStringLiteral("\"\""));
        text = u'"' + text + u'"';
    }
    return text;
}

} // namespace

// Lists compare entry by entry in order, so the same addresses in another order are unequal;
// labels compare as hashes, where insertion order does not count.
bool RecorderBookState::operator==(const RecorderBookState &other) const
{
    if (recorders.size() != other.recorders.size() || labels != other.labels)
        return false;
    for (int i = 0; i < recorders.size(); ++i) {
        if (recorders[i].address != other.recorders[i].address || recorders[i].checked != other.recorders[i].checked)
            return false;
    }
    return true;
}

RecorderLabels readRecorderLabels(const IniFile &ini)
{
    RecorderLabels labels;
    if (!ini.sectionExists(kBook))
        return labels;
    // Reading stops at the first missing or empty A<n>, so a gap in the numbering drops every
    // later entry. Example: A0, A1, A3 reads only 0 and 1.
    for (int i = 0;; ++i) {
        const QString address = ini.readString(kBook, QLatin1Char('A') + QString::number(i), QString());
        if (address.isEmpty())
            break;
        RecorderLabel label;
        label.name = ini.readString(kBook, QLatin1Char('N') + QString::number(i), QString());
        label.tags = splitTags(ini.readString(kBook, QLatin1Char('T') + QString::number(i), QString()));
        // The first of an address wins, as the first of a key does.
        if (!labels.contains(address) && !label.isEmpty())
            labels.insert(address, label);
    }
    return labels;
}

void writeRecorderLabels(IniFile &ini, const QList<StoredRecorder> &recorders, const RecorderLabels &labels)
{
    // With no labels and no [BOOK] yet, the file is left untouched instead of gaining an empty
    // section. An existing section still gets replaceSection, with an empty key list when no
    // labels remain.
    if (labels.isEmpty() && !ini.sectionExists(kBook))
        return;
    QList<std::pair<QString, QString>> keys;
    QSet<QString> written;
    int n = 0;
    // Entries follow list order and are numbered densely over written entries only, so n need not
    // match the [LIST] index. Labels of addresses not in the list are dropped, and an address
    // listed twice is written once. Example: list [a, b, a] with only a labelled gives A0=a alone.
    for (const StoredRecorder &recorder : recorders) {
        const auto found = labels.constFind(recorder.address);
        if (found == labels.constEnd() || found->isEmpty() || written.contains(recorder.address))
            continue;
        written.insert(recorder.address);
        const QString index = QString::number(n++);
        keys.append({QLatin1Char('A') + index, recorder.address});
        keys.append({QLatin1Char('N') + index, found->name});
        keys.append({QLatin1Char('T') + index, joinTags(found->tags)});
    }
    ini.replaceSection(kBook, keys);
}

namespace {

// The settings file as the book last wrote it: a check mark clicked in a
// book of thousands is saved without reading the whole file again, as long
// as the file still holds exactly the bytes written.
struct WrittenFile
{
    QString fileName;
    // The file's content after the last save; the disk is compared with it byte for byte before
    // the parsed ini is reused.
    QByteArray bytes;
    // Null when nothing is cached yet or when a save threw before finishing.
    std::unique_ptr<IniFile> ini;
    RecorderBookState book;  // what those bytes hold of the list and the book
};

// Addresses only, position by position; check marks are left out because they are exactly what the
// fast path writes.
bool sameAddresses(const QList<StoredRecorder> &a, const QList<StoredRecorder> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].address != b[i].address)
            return false;
    }
    return true;
}

WrittenFile &lastWritten()
{
    // One cache for the whole process, made on first use; saving to another file name replaces it.
    static WrittenFile file;
    return file;
}

} // namespace

void saveRecorderBook(const QString &fileName, const RecorderBookState &book)
{
    WrittenFile &cache = lastWritten();
    bool same = false;
    if (cache.ini && cache.fileName == fileName) {
        QFile file(fileName);
        // A failed open or read, or any byte that differs (for instance a write by another
        // program), makes the file unknown, and it is parsed afresh.
        same = file.open(QIODevice::ReadOnly) && file.readAll() == cache.bytes && file.error() == QFileDevice::NoError;
    }
    if (!same) {
        cache.ini = std::make_unique<IniFile>(fileName);
        cache.fileName = fileName;
    }
    // Forgotten until the save is through: a failed save leaves the file unknown.
    std::unique_ptr<IniFile> held = std::move(cache.ini);
    IniFile &ini = *held;
    // The fast path needs the file unchanged since the last write, the same addresses in the same
    // order and the same labels. Example: cached [a on, b on], new [a on, b off] writes only
    // SELECT1.
    if (same && sameAddresses(cache.book.recorders, book.recorders) && cache.book.labels == book.labels) {
        // Only check marks changed: they are written where they stand, as a whole rewrite would write them.
        for (qsizetype i = 0; i < book.recorders.size(); ++i) {
            if (book.recorders[i].checked != cache.book.recorders[i].checked)
                ini.writeBool(QStringLiteral("LIST"), QStringLiteral("SELECT") + QString::number(i),
                              book.recorders[i].checked);
        }
        // If this throws, cache.ini stays null, so the next save parses the file again.
        ini.save();
        // The next call compares the disk against these bytes.
        cache.bytes = ini.toBytes();
        cache.book = book;
        cache.ini = std::move(held);
        return;
    }
    // As the settings save writes it: entry by entry, address then check mark.
    QList<std::pair<QString, QString>> list;
    list.reserve(book.recorders.size() * 2);
    for (int i = 0; i < book.recorders.size(); ++i) {
        // Keys "0", "1", … with "SELECT0", "SELECT1", …, the ones loadSettings reads back until
        // the first empty address.
        list.append({QString::number(i), book.recorders[i].address});
        list.append({QStringLiteral("SELECT") + QString::number(i),
                     book.recorders[i].checked ? QStringLiteral("1") : QStringLiteral("0")});
    }
    ini.replaceSection(QStringLiteral("LIST"), list);
    // Written after [LIST] so that only addresses still in the new list keep a [BOOK] entry.
    writeRecorderLabels(ini, book.recorders, book.labels);
    ini.save();
    cache.bytes = ini.toBytes();
    cache.book = book;
    cache.ini = std::move(held);
}

// Each call overwrites the last, so only one step can be undone. An empty file name records the
// state alone.
void BookUndo::record(const QString &settingsFile, const RecorderBookState &before, const QString &what)
{
    m_file = settingsFile;
    m_state = before;
    m_what = what;
    m_bytes.clear();
    m_fileExisted = false;
    if (!settingsFile.isEmpty()) {
        QFile file(settingsFile);
        m_fileExisted = file.exists();
        if (m_fileExisted && file.open(QIODevice::ReadOnly))
            m_bytes = file.readAll();
    }
    m_have = true;
}

// m_have is cleared only after the file is put back, so a throw leaves the undo available.
RecorderBookState BookUndo::undo()
{
    if (!m_file.isEmpty()) {
        if (m_fileExisted) {
            QFile current(m_file);
            // An unchanged file is not rewritten.
            const bool same = current.open(QIODevice::ReadOnly) && current.readAll() == m_bytes;
            current.close();
            if (!same) {
                // Replaced in one step, keeping the file's mode, as a save does.
                QSaveFile file(m_file);
                // Qt's QSaveFile then writes the file directly when it cannot place a temporary
                // file beside it.
                file.setDirectWriteFallback(true);
                if (!file.open(QIODevice::WriteOnly) || file.write(m_bytes) != m_bytes.size() || !file.commit())
                    throw AppError(QStringLiteral("Unable to write to %1").arg(m_file));
            }
        } else if (QFileInfo::exists(m_file) && !QFile::remove(m_file)) {
            throw AppError(QStringLiteral("Unable to write to %1").arg(m_file));
        }
    }
    m_have = false;
    return m_state;
}

// Counts rows whose label would differ; a row already holding the new values counts zero, and a
// row given twice counts twice. Example: setName "X" on rows 0 and 1, where row 0 is already "X",
// gives 1.
int bulkEditChanges(const RecorderBookState &book, const QList<int> &rows, const BulkEdit &edit)
{
    int changed = 0;
    for (const int row : rows) {
        const RecorderLabel label = book.labelOf(book.recorders[row].address);
        if ((edit.setName && label.name != edit.name) || (edit.setTags && label.tags != edit.tags))
            ++changed;
    }
    return changed;
}

void applyBulkEdit(RecorderBookState &book, const QList<int> &rows, const BulkEdit &edit)
{
    for (const int row : rows) {
        const QString &address = book.recorders[row].address;
        RecorderLabel label = book.labelOf(address);
        if (edit.setName)
            label.name = edit.name;
        if (edit.setTags)
            label.tags = edit.tags;
        // An emptied label leaves the hash, so labels never hold empty entries, as
        // readRecorderLabels and writeRecorderLabels also skip them. Rows with the same address
        // share one label.
        if (label.isEmpty())
            book.labels.remove(address);
        else
            book.labels.insert(address, label);
    }
}

// No rows: true, with name untouched. On the first mismatch it returns false, and name keeps the
// first row's value.
bool commonName(const RecorderBookState &book, const QList<int> &rows, QString &name)
{
    for (int i = 0; i < rows.size(); ++i) {
        const QString n = book.labelOf(book.recorders[rows[i]].address).name;
        if (i == 0)
            name = n;
        else if (n != name)
            return false;
    }
    return true;
}

bool commonTags(const RecorderBookState &book, const QList<int> &rows, QStringList &tags)
{
    for (int i = 0; i < rows.size(); ++i) {
        const QStringList t = book.labelOf(book.recorders[rows[i]].address).tags;
        if (i == 0)
            tags = t;
        else if (t != tags)
            return false;
    }
    return true;
}

int applyImport(RecorderBookState &book, const QList<ImportLine> &lines)
{
    int changed = 0;
    for (const ImportLine &line : lines) {
        // Lines of other kinds change nothing and are not counted. A Changed line with an empty
        // label removes that address's label.
        if (line.kind == ImportLine::Kind::New) {
            book.recorders.append({line.address, false});
            if (!line.label.isEmpty())
                book.labels.insert(line.address, line.label);
            ++changed;
        } else if (line.kind == ImportLine::Kind::Changed) {
            if (line.label.isEmpty())
                book.labels.remove(line.address);
            else
                book.labels.insert(line.address, line.label);
            ++changed;
        }
    }
    return changed;
}

QString recorderBookCsv(const RecorderBookState &book, const QList<int> &rows)
{
    QString text = QStringLiteral("адрес;имя;теги;отмечен\r\n");
    for (const int row : rows) {
        const StoredRecorder &r = book.recorders[row];
        // An address without a label gets an empty name. Example: name «Склад; 2» is written as
        // "Склад; 2" inside quotes because of its separator.
        const RecorderLabel label = book.labelOf(r.address);
        text += csvField(r.address) + u';' + csvField(label.name) + u';' + csvField(joinTags(label.tags)) + u';'
                + (r.checked ? u'1' : u'0') + QStringLiteral("\r\n");
    }
    return text;
}

// One subject per recorder in list order, so the indexes selectRows returns are rows of
// book.recorders.
QList<SelectionSubject> selectionSubjects(const RecorderBookState &book, const FailedRecorders &failed)
{
    QList<SelectionSubject> subjects;
    subjects.reserve(book.recorders.size());
    for (const StoredRecorder &r : book.recorders) {
        subjects.append({r.address, book.labelOf(r.address), failed.atHand.contains(r.address),
                         failed.diagnostics.contains(r.address), failed.update.contains(r.address)});
    }
    return subjects;
}

QList<int> selectRows(const Selection &selection, const QList<SelectionSubject> &subjects)
{
    QList<int> rows;
    for (int i = 0; i < subjects.size(); ++i) {
        if (selection.matches(subjects[i]))
            rows << i;
    }
    return rows;
}

FailedRecorders failedRecorders(HistoryStore &history, const QString &settings, const QStringList &addresses,
                                std::optional<RunJob> job)
{
    const auto failedOf = [&](std::optional<RunJob> ofJob) {
        QSet<QString> failed;
        const QHash<QString, HistoryStore::Entry> latest = history.latestEntries(settings, addresses, ofJob);
        for (auto it = latest.cbegin(); it != latest.cend(); ++it) {
            // A run ended by Stopped counts as no failure, and an address with no entry is in no
            // set.
            if (!it->outcome.served && it->outcome.reason != FailureReason::Stopped)
                failed.insert(it.key());
        }
        return failed;
    };
    FailedRecorders failed;
    failed.diagnostics = failedOf(RunJob::Diagnostics);
    failed.update = failedOf(RunJob::Update);
    // With a job, atHand reuses that job's set instead of asking the history again.
    if (!job)
        failed.atHand = failedOf(std::nullopt);
    else
        failed.atHand = *job == RunJob::Update ? failed.update : failed.diagnostics;
    return failed;
}

void commitBookChange(RecorderBookHost &host, const RecorderBookState &after, const QString &what)
{
    const QString file = host.bookSettingsFile();
    // Recorded before setBookState and the save, so the undo gets the old state and the file's old
    // bytes. If the save throws, the host already shows the new state and the undo still holds the
    // old one.
    host.bookUndo().record(file, host.bookState(), what);
    host.setBookState(after);
    if (!file.isEmpty())
        saveRecorderBook(file, after);
}

bool undoBookChange(RecorderBookHost &host)
{
    if (!host.bookUndo().canUndo())
        return false;
    // If undo() throws, the host's state is left as it is and the undo stays available.
    host.setBookState(host.bookUndo().undo());
    return true;
}
