/*
 * Reads one recorder's two poll tables into the run's totals. The file readers open a QFile and
 * hand it to the table readers. These first append the recorder's address to each list they feed,
 * then treat lines up to the first one starting with "---" as header. Each later row is classified
 * by the markers it contains and by fixed-width fields. Listed rows go into EntryList, which keeps
 * rows as raw bytes and addresses as text, and decodes only when an entry is read back. Device
 * columns learned from headers stay in the caller's TDeviceColumns from one recorder to the next,
 * and Thresholds converts the threshold texts lazily.
 */
#include "diagnostics/PollFiles.h"

#include "platform/Numbers.h"
#include "platform/TextCodec.h"

#include <QFile>
#include <algorithm>
#include <charconv>
#include <string_view>

// The tables are Windows-1251, one byte per character, so the readers work on
// the raw bytes of each line: byte positions are character positions, and
// only the rows that go into a list are decoded.

namespace {

using Bytes = std::string_view;

// The view points into line's buffer, so it holds only until line is next read into; each loop
// classifies a row before its next readLine.
Bytes view(const QByteArray &line)
{
    return Bytes(line.constData(), static_cast<size_t>(line.size()));
}

bool contains(Bytes row, Bytes marker)
{
    return row.find(marker) != Bytes::npos;
}

// Only the first three bytes decide, so "----" and "--- x" both count, and a line shorter than
// three bytes never does.
bool startsWithSeparator(Bytes line)
{
    return line.size() >= 3 && line[0] == '-' && line[1] == '-' && line[2] == '-';
}

bool isBlankOrControl(char c)
{
    // The unsigned cast keeps Windows-1251 letters, which are above 127, out of this test; CR, LF
    // and tab at a line end are trimmed.
    return static_cast<unsigned char>(c) <= 32;
}

Bytes trimmed(Bytes text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isBlankOrControl(text[begin]))
        ++begin;
    while (end > begin && isBlankOrControl(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// The characters at 1-based positions column .. column+width-1, cut at the
// row's end, trimmed. A column below 1 counts as 1.
Bytes field(Bytes row, int32_t column, size_t width)
{
    // Example: column 10 with width 3 on an 11-byte row gives start 9, and substr yields the two
    // bytes left, then trimmed; column 12 gives an empty field. A column never learned is 0 and
    // reads from the row's start.
    const size_t start = column < 1 ? 0 : static_cast<size_t>(column) - 1;
    if (start >= row.size())
        return Bytes();
    return trimmed(row.substr(start, width));
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// An optional sign and decimal digits, nothing else, within 32 bits.
bool parseWhole(Bytes text, int32_t &value)
{
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // A bare sign or an empty field fails, so a blank column is never read as zero.
    if (i >= text.size())
        return false;
    // A negative number may go one further: "-2147483648" passes, "2147483648" fails. Checking
    // inside the loop keeps magnitude from overflowing 64 bits on a long run of digits.
    const int64_t limit = negative ? int64_t(INT32_MAX) + 1 : int64_t(INT32_MAX);
    int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        if (!isDigit(text[i]))
            return false;
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > limit)
            return false;
    }
    value = static_cast<int32_t>(negative ? -magnitude : magnitude);
    return true;
}

// An optional sign, digits with an optional "." fraction, an optional
// exponent; "." is the decimal point whatever the locale.
bool parseReal(Bytes text, double &value)
{
    size_t i = 0;
    const size_t n = text.size();
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const size_t numberStart = i;
    bool digits = false;
    while (i < n && isDigit(text[i])) {
        ++i;
        digits = true;
    }
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && isDigit(text[i])) {
            ++i;
            digits = true;
        }
    }
    // Digits are needed on at least one side of the point: ".5" and "5." pass, "." and "e3" fail.
    if (!digits)
        return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-'))
            ++i;
        // An exponent needs a digit after its optional sign: "1e" and "1e+" fail.
        if (i >= n || !isDigit(text[i]))
            return false;
        while (i < n && isDigit(text[i]))
            ++i;
    }
    // Trailing text fails the whole field, so "3.3V" yields no voltage.
    if (i != n)
        return false;
    // from_chars never looks at the locale; it takes no "+", hence the sign apart.
    double magnitude = 0;
    const auto result = std::from_chars(text.data() + numberStart, text.data() + n, magnitude,
                                        std::chars_format::general);
    if (result.ec != std::errc() || result.ptr != text.data() + n)
        return false;
    value = negative ? -magnitude : magnitude;
    return true;
}

// The operator's threshold texts, converted when a row first needs them: a
// text that no row needs is never looked at, so it cannot fail the run.
class Thresholds
{
public:
    Thresholds(const QString &qualityText, const QString &minVoltageText)
        : m_qualityText(qualityText), m_minVoltageText(minVoltageText) {}

