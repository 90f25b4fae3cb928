/*
 * Tests FtpReplyReader, which turns a byte stream of FTP control replies into complete replies and
 * returns false once a line or a reply exceeds its caps. Each table row gives a stream, the two
 * caps, the expected replies and whether the reader must report the stream as broken. The test
 * feeds every stream to a fresh reader twice, once whole and once byte by byte, and holds both
 * runs to the same expectation.
 */
#include "platform/FtpReplyReader.h"

#include <QtTest>

class tst_FtpReplyReader : public QObject
{
    Q_OBJECT
private slots:
    void replies_data();
    void replies();
};

// Catches replies split or joined wrongly, and caps that break a reply for
// arriving in pieces or let a reply grow past them: every stream is fed whole
// and byte by byte, and both must give the same replies and verdict.
void tst_FtpReplyReader::replies_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<int>("maxLine");
    QTest::addColumn<int>("maxReply");
    QTest::addColumn<QByteArrayList>("expected"); // "code|text"
    QTest::addColumn<bool>("broken");

    // Default caps; the rows that probe limits pass small ones instead (8 per line, 13 per reply).
    const int line = FtpReplyReader::kMaxLine;
    const int reply = FtpReplyReader::kMaxReply;
    // Inside a multi-line reply, only a line starting with "220 " ends it, and the text keeps its
    // lines joined by LF without CR.
    QTest::newRow("multi-line greeting, digit-led lines inside")
        << QByteArray("220-----\r\n220-Welcome\r\n123 not the end\r\n 220 indented\r\n220 ready\r\n") << line << reply
        << QByteArrayList{"220|220-----\n220-Welcome\n123 not the end\n 220 indented\n220 ready"} << false;
    QTest::newRow("150 and 226 in one piece, bare LF, code-only end")
        << QByteArray("150 Opening\n226-Done\n226\n") << line << reply
        << QByteArrayList{"150|150 Opening", "226|226-Done\n226"} << false;
    // The leading stray line and the line led by 600 give no reply, and the stream is not broken.
    QTest::newRow("stray text between replies") << QByteArray("hello\r\n220 ok\r\n600 no\r\n") << line << reply
                                                << QByteArrayList{"220|220 ok"} << false;
    // "220 abcd" is exactly 8 bytes, so the line cap counts text without its CR LF.
    QTest::newRow("line at the cap, its CR LF in pieces")
        << QByteArray("220 abcd\r\n") << 8 << reply << QByteArrayList{"220|220 abcd"} << false;
    // The reply finished before the overlong line is still delivered.
    QTest::newRow("line one over the cap") << QByteArray("200 ok\r\n220 abcde\r\n") << 8 << reply
                                           << QByteArrayList{"200|200 ok"} << true;
    QTest::newRow("unfinished line over the cap") << QByteArray("220 abcde") << 8 << reply << QByteArrayList{}
                                                  << true;
    // "220-a" LF "220 bbb": 13 bytes of text.
    QTest::newRow("multi-line reply at the cap") << QByteArray("220-a\r\n220 bbb\r\n") << 8 << 13
                                                 << QByteArrayList{"220|220-a\n220 bbb"} << false;
    // "220-a" LF "220 bbbb" is 14 bytes, one over the reply cap of 13, so no reply comes out.
    QTest::newRow("multi-line reply one over the cap")
        << QByteArray("220-a\r\n220 bbbb\r\n") << 8 << 13 << QByteArrayList{} << true;
}

void tst_FtpReplyReader::replies()
{
    QFETCH(QByteArray, stream);
    QFETCH(int, maxLine);
    QFETCH(int, maxReply);
    QFETCH(QByteArrayList, expected);
    QFETCH(bool, broken);

    // Slice size is the whole stream first, then 1 byte.
    for (const qsizetype piece : {stream.size(), qsizetype(1)}) {
        FtpReplyReader reader(maxLine, maxReply);
        QList<FtpReply> replies;
        bool ok = true;
        // Feeding stops at the first false, so nothing after the break is fed.
        for (qsizetype pos = 0; pos < stream.size() && ok; pos += piece)
            ok = reader.feed(QByteArrayView(stream).sliced(pos, qMin(piece, stream.size() - pos)), replies);
        QByteArrayList got;
        for (const FtpReply &r : replies)
            got.append(QByteArray::number(r.code) + '|' + r.text);
        QCOMPARE(got, expected);
        // ok is the last feed's result, so a broken stream means some feed returned false.
        QCOMPARE(!ok, broken);
    }
}

QTEST_GUILESS_MAIN(tst_FtpReplyReader)
#include "tst_ftpreplyreader.moc"
