/*
 * Turns an operator's list of recorders into a preview. decodeImportBytes makes text of file
 * bytes, previewImport cuts the text into lines, splitImportFields splits each line at semicolons,
 * and each line is classed against the known labels and the addresses earlier in the text. Nothing
 * in the book is changed here.
 */
#include "run/BookImport.h"

#include "platform/TextCodec.h"

#include <QSet>
#include <QStringDecoder>

// Each kind's word for the preview; an enum value outside the four gives an empty string.
QString importKindText(ImportLine::Kind kind)
{
    switch (kind) {
    case ImportLine::Kind::New:
        return QStringLiteral("новый");
    case ImportLine::Kind::Changed:
        return QStringLiteral("изменен");
    case ImportLine::Kind::Duplicate:
        return QStringLiteral("повтор");
    case ImportLine::Kind::Invalid:
        return QStringLiteral("ошибка");
    }
    return QString();
}

QString decodeImportBytes(const QByteArray &bytes)
{
    // The three-byte mark is dropped before decoding, so it never reaches the first address.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    // A stateless decoder checks the whole buffer at once. One invalid sequence, such as a lone
    // byte above 0x7F between plain ASCII letters, sends all the bytes to Windows-1251; pure ASCII
    // stays UTF-8.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = utf8(bytes);
    if (!utf8.hasError())
        return text;
    return fromWin1251(bytes);
}

// Worked through: ' "a;b" ; c ' gives "a;b" and "c". A quote opens only where the field holds
// nothing but blanks, and inside it a doubled quote is one quote. After the closing quote, blanks
// are dropped and other characters kept, stray quotes included; quoted fields are not trimmed.
bool splitImportFields(const QString &line, QStringList &fields)
{
    fields.clear();
    QString field;
    bool quoted = false;
    bool wasQuoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            if (c == u'"') {
                if (i + 1 < line.size() && line[i + 1] == u'"') {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
        } else if (c == u'"' && field.trimmed().isEmpty() && !wasQuoted) {
            quoted = true;
            wasQuoted = true;
            field.clear();
        } else if (c == u';') {
            fields << (wasQuoted ? field : field.trimmed());
            field.clear();
            wasQuoted = false;
        } else if (!(wasQuoted && c.isSpace())) {
            field += c;
        }
    }
    fields << (wasQuoted ? field : field.trimmed());
    return !quoted;
}

namespace {

bool isHeading(const QStringList &fields)
{
    const QString first = fields.value(0).toLower();
    return first == u"адрес" || first == u"address";
}

} // namespace

QList<ImportLine> previewImport(const QString &text, const QHash<QString, RecorderLabel> &known)
{
    QList<ImportLine> lines;
    QSet<QString> seen;
    int number = 0;
    bool firstText = true;
    qsizetype pos = 0;
    while (pos < text.size()) {
        qsizetype end = pos;
        while (end < text.size() && text[end] != u'\n' && text[end] != u'\r')
            ++end;
        const QString raw = text.mid(pos, end - pos);
        // CR LF is one line end; a CR or an LF alone is one too.
        pos = end;
        if (pos < text.size() && text[pos] == u'\r')
            ++pos;
        if (pos < text.size() && text[pos] == u'\n')
            ++pos;
        // Blank lines are counted too, so lineNumber matches the line an editor shows.
        ++number;
        if (raw.trimmed().isEmpty())
            continue;
        ImportLine line;
        line.lineNumber = number;
        QStringList fields;
        const bool closed = splitImportFields(raw, fields);
        // Only the first non-blank line can be a heading; if a quote is left open there, the line
        // is treated like any other.
        if (firstText && closed && isHeading(fields)) {
            firstText = false;
            continue;
        }
        firstText = false;
        line.address = fields.value(0);
        if (!closed) {
            line.note = QStringLiteral("кавычка не закрыта");
        } else if (!plausibleAddress(line.address)) {
            line.note = line.address.isEmpty() ? QStringLiteral("нет адреса")
                                               : QStringLiteral("«%1» не адрес").arg(line.address);
        } else {
            line.labelGiven = fields.size() > 1;
            // Trimmed as the settings file would trim it on the next load.
            line.label.name = fields.value(1).trimmed();
            line.label.tags = splitTags(fields.value(2));
            const auto found = known.constFind(line.address);
            // A repeat within the text is a duplicate whatever its label, because it is checked
            // before the book.
            if (seen.contains(line.address)) {
                line.kind = ImportLine::Kind::Duplicate;
                line.note = QStringLiteral("адрес уже был выше");
            } else if (found == known.constEnd()) {
                line.kind = ImportLine::Kind::New;
            } else if (line.labelGiven && *found != line.label) {
                line.kind = ImportLine::Kind::Changed;
                line.note = QStringLiteral("было: %1; %2").arg(found->name, joinTags(found->tags));
            } else {
                line.kind = ImportLine::Kind::Duplicate;
                line.note = QStringLiteral("уже в списке");
            }
            // Only valid lines enter seen; invalid lines keep the default kind Invalid.
            seen.insert(line.address);
        }
        lines << line;
    }
    return lines;
}