    int32_t quality()
    {
        // The flag is set only after the conversion returns, so a throwing text leaves nothing
        // cached; after a success, later rows reuse the value.
        if (!m_haveQuality) {
            m_quality = strToInt(m_qualityText);
            m_haveQuality = true;
        }
        return m_quality;
    }

    double minVoltage()
    {
        if (!m_haveMinVoltage) {
            m_minVoltage = strToFloat(m_minVoltageText);
            m_haveMinVoltage = true;
        }
        return m_minVoltage;
    }

private:
    // References to the caller's texts: a Thresholds must not outlive them, which ReadDeviceTable
    // keeps by using it only inside that call.
    const QString &m_qualityText;
    const QString &m_minVoltageText;
    bool m_haveQuality = false;
    bool m_haveMinVoltage = false;
    int32_t m_quality = 0;
    double m_minVoltage = 0;
};

QByteArrayView bytesOf(Bytes row)
{
    return QByteArrayView(row.data(), static_cast<qsizetype>(row.size()));
}

// A value longer than its width is cut: with width 3, a quality written "1234" reads as "123".
constexpr size_t kQualityWidth = 3;
constexpr size_t kVersionWidth = 5;
constexpr size_t kVccWidth = 4;

void learnColumns(Bytes line, TDeviceColumns &columns)
{
    // A title absent from the line keeps the column already learned, whether from an earlier
    // header line or an earlier recorder. Adding 1 turns the 0-based find position into the
    // 1-based column that field expects.
    const auto learn = [line](Bytes title, int32_t &column) {
        const size_t at = line.find(title);
        if (at != Bytes::npos)
            column = static_cast<int32_t>(at) + 1;
    };
    learn("Quality", columns.QualityColumn);
    learn("Version", columns.VersionColumn);
    learn("Vcc", columns.VccColumn);
}

void classifyDeviceRow(Bytes row, const TDeviceColumns &columns, Thresholds &thresholds,
                       TDiagnosticsTotals &totals)
{
    const QByteArrayView entry = bytesOf(row);
    ++totals.DeviceRows;

    // A row holding both "Failur" and "Error" goes into ProblemDevices twice, once for each count.
    if (contains(row, "Failur")) {
        ++totals.ExternalFailures;
        totals.ProblemDevices.appendRow(entry);
    }

    if (contains(row, "Error")) {
        ++totals.DeviceErrors;
        totals.ProblemDevices.appendRow(entry);
    } else {
        int32_t quality = 0;
        if (parseWhole(field(row, columns.QualityColumn, kQualityWidth), quality) && quality > 0
            && quality < thresholds.quality()) {
            ++totals.LowQuality;
            totals.ProblemDevices.appendRow(entry);
        }
    }

    // The two firmware rules read the same field and their ranges do not
    // overlap, so a row counts at most once.
    const bool rpxOrMolt = contains(row, "RPX") || contains(row, "MOLT");
    const bool tsq = contains(row, "TSQ");
    if (rpxOrMolt || tsq) {
        int32_t version = 0;
        // Example: a "TSQ" row with version 2 is outdated and one with 3 is not; an "RPX" or
        // "MOLT" row is outdated at 5 through 8.
        if (parseWhole(field(row, columns.VersionColumn, kVersionWidth), version)) {
            const bool outdated = (rpxOrMolt && version >= 5 && version <= 8)
                || (tsq && version >= 0 && version <= 2);
            if (outdated) {
                ++totals.OldFirmware;
                totals.OldFirmwareDevices.appendRow(entry);
            }
        }
    }

    double voltage = 0;
    // A row without a parsable voltage ends here. The minimum is converted on the first row that
    // has one, even when that voltage is zero or below.
    if (!parseReal(field(row, columns.VccColumn, kVccWidth), voltage))
        return;
    const double minimum = thresholds.minVoltage();
    // Example: with a minimum of 3.0, 2.9 counts, while 3.0 and 0 do not.
    if (voltage > 0 && voltage < minimum) {
        ++totals.LowVoltage;
        totals.LowVoltageDevices.appendRow(entry);
    }
}

void classifyChannelRow(Bytes row, TDiagnosticsTotals &totals)
{
    const QByteArrayView entry = bytesOf(row);
    // Each marker counts on its own, so a row with two markers is listed twice.
    ++totals.ChannelRows;
    if (contains(row, "Wrong")) {
        ++totals.ChannelWrong;
        totals.ProblemChannels.appendRow(entry);
    }
    if (contains(row, "Error")) {
        ++totals.ChannelErrors;
        totals.ProblemChannels.appendRow(entry);
    }
    if (contains(row, "Failur")) {
        ++totals.ChannelFailures;
        totals.ProblemChannels.appendRow(entry);
    }
}

} // namespace

EntryList::EntryList(std::initializer_list<QString> texts)
{
    for (const QString &text : texts)
        append(text);
}

