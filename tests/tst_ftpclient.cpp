/*
 * Tests FtpClient against a SimFtpServer that runs on the same thread on two loopback addresses.
 * Each test, or each data row, sets up a server fault and then checks four things: the client's
 * boolean result, its sessionConnected, sessionClosed and progress signals, the bytes left on
 * disk, and the command list the server recorded. init builds fresh server and local temporary
 * trees, seeds two files, starts the server with fixed credentials and configures a passive
 * client; cleanup tears all of it down, so no state carries from one row to the next. The client's
 * blocking calls return only after the server has answered, so the server must be served while the
 * client waits; timing checks bracket those calls with QElapsedTimer. Two tests leave the
 * simulator aside: one talks to a raw QTcpServer, the other drives curl.
 */
#include "platform/AppState.h"
#include "platform/FtpClient.h"
#include "platform/TextCodec.h"
#include "tools/SimFtpServer.h"
#include "support/Clock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <limits>
#include <memory>

namespace {

// The server and client use different loopback addresses, and the client binds to kClientAddress
// through setLocalAddress. This lets the server tell the client's own connections apart, and lets
// curl bind to the same source address with --interface.
const QHostAddress kServerAddress(QStringLiteral("127.0.0.10"));
const QHostAddress kClientAddress(QStringLiteral("127.0.0.11"));
// Port 21 is the standard FTP control port; init fails the test at once if the server cannot
// listen on it.
constexpr quint16 kPort = 21;

// Bytes that trip text handling: CR, LF, NUL, 0xFF (Telnet IAC) and 0x1A.
QByteArray content(qint64 size, int seed = 1)
{
    // Qt::Uninitialized skips zero-filling, because the loop below overwrites every byte.
    QByteArray bytes(size, Qt::Uninitialized);
    // Adding the seed gives each seed its own stream. The same (size, seed) pair always rebuilds
    // the same bytes, so tests compare a file against content(n, seed) instead of keeping a copy.
    quint32 x = 2463534242u + quint32(seed);
    for (qint64 i = 0; i < size; ++i) {
        // Three shift-xor steps per byte; only the low 8 bits of the state are stored, so every
        // byte value from 0 to 255 can appear.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = char(x & 0xFF);
    }
    // Only files longer than 8 bytes get the fixed prefix, so content(1, …) stays one
    // pseudo-random byte. For example, content(5000, 1) always begins with CR, LF, NUL, 0xFF,
    // 0x1A.
    if (size > 8) {
        bytes[0] = '\r';
        bytes[1] = '\n';
        bytes[2] = '\0';
        bytes[3] = char(0xFF);
        bytes[4] = char(0x1A);
    }
    return bytes;
}

// Creates any missing parent folders and truncates an existing file. A QVERIFY failure here
// returns only from this helper, but it still marks the running test as failed.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Comparing the count written with the size catches a short write, which would otherwise go
    // unnoticed until a later content comparison.
    QCOMPARE(file.write(bytes), bytes.size());
}

// A file that cannot be opened reads as the marker "<missing>" rather than as empty. Without it, a
// download of an empty file that never created its local copy would compare equal to content(0,
// 7).
QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

// Selects which client call a table-driven test makes. Rename uses the current host file name as
// the old name and a fixed name as the new one.
enum class Op { Cwd, Size, Get, Put, Dele, Type, Digest, Rename };

} // namespace

// Both enums must be registered as metatypes before QTest::addColumn and QFETCH can carry them in
// data tables.
Q_DECLARE_METATYPE(Op)
Q_DECLARE_METATYPE(NetFailure::Kind)

class tst_FtpClient : public QObject
{
    Q_OBJECT
private slots:
    // QtTest calls init before each test function, and before each data row of a data-driven one,
    // so every row starts from fresh trees and a fresh server.
    void init();
    // Runs after each row, even when a check failed, so a stalled or faulted server never reaches
    // the next row.
    void cleanup();

    void login_data();
    void login();
    void diagnosticsSequence_data();
    void diagnosticsSequence();
    void transfers_data();
    void transfers();
    void passiveReplyForms_data();
    void passiveReplyForms();
    void refusalsLeaveSessionUsable_data();
    void refusalsLeaveSessionUsable();
    void sizeInAsciiMode();
    void lostConnections_data();
    void lostConnections();
    void digestAndRename();
    void timeoutRestartsOnProgress();
    void timeoutFailsSilentServer_data();
    void timeoutFailsSilentServer();
    void dripFailsAtTheTimeout_data();
    void dripFailsAtTheTimeout();
    void timeoutLimits_data();
    void timeoutLimits();
    void timeoutSpansTheStepsOfAnOperation_data();
    void timeoutSpansTheStepsOfAnOperation();
    void abortFlagFailsTransfer_data();
    void abortFlagFailsTransfer();
    void localWriteFailureFailsGet();
    void failureKeepsTheReplyThatFailed_data();
    void failureKeepsTheReplyThatFailed();
    void endingMarkFailsWaitAtOnce();
    void badNamesSendNothing_data();
    void badNamesSendNothing();
    void cyrillicNamesGoAsWindows1251();
    void reentryDuringWaitIsRefused();
    void hugeReplyLineFailsFast();
    void serverKeepsSessionsApart();
    void serverServesStandardClient();

private:
    // Sets every connection field of m_client; timeout is in seconds, as the time checks that
    // multiply it by 1000 show. File and folder names are left as they were, and each test sets
    // them afterwards.
    void setUpClient(bool passive, int timeout = 5);
    // Returns connectAndLogin's result, so callers can wrap it in QVERIFY.
    bool logIn() { return m_client->connectAndLogin(); }
    // Plain concatenation: callers pass a path that already starts with '/', whereas localPath
    // inserts the separator itself.
    QString serverPath(const QString &path) const { return m_root->path() + path; }
    QString localPath(const QString &name) const { return m_local->path() + QLatin1Char('/') + name; }

    // Server root tree; it is removed in cleanup only after the server that serves it.
    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<QTemporaryDir> m_local;
    // Held through unique_ptr so that cleanup, and hugeReplyLineFailsFast, can destroy the server
    // at a chosen moment and free the port.
    std::unique_ptr<SimFtpServer> m_server;
    std::unique_ptr<FtpClient> m_client;
};

void tst_FtpClient::init()
{
    // Clears the application-ending mark first: endingMarkFailsWaitAtOnce and the watchdog in
    // dripFailsAtTheTimeout set it, and any later call would fail at once if it stayed set.
    setApplicationEnding(false);
    m_root = std::make_unique<QTemporaryDir>();
    m_local = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid() && m_local->isValid());
    // Seeds the two files that most tests fetch: 5000 bytes with seed 1, and 3000 bytes with seed
    // 2.
    writeFile(serverPath(QStringLiteral("/var/opros/opros.out")), content(5000, 1));
    writeFile(serverPath(QStringLiteral("/var/opros/cs.out")), content(3000, 2));
    // An empty upload folder, used as the target of STOR tests and of rename.
    QDir().mkpath(serverPath(QStringLiteral("/mnt/dos/bin")));
    m_server = std::make_unique<SimFtpServer>();
    m_server->setRoot(m_root->path());
    m_server->setCredentials(QStringLiteral("root"), QStringLiteral("secret"));
    // Every row listens on the same address and port; this only works because cleanup destroyed
    // the previous row's server.
    QVERIFY2(m_server->listen(kServerAddress, kPort), "cannot listen on 127.0.0.10:21");
    m_client = std::make_unique<FtpClient>();
    // Default setup for every test: passive mode and a 5 s time-out. Tests that need another mode
    // or time-out call setUpClient again.
    setUpClient(true);
}

// Tears down in a fixed order: client first, then server, then the ending mark is cleared, and
// only then are the temporary trees deleted, because the server's root lies inside m_root.
void tst_FtpClient::cleanup()
{
    m_client.reset();
    m_server.reset();
    setApplicationEnding(false);
    m_root.reset();
    m_local.reset();
}

void tst_FtpClient::setUpClient(bool passive, int timeout)
{
    m_client->setHostName(kServerAddress.toString());
    m_client->setPort(kPort);
    m_client->setLocalAddress(kClientAddress);
    m_client->setUserName(QStringLiteral("root"));
    m_client->setPassword(QStringLiteral("secret"));
    m_client->setPassive(passive);
    m_client->setTimeout(timeout);
}

