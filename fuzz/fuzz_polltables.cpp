// The poll-table readers over a run of two recorders: two device tables, the
// learned columns carried from the first to the second, and a channel table.
// The counters agree with the list lengths; counters, lists, columns and a
// failed threshold conversion agree with a reference reading of the tables
// that follows the tables' rules step by step; CR LF line ends read as LF.
//
// Input: the parts "first device table", "second device table", "channel
// table", "quality threshold", "minimum voltage", split at lines "%%"; missing
// thresholds are the defaults "90" and "24.0".

#include "FuzzSupport.h"

#include "diagnostics/PollFiles.h"
#include "platform/Errors.h"
#include "platform/Numbers.h"
#include "platform/TextCodec.h"

#include <QBuffer>
#include <charconv>
#include <optional>
#include <regex>
#include <string>

namespace {

// The first device table and the channel table are read under this address, the second device
// table under kSecond; each address becomes the first entry of the lists a table adds to.
const QString kFirst = QStringLiteral("10.0.0.1");
const QString kSecond = QStringLiteral("10.0.0.2");

// What a run leaves: every counter, list (as bytes), the columns, and the
// message of a conversion that failed it.
struct RunResult
{
    // Ten counters in a fixed order that resultOf and Reference::run must both keep: device rows,
    // device errors, low quality, low voltage, external failures, old firmware, then channel rows,
    // errors, failures and wrong.
    std::vector<int32_t> counters;
    // Four lists in the order problem devices, old firmware, low voltage, problem channels,
    // matching the Reference enum Problems, Firmware, Voltage, Channels.
    std::vector<QList<QByteArray>> lists;
    // The columns as learned from the first table alone, before the second table may move them;
    // left default when the first table throws.
    TDeviceColumns columnsAfterFirst;
    TDeviceColumns columns;
    QString failure;

