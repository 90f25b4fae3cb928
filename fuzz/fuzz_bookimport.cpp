// The recorder book's import reader, whatever the bytes. Each line it
// reports has a line number within the text, rising; a line that is not
// invalid has a plausible address; new means an address neither in the book
// nor earlier in the text, changed one in the book with another name or
// tags. Applied, exported as CSV and read again, every line of the export
// reads as a duplicate: the export gives back exactly what the book holds.
//
// Input: the bytes of a file to import.

#include "FuzzSupport.h"

#include "run/BookImport.h"
#include "app/RecorderBook.h"

#include <QSet>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = decodeImportBytes(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));

    RecorderBookState book;
    book.recorders = {{QStringLiteral("10.20.1.11"), true}, {QStringLiteral("10.20.1.12"), false}};
    book.labels.insert(QStringLiteral("10.20.1.11"), {QStringLiteral("ул. Ленина, 5"), {QStringLiteral("центр")}});
    RecorderLabels known;
    for (const StoredRecorder &r : book.recorders)
        known.insert(r.address, book.labelOf(r.address));

    const QList<ImportLine> lines = previewImport(text, known);
    const int lineEnds = int(text.count(u'\n') + text.count(u'\r'));
    int last = 0;
    QSet<QString> earlier;
    for (const ImportLine &line : lines) {
        FUZZ_CHECK(line.lineNumber > last && line.lineNumber <= lineEnds + 1);
        last = line.lineNumber;
        if (line.kind == ImportLine::Kind::Invalid) {
            FUZZ_CHECK(!line.note.isEmpty());
            continue;
        }
        FUZZ_CHECK(plausibleAddress(line.address));
        if (line.kind == ImportLine::Kind::New)
            FUZZ_CHECK(!known.contains(line.address) && !earlier.contains(line.address));
        if (line.kind == ImportLine::Kind::Changed)
            FUZZ_CHECK(known.contains(line.address) && !earlier.contains(line.address)
                       && known.value(line.address) != line.label);
        earlier.insert(line.address);
    }

    int applicable = 0;
    for (const ImportLine &line : lines)
        applicable += (line.kind == ImportLine::Kind::New || line.kind == ImportLine::Kind::Changed) ? 1 : 0;
    FUZZ_CHECK(applyImport(book, lines) == applicable);

    QList<int> rows;
    RecorderLabels after;
    for (int i = 0; i < book.recorders.size(); ++i) {
        rows << i;
        after.insert(book.recorders[i].address, book.labelOf(book.recorders[i].address));
    }
    const QList<ImportLine> again = previewImport(recorderBookCsv(book, rows), after);
    FUZZ_CHECK(again.size() == book.recorders.size());
    for (const ImportLine &line : again)
        FUZZ_CHECK(line.kind == ImportLine::Kind::Duplicate);
    return 0;
}