// Catches a log-in that decides on anything but the reply codes, or that
// chokes on multi-line or split replies.
void tst_FtpClient::login_data()
{
    // fault selects a server misbehaviour; greetings is the number of sessionConnected signals
    // expected. Rows with a 421 greeting or no greeting expect 0, so the signal must come only
    // after a positive greeting.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("greetings");
    QTest::newRow("password accepted") << "" << "secret" << true << 1;
    QTest::newRow("wrong password") << "" << "wrong" << false << 1;
    QTest::newRow("login refused") << "refuse login" << "secret" << false << 1;
    // With a 230 answer to USER the log-in is complete, so the password is never needed; the value
    // "unused" would fail if it were sent and checked.
    QTest::newRow("USER answered 230") << "user 230" << "unused" << true << 1;
    QTest::newRow("PASS answered 202") << "pass 202" << "anything" << true << 1;
    QTest::newRow("421 after USER") << "user 421" << "secret" << false << 1;
    QTest::newRow("multi-line greeting") << "multi-line greeting" << "secret" << true << 1;
    QTest::newRow("multi-line replies") << "multi-line replies" << "secret" << true << 1;
    QTest::newRow("replies trickled") << "trickle" << "secret" << true << 1;
    QTest::newRow("multi-line replies, last line later") << "last line later" << "secret" << true << 1;
    QTest::newRow("greeting 421") << "greeting 421" << "secret" << false << 0;
    QTest::newRow("no greeting") << "no greeting" << "secret" << false << 0;
}

void tst_FtpClient::login()
{
    QFETCH(QString, fault);
    QFETCH(QString, password);
    QFETCH(bool, ok);
    QFETCH(int, greetings);
    if (fault == QLatin1String("refuse login"))
        m_server->refuseLogin(true);
    else if (fault == QLatin1String("user 230"))
        m_server->acceptUserWithoutPassword(true);
    else if (fault == QLatin1String("pass 202"))
        m_server->refuseCommand(QStringLiteral("PASS"), 202);
    else if (fault == QLatin1String("user 421"))
        m_server->refuseCommand(QStringLiteral("USER"), 421);
    else if (fault == QLatin1String("multi-line greeting"))
        m_server->multilineGreeting(true);
    else if (fault == QLatin1String("multi-line replies"))
        m_server->multilineReplies(true);
    else if (fault == QLatin1String("trickle"))
        m_server->trickleReplies(true);
    else if (fault == QLatin1String("last line later")) {
        // Multi-line replies whose final line arrives 300 ms late: the client must not act on the
        // lines that end with '-'.
        m_server->multilineReplies(true);
        m_server->delayLastLine(300);
    } else if (fault == QLatin1String("greeting 421"))
        m_server->refuseCommand(QStringLiteral("CONNECT"), 421);
    else if (fault == QLatin1String("no greeting"))
        m_server->stallOn(QStringLiteral("CONNECT"));
    // A 1 s time-out keeps the "no greeting" row short.
    setUpClient(true, 1);
    // Applied after setUpClient, which would otherwise reset the password to "secret".
    m_client->setPassword(password);
    // Counts sessionConnected emissions during the log-in attempt, to compare with the greetings
    // column.
    QSignalSpy connected(m_client.get(), &FtpClient::sessionConnected);
    QCOMPARE(m_client->connectAndLogin(), ok);
    QCOMPARE(connected.count(), greetings);
    if (ok) {
        QVERIFY(m_client->isConnected());
        // Created after the log-in, so it counts only the close that quit causes.
        QSignalSpy closed(m_client.get(), &FtpClient::sessionClosed);
        m_client->setHostDirName(QStringLiteral("/var/opros/"));
        QVERIFY(m_client->changeDirectory());
        // A successful quit must emit sessionClosed exactly once and leave the client
        // disconnected.
        QVERIFY(m_client->quit());
        QCOMPARE(closed.count(), 1);
        QVERIFY(!m_client->isConnected());
    }
}

// Catches any deviation from the fetch of the two poll tables: wrong command
// order, a stop at "226" before the data, a wait for a "226" already read.
void tst_FtpClient::diagnosticsSequence_data()
{
    QTest::addColumn<bool>("passive");
    QTest::addColumn<QString>("fault");
    QTest::newRow("passive") << true << "";
    QTest::newRow("active") << false << "";
    QTest::newRow("passive, replies trickled") << true << "trickle";
    QTest::newRow("active, replies trickled") << false << "trickle";
    QTest::newRow("passive, multi-line replies") << true << "multi-line";
    QTest::newRow("passive, 226 before the data") << true << "226 first";
    QTest::newRow("active, 226 before the data") << false << "226 first";
    QTest::newRow("passive, 226 a second after the data") << true << "226 late";
    QTest::newRow("active, 226 a second after the data") << false << "226 late";
}

void tst_FtpClient::diagnosticsSequence()
{
    QFETCH(bool, passive);
    QFETCH(QString, fault);
    if (fault == QLatin1String("trickle"))
        m_server->trickleReplies(true);
    else if (fault == QLatin1String("multi-line"))
        m_server->multilineReplies(true);
    else if (fault == QLatin1String("226 first"))
        m_server->completionBeforeData(true);
    else if (fault == QLatin1String("226 late"))
        m_server->delayCompletion(1000);
    // Sets the data connection mode for this row, with a 5 s time-out.
    setUpClient(passive, 5);
    QSignalSpy closed(m_client.get(), &FtpClient::sessionClosed);
    // The expected list starts with USER and PASS only, so neither log-in, size nor get may send
    // anything else, such as TYPE or PWD.
    QVERIFY(logIn());
    const QString dataVerb = passive ? QStringLiteral("PASV") : QStringLiteral("PORT");
    QStringList expected{QStringLiteral("USER root"), QStringLiteral("PASS secret")};
    // The same client fetches both files in one session, as two rounds of CWD, SIZE, data command
    // and RETR.
    for (const QString &name : {QStringLiteral("opros.out"), QStringLiteral("cs.out")}) {
        m_client->setLocalFileName(localPath(name));
        m_client->setHostDirName(QStringLiteral("/var/opros/"));
        QVERIFY(m_client->changeDirectory());
        m_client->setHostFileName(name);
        QVERIFY(m_client->size());
        // Checks that the number reported for SIZE matches the file's real size on the server.
        QCOMPARE(m_client->sizeResult(), QFileInfo(serverPath(QStringLiteral("/var/opros/") + name)).size());
        QVERIFY(m_client->get());
        QCOMPARE(readFile(localPath(name)), readFile(serverPath(QStringLiteral("/var/opros/") + name)));
        expected << QStringLiteral("CWD /var/opros/") << QStringLiteral("SIZE ") + name;
        const QStringList sent = m_server->commands();
        // After CWD and SIZE, at least two more commands must have been recorded: the data command
        // and RETR.
        QVERIFY(sent.size() >= expected.size() + 2);
        // The data command's arguments vary with each connection, so it is copied from the
        // recorded list instead of being predicted. Only its verb, PASV or PORT, is checked.
        QVERIFY2(sent.at(expected.size()).startsWith(dataVerb), qPrintable(sent.join(QLatin1Char('|'))));
        // After both rounds the list holds 2 + 4 + 4 = 10 entries, and QUIT makes 11.
        expected << sent.at(expected.size()) << QStringLiteral("RETR ") + name;
    }
    QVERIFY(m_client->quit());
    expected << QStringLiteral("QUIT");
    // QTRY_COMPARE polls because the server records QUIT asynchronously. The exact comparison also
    // rejects any extra command.
    QTRY_COMPARE(m_server->commands(), expected);
    QCOMPARE(closed.count(), 1);
}

// Catches lost or extra bytes at the edges: empty files, big files, both
// directions, both data connection modes; and a progress count that lies.
void tst_FtpClient::transfers_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<bool>("passive");
    QTest::addColumn<qint64>("size");
    QTest::newRow("RETR empty, passive") << false << true << qint64(0);
    QTest::newRow("RETR empty, active") << false << false << qint64(0);
    QTest::newRow("RETR one byte, passive") << false << true << qint64(1);
    // The 7 extra bytes keep the size off a power-of-two boundary, so the last piece of data is a
    // short one.
    QTest::newRow("RETR 20 MB, passive") << false << true << qint64(20 * 1024 * 1024 + 7);
    QTest::newRow("RETR 20 MB, active") << false << false << qint64(20 * 1024 * 1024 + 7);
    QTest::newRow("STOR empty, passive") << true << true << qint64(0);
    QTest::newRow("STOR empty, active") << true << false << qint64(0);
    QTest::newRow("STOR 5000 bytes, passive") << true << true << qint64(5000);
    QTest::newRow("STOR 20 MB, passive") << true << true << qint64(20 * 1024 * 1024 + 7);
    QTest::newRow("STOR 20 MB, active") << true << false << qint64(20 * 1024 * 1024 + 7);
}

