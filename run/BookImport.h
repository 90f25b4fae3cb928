#pragma once

#include "run/Selection.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

// A list of recorders to import, as an operator brings it: a text or CSV
// file, or the clipboard; one recorder a line, "address" or
// "address;name;tags" (tags split at commas and blanks; further columns, as
// an export writes them, are left aside). A field may be quoted as CSV
// quotes it. Lines may end in CR LF, LF or CR, mixed. Blank lines and a
// first line of column headings are passed over.
struct ImportLine
{
    enum class Kind { New, Changed, Duplicate, Invalid };
    Kind kind = Kind::Invalid;
    int lineNumber = 0;  // 1-based, in the text as given
    QString address;
    RecorderLabel label;
    bool labelGiven = false;  // the line has more than the address
    QString note;             // why it is a duplicate or invalid
};

QString importKindText(ImportLine::Kind kind);

// Bytes of a file: UTF-8 after a byte-order mark or when they are valid
// UTF-8, otherwise Windows-1251.
QString decodeImportBytes(const QByteArray &bytes);

// Splits one line into fields at ';' outside quotes. False on a quote left open.
bool splitImportFields(const QString &line, QStringList &fields);

// The preview: each line as it would act on a book that holds known
// (address -> label): new (address not there), changed (name or tags
// differ), duplicate (nothing would change, or the address came earlier in
// the text), invalid (no plausible address, a quote left open).
QList<ImportLine> previewImport(const QString &text, const QHash<QString, RecorderLabel> &known);
