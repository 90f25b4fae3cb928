#include "platform/HttpReplyReader.h"

#include <QByteArrayView>
#include <cstring>

namespace {

// "HTTP/" digits "." digits, blanks, three digits, then a blank or the end
// (the reason phrase is optional). 0 when the line is no status line.
int parseStatusLine(const QByteArray &line)
{
    if (!line.startsWith("HTTP/"))
        return 0;
    qsizetype i = 5;
    auto digits = [&] {
        const qsizetype from = i;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9')
            ++i;
        return i > from;
    };
    if (!digits() || i >= line.size() || line[i] != '.')
        return 0;
    ++i;
    if (!digits())
        return 0;
    const qsizetype blanks = i;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    if (i == blanks || i + 3 > line.size())
        return 0;
    int code = 0;
    for (int k = 0; k < 3; ++k, ++i) {
        if (line[i] < '0' || line[i] > '9')
            return 0;
        code = code * 10 + (line[i] - '0');
    }
    if (i < line.size() && line[i] != ' ' && line[i] != '\t')
        return 0;
    return code >= 100 ? code : 0;
}

} // namespace

HttpReplyReader::HttpReplyReader(qsizetype maxLine, qsizetype maxHeader)
    : m_maxLine(maxLine)
    , m_maxHeader(maxHeader)
{
}

void HttpReplyReader::feed(const char *data, qsizetype size)
{
    qsizetype pos = 0;
    while (pos < size && !decided()) {
        if (m_state == State::Body) {
            countBody(size - pos);
            return;
        }
        const char *lf = static_cast<const char *>(memchr(data + pos, '\n', size_t(size - pos)));
        const qsizetype end = lf ? lf - data : size;
        m_line.append(data + pos, end - pos);
        m_headerBytes += end - pos + (lf ? 1 : 0);
        pos = lf ? end + 1 : size;
        if (m_line.size() > m_maxLine || m_headerBytes > m_maxHeader) {
            m_state = State::Bad;
            return;
        }
        if (!lf) {
            // Anything that cannot begin a status line ("hello") needs no more bytes.
            if (m_state == State::StatusLine && !QByteArrayView("HTTP/").startsWith(m_line.left(5)))
                m_state = State::Bad;
            return;
        }
        if (m_line.endsWith('\r'))
            m_line.chop(1);
        takeLine(m_line);
        m_line.clear();
    }
}

void HttpReplyReader::closed()
{
    if (decided())
        return;
    if (m_state == State::Body && (m_contentLength < 0 || m_chunked))
        m_state = State::Complete;
    else
        m_state = State::Bad;
}

void HttpReplyReader::takeLine(const QByteArray &line)
{
    if (m_state == State::StatusLine) {
        const int code = parseStatusLine(line);
        if (code == 0) {
            m_state = State::Bad;
            return;
        }
        m_interim = code < 200;
        if (!m_interim) {
            m_status = code;
            m_statusLine = line;
        }
        m_state = State::Header;
        return;
    }
    if (!line.isEmpty()) {
        if (!m_interim)
            takeField(line);
        return;
    }
    if (m_interim) {
        m_state = State::StatusLine;
        return;
    }
    // A 204 or 304 has no body by definition; neither has an empty one.
    if (m_status == 204 || m_status == 304 || (!m_chunked && m_contentLength == 0))
        m_state = State::Complete;
    else
        m_state = State::Body;
}

void HttpReplyReader::takeField(const QByteArray &line)
{
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return;
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "content-length") {
        bool ok = false;
        const qint64 length = value.toLongLong(&ok);
        // An unreadable length is ignored: the body then runs to the close.
        if (ok && length >= 0 && value.front() != '+')
            m_contentLength = length;
    } else if (name == "transfer-encoding") {
        // Chunked is not allowed in an answer to 1.0 but happens; the server
        // still closes at the end, so the body runs to the close.
        if (value.toLower().contains("chunked"))
            m_chunked = true;
    }
}

void HttpReplyReader::countBody(qsizetype size)
{
    m_bodyRead += size;
    if (!m_chunked && m_contentLength >= 0 && m_bodyRead >= m_contentLength)
        m_state = State::Complete;
}