void tst_FtpClient::transfers()
{
    QFETCH(bool, upload);
    QFETCH(bool, passive);
    QFETCH(qint64, size);
    // Seed 7 makes these bytes differ from the seeded opros.out and cs.out.
    const QByteArray bytes = content(size, 7);
    const QString remote = serverPath(QStringLiteral("/mnt/dos/bin/file.bin"));
    const QString local = localPath(QStringLiteral("file.bin"));
    if (upload) {
        // The destination already holds longer old contents. A transfer that does not truncate
        // would leave a tail behind, and the empty-file rows would catch it.
        writeFile(local, bytes);
        writeFile(remote, "old contents, longer than the empty file");
    } else {
        writeFile(remote, bytes);
        writeFile(local, "old contents, longer than the empty file");
    }
    setUpClient(passive, 5);
    QVERIFY(logIn());
    // Switches to binary type before the transfer, so SIZE below reports the exact byte count.
    QVERIFY(m_client->typeBinary());
    m_client->setHostDirName(QStringLiteral("/mnt/dos/bin/"));
    QVERIFY(m_client->changeDirectory());
    m_client->setHostFileName(QStringLiteral("file.bin"));
    m_client->setLocalFileName(local);
    QList<qint64> counts;
    // Records every progress count. The abort flag is left untouched, so these rows never cancel.
    connect(m_client.get(), &FtpClient::progress, this, [&counts](qint64 count, bool &) { counts.append(count); });
    QVERIFY(upload ? m_client->put() : m_client->get());
    QCOMPARE(readFile(upload ? remote : local), bytes);
    if (size > 0) {
        QVERIFY(!counts.isEmpty());
        // The final report must equal the file size, and the counts must never decrease.
        QCOMPARE(counts.last(), size);
        QVERIFY(std::is_sorted(counts.begin(), counts.end()));
    }
    // The server logs each STOR with its outcome; "complete N" means it received N bytes and the
    // data connection closed normally.
    if (upload)
        QCOMPARE(m_server->transfers().last(), QStringLiteral("STOR /mnt/dos/bin/file.bin complete %1").arg(size));
    // The session is still in step for the next command.
    QVERIFY(m_client->size());
    QCOMPARE(m_client->sizeResult(), size);
    // The first delete removes the file; the second must fail because the file is already gone, so
    // DELE's refusal is not taken for success.
    QVERIFY(m_client->deleteFile());
    QVERIFY(!QFile::exists(remote));
    QVERIFY(!m_client->deleteFile());
    QVERIFY(m_client->quit());
}

// Catches a client that trusts the address in the 227 reply or stumbles over
// its many spellings; a number above 255 fails without harm to the session.
void tst_FtpClient::passiveReplyForms_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("ok");
    QTest::newRow("usual") << "227 Entering Passive Mode ({h},{p})." << true;
    QTest::newRow("no parentheses") << "227 Entering Passive Mode {h},{p}" << true;
    QTest::newRow("other words, lower case") << "227 passive ok ({h},{p})" << true;
    QTest::newRow("multi-line") << "227-Entering Passive Mode\n227 =({h},{p})" << true;
    QTest::newRow("unroutable address") << "227 Entering Passive Mode (10,255,255,1,{p})." << true;
    QTest::newRow("zero address") << "227 Entering Passive Mode (0,0,0,0,{p})" << true;
    QTest::newRow("number above 255") << "227 Entering Passive Mode (127,0,0,300,{p})" << false;
    // Each field must be at most 255; both an address field and a port field above it must fail.
    QTest::newRow("port number above 255") << "227 Entering Passive Mode (127,0,0,10,256,1)" << false;
    QTest::newRow("five numbers") << "227 Entering Passive Mode (127,0,0,10,4)" << false;
}

void tst_FtpClient::passiveReplyForms()
{
    QFETCH(QString, reply);
    QFETCH(bool, ok);
    // Installs the reply text for this row before the log-in, so the first PASV gets it.
    m_server->setPassiveReply(reply);
    setUpClient(true, 3);
    QVERIFY(logIn());
    m_client->setHostDirName(QStringLiteral("/var/opros/"));
    QVERIFY(m_client->changeDirectory());
    m_client->setHostFileName(QStringLiteral("opros.out"));
    m_client->setLocalFileName(localPath(QStringLiteral("opros.out")));
    // Rows that cannot be parsed must fail the get. The RETR check below shows that a failed parse
    // sends no RETR.
    QCOMPARE(m_client->get(), ok);
    if (ok)
        QCOMPARE(readFile(localPath(QStringLiteral("opros.out"))), content(5000, 1));
    else
        QVERIFY(!m_server->commands().contains(QStringLiteral("RETR opros.out")));
    // Whatever the parse result, the next command must get its own reply, which proves the session
    // is still in step.
    QVERIFY(m_client->size());
    QCOMPARE(m_client->sizeResult(), qint64(5000));
}

// Catches a refusal taken for success, or one that leaves the control
// connection out of step so that the next command reads a stale reply.
void tst_FtpClient::refusalsLeaveSessionUsable_data()
{
    // verb is the command the server refuses and code the reply it sends. Row "RNFR answered 250,
    // not 350" checks that RNFR is accepted only with a 350 reply.
    QTest::addColumn<Op>("op");
    QTest::addColumn<QString>("verb");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("passive");
    QTest::newRow("CWD 550") << Op::Cwd << "CWD" << 550 << true;
    QTest::newRow("SIZE 550") << Op::Size << "SIZE" << 550 << true;
    QTest::newRow("SIZE 500") << Op::Size << "SIZE" << 500 << true;
    QTest::newRow("TYPE 504") << Op::Type << "TYPE" << 504 << true;
    QTest::newRow("DELE 550") << Op::Dele << "DELE" << 550 << true;
    QTest::newRow("RETR 550") << Op::Get << "RETR" << 550 << true;
    QTest::newRow("RETR 425, active") << Op::Get << "RETR" << 425 << false;
    QTest::newRow("STOR 553") << Op::Put << "STOR" << 553 << true;
    QTest::newRow("STOR 452, active") << Op::Put << "STOR" << 452 << false;
    QTest::newRow("PASV 500") << Op::Get << "PASV" << 500 << true;
    QTest::newRow("PORT 500") << Op::Put << "PORT" << 500 << false;
    QTest::newRow("RETR 550, digest") << Op::Digest << "RETR" << 550 << true;
    QTest::newRow("RNFR 550") << Op::Rename << "RNFR" << 550 << true;
    QTest::newRow("RNFR answered 250, not 350") << Op::Rename << "RNFR" << 250 << true;
    QTest::newRow("RNTO 553") << Op::Rename << "RNTO" << 553 << true;
}

void tst_FtpClient::refusalsLeaveSessionUsable()
{
    QFETCH(Op, op);
    QFETCH(QString, verb);
    QFETCH(int, code);
    QFETCH(bool, passive);
    // Local source for the Put rows. Its name on the server would be opros.out, so a refused STOR
    // must leave the server's opros.out as it was.
    writeFile(localPath(QStringLiteral("up.bin")), content(100000, 3));
    setUpClient(passive, 3);
    QVERIFY(logIn());
    // The refusal is set after the log-in, so it cannot affect USER or PASS.
    m_server->refuseCommand(verb, code);
    m_client->setHostDirName(QStringLiteral("/var/opros/"));
    m_client->setHostFileName(QStringLiteral("opros.out"));
    m_client->setLocalFileName(localPath(op == Op::Put ? QStringLiteral("up.bin") : QStringLiteral("opros.out")));
    // Starts as true, so a row whose operation did not run fails the !result check.
    bool result = true;
    switch (op) {
    case Op::Cwd: result = m_client->changeDirectory(); break;
    case Op::Size: result = m_client->size(); break;
    case Op::Get: result = m_client->get(); break;
    case Op::Put: result = m_client->put(); break;
    case Op::Dele: result = m_client->deleteFile(); break;
    case Op::Type: result = m_client->typeBinary(); break;
    case Op::Digest: result = m_client->getDigest(); break;
    case Op::Rename: result = m_client->rename(QStringLiteral("cs.out")); break;
    }
    QVERIFY(!result);
    // No refused operation may change the server's opros.out: not DELE, STOR, RNFR nor RNTO.
    QCOMPARE(readFile(serverPath(QStringLiteral("/var/opros/opros.out"))), content(5000, 1));
    // Code 0 lifts the refusal before the follow-up; the Cwd row then expects changeDirectory to
    // succeed.
    m_server->refuseCommand(verb, 0);
    QVERIFY(m_client->isConnected());
    // The follow-up CWD, SIZE and RETR must each succeed with their own replies. A stale refusal
    // still waiting on the control connection would make one of them fail.
    QVERIFY(m_client->changeDirectory());
    m_client->setHostFileName(QStringLiteral("cs.out"));
    QVERIFY(m_client->size());
    QCOMPARE(m_client->sizeResult(), qint64(3000));
    m_client->setLocalFileName(localPath(QStringLiteral("cs.out")));
    QVERIFY(m_client->get());
    QCOMPARE(readFile(localPath(QStringLiteral("cs.out"))), content(3000, 2));
}

