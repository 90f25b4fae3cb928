#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <initializer_list>
#include <vector>

class QIODevice;

// An ordered list of report entries that keeps duplicates. A problem entry
// keeps its row as the table's own Windows-1251 bytes, packed one after the
// other, so that a table made only of problem rows costs hardly more memory
// than the table itself; other entries (addresses) are kept as text.
class EntryList
{
public:
    EntryList() = default;
    EntryList(std::initializer_list<QString> texts);

    // An entry exactly as given (an address: no prefix).
    void append(const QString &text);
    EntryList &operator<<(const QString &text)
    {
        append(text);
        return *this;
    }
    // A problem entry: one blank and the row.
    void appendRow(QByteArrayView row);

    qsizetype size() const { return qsizetype(m_ends.size()); }
    bool isEmpty() const { return m_ends.empty(); }
    QString at(qsizetype i) const;
    // Appends the entry in Windows-1251 to out.
    void appendBytes(qsizetype i, QByteArray &out) const;
    QStringList toStringList() const;

private:
    // The position of a text entry among m_texts, or -1 for a row.
    qsizetype textIndex(qsizetype i) const;

    QByteArray m_rows;              // the rows of the problem entries, back to back
    std::vector<qint64> m_ends;     // per entry: where its row ends in m_rows (a text entry: where the last did)
    std::vector<qsizetype> m_textAt; // the entries that are texts, ascending
    QStringList m_texts;
};

// The results of one diagnostics run, filled by the two table readers and
// written out by the report. Lists keep append order and duplicates.
// An address entry has no prefix; a problem entry is one blank and the row.
struct TDiagnosticsTotals
{
    int32_t RecordersTotal = 0;
    int32_t RecordersFailed = 0;
    QStringList FailedRecorders;

    int32_t DeviceRows = 0;
    int32_t DeviceErrors = 0;
    int32_t LowQuality = 0;
    int32_t LowVoltage = 0;
    int32_t ExternalFailures = 0;
    int32_t OldFirmware = 0;

    int32_t ChannelRows = 0;
    int32_t ChannelErrors = 0;
    int32_t ChannelFailures = 0;
    int32_t ChannelWrong = 0;

    EntryList ProblemDevices;
    EntryList OldFirmwareDevices;
    EntryList LowVoltageDevices;
    EntryList ProblemChannels;
};

// 1-based start columns of the device table's fields, learned from header
// titles and carried from one recorder's table to the next within a run.
struct TDeviceColumns
{
    int32_t QualityColumn = 0;
    int32_t VersionColumn = 0;
    int32_t VccColumn = 0;
};

// Reads the device poll table (local copy of "opros.out"). Throws
// ConversionError when a threshold text that a row needs does not convert,
// IoError when reading fails. A file that cannot be opened adds no rows.
void ReadDeviceFile(const QString &fileName, const QString &address, TDeviceColumns &columns,
                    const QString &qualityThresholdText, const QString &minVoltageText,
                    TDiagnosticsTotals &totals);
// The same from a device, opened here unless it is open already.
void ReadDeviceTable(QIODevice &table, const QString &address, TDeviceColumns &columns,
                     const QString &qualityThresholdText, const QString &minVoltageText,
                     TDiagnosticsTotals &totals);

// Reads the channel state table (local copy of "cs.out"). Throws IoError when
// reading fails. A file that cannot be opened adds no rows.
void ReadChannelFile(const QString &fileName, const QString &address, TDiagnosticsTotals &totals);
// The same from a device, opened here unless it is open already.
void ReadChannelTable(QIODevice &table, const QString &address, TDiagnosticsTotals &totals);
