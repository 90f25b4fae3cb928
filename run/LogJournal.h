#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <map>
#include <mutex>

// The lines of a log that wait for their turn in list order (several
// recorders at once), kept durably as they are made in a journal beside the
// log ("upload.log.journal" beside "upload.log"). The log gets the lines in
// list order; the journal notes how many of each recorder's lines the log
// has. A run that ends with every line in the log removes the journal; one
// that was killed, or could not write its log, leaves it, and the next run
// appends what the log lacks, marked as such.
class LogJournal
{
public:
    explicit LogJournal(const QString &logName);
    ~LogJournal();
    LogJournal(const LogJournal &) = delete;
    LogJournal &operator=(const LogJournal &) = delete;

    static QString journalName(const QString &logName);

    // Any thread: one line of the recorder at position, as the log will hold
    // it (Windows-1251, no line end). A journal that cannot be written is
    // given up: the lines still reach the log in their turn.
    void append(int position, const QByteArray &line);
    // Main thread: the log now holds the first count lines of position.
    void written(int position, int count);
    // Any thread, before a request or an upload goes to the recorder at
    // position (address): line is what the log says of it should the
    // program die before it is settled, runId the run's history id (-1: none).
    void sending(int position, qint64 runId, const QString &address, const QByteArray &line);
    // Its outcome is known (and goes to the log in its turn).
    void settled(int position);
    // The run is over: with every journalled line in the log and nothing in
    // doubt, the journal goes.
    void close();

    // What a killed run had sent without knowing how it ended.
    struct Unsettled
    {
        qint64 runId = -1;
        QString address;
        QByteArray line;
    };
    // Appends to the log what a journal left there holds and the log lacks,
    // under a heading that says so, then removes the journal. Returns the
    // number of lines appended; -1 (with the reason in error) when the log
    // could not be written, and the journal is kept for a later run.
    static int recover(const QString &logName, QString *error, QList<Unsettled> *unsettled = nullptr);

private:
    void put(const QByteArray &record);

    const QString m_path;
    std::mutex m_lock;  // lines come from every worker thread
    QFile m_file;
    bool m_failed = false;
    std::map<int, int> m_lines;    // per position: lines journalled
    std::map<int, int> m_written;  // per position: lines in the log
    int m_unsettled = 0;           // sent, outcome not yet known
};