// Catches a size taken from a refusal: servers that refuse SIZE in ASCII
// mode answer it after "TYPE I".
void tst_FtpClient::sizeInAsciiMode()
{
    // With this fault the server refuses SIZE until "TYPE I" has been sent.
    m_server->sizeRefusedInAscii(true);
    QVERIFY(logIn());
    m_client->setHostDirName(QStringLiteral("/var/opros/"));
    QVERIFY(m_client->changeDirectory());
    m_client->setHostFileName(QStringLiteral("opros.out"));
    // The refused SIZE must fail rather than report a number taken from the refusal's text.
    QVERIFY(!m_client->size());
    QVERIFY(m_client->typeBinary());
    QVERIFY(m_client->size());
    QCOMPARE(m_client->sizeResult(), qint64(5000));
}

// Catches a transfer that ends in success because the data stream ended,
// though the server went away without its final reply.
void tst_FtpClient::lostConnections_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<bool>("passive");
    QTest::newRow("RETR, passive") << false << true;
    QTest::newRow("RETR, active") << false << false;
    QTest::newRow("STOR, passive") << true << true;
    QTest::newRow("STOR, active") << true << false;
}

void tst_FtpClient::lostConnections()
{
    QFETCH(bool, upload);
    QFETCH(bool, passive);
    // 3 MB files on both sides, so the cut falls well inside each transfer.
    writeFile(serverPath(QStringLiteral("/var/opros/big.bin")), content(3000000, 4));
    writeFile(localPath(QStringLiteral("up.bin")), content(3000000, 5));
    // The server drops the session after 1,000,000 bytes of data.
    m_server->dropDuringTransfer(1000000);
    setUpClient(passive, 5);
    QVERIFY(logIn());
    QSignalSpy closed(m_client.get(), &FtpClient::sessionClosed);
    m_client->setHostDirName(QStringLiteral("/var/opros/"));
    QVERIFY(m_client->changeDirectory());
    m_client->setHostFileName(upload ? QStringLiteral("up.bin") : QStringLiteral("big.bin"));
    m_client->setLocalFileName(localPath(upload ? QStringLiteral("up.bin") : QStringLiteral("big.bin")));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(upload ? !m_client->put() : !m_client->get());
    // With a 5 s time-out, finishing in under 4 s shows that the client noticed the closed
    // connection itself rather than waiting for the time-out.
    QVERIFY(clock.elapsed() < 4000);
    QVERIFY(!m_client->isConnected());
    QCOMPARE(closed.count(), 1);
    // With the session gone, both size and quit must fail instead of sending anything.
    QVERIFY(!m_client->size());
    QVERIFY(!m_client->quit());
    // The next recorder is served as usual.
    m_server->dropDuringTransfer(-1);
    // The same client object must be able to connect and log in again after the loss.
    QVERIFY(logIn());
    // An absolute path as the file name, with no CWD in this new session.
    m_client->setHostFileName(QStringLiteral("/var/opros/cs.out"));
    m_client->setLocalFileName(localPath(QStringLiteral("cs.out")));
    QVERIFY(m_client->get());
    QCOMPARE(readFile(localPath(QStringLiteral("cs.out"))), content(3000, 2));
    QVERIFY(m_client->quit());
}