    bool operator==(const RunResult &o) const
    {
        // Columns compare only by their quality, version and Vcc fields.
        const auto same = [](const TDeviceColumns &a, const TDeviceColumns &b) {
            return a.QualityColumn == b.QualityColumn && a.VersionColumn == b.VersionColumn
                && a.VccColumn == b.VccColumn;
        };
        return counters == o.counters && lists == o.lists && same(columnsAfterFirst, o.columnsAfterFirst)
            && same(columns, o.columns) && failure == o.failure;
    }
};

// Each entry is appended into an empty array, so a list compares as plain byte strings against the
// reference's ' ' + row entries.
QList<QByteArray> bytesOf(const EntryList &list)
{
    QList<QByteArray> out;
    for (qsizetype i = 0; i < list.size(); ++i) {
        QByteArray entry;
        list.appendBytes(i, entry);
        out.append(entry);
    }
    return out;
}

RunResult resultOf(const TDiagnosticsTotals &t)
{
    RunResult r;
    r.counters = {t.DeviceRows,       t.DeviceErrors,  t.LowQuality,    t.LowVoltage,
                  t.ExternalFailures, t.OldFirmware,   t.ChannelRows,   t.ChannelErrors,
                  t.ChannelFailures,  t.ChannelWrong};
    r.lists = {bytesOf(t.ProblemDevices), bytesOf(t.OldFirmwareDevices), bytesOf(t.LowVoltageDevices),
               bytesOf(t.ProblemChannels)};
    return r;
}

struct Parts
{
    QByteArrayView firstDevices, secondDevices, channels;
    QString quality = QStringLiteral("90");
    QString minVoltage = QStringLiteral("24.0");
};

// Splits at no more than four "\n%%\n" marks, so a fifth part keeps any later marks in it. Because
// the mark needs an LF before it, "%%" on the very first line does not split. For example,
// "a\n%%\nb" gives tables "a" and "b", an empty channel table and both default thresholds; value()
// yields an empty view for a missing part.
Parts split(QByteArrayView input)
{
    QList<QByteArrayView> parts;
    const QByteArrayView mark("\n%%\n");
    qsizetype start = 0;
    while (parts.size() < 4) {
        const qsizetype at = input.indexOf(mark, start);
        if (at < 0)
            break;
        parts.append(input.sliced(start, at - start));
        start = at + mark.size();
    }
    parts.append(input.sliced(start));
    Parts p;
    p.firstDevices = parts.value(0);
    p.secondDevices = parts.value(1);
    p.channels = parts.value(2);
    if (parts.size() > 3)
        p.quality = fromWin1251(parts[3]);
    if (parts.size() > 4)
        p.minVoltage = fromWin1251(parts[4]);
    return p;
}

// The columns object is shared by both device reads, so the second table starts from what the
// first learned. A ConversionError stops the run where it was thrown, leaving totals as far as
// they got and skipping every later table.
RunResult runReaders(const Parts &p)
{
    TDiagnosticsTotals totals;
    TDeviceColumns columns;
    TDeviceColumns afterFirst;
    QString failure;
    try {
        QByteArray first = p.firstDevices.toByteArray();
        QBuffer firstTable(&first);
        ReadDeviceTable(firstTable, kFirst, columns, p.quality, p.minVoltage, totals);
        afterFirst = columns;
        QByteArray second = p.secondDevices.toByteArray();
        QBuffer secondTable(&second);
        ReadDeviceTable(secondTable, kSecond, columns, p.quality, p.minVoltage, totals);
        QByteArray channels = p.channels.toByteArray();
        QBuffer channelTable(&channels);
        ReadChannelTable(channelTable, kFirst, totals);
    } catch (const ConversionError &e) {
        failure = e.message();
    }
    RunResult r = resultOf(totals);
    r.columnsAfterFirst = afterFirst;
    r.columns = columns;
    r.failure = failure;

    // Every hit adds to its counter and appends one entry after the
    // recorder's address entry, so the lengths follow from the counters.
    const qsizetype deviceReads = totals.ProblemDevices.size() - totals.ExternalFailures - totals.DeviceErrors
        - totals.LowQuality;
    FUZZ_CHECK(deviceReads >= 1 && deviceReads <= 2);
    FUZZ_CHECK(totals.OldFirmwareDevices.size() == deviceReads + totals.OldFirmware);
    FUZZ_CHECK(totals.LowVoltageDevices.size() == deviceReads + totals.LowVoltage);
    const qsizetype channelReads = totals.ChannelWrong + totals.ChannelErrors + totals.ChannelFailures;
    // The channel address entry exists only without a failure, since a throw in a device table
    // means the channel table is never read.
    FUZZ_CHECK(totals.ProblemChannels.size() == channelReads + (failure.isEmpty() ? 1 : 0));
    FUZZ_CHECK(totals.ExternalFailures <= totals.DeviceRows);
    FUZZ_CHECK(totals.DeviceErrors + totals.LowQuality <= totals.DeviceRows);
    FUZZ_CHECK(totals.OldFirmware <= totals.DeviceRows && totals.LowVoltage <= totals.DeviceRows);
    FUZZ_CHECK(totals.ChannelWrong <= totals.ChannelRows && totals.ChannelErrors <= totals.ChannelRows
               && totals.ChannelFailures <= totals.ChannelRows);
    return r;
}

// --- the reference reading ---

QByteArray trimmed(const QByteArray &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Bytes up to 32 (control characters and the blank) are cut at both ends.
    while (begin < end && uint8_t(text[begin]) <= 32)
        ++begin;
    while (end > begin && uint8_t(text[end - 1]) <= 32)
        --end;
    return text.mid(begin, end - begin);
}

// Width characters from 1-based column (below 1: 1), cut at the row's end, trimmed.
std::string field(const QByteArray &row, int32_t column, qsizetype width)
{
    // For example, row "ab  95 x" with column 5 and width 3 takes "95 " and gives "95"; column 0
    // or below reads from the row's start.
    const qsizetype start = column < 1 ? 0 : qsizetype(column) - 1;
    const QByteArray text = trimmed(row.mid(start, width));
    return std::string(text.constData(), size_t(text.size()));
}

std::optional<int32_t> wholeField(const std::string &text)
{
    static const std::regex whole("[+-]?[0-9]+");
    if (!std::regex_match(text, whole))
        return std::nullopt;
    return int32_t(std::stol(text)); // at most five characters: always in range
}

std::optional<double> realField(std::string text)
{
    // Accepts forms like "5.", ".5" and "1e3"; an empty field never matches.
    static const std::regex real("[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?");
    if (!std::regex_match(text, real))
        return std::nullopt;
    // from_chars takes no leading '+', so it is dropped first; a '-' it reads itself.
    if (text[0] == '+')
        text.erase(0, 1);
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

class Reference
{
public:
    explicit Reference(const Parts &p) : m_parts(p) {}

    // The second table is read only when the first succeeded and the channel table only when both
    // did, as the throw in runReaders skips the rest.
    RunResult run()
    {
        m_lists.assign(4, {});
        if (device(m_parts.firstDevices, kFirst)) {
            m_afterFirst = m_columns;
            if (device(m_parts.secondDevices, kSecond))
                channels(m_parts.channels, kFirst);
        }
        RunResult r;
        r.counters = {m_deviceRows,       m_deviceErrors, m_lowQuality,  m_lowVoltage,
                      m_externalFailures, m_oldFirmware,  m_channelRows, m_channelErrors,
                      m_channelFailures,  m_channelWrong};
        r.lists = m_lists;
        r.columnsAfterFirst = m_afterFirst;
        r.columns = m_columns;
        r.failure = m_failure;
        return r;
    }

private:
    enum { Problems, Firmware, Voltage, Channels };

    // The entry is a blank followed by the row exactly as read.
    void hit(int list, int32_t &counter, const QByteArray &row)
    {
        ++counter;
        m_lists[size_t(list)].append(' ' + row);
    }

    // False when a threshold that a row needs does not convert.
    bool device(QByteArrayView table, const QString &address)
    {
        for (int list : {Problems, Firmware, Voltage})
            m_lists[size_t(list)].append(toWin1251(address));
        const QList<QByteArray> lines = textLines(table);
        qsizetype i = 0;
        for (bool separator = false; i < lines.size() && !separator; ++i) {
            const QByteArray &line = lines[i];
            for (auto [title, column] : {std::pair{"Quality", &m_columns.QualityColumn},
                                         std::pair{"Version", &m_columns.VersionColumn},
                                         std::pair{"Vcc", &m_columns.VccColumn}}) {
                if (line.contains(title))
                    *column = int32_t(line.indexOf(title)) + 1;
            }
            separator = line.startsWith("---");
        }
        for (; i < lines.size() && !lines[i].startsWith("---"); ++i) {
            if (!deviceRow(lines[i]))
                return false;
        }
        return true;
    }

    bool deviceRow(const QByteArray &row)
    {
        ++m_deviceRows;
        // Checked apart from "Error", so a row holding both adds two entries to the problem list.
        if (row.contains("Failur"))
            hit(Problems, m_externalFailures, row);
        if (row.contains("Error")) {
            hit(Problems, m_deviceErrors, row);
        } else if (const auto quality = wholeField(field(row, m_columns.QualityColumn, 3)); quality && *quality > 0) {
            int threshold = 0;
            if (!tryStrToInt(m_parts.quality, threshold)) {
                m_failure = QStringLiteral("'%1' is not a valid integer value").arg(m_parts.quality);
                return false;
            }
            if (*quality < threshold)
                hit(Problems, m_lowQuality, row);
        }
        const std::optional<int32_t> version = wholeField(field(row, m_columns.VersionColumn, 5));
        // At most one firmware hit per row: "RPX" or "MOLT" with version 5 to 8, else "TSQ" with
        // version 0 to 2, read from a 5-wide field.
        if (version && (row.contains("RPX") || row.contains("MOLT")) && *version >= 5 && *version <= 8)
            hit(Firmware, m_oldFirmware, row);
        else if (version && row.contains("TSQ") && *version >= 0 && *version <= 2)
            hit(Firmware, m_oldFirmware, row);
        // The minimum converts whenever the 4-wide field parses, even for a value of 0 or below
        // that can never be a hit.
        if (const auto voltage = realField(field(row, m_columns.VccColumn, 4))) {
            double minimum = 0;
            if (!tryStrToFloat(m_parts.minVoltage, minimum)) {
                m_failure = QStringLiteral("'%1' is not a valid floating point value").arg(m_parts.minVoltage);
                return false;
            }
            if (*voltage > 0 && *voltage < minimum)
                hit(Voltage, m_lowVoltage, row);
        }
        return true;
    }

    // Lines are trimmed and blank ones skipped; nonblank lines before the first "---" are header.
    // After it every nonblank line counts as a row, a later "---" line included. Wrong, Error and
    // Failur each add their own entry of the trimmed row.
    void channels(QByteArrayView table, const QString &address)
    {
        m_lists[Channels].append(toWin1251(address));
        bool separator = false;
        for (const QByteArray &line : textLines(table)) {
            const QByteArray row = trimmed(line);
            if (row.isEmpty())
                continue;
            if (!separator) {
                separator = row.startsWith("---");
                continue;
            }
            ++m_channelRows;
            if (row.contains("Wrong"))
                hit(Channels, m_channelWrong, row);
            if (row.contains("Error"))
                hit(Channels, m_channelErrors, row);
            if (row.contains("Failur"))
                hit(Channels, m_channelFailures, row);
        }
    }

    const Parts &m_parts;
    TDeviceColumns m_columns;
    TDeviceColumns m_afterFirst;
    QString m_failure;
    std::vector<QList<QByteArray>> m_lists;
    int32_t m_deviceRows = 0, m_deviceErrors = 0, m_lowQuality = 0, m_lowVoltage = 0, m_externalFailures = 0,
            m_oldFirmware = 0, m_channelRows = 0, m_channelErrors = 0, m_channelFailures = 0,
            m_channelWrong = 0;
};

// Every LF not yet after a CR gets one.
QByteArray withCrLf(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size() * 2);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            out += '\r';
        out += text[i];
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Rows are checked against regular expressions of a few characters;
    // longer tables only take longer.
    if (size > 64 * 1024)
        return 0;
    const Parts parts = split(fuzzBytes(data, size));
    const RunResult read = runReaders(parts);
    // The reader and the reference must agree on counters, lists, both column states and the
    // failure message.
    FUZZ_CHECK(read == Reference(parts).run());

    const QByteArray first = withCrLf(parts.firstDevices);
    const QByteArray second = withCrLf(parts.secondDevices);
    const QByteArray channels = withCrLf(parts.channels);
    // The views point into first, second and channels, which must outlive the runReaders call
    // below; the thresholds are kept unchanged.
    Parts crLf = parts;
    crLf.firstDevices = first;
    crLf.secondDevices = second;
    crLf.channels = channels;
    // Entries hold row bytes, so equality here also requires that no CR is left in any row entry.
    FUZZ_CHECK(runReaders(crLf) == read);
    return 0;
}
