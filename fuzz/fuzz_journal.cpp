// The journal beside upload.log, as a killed run may leave it: whatever its
// bytes (cut short, foreign, garbled), recovery appends only lines the
// journal holds, under its heading, then removes it, and a second recovery
// appends nothing. A journal the program wrote itself gives back exactly the
// lines the log was never told it had.

#include "FuzzSupport.h"

#include "platform/TextCodec.h"
#include "run/LogJournal.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <map>
#include <vector>

namespace {

const QString &folder()
{
    static QTemporaryDir dir;
    FUZZ_CHECK(dir.isValid());
    static const QString path = dir.path();
    return path;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString &path, QByteArrayView bytes)
{
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(bytes.data(), bytes.size()) == bytes.size());
}

// What recovery added to the log, as lines, without the three lines of its heading.
QList<QByteArray> appendedLines(const QString &log, qsizetype before)
{
    const QByteArray added = readAll(log).mid(before);
    if (added.isEmpty())
        return {};
    FUZZ_CHECK(added.endsWith("\r\n"));
    QList<QByteArray> lines = added.split('\n');
    lines.removeLast();
    for (QByteArray &line : lines) {
        FUZZ_CHECK(line.endsWith('\r'));
        line.chop(1);
    }
    FUZZ_CHECK(lines.size() >= 4);
    FUZZ_CHECK(lines[0] == QByteArray(55, '-') && lines[2] == QByteArray(55, '-'));
    return lines.mid(3);
}

// Any bytes as the journal.
void recoverForeign(QByteArrayView bytes)
{
    const QString log = folder() + QStringLiteral("/foreign.log");
    writeAll(log, "old line\r\n");
    writeAll(LogJournal::journalName(log), bytes);
    QString error;
    const int count = LogJournal::recover(log, &error);
    FUZZ_CHECK(count >= 0);
    FUZZ_CHECK(!QFile::exists(LogJournal::journalName(log)));
    const QList<QByteArray> lines = appendedLines(log, 10);
    FUZZ_CHECK(lines.size() >= count);
    // Every line given back is one the journal holds as a line record, or
    // the heading of a recorder whose address a record holds (in hex).
    const QByteArray journal = bytes.toByteArray();
    const QByteArray heading = toWin1251(QStringLiteral("Обработка "));
    for (const QByteArray &line : lines) {
        FUZZ_CHECK(!line.contains('\n'));
        FUZZ_CHECK(journal.contains(" " + line + "\r\n")
                   || (line.startsWith(heading) && journal.contains(" " + line.mid(heading.size()).toHex() + " ")));
    }
    const qsizetype size = readAll(log).size();
    FUZZ_CHECK(LogJournal::recover(log, &error) == 0);
    FUZZ_CHECK(readAll(log).size() == size);
}

// A journal the program wrote: lines of a few recorders, some of them
// logged, then the program killed.
void recoverOwn(QByteArrayView bytes)
{
    const QString log = folder() + QStringLiteral("/own.log");
    QFile::remove(log);
    std::map<int, std::vector<QByteArray>> lines;
    std::map<int, int> written;
    {
        LogJournal journal(log);
        int serial = 0;
        for (const char byte : bytes) {
            const int position = (uchar(byte) >> 4) & 3;
            if (uchar(byte) & 0x80) {
                const int count = std::min<int>(int(lines[position].size()), uchar(byte) & 0x0f);
                // The log holds at least what it was ever told it holds.
                written[position] = std::max(written[position], count);
                journal.written(position, count);
            } else {
                // Line bytes as the log holds them: no line end inside.
                QByteArray line = "line " + QByteArray::number(serial++) + ' ' + QByteArray(1, char(0x20 + (byte & 0x0f)));
                lines[position].push_back(line);
                journal.append(position, line);
            }
        }
        // Killed: the journal is never closed.
    }
    QList<QByteArray> expected;
    for (const auto &[position, made] : lines) {
        const size_t from = size_t(written[position]);
        if (from > 0 && from < made.size())
            expected << made.front();
        for (size_t i = from; i < made.size(); ++i)
            expected << made[i];
    }
    QString error;
    LogJournal::recover(log, &error);
    FUZZ_CHECK(appendedLines(log, 0) == expected);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes = fuzzBytes(data, size);
    recoverForeign(bytes);
    recoverOwn(bytes.first(std::min<qsizetype>(bytes.size(), 200)));
    return 0;
}