// Catches a time-out that counts the whole transfer instead of the silence:
// a slow but steady server must be waited for.
// Catches a read-back hash that misses bytes or writes a local file, a
// rename that does not replace the target, and an unanswered "RNTO" that
// hangs the session instead of failing at the time-out.
void tst_FtpClient::digestAndRename()
{
    const QByteArray bytes = content(3000000, 7);
    writeFile(serverPath(QStringLiteral("/mnt/dos/bin/new.tmp")), bytes);
    writeFile(serverPath(QStringLiteral("/mnt/dos/bin/opd")), "old");
    // A 1 s time-out bounds the stalled-RNTO check at the end.
    setUpClient(true, 1);
    QVERIFY(logIn());
    m_client->setHostDirName(QStringLiteral("/mnt/dos/bin/"));
    QVERIFY(m_client->changeDirectory());
    m_client->setHostFileName(QStringLiteral("new.tmp"));
    // The local name is set, but getDigest must not create that file; only the later get may
    // create it.
    m_client->setLocalFileName(localPath(QStringLiteral("never")));
    QVERIFY(m_client->getDigest());
    QCOMPARE(m_client->digestResult(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
    // digestBytes must count every byte read: 3,000,000 here.
    QCOMPARE(m_client->digestBytes(), qint64(bytes.size()));
    QVERIFY(!QFile::exists(localPath(QStringLiteral("never"))));
    // A plain download after it writes its file again.
    QVERIFY(m_client->get());
    QCOMPARE(readFile(localPath(QStringLiteral("never"))), bytes);

    // The target "opd" already exists with other contents; the rename must replace it with
    // new.tmp's bytes.
    QVERIFY(m_client->rename(QStringLiteral("opd")));
    QCOMPARE(readFile(serverPath(QStringLiteral("/mnt/dos/bin/opd"))), bytes);
    QVERIFY(!QFile::exists(serverPath(QStringLiteral("/mnt/dos/bin/new.tmp"))));
    // The last two commands must be RNFR and RNTO with the relative names as given.
    QCOMPARE(m_server->commands().mid(m_server->commands().size() - 2),
             (QStringList{"RNFR new.tmp", "RNTO opd"}));

    m_client->setHostFileName(QStringLiteral("opd"));
    // The server now never answers RNTO, so the rename can only end by the time-out.
    m_server->stallOn(QStringLiteral("RNTO"));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!m_client->rename(QStringLiteral("other")));
    // With a 1 s time-out the failure must come after about 900 ms and well before 3 s.
    QVERIFY(clock.elapsed() >= 900 && clock.elapsed() < 3000);
    QCOMPARE(m_client->lastFailure().kind, NetFailure::Kind::NoAnswer);
    QVERIFY(!m_client->isConnected());
    // The stalled RNTO must leave "opd" as the earlier rename made it.
    QCOMPARE(readFile(serverPath(QStringLiteral("/mnt/dos/bin/opd"))), bytes);
}

void tst_FtpClient::timeoutRestartsOnProgress()
{
    // 250,000 bytes sent at a limited rate. The guard below requires the transfer to take over 1.5
    // s, longer than the 1 s time-out, so success proves the limit counts silence rather than the
    // whole transfer.
    writeFile(serverPath(QStringLiteral("/var/opros/slow.bin")), content(250000, 6));
    m_server->setSendRate(100000);
    setUpClient(true, 1);
    QVERIFY(logIn());
    m_client->setHostFileName(QStringLiteral("/var/opros/slow.bin"));
    m_client->setLocalFileName(localPath(QStringLiteral("slow.bin")));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(m_client->get());
    // If the transfer finished within the time-out, success would prove nothing; this guard turns
    // that case into a failure.
    QVERIFY2(clock.elapsed() > 1500, "the sender was not slow: the test shows nothing");
    QCOMPARE(readFile(localPath(QStringLiteral("slow.bin"))), content(250000, 6));
}

// Catches a wait that never ends when the server falls silent at any step,
// and a session that stays in use after it.
void tst_FtpClient::timeoutFailsSilentServer_data()
{
    // silence names the server command left unanswered. "midway" stops the data after 500,000
    // bytes, and "no 226" withholds the final reply.
    QTest::addColumn<QString>("silence");
    QTest::addColumn<bool>("passive");
    QTest::newRow("no reply to CWD") << "CWD" << true;
    QTest::newRow("no reply to PASV") << "PASV" << true;
    QTest::newRow("no reply to RETR") << "RETR" << true;
    QTest::newRow("no reply to RETR, active") << "RETR" << false;
    QTest::newRow("data stops midway") << "midway" << true;
    QTest::newRow("data stops midway, active") << "midway" << false;
    QTest::newRow("no 226 after the data") << "no 226" << true;
}

void tst_FtpClient::timeoutFailsSilentServer()
{
    QFETCH(QString, silence);
    QFETCH(bool, passive);
    writeFile(serverPath(QStringLiteral("/var/opros/big.bin")), content(2000000, 4));
    // Arranges the fault that matches the row's silence value.
    if (silence == QLatin1String("midway"))
        m_server->stallTransferAfter(500000);
    else if (silence == QLatin1String("no 226"))
        m_server->delayCompletion(-1);
    else
        m_server->stallOn(silence);
    setUpClient(passive, 1);
    QVERIFY(logIn());
    QSignalSpy closed(m_client.get(), &FtpClient::sessionClosed);
    m_client->setHostDirName(QStringLiteral("/var/opros/"));
    // An absolute file name, so get needs no CWD first and every row but CWD goes straight to the
    // data command.
    m_client->setHostFileName(QStringLiteral("/var/opros/big.bin"));
    m_client->setLocalFileName(localPath(QStringLiteral("big.bin")));
    QElapsedTimer clock;
    clock.start();
    // The CWD row tests changeDirectory; every other row tests get.
    QVERIFY(silence == QLatin1String("CWD") ? !m_client->changeDirectory() : !m_client->get());
    // For a 1 s time-out the failure must come after at least 900 ms and before 3 s.
    QVERIFY(clock.elapsed() >= 900);
    QVERIFY(clock.elapsed() < 3000);
    // A reply that comes late would answer the next command: the session is gone.
    QVERIFY(!m_client->isConnected());
    // The time-out must close the session and emit sessionClosed exactly once.
    QCOMPARE(closed.count(), 1);
    QVERIFY(!m_client->size());
    // Removes every fault, so the fresh log-in and download below must succeed on the same client.
    m_server->clearFaults();
    QVERIFY(logIn());
    QVERIFY(m_client->get());
    QCOMPARE(readFile(localPath(QStringLiteral("big.bin"))), content(2000000, 4));
}

// Catches a wait that bytes on the control connection keep alive: a server that
// begins a reply and then sends one byte now and then, never finishing it, must
// fail the step once "Time out:" seconds pass without file data.
void tst_FtpClient::dripFailsAtTheTimeout_data()
{
    // For the log-in step no log-in is done beforehand, so the dripping verb hits the
    // connectAndLogin call under test.
    QTest::addColumn<QString>("verb"); // the reply that drips; "CONNECT" is the greeting
    QTest::addColumn<QString>("step"); // the client operation
    QTest::addColumn<bool>("passive");
    QTest::addColumn<qint64>("dataStopsAfter"); // RETR: the data falls silent after so many bytes

    QTest::newRow("greeting") << "CONNECT" << "log-in" << true << qint64(-1);
    QTest::newRow("USER") << "USER" << "log-in" << true << qint64(-1);
    QTest::newRow("PASS") << "PASS" << "log-in" << true << qint64(-1);
    QTest::newRow("TYPE") << "TYPE" << "TYPE I" << true << qint64(-1);
    QTest::newRow("CWD") << "CWD" << "CWD" << true << qint64(-1);
    QTest::newRow("SIZE") << "SIZE" << "SIZE" << true << qint64(-1);
    QTest::newRow("PASV") << "PASV" << "RETR" << true << qint64(-1);
    QTest::newRow("PORT") << "PORT" << "RETR" << false << qint64(-1);
    QTest::newRow("RETR, data stops midway") << "RETR" << "RETR" << true << qint64(500000);
    QTest::newRow("RETR, data stops midway, active") << "RETR" << "RETR" << false << qint64(500000);
    QTest::newRow("RETR, after all the data") << "RETR" << "RETR" << true << qint64(-1);
    QTest::newRow("STOR, after all the data") << "STOR" << "STOR" << true << qint64(-1);
    QTest::newRow("DELE") << "DELE" << "DELE" << true << qint64(-1);
    QTest::newRow("QUIT") << "QUIT" << "QUIT" << true << qint64(-1);
}

void tst_FtpClient::dripFailsAtTheTimeout()
{
    QFETCH(QString, verb);
    QFETCH(QString, step);
    QFETCH(bool, passive);
    QFETCH(qint64, dataStopsAfter);
    // A 2 s limit, with one byte dripped every 400 ms: about five bytes arrive before the limit.
    constexpr int kTimeout = 2;
    constexpr int kDripMs = 400;
    writeFile(serverPath(QStringLiteral("/var/opros/big.bin")), content(2000000, 4));
    writeFile(localPath(QStringLiteral("up.bin")), content(300000, 5));
    setUpClient(passive, kTimeout);
    const bool upload = step == QLatin1String("STOR");
    // Log in first, except when the log-in itself is the step under test.
    if (step != QLatin1String("log-in"))
        QVERIFY(logIn());
    // The drip is set after that log-in, so only the step under test is affected.
    m_server->dripReply(verb, kDripMs);
    if (dataStopsAfter >= 0)
        m_server->stallTransferAfter(dataStopsAfter);
    m_client->setHostDirName(QStringLiteral("/var/opros/"));
    // The upload goes to an absolute path, so no CWD is needed before STOR.
    m_client->setHostFileName(upload ? QStringLiteral("/mnt/dos/bin/up.bin") : QStringLiteral("/var/opros/big.bin"));
    m_client->setLocalFileName(localPath(upload ? QStringLiteral("up.bin") : QStringLiteral("big.bin")));

    // Maps each step name to one client call, so the whole table is exercised by a single path.
    const QHash<QString, std::function<bool()>> steps{
        {QStringLiteral("log-in"), [this] { return m_client->connectAndLogin(); }},
        {QStringLiteral("TYPE I"), [this] { return m_client->typeBinary(); }},
        {QStringLiteral("CWD"), [this] { return m_client->changeDirectory(); }},
        {QStringLiteral("SIZE"), [this] { return m_client->size(); }},
        {QStringLiteral("RETR"), [this] { return m_client->get(); }},
        {QStringLiteral("STOR"), [this] { return m_client->put(); }},
        {QStringLiteral("DELE"), [this] { return m_client->deleteFile(); }},
        {QStringLiteral("QUIT"), [this] { return m_client->quit(); }}};
    QVERIFY(steps.contains(step));
    QElapsedTimer clock;
    // Time of the last report that carried a new byte count. Reports that repeat an old count do
    // not move it, so it marks the last file data.
    qint64 lastData = 0; // the last report of a new count, which comes no earlier than the data
    qint64 lastCount = -1;
    // Captures clock by reference; clock is started just before the step, so times are measured
    // from the call.
    connect(m_client.get(), &FtpClient::progress, this, [&](qint64 count, bool &) {
        if (count != lastCount)
            lastData = clock.elapsed();
        lastCount = count;
    });
    // A wait that never ends would hang the test: the ending mark stops it, far too late.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, this, [] { setApplicationEnding(true); });
    watchdog.start(kTimeout * 4000);
    clock.start();
    const bool result = steps.value(step)();
    const qint64 elapsed = clock.elapsed();
    // Stopped at once, so the watchdog cannot set the ending mark during the checks below.
    watchdog.stop();
    const QByteArray timing = QByteArray::number(elapsed) + " ms in all, " + QByteArray::number(elapsed - lastData)
        + " ms after the last file data";
    qInfo("%s: %s", QTest::currentDataTag(), timing.constData());
    QVERIFY(!result);
    // The step must fail no earlier than the limit, and no later than 10 % past it after the last
    // file data: 2000 ms and 2200 ms here.
    QVERIFY2(elapsed >= kTimeout * 1000, timing);
    QVERIFY2(elapsed - lastData <= kTimeout * 1100, timing);
    // At one byte per 400 ms over 2000 ms, at least 2000 / 400 − 1 = 4 bytes must have dripped.
    // Fewer means the drip never ran.
    QVERIFY2(m_server->drippedBytes() >= kTimeout * 1000 / kDripMs - 1, "nothing dripped: the test shows nothing");
    if (dataStopsAfter >= 0)
        QVERIFY(lastData > 0);
    QVERIFY(!m_client->isConnected());
}

// Catches a limit that wraps in 32-bit milliseconds (4294968 s failing after 0.7 s,
// 2147484 s never failing), a coarse timer that fires up to 5 % early, and "0"
// taken for anything but no limit.
void tst_FtpClient::timeoutLimits_data()
{
    // Time-out in seconds. silenceMs is how long the final reply is held back, or −1 for a CWD
    // that is never answered.
    QTest::addColumn<int>("timeout");
    QTest::addColumn<int>("silenceMs"); // the server's silence before its reply; -1: for ever
    QTest::addColumn<bool>("ok");

    QTest::newRow("1 s, never early") << 1 << -1 << false;
    QTest::newRow("0 waits past ten seconds") << 0 << 10500 << true;
    // 2147484 s is just past 2^31 milliseconds, and 4294968 s just past 2^32 milliseconds. Each
    // must wait the 1.5 s and succeed.
    QTest::newRow("2147483 s") << 2147483 << 1500 << true;
    QTest::newRow("2147484 s") << 2147484 << 1500 << true;
    QTest::newRow("4294968 s") << 4294968 << 1500 << true;
    QTest::newRow("largest setting") << std::numeric_limits<int>::max() << 1500 << true;
}

void tst_FtpClient::timeoutLimits()
{
    QFETCH(int, timeout);
    QFETCH(int, silenceMs);
    QFETCH(bool, ok);
    // A wrapped interval shows as Qt's warning about a negative timer.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("[Tt]imer")));
    setUpClient(true, timeout);
    QVERIFY(logIn());
    m_client->setHostDirName(QStringLiteral("/var/opros/"));
    m_client->setHostFileName(QStringLiteral("/var/opros/cs.out"));
    m_client->setLocalFileName(localPath(QStringLiteral("cs.out")));
    QElapsedTimer clock;
    bool result = false;
    // The −1 row stalls CWD and checks that the failure is neither early nor late.
    if (silenceMs < 0) {
        m_server->stallOn(QStringLiteral("CWD"));
        startJustAfterASecond();
        clock.start();
        result = m_client->changeDirectory();
    } else {
        // The data ends at once; the final reply keeps the client waiting.
        m_server->delayCompletion(silenceMs);
        clock.start();
        result = m_client->get();
    }
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(result, ok);
    if (ok) {
        // For a success, the call cannot have returned before the held-back reply, and the file
        // must be whole.
        QVERIFY2(elapsed >= silenceMs, QByteArray::number(elapsed));
        QCOMPARE(readFile(localPath(QStringLiteral("cs.out"))), content(3000, 2));
    } else {
        // For the 1 s row the failure must land between 1000 and 1100 ms.
        QVERIFY2(elapsed >= timeout * 1000 && elapsed <= timeout * 1100, QByteArray::number(elapsed));
    }
}

// Catches a time-out that starts again at every step of an operation: a
// log-in whose every reply comes just inside "Time out:" must still fail once
// that time has passed since the log-in began.
void tst_FtpClient::timeoutSpansTheStepsOfAnOperation_data()
{
    // roundTripMs is the delay the server adds before each reply.
    QTest::addColumn<int>("roundTripMs"); // each reply's delay; the greeting waits two
    QTest::addColumn<bool>("ok");
    // With 800 ms: the greeting comes at 1600 ms and USER's reply would come at 2400 ms. The 2000
    // ms limit therefore falls while USER is waiting.
    QTest::newRow("every step inside, the whole beyond") << 800 << false;
    // With 300 ms: greeting at 600 ms, then USER and PASS bring the log-in to 1200 ms, well inside
    // 2000 ms.
    QTest::newRow("the whole inside") << 300 << true;
}

void tst_FtpClient::timeoutSpansTheStepsOfAnOperation()
{
    QFETCH(int, roundTripMs);
    QFETCH(bool, ok);
    constexpr int kTimeout = 2;
    // Applies the same delay to every reply of this session, including the greeting.
    m_server->setRoundTrip(roundTripMs);
    setUpClient(true, kTimeout);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(logIn(), ok);
    const qint64 elapsed = clock.elapsed();
    if (ok) {
        // Four round trips, 2 for the greeting plus 1 each for USER and PASS, set the least
        // possible time.
        QVERIFY2(elapsed >= 4 * roundTripMs, QByteArray::number(elapsed));
    } else {
        // The failure must come at the 2 s limit, within 10 %, even though no single step took
        // that long.
        QVERIFY2(elapsed >= kTimeout * 1000 && elapsed <= kTimeout * 1100, QByteArray::number(elapsed));
        // The greeting came within the time-out: the steps were under way.
        QVERIFY2(m_server->commands().contains(QStringLiteral("USER root")), qPrintable(m_server->commands().join('|')));
        QCOMPARE(m_client->lastFailure().kind, NetFailure::Kind::NoAnswer);
    }
}

// Catches an abort flag that is ignored, an aborted upload that the server
// takes for a complete file, and a session left out of step after an abort.
void tst_FtpClient::abortFlagFailsTransfer_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<bool>("passive");
    // The abort flag is set on this progress report: 1 for the first report, 3 for the transfer's
    // middle.
    QTest::addColumn<int>("atReport");
    QTest::newRow("RETR at the first report, passive") << false << true << 1;
    QTest::newRow("RETR at the first report, active") << false << false << 1;
    QTest::newRow("RETR midway, passive") << false << true << 3;
    QTest::newRow("STOR at the first report, passive") << true << true << 1;
    QTest::newRow("STOR midway, passive") << true << true << 3;
    QTest::newRow("STOR midway, active") << true << false << 3;
}

