#include "run/LogJournal.h"

#include "platform/TextCodec.h"

#include <QFileInfo>
#include <optional>
#include <vector>

namespace {

// Each record is one line: "L <position> <log line>", "W <position> <count>",
// "S <position> <run id> <address in hex> <log line>" (sent, outcome unknown)
// or "D <position> " (settled), with a blank after the position even when
// the rest is empty. A record
// cut short by a kill has no line end and is dropped; one of another shape
// was not written by the program and is dropped too.
struct Recorded
{
    std::vector<QByteArray> lines;
    int written = 0;
    std::optional<LogJournal::Unsettled> unsettled;
};

std::map<int, Recorded> readJournal(const QByteArray &bytes)
{
    std::map<int, Recorded> recorders;
    qsizetype from = 0;
    while (from < bytes.size()) {
        const qsizetype end = bytes.indexOf("\r\n", from);
        if (end < 0)
            break;
        const QByteArray record = bytes.mid(from, end - from);
        from = end + 2;
        if (record.size() < 4 || record[1] != ' ')
            continue;
        const qsizetype space = record.indexOf(' ', 2);
        if (space < 0)
            continue;
        bool ok = false;
        const int position = record.mid(2, space - 2).toInt(&ok);
        if (!ok || position < 0)
            continue;
        const QByteArray rest = record.mid(space + 1);
        // The program's own lines never hold a line break: such a record
        // was not written by it, and would break the log's lines.
        if (rest.contains('\n') || rest.contains('\r'))
            continue;
        if (record[0] == 'L') {
            recorders[position].lines.push_back(rest);
        } else if (record[0] == 'W') {
            const int count = rest.toInt(&ok);
            if (ok)
                recorders[position].written = qMax(recorders[position].written, count);
        } else if (record[0] == 'S') {
            const QList<QByteArray> parts = rest.split(' ');
            if (parts.size() < 3)
                continue;
            LogJournal::Unsettled sent;
            sent.runId = parts[0].toLongLong(&ok);
            if (!ok)
                continue;
            const QByteArray address = QByteArray::fromHex(parts[1]);
            // The program writes the address in lower-case hex; another "address"
            // could break the log's lines.
            if (address.contains('\n') || address.contains('\r') || address.toHex() != parts[1])
                continue;
            sent.address = fromWin1251(address);
            sent.line = rest.mid(parts[0].size() + parts[1].size() + 2);
            recorders[position].unsettled = sent;
        } else if (record[0] == 'D') {
            recorders[position].unsettled.reset();
        }
    }
    return recorders;
}

} // namespace

LogJournal::LogJournal(const QString &logName)
    : m_path(journalName(logName))
{
}

LogJournal::~LogJournal()
{
    m_file.close();
}

QString LogJournal::journalName(const QString &logName)
{
    return logName + QStringLiteral(".journal");
}

void LogJournal::put(const QByteArray &record)
{
    if (m_failed)
        return;
    if (!m_file.isOpen()) {
        m_file.setFileName(m_path);
        // Unbuffered: each record is in the file when the call returns, so a
        // killed program leaves every line it made.
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            m_failed = true;
            return;
        }
    }
    if (m_file.write(record) != record.size())
        m_failed = true;
}

void LogJournal::append(int position, const QByteArray &line)
{
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_lines[position];
    put("L " + QByteArray::number(position) + ' ' + line + "\r\n");
}

void LogJournal::written(int position, int count)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_written[position] = count;
    put("W " + QByteArray::number(position) + ' ' + QByteArray::number(count) + "\r\n");
}

void LogJournal::sending(int position, qint64 runId, const QString &address, const QByteArray &line)
{
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_unsettled;
    put("S " + QByteArray::number(position) + ' ' + QByteArray::number(runId) + ' ' + toWin1251(address).toHex() + ' '
        + line + "\r\n");
}

void LogJournal::settled(int position)
{
    std::lock_guard<std::mutex> lock(m_lock);
    --m_unsettled;
    put("D " + QByteArray::number(position) + " \r\n");
}

void LogJournal::close()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_file.isOpen())
        return;
    m_file.close();
    if (m_unsettled > 0)
        return;
    for (const auto &[position, lines] : m_lines) {
        const auto written = m_written.find(position);
        if (written == m_written.end() || written->second < lines)
            return;
    }
    QFile::remove(m_path);
}

int LogJournal::recover(const QString &logName, QString *error, QList<Unsettled> *unsettled)
{
    const QString path = journalName(logName);
    QFile journal(path);
    if (!journal.exists())
        return 0;
    if (!journal.open(QIODevice::ReadOnly)) {
        if (error)
            *error = journal.errorString();
        return -1;
    }
    const std::map<int, Recorded> recorders = readJournal(journal.readAll());
    journal.close();

    QByteArray missing;
    int count = 0;
    for (const auto &[position, recorded] : recorders) {
        const size_t from = size_t(qMax(0, recorded.written));
        const bool linesMissing = from < recorded.lines.size();
        if (linesMissing) {
            // A recorder cut off part-way gets its first line (its heading) again, so its lines can be told.
            if (from > 0)
                missing += recorded.lines.front() + "\r\n";
            for (size_t i = from; i < recorded.lines.size(); ++i) {
                missing += recorded.lines[i] + "\r\n";
                ++count;
            }
        }
        if (!recorded.unsettled)
            continue;
        // What was sent and never settled: the building may be left so.
        if (!linesMissing) {
            missing += toWin1251(QStringLiteral("Обработка ")) + toWin1251(recorded.unsettled->address) + "\r\n";
            ++count;
        }
        missing += recorded.unsettled->line + "\r\n";
        ++count;
        if (unsettled)
            unsettled->append(*recorded.unsettled);
    }
    if (count > 0) {
        const QByteArray rule = QByteArray(55, '-') + "\r\n";
        const QByteArray block = rule
            + toWin1251(QStringLiteral("Строки прерванного запуска, дописаны следующим запуском")) + "\r\n" + rule
            + missing;
        QFile log(logName);
        if (!log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)
            || log.write(block) != block.size()) {
            if (error)
                *error = log.errorString();
            return -1;
        }
        log.close();
        if (log.error() != QFileDevice::NoError) {
            if (error)
                *error = log.errorString();
            return -1;
        }
    }
    QFile::remove(path);
    return count;
}