void EntryList::append(const QString &text)
{
    // The index goes into m_textAt, which stays ascending because indexes only grow. The current
    // end of m_rows is repeated so that the next row's start is still the previous entry's end.
    m_textAt.push_back(size());
    m_texts.append(text);
    m_ends.push_back(m_rows.size());
}

void EntryList::appendRow(QByteArrayView row)
{
    // appendRow copies the bytes into m_rows; only the end is stored. Example: append("A") then
    // appendRow("ab") gives m_ends 0 and 2, so entry 1 spans bytes 0 to 2.
    m_rows.append(row);
    m_ends.push_back(m_rows.size());
}

qsizetype EntryList::textIndex(qsizetype i) const
{
    // Binary search over m_textAt; an exact match alone is a text entry, and anything else is a
    // row.
    const auto found = std::lower_bound(m_textAt.begin(), m_textAt.end(), i);
    return found != m_textAt.end() && *found == i ? qsizetype(found - m_textAt.begin()) : -1;
}

QString EntryList::at(qsizetype i) const
{
    const qsizetype text = textIndex(i);
    if (text >= 0)
        return m_texts.at(text);
    const qint64 start = i == 0 ? 0 : m_ends[size_t(i - 1)];
    // The leading blank is added here for rows rather than stored, and the row is decoded on every
    // call.
    return QLatin1Char(' ') + fromWin1251(QByteArrayView(m_rows).sliced(start, m_ends[size_t(i)] - start));
}

// Like at(), except that a row's bytes are copied as stored, and only text entries are encoded.
void EntryList::appendBytes(qsizetype i, QByteArray &out) const
{
    const qsizetype text = textIndex(i);
    if (text >= 0) {
        out += toWin1251(m_texts.at(text));
        return;
    }
    const qint64 start = i == 0 ? 0 : m_ends[size_t(i - 1)];
    out += ' ';
    out += QByteArrayView(m_rows).sliced(start, m_ends[size_t(i)] - start);
}

QStringList EntryList::toStringList() const
{
    QStringList out;
    out.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        out.append(at(i));
    return out;
}

// A conversion or read error leaves through the exception; the QFile on the
// stack closes the table on the way out.
void ReadDeviceFile(const QString &fileName, const QString &address, TDeviceColumns &columns,
                    const QString &qualityThresholdText, const QString &minVoltageText,
                    TDiagnosticsTotals &totals)
{
    QFile file(fileName);
    ReadDeviceTable(file, address, columns, qualityThresholdText, minVoltageText, totals);
}

void ReadDeviceTable(QIODevice &table, const QString &address, TDeviceColumns &columns,
                     const QString &qualityThresholdText, const QString &minVoltageText,
                     TDiagnosticsTotals &totals)
{
    // The address goes in before the open. A recorder whose table cannot be opened therefore still
    // appears in all three lists, with no rows under it, and each reader's rows follow its own
    // address.
    totals.ProblemDevices.append(address);
    totals.OldFirmwareDevices.append(address);
    totals.LowVoltageDevices.append(address);

    // A device the caller has already opened is read from its current position.
    if (!table.isOpen() && !table.open(QIODevice::ReadOnly))
        return;

    Thresholds thresholds(qualityThresholdText, minVoltageText);
    LineReader reader(table);
    QByteArray line;
    // Every line up to and including the first one starting with "---" is header, and none of them
    // is classified.
    bool separatorRead = false;
    while (reader.readLine(line)) {
        // Device lines are not trimmed, because field positions count from the line's first byte.
        const Bytes row = view(line);
        if (!separatorRead) {
            // The separator line may carry titles too.
            learnColumns(row, columns);
            separatorRead = startsWithSeparator(row);
            continue;
        }
        // The second separator closes the table; what follows is not ours.
        if (startsWithSeparator(row))
            break;
        classifyDeviceRow(row, columns, thresholds, totals);
    }
}

void ReadChannelFile(const QString &fileName, const QString &address, TDiagnosticsTotals &totals)
{
    QFile file(fileName);
    ReadChannelTable(file, address, totals);
}

void ReadChannelTable(QIODevice &table, const QString &address, TDiagnosticsTotals &totals)
{
    totals.ProblemChannels.append(address);

    if (!table.isOpen() && !table.open(QIODevice::ReadOnly))
        return;

    LineReader reader(table);
    QByteArray line;
    bool separatorRead = false;
    while (reader.readLine(line)) {
        // Channel rows are trimmed and blank ones skipped, since only markers are looked for here,
        // not positions.
        const Bytes row = trimmed(view(line));
        if (row.empty())
            continue;
        if (!separatorRead) {
            // Lines before the first "---" are skipped, and no titles are learned from them.
            separatorRead = startsWithSeparator(row);
            continue;
        }
        // Unlike the device table, a later "---" line is a row like any other.
        classifyChannelRow(row, totals);
    }
}