void tst_FtpClient::abortFlagFailsTransfer()
{
    QFETCH(bool, upload);
    QFETCH(bool, passive);
    QFETCH(int, atReport);
    // The server-side download source, which limited sending keeps under way at the third report.
    writeFile(serverPath(QStringLiteral("/mnt/dos/bin/slow.bin")), content(2000000, 8));
    // The upload must outgrow what the kernel buffers on loopback.
    writeFile(localPath(QStringLiteral("up.bin")), content(40000000, 9));
    // Slow enough that the transfer is still under way at the third report.
    m_server->setSendRate(2000000);
    // The receive limit slows the upload in the same way.
    m_server->setReceiveRate(2000000);
    setUpClient(passive, 5);
    QVERIFY(logIn());
    int reports = 0;
    // Counts reports and sets the abort flag on the atReport-th one.
    connect(m_client.get(), &FtpClient::progress, this, [&reports, atReport](qint64, bool &abort) {
        if (++reports == atReport)
            abort = true;
    });
    // A folder name without a trailing slash.
    m_client->setHostDirName(QStringLiteral("/mnt/dos/bin"));
    QVERIFY(m_client->changeDirectory());
    m_client->setHostFileName(upload ? QStringLiteral("up.bin") : QStringLiteral("slow.bin"));
    m_client->setLocalFileName(localPath(upload ? QStringLiteral("up.bin") : QStringLiteral("slow.bin")));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(upload ? !m_client->put() : !m_client->get());
    // Exactly atReport reports: no progress may be reported after the abort.
    QCOMPARE(reports, atReport);
    // The abort must end the call in under 3 s, well inside the 5 s time-out.
    QVERIFY(clock.elapsed() < 3000);
    // The server records the transfer outcome asynchronously, so this polls until a record exists.
    QTRY_VERIFY(!m_server->transfers().isEmpty());
    // A plain close would have told the server that an upload was complete.
    const QString outcome = m_server->transfers().last();
    QVERIFY2(!outcome.contains(QLatin1String(" complete ")), qPrintable(outcome));
    // In step again: the next command gets its own reply.
    m_server->setSendRate(0);
    m_server->setReceiveRate(0);
    // An abort must keep the control connection; the follow-up SIZE and RETR must then get their
    // own replies.
    QVERIFY(m_client->isConnected());
    m_client->setHostFileName(QStringLiteral("/var/opros/cs.out"));
    QVERIFY(m_client->size());
    QCOMPARE(m_client->sizeResult(), qint64(3000));
    m_client->setLocalFileName(localPath(QStringLiteral("cs.out")));
    QVERIFY(m_client->get());
    QCOMPARE(readFile(localPath(QStringLiteral("cs.out"))), content(3000, 2));
    QVERIFY(m_client->quit());
}

// Catches a fetch reported as done though its local copy could not be written.
void tst_FtpClient::localWriteFailureFailsGet()
{
    QVERIFY(logIn());
    m_client->setHostFileName(QStringLiteral("/var/opros/opros.out"));
    // The local folder does not exist, so the data cannot be written even though the server sends
    // it.
    m_client->setLocalFileName(localPath(QStringLiteral("no/such/dir/opros.out")));
    QVERIFY(!m_client->get());
    m_client->setHostFileName(QStringLiteral("/var/opros/cs.out"));
    // The session must still be in step: SIZE gets its own reply, 3000.
    QVERIFY(m_client->size());
    QCOMPARE(m_client->sizeResult(), qint64(3000));
}

// Catches a failure kept with a reply that did not fail ("227" before a refused
// data port, "226" before a local file that cannot be written, "331" before a
// silent "PASS"), a refusal that loses its own reply, and a cancel that a
// transfer moving no data never sees.
void tst_FtpClient::failureKeepsTheReplyThatFailed_data()
{
    // kind is the expected failure kind; reply is the start of the server reply the failure must
    // keep, or empty when no reply may be kept.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("step");
    QTest::addColumn<bool>("passive");
    QTest::addColumn<NetFailure::Kind>("kind");
    QTest::addColumn<QString>("reply"); // how the kept reply begins; empty: none kept
    using K = NetFailure::Kind;
    // Both rows expect Other with no reply kept: neither the 227 nor the 226 that came before the
    // failure may be kept.
    QTest::newRow("passive data port refused") << "data port refused" << "RETR" << true << K::Other << "";
    QTest::newRow("local copy cannot be written") << "no local folder" << "RETR" << true << K::Other << "";
    QTest::newRow("local copy cannot be written, active") << "no local folder" << "RETR" << false << K::Other << "";
    QTest::newRow("connection cut mid-transfer") << "cut" << "RETR" << true << K::Lost << "";
    // Cancelled rows rely on the progress handler below to set the abort flag once data stops.
    QTest::newRow("cancelled while the data stalls") << "stall" << "RETR" << true << K::Cancelled << "";
    QTest::newRow("cancelled while the upload stalls") << "stall" << "STOR" << true << K::Cancelled << "";
    QTest::newRow("cancelled while PASV is unanswered") << "PASV silent" << "RETR" << true << K::Cancelled << "";
    QTest::newRow("no answer to PASS") << "PASS silent" << "log-in" << true << K::NoAnswer << "";
    QTest::newRow("PASS refused") << "PASS 530" << "log-in" << true << K::Reply << "530 ";
    QTest::newRow("PORT refused") << "PORT 500" << "RETR" << false << K::Reply << "500 ";
    QTest::newRow("RETR refused") << "RETR 550" << "RETR" << true << K::Reply << "550 ";
    QTest::newRow("STOR refused") << "STOR 553" << "STOR" << true << K::Reply << "553 ";
}

