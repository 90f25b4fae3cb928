#pragma once

#include <QByteArray>
#include <QtGlobal>

// Follows an HTTP reply as it arrives in pieces of any size: the status line
// (a stray 1xx block before it is skipped), the header fields that say how
// long the body is, and the body, which is only counted. Whole, in pieces or
// byte by byte, the same bytes lead to the same outcome.
class HttpReplyReader
{
public:
    enum class State { StatusLine, Header, Body, Complete, Bad };

    // A broken server must not be able to eat memory: the header is bounded,
    // the body is counted and dropped.
    static constexpr qsizetype kMaxLine = 8 * 1024;
    static constexpr qsizetype kMaxHeader = 64 * 1024;

    explicit HttpReplyReader(qsizetype maxLine = kMaxLine, qsizetype maxHeader = kMaxHeader);

    State state() const { return m_state; }
    bool decided() const { return m_state == State::Complete || m_state == State::Bad; }
    // The status code of the reply (not of a 1xx before it); 0 until read.
    int status() const { return m_status; }
    // The line that gave the status, its line end dropped; empty until read.
    const QByteArray &statusLine() const { return m_statusLine; }

    // Takes the next bytes; those after a decision are not looked at.
    void feed(const char *data, qsizetype size);
    // The server closed the connection: decides whether what came is a whole reply.
    void closed();

private:
    void takeLine(const QByteArray &line);
    void takeField(const QByteArray &line);
    void countBody(qsizetype size);

    qsizetype m_maxLine;
    qsizetype m_maxHeader;
    State m_state = State::StatusLine;
    QByteArray m_line;
    qsizetype m_headerBytes = 0;
    int m_status = 0;
    QByteArray m_statusLine;
    bool m_interim = false;
    bool m_chunked = false;
    qint64 m_contentLength = -1;
    qint64 m_bodyRead = 0;
};
