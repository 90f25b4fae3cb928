/*
 * Splits the bytes a server sends on the control connection into FTP replies, and reads the port
 * or size out of a finished reply. feed appends bytes to a line buffer, cuts out each LF-ended
 * line without its CR, and hands it to takeLine. takeLine either emits a single-line reply at once
 * or gathers a multi-line reply until its closing line. Any cap that is exceeded clears all state
 * and makes feed return false. parsePassivePort and parseSizeReply work on the text of a reply
 * that is already whole.
 */
#include "platform/FtpReplyReader.h"

namespace {

// True only for three digits with the first from 1 to 5; code then gets their value, so "227
// Entering" gives 227, while "099" or "600" fail.
bool startsWithCode(const QByteArray &line, int &code)
{
    if (line.size() < 3)
        return false;
    for (int i = 0; i < 3; ++i)
        if (line[i] < '0' || line[i] > '9')
            return false;
    if (line[0] < '1' || line[0] > '5')
        return false;
    code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    return true;
}

} // namespace

FtpReplyReader::FtpReplyReader(qsizetype maxLine, qsizetype maxReply)
    : m_maxLine(maxLine)
    , m_maxReply(maxReply)
{
}

void FtpReplyReader::reset()
{
    m_lineBuffer.clear();
    m_multiCode = 0;
    m_multiText.clear();
}

bool FtpReplyReader::feed(QByteArrayView bytes, QList<FtpReply> &replies)
{
    m_lineBuffer += bytes;
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = m_lineBuffer.indexOf('\n', start);
        if (end < 0)
            break;
        QByteArray line = m_lineBuffer.mid(start, end - start);
        start = end + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        if (!takeLine(line, replies)) {
            reset();
            return false;
        }
    }
    // Used lines are removed once, after the loop, so the start offsets stay valid while the
    // buffer is scanned.
    m_lineBuffer.remove(0, start);
    // A CR at the end may be the first half of the line end, which is no part
    // of the line: a line at the cap must not break for arriving in pieces.
    const qsizetype pending = m_lineBuffer.size() - (m_lineBuffer.endsWith('\r') ? 1 : 0);
    if (pending > m_maxLine) {
        reset();
        return false;
    }
    return true;
}

bool FtpReplyReader::takeLine(const QByteArray &line, QList<FtpReply> &replies)
{
    if (line.size() > m_maxLine)
        return false;
    int code = 0;
    if (m_multiCode == 0) {
        if (!startsWithCode(line, code))
            return true;  // stray text between replies
        // "NNN-" opens a multi-line reply; any other line with a code, "NNN" alone included, is a
        // whole reply.
        if (line.size() > 3 && line[3] == '-') {
            m_multiCode = code;
            m_multiText = line;
            return true;
        }
        replies.append({code, line});
        return true;
    }
    // The reply's text, LF included, stays within the cap.
    if (m_multiText.size() + 1 + line.size() > m_maxReply)
        return false;
    m_multiText += '\n';
    m_multiText += line;
    // Only the opening code followed by a blank or the line end closes the reply; a line with
    // another code, or "NNN-", stays part of the text.
    if (startsWithCode(line, code) && code == m_multiCode && (line.size() == 3 || line[3] == ' ')) {
        replies.append({m_multiCode, m_multiText});
        m_multiCode = 0;
        m_multiText.clear();
    }
    return true;
}

bool parsePassivePort(QByteArrayView text, quint16 &port)
{
    // The scan starts at the first blank, or just past the three code digits when there is none.
    qsizetype i = text.indexOf(' ');
    if (i < 0)
        i = 3;
    // Each run of digits is tried as the first of six numbers; "227 Entering Passive Mode
    // (10,0,0,1,4,1)" gives 4*256+1 = 1025.
    while (i < text.size()) {
        while (i < text.size() && (text[i] < '0' || text[i] > '9'))
            ++i;
        int numbers[6];
        int count = 0;
        qsizetype j = i;
        while (count < 6 && j < text.size()) {
            qsizetype start = j;
            int value = 0;
            // At most four digits are read per number; a fifth digit right after fails the whole
            // parse.
            while (j < text.size() && text[j] >= '0' && text[j] <= '9' && j - start < 4)
                value = value * 10 + (text[j++] - '0');
            if (j == start)
                break;
            if (j < text.size() && text[j] >= '0' && text[j] <= '9')
                return false;  // five digits or more: not a byte
            numbers[count++] = value;
            while (j < text.size() && text[j] == ' ')
                ++j;
            if (count < 6) {
                if (j >= text.size() || text[j] != ',')
                    break;
                ++j;
                while (j < text.size() && text[j] == ' ')
                    ++j;
            }
        }
        if (count == 6) {
            for (int n : numbers)
                if (n > 255)
                    return false;
            port = quint16(numbers[4] * 256 + numbers[5]);
            return port != 0;
        }
        if (i >= text.size())
            break;
        // Not six numbers here; look from the next run of digits.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
    }
    return false;
}

bool parseSizeReply(QByteArrayView replyText, qint64 &size)
{
    const QByteArray reply = replyText.toByteArray();
    // Keeps the last line, skips the four bytes "213 " and trims; at most 18 digits keep the value
    // within qint64.
    const QByteArray text = reply.mid(reply.lastIndexOf('\n') + 1).mid(4).trimmed();
    if (text.isEmpty() || text.size() > 18)
        return false;
    qint64 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    size = value;
    return true;
}