void tst_FtpClient::failureKeepsTheReplyThatFailed()
{
    QFETCH(QString, fault);
    QFETCH(QString, step);
    QFETCH(bool, passive);
    QFETCH(NetFailure::Kind, kind);
    QFETCH(QString, reply);
    writeFile(serverPath(QStringLiteral("/var/opros/big.bin")), content(2000000, 4));
    // The upload must outgrow what the kernel buffers on loopback for the stall to hold it.
    writeFile(localPath(QStringLiteral("up.bin")), content(40000000, 9));
    // A 1 s limit lets the "PASS silent" row end quickly. The other rows use 5 s, so a cancel has
    // to arrive well before the time-out.
    const int timeout = fault == QLatin1String("PASS silent") ? 1 : 5;
    setUpClient(passive, timeout);
    if (step != QLatin1String("log-in"))
        QVERIFY(logIn());
    if (fault == QLatin1String("data port refused"))
        m_server->setPassiveReply(QStringLiteral("227 Entering Passive Mode ({h},0,9)."));
    else if (fault == QLatin1String("cut"))
        m_server->dropDuringTransfer(100000);
    else if (fault == QLatin1String("stall") && step == QLatin1String("RETR"))
        m_server->stallTransferAfter(100000);
    else if (fault == QLatin1String("stall"))
        m_server->setReceiveRate(1);  // takes a piece, then no more
    else if (fault.endsWith(QLatin1String(" silent")))
        m_server->stallOn(fault.section(QLatin1Char(' '), 0, 0));
    else if (fault.contains(QLatin1Char(' ')) && fault.section(QLatin1Char(' '), 1).toInt() > 0)
        m_server->refuseCommand(fault.section(QLatin1Char(' '), 0, 0), fault.section(QLatin1Char(' '), 1).toInt());
    const bool upload = step == QLatin1String("STOR");
    m_client->setHostFileName(upload ? QStringLiteral("/mnt/dos/bin/up.bin") : QStringLiteral("/var/opros/big.bin"));
    // The "no local folder" rows point the download into a missing folder.
    m_client->setLocalFileName(fault == QLatin1String("no local folder") ? localPath(QStringLiteral("no/such/big.bin"))
                                                                         : localPath(upload ? "up.bin" : "big.bin"));
    // The operator presses "Отмена" once the data has stopped coming.
    QElapsedTimer clock;
    clock.start();
    qint64 lastCount = -1;
    qint64 lastChange = 0;
    // Keeps the time of the last count change. In Cancelled rows it sets the abort flag once 500
    // ms pass with no new bytes; in other rows it leaves the flag false.
    connect(m_client.get(), &FtpClient::progress, this, [&](qint64 count, bool &abort) {
        if (count != lastCount) {
            lastCount = count;
            lastChange = clock.elapsed();
        }
        abort = kind == NetFailure::Kind::Cancelled && clock.elapsed() - lastChange > 500;
    });
    bool ok = true;
    if (step == QLatin1String("log-in"))
        ok = logIn();
    else
        ok = upload ? m_client->put() : m_client->get();
    QVERIFY(!ok);
    const NetFailure failure = m_client->lastFailure();
    // On failure, the message shows the kind and the reply that were actually kept.
    QVERIFY2(failure.kind == kind, qPrintable(QStringLiteral("kind %1, reply %2").arg(int(failure.kind)).arg(failure.reply)));
    QVERIFY2(reply.isEmpty() ? failure.reply.isEmpty() : failure.reply.startsWith(reply), qPrintable(failure.reply));
    if (kind == NetFailure::Kind::Cancelled) {
        // The cancel must end the call before the time-out would have.
        QVERIFY2(clock.elapsed() < timeout * 1000, "the cancel waited for the time-out");
        // A late answer to what was cut short must not answer the next command.
        QVERIFY(!m_client->isConnected() || fault == QLatin1String("stall"));
    }
}

// Catches a wait that outlives the closed main window, or any later wait that
// still talks to the server.
void tst_FtpClient::endingMarkFailsWaitAtOnce()
{
    // CWD is never answered, and timeout 0 means no limit, so only the ending mark can end the
    // wait.
    m_server->stallOn(QStringLiteral("CWD"));
    setUpClient(true, 0);
    QVERIFY(logIn());
    m_client->setHostDirName(QStringLiteral("/var/opros/"));
    // Sets the ending mark after 300 ms, while changeDirectory is still waiting.
    QTimer::singleShot(300, this, [] { setApplicationEnding(true); });
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!m_client->changeDirectory());
    QVERIFY2(clock.elapsed() < 1000, "the wait went on after the ending mark");
    // Clears the record so the check below sees only what the later calls send.
    m_server->clearCommands();
    clock.restart();
    // With the mark still set, both calls must fail at once, within 200 ms in total.
    QVERIFY(!m_client->connectAndLogin());
    QVERIFY(!m_client->quit());
    QVERIFY(clock.elapsed() < 200);
    // The 100 ms pause gives anything sent time to reach the server before the empty-list check.
    QTest::qWait(100);
    QVERIFY(m_server->commands().isEmpty());
}

// Catches a name that smuggles a second command onto the control connection.
void tst_FtpClient::badNamesSendNothing_data()
{
    // Each name holds CR, LF or NUL, and the client must refuse to send any of them.
    QTest::addColumn<Op>("op");
    QTest::addColumn<QString>("name");
    QTest::newRow("CR LF in CWD") << Op::Cwd << "/var/opros/\r\nDELE opros.out";
    QTest::newRow("LF in SIZE") << Op::Size << "opros.out\nDELE cs.out";
    QTest::newRow("CR in RETR") << Op::Get << "opros.out\rDELE cs.out";
    // The explicit length of 8 keeps the NUL and the 'x' after it: "up.bin" is 6 characters, then
    // NUL, then 'x'.
    QTest::newRow("NUL in STOR") << Op::Put << QString::fromLatin1("up.bin\0x", 8);
    QTest::newRow("LF in DELE") << Op::Dele << "cs.out\nQUIT";
    QTest::newRow("CR LF in a read-back") << Op::Digest << "cs.out\r\nDELE cs.out";
    // The old name is good: nothing may go before the new name is checked.
    QTest::newRow("CR LF in the new name") << Op::Rename << "x\r\nDELE cs.out";
}

void tst_FtpClient::badNamesSendNothing()
{
    QFETCH(Op, op);
    QFETCH(QString, name);
    // A local source file, so the Put row reaches the name check rather than failing on a missing
    // local file.
    writeFile(localPath(QStringLiteral("up.bin")), "data");
    QVERIFY(logIn());
    // Clears the log-in commands, so the check below sees only what the operation sent.
    m_server->clearCommands();
    // The same bad name goes into both folder and file fields, so whichever field the operation
    // uses carries it.
    m_client->setHostDirName(name);
    m_client->setHostFileName(name);
    m_client->setLocalFileName(localPath(QStringLiteral("up.bin")));
    bool result = true;
    switch (op) {
    case Op::Cwd: result = m_client->changeDirectory(); break;
    case Op::Size: result = m_client->size(); break;
    case Op::Get: result = m_client->get(); break;
    case Op::Put: result = m_client->put(); break;
    case Op::Dele: result = m_client->deleteFile(); break;
    case Op::Type: break;
    case Op::Digest: result = m_client->getDigest(); break;
    // The old name cs.out is valid and only the new one is bad; RNFR must not be sent either.
    case Op::Rename:
        m_client->setHostFileName(QStringLiteral("cs.out"));
        result = m_client->rename(name);
        break;
    }
    QVERIFY(!result);
    QVERIFY(m_client->typeBinary());
    QCOMPARE(m_server->commands(), QStringList{QStringLiteral("TYPE I")});
    // Proves that no injected DELE cs.out ran.
    QVERIFY(QFile::exists(serverPath(QStringLiteral("/var/opros/cs.out"))));

    // The same holds for the log-in names.
    m_client->quit();
    m_server->clearCommands();
    m_client->setUserName(QStringLiteral("root\r\nDELE x"));
    // A user name holding CR LF must fail the log-in with no command sent. The 50 ms wait lets
    // anything sent arrive before the check.
    QVERIFY(!m_client->connectAndLogin());
    QTest::qWait(50);
    QVERIFY(m_server->commands().isEmpty());
}

