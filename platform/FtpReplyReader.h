#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QtGlobal>

// One reply of an FTP server: its code and its whole text, the lines of a
// multi-line reply joined by LF.
struct FtpReply
{
    int code = 0;
    QByteArray text;
};

// Turns what a server sends on the control connection into replies, whatever
// pieces it arrives in. Lines end at LF, a CR before it dropped; a reply runs
// from "NNN-" to the first line that begins "NNN " (or is "NNN"), and lines in
// between may begin with digits; text between replies is passed over. A broken
// server must not eat memory: a longer line or multi-line reply than the caps
// breaks the conversation.
class FtpReplyReader
{
public:
    // Caps as other clients use them: 8192 bytes a line, 64 KB a reply.
    static constexpr qsizetype kMaxLine = 8192;
    static constexpr qsizetype kMaxReply = 64 * 1024;

    explicit FtpReplyReader(qsizetype maxLine = kMaxLine, qsizetype maxReply = kMaxReply);

    // Takes the next bytes and appends every reply they complete. False when
    // a cap was broken: what follows can no longer be trusted, and the
    // reader must be reset before it is fed again.
    bool feed(QByteArrayView bytes, QList<FtpReply> &replies);
    // Forgets the partial line and reply, as for a new connection.
    void reset();

private:
    bool takeLine(const QByteArray &line, QList<FtpReply> &replies);

    qsizetype m_maxLine;
    qsizetype m_maxReply;
    QByteArray m_lineBuffer;
    int m_multiCode = 0; // code of the multi-line reply being read
    QByteArray m_multiText;
};

// The data port of a 227 reply: six numbers "h1,h2,h3,h4,p1,p2" anywhere in
// its text. Only the port is used; the address is the control connection's
// peer. False without six numbers, with a number above 255, or for port 0.
bool parsePassivePort(QByteArrayView replyText, quint16 &port);

// The size of a 213 reply, "213 <digits>"; a multi-line reply carries the
// number on its last line.
bool parseSizeReply(QByteArrayView replyText, qint64 &size);