// Catches names sent in UTF-8 or Latin-1: the recorder's names are Windows-1251.
void tst_FtpClient::cyrillicNamesGoAsWindows1251()
{
    const QString name = QStringLiteral("Отчёт-я.txt");
    writeFile(localPath(QStringLiteral("up.bin")), "данные");
    QVERIFY(logIn());
    m_client->setHostFileName(QStringLiteral("/mnt/dos/bin/") + name);
    m_client->setLocalFileName(localPath(QStringLiteral("up.bin")));
    // The upload's target name is the non-ASCII name. The checks below require both the stored
    // file and the recorded command to carry that same name.
    QVERIFY(m_client->put());
    QVERIFY(QFile::exists(serverPath(QStringLiteral("/mnt/dos/bin/") + name)));
    QVERIFY(m_server->commands().contains(QStringLiteral("STOR /mnt/dos/bin/") + name));
    // The local copy also takes the non-ASCII name, so both the local and the remote paths go
    // through name handling.
    m_client->setLocalFileName(localPath(name));
    QVERIFY(m_client->get());
    QCOMPARE(readFile(localPath(name)), QByteArray("данные"));
}

// Catches an operator click that starts a second conversation on the same
// connection while the first one waits.
void tst_FtpClient::reentryDuringWaitIsRefused()
{
    writeFile(serverPath(QStringLiteral("/var/opros/slow.bin")), content(300000, 6));
    // The send rate keeps the download in progress when the 300 ms timer fires.
    m_server->setSendRate(300000);
    QVERIFY(logIn());
    m_client->setHostFileName(QStringLiteral("/var/opros/slow.bin"));
    m_client->setLocalFileName(localPath(QStringLiteral("slow.bin")));
    m_server->clearCommands();
    // Stays at −1 if the timer never ran. The timer sets 0 when the nested call is refused and 1
    // when it is accepted.
    int nested = -1;
    // Fires while get waits for data; the nested changeDirectory must be refused without sending
    // anything.
    QTimer::singleShot(300, this, [this, &nested] {
        m_client->setHostDirName(QStringLiteral("/var/opros/"));
        nested = m_client->changeDirectory() ? 1 : 0;
    });
    QVERIFY(m_client->get());
    // The nested call must have run and been refused, and the outer download must still deliver
    // the whole file.
    QCOMPARE(nested, 0);
    QCOMPARE(readFile(localPath(QStringLiteral("slow.bin"))), content(300000, 6));
    // No CWD may reach the server, even after the outer get has finished.
    for (const QString &line : m_server->commands())
        QVERIFY2(!line.startsWith(QLatin1String("CWD")), qPrintable(line));
}

// Catches unbounded buffering of a reply line that never ends.
void tst_FtpClient::hugeReplyLineFailsFast()
{
    // Destroys the simulator to free the port for the raw server.
    m_server.reset();
    QTcpServer raw;
    QVERIFY(raw.listen(kServerAddress, kPort));
    // Keeps the accepted sockets. QTcpServer parents them, so they are destroyed with raw.
    QList<QTcpSocket *> peers;
    connect(&raw, &QTcpServer::newConnection, this, [&raw, &peers] {
        QTcpSocket *peer = raw.nextPendingConnection();
        peers.append(peer);
        // Sends 1 MiB of 'x' with no line end: a reply line that never finishes.
        peer->write(QByteArray(1024 * 1024, 'x'));
    });
    // Timeout 0 sets no limit, so failing within 2 s can only come from a cap on line length.
    setUpClient(true, 0);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!m_client->connectAndLogin());
    QVERIFY(clock.elapsed() < 2000);
    QVERIFY(!m_client->isConnected());
}

// Catches a server that shares one session's state (directory, log-in,
// data connection) with another's.
void tst_FtpClient::serverKeepsSessionsApart()
{
    // A second client on the same source address, using active mode, while m_client uses passive.
    FtpClient other;
    other.setHostName(kServerAddress.toString());
    other.setPort(kPort);
    other.setLocalAddress(kClientAddress);
    other.setUserName(QStringLiteral("root"));
    other.setPassword(QStringLiteral("secret"));
    other.setPassive(false);
    other.setTimeout(5);
    QVERIFY(logIn());
    QVERIFY(other.connectAndLogin());
    // Both log-ins must be live sessions on the server at once.
    QCOMPARE(m_server->sessionCount(), 2);
    m_client->setHostDirName(QStringLiteral("/var/opros"));
    other.setHostDirName(QStringLiteral("/mnt/dos/bin"));
    QVERIFY(m_client->changeDirectory());
    QVERIFY(other.changeDirectory());
    writeFile(localPath(QStringLiteral("up.bin")), content(70000, 3));
    other.setHostFileName(QStringLiteral("opros.out"));
    other.setLocalFileName(localPath(QStringLiteral("up.bin")));
    // other stores 70,000 bytes as opros.out in its own folder, /mnt/dos/bin.
    QVERIFY(other.put());
    m_client->setHostFileName(QStringLiteral("opros.out"));
    QVERIFY(m_client->size());
    // m_client's folder is still /var/opros, where opros.out keeps its 5000 bytes; other's SIZE
    // sees 70,000. Shared folder state would make the two agree.
    QCOMPARE(m_client->sizeResult(), qint64(5000));
    QVERIFY(other.size());
    QCOMPARE(other.sizeResult(), qint64(70000));
    QVERIFY(m_client->quit());
    // The server notices closed sessions asynchronously, so the count is polled.
    QTRY_COMPARE(m_server->sessionCount(), 1);
    QVERIFY(other.quit());
    QTRY_COMPARE(m_server->sessionCount(), 0);
}

// Catches a simulated server that only our own client can use: curl lists,
// fetches and stores with its usual commands (PWD, EPSV, TYPE I, LIST...).
void tst_FtpClient::serverServesStandardClient()
{
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty())
        QSKIP("curl is not installed");
    writeFile(localPath(QStringLiteral("up.bin")), content(100000, 3));
    // Returns −1 if curl did not start, otherwise curl's exit code; output receives its stdout.
    auto runCurl = [&](const QStringList &arguments, QByteArray &output) {
        QProcess process;
        // -s silences progress output, --fail makes a server refusal an error exit, --interface
        // binds to the client's address, and --max-time 20 caps each run.
        process.start(curl, QStringList{QStringLiteral("-s"), QStringLiteral("--fail"), QStringLiteral("--interface"),
                                        kClientAddress.toString(), QStringLiteral("--max-time"), QStringLiteral("20")}
                                + arguments);
        if (!process.waitForStarted(5000))
            return -1;
        // The server lives on this thread: keep it served while curl runs.
        QElapsedTimer clock;
        clock.start();
        // Polls rather than blocking in waitForFinished, because qWait runs the event loop that
        // serves the simulated server. The 25 s cap is longer than curl's 20 s limit.
        while (process.state() != QProcess::NotRunning && clock.elapsed() < 25000)
            QTest::qWait(10);
        output = process.readAllStandardOutput();
        return process.exitCode();
    };
    const QString base = QStringLiteral("ftp://root:secret@") + kServerAddress.toString();
    QByteArray output;
    // A URL ending in '/' asks curl for a directory listing.
    QCOMPARE(runCurl({base + QStringLiteral("/var/opros/")}, output), 0);
    // curl turns the listing's CR LF into LF.
    QVERIFY2(output.contains(" opros.out\n") && output.contains(" cs.out\n"), output.constData());
    QCOMPARE(runCurl({QStringLiteral("--list-only"), base + QStringLiteral("/var/opros/")}, output), 0);
    // The name-only listing must list exactly the two seeded files, in this order.
    QCOMPARE(output, QByteArray("cs.out\nopros.out\n"));
    QCOMPARE(runCurl({base + QStringLiteral("/var/opros/cs.out")}, output), 0);
    QCOMPARE(output, content(3000, 2));
    // -T uploads to a folder URL, so curl stores the file under its local name, up.bin.
    QCOMPARE(runCurl({QStringLiteral("-T"), localPath(QStringLiteral("up.bin")), base + QStringLiteral("/mnt/dos/bin/")}, output), 0);
    QCOMPARE(readFile(serverPath(QStringLiteral("/mnt/dos/bin/up.bin"))), content(100000, 3));
    // --ftp-port puts curl in active mode, so the server must connect back to kClientAddress.
    QCOMPARE(runCurl({QStringLiteral("--ftp-port"), kClientAddress.toString(), base + QStringLiteral("/var/opros/opros.out")}, output), 0);
    QCOMPARE(output, content(5000, 1));
    // A missing file must make curl exit with code 78, not 0, so the server refuses RETR of a
    // missing file.
    QCOMPARE(runCurl({base + QStringLiteral("/var/opros/missing.out")}, output), 78);
}

// Creates a QCoreApplication with no GUI, which gives the sockets, timers and QProcess the event
// loop they need.
QTEST_GUILESS_MAIN(tst_FtpClient)
#include "tst_ftpclient.moc"
