#include "platform/AppState.h"
#include "platform/FtpClient.h"
#include "platform/HttpClient.h"
#include "support/RecorderFarm.h"
#include "tools/SimFleet.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <vector>

namespace {

const QString kRecorder = QStringLiteral("127.0.0.241");
const QString kSilent = QStringLiteral("127.0.0.242");
const QStringList kFleet = {QStringLiteral("127.0.0.243"), QStringLiteral("127.0.0.244"),
                            QStringLiteral("127.0.0.245")};
constexpr int kRoundTripMs = 150;
// Timers never fire early; the client's clock may start a hair after the server's.
constexpr qint64 kClockSlackMs = 5;
// Generous: a loaded machine may be slow, but a wait that doubles its round
// trips or stalls on another session overshoots it.
constexpr qint64 kLateMs = 3000;

enum class Step { Login, Fetch, Store, CommandRequest };

QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + i / 977) & 0xFF);
    return bytes;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

void setUp(FtpClient &ftp, const QString &host, bool passive, int timeout)
{
    ftp.setHostName(host);
    ftp.setUserName(QStringLiteral("root"));
    ftp.setPassword(QString());
    ftp.setPassive(passive);
    ftp.setTimeout(timeout);
}

} // namespace

Q_DECLARE_METATYPE(Step)

class tst_SimNetwork : public QObject
{
    Q_OBJECT
private slots:
    void init() { setApplicationEnding(false); }

    void roundTripDelaysEveryStep_data();
    void roundTripDelaysEveryStep();
    void roundTripHoldsNoOtherSession();
    void unreachableWaitsForTimeOut_data();
    void unreachableWaitsForTimeOut();
    void fleetServesEachAddressItsOwnFiles();
    void addressLists_data();
    void addressLists();
};

void tst_SimNetwork::roundTripDelaysEveryStep_data()
{
    QTest::addColumn<Step>("step");
    QTest::addColumn<bool>("passive");
    QTest::addColumn<qsizetype>("size");
    // Round trips beyond one per FTP command: a new connection is taken up
    // one round trip late, and the greeting is a reply of its own.
    QTest::addColumn<int>("extraRoundTrips");

    QTest::newRow("login") << Step::Login << true << qsizetype(0) << 2;
    QTest::newRow("fetch, passive") << Step::Fetch << true << qsizetype(300 * 1024) << 1;
    QTest::newRow("fetch, active") << Step::Fetch << false << qsizetype(300 * 1024) << 1;
    // The client sends it all and closes before the data connection is taken up.
    QTest::newRow("store a small file") << Step::Store << true << qsizetype(1000) << 1;
    QTest::newRow("store a file larger than the socket buffers") << Step::Store << true << qsizetype(3 << 20) << 1;
    QTest::newRow("store, active") << Step::Store << false << qsizetype(300 * 1024) << 1;
    QTest::newRow("command request") << Step::CommandRequest << true << qsizetype(0) << 2;
}

void tst_SimNetwork::roundTripDelaysEveryStep()
{
    // Guards against a round trip that is skipped, paid twice, or that loses
    // or reorders what arrives while a connection waits to be taken up.
    QFETCH(Step, step);
    QFETCH(bool, passive);
    QFETCH(qsizetype, size);
    QFETCH(int, extraRoundTrips);

    RecorderFarm farm;
    farm.setRoundTrip(kRoundTripMs);
    SimRecorder &recorder = farm.add(kRecorder);
    const QByteArray content = pattern(size);
    recorder.writeFile(QStringLiteral("/var/opros/opros.out"), content);
    writeAll(farm.file(QStringLiteral("upload")), content);

    FtpClient ftp;
    setUp(ftp, kRecorder, passive, 20);
    ftp.setHostDirName(QStringLiteral("/var/opros/"));
    ftp.setHostFileName(QStringLiteral("opros.out"));
    if (step == Step::Fetch || step == Step::Store) {
        QVERIFY(ftp.connectAndLogin());
        QVERIFY(ftp.typeBinary());
        QVERIFY(ftp.changeDirectory());
    }
    if (step == Step::Store)
        ftp.setHostFileName(QStringLiteral("stored"));
    ftp.setLocalFileName(farm.file(step == Step::Store ? QStringLiteral("upload") : QStringLiteral("fetched")));

    const qsizetype commandsBefore = recorder.ftp().commands().size();
    QElapsedTimer clock;
    clock.start();
    bool done = false;
    switch (step) {
    case Step::Login:
        done = ftp.connectAndLogin();
        break;
    case Step::Fetch:
        done = ftp.get();
        break;
    case Step::Store:
        done = ftp.put();
        break;
    case Step::CommandRequest: {
        HttpClient http;
        http.setTimeout(20);
        done = http.get(kRecorder, QStringLiteral("/cgi-bin/execute?ls"));
        break;
    }
    }
    const qint64 elapsed = clock.elapsed();
    QVERIFY(done);
    const qsizetype commands = recorder.ftp().commands().size() - commandsBefore;
    const qint64 least = (commands + extraRoundTrips) * kRoundTripMs;
    QVERIFY2(elapsed >= least - kClockSlackMs,
             qPrintable(QStringLiteral("%1 ms for %2 command(s)").arg(elapsed).arg(commands)));
    QVERIFY2(elapsed < least + kLateMs, qPrintable(QStringLiteral("%1 ms, expected about %2").arg(elapsed).arg(least)));

    if (step == Step::Fetch)
        QCOMPARE(readAll(farm.file(QStringLiteral("fetched"))), content);
    if (step == Step::Store) {
        QCOMPARE(recorder.readFile(QStringLiteral("/var/opros/stored")), content);
        QCOMPARE(recorder.ftp().transfers().last(),
                 QStringLiteral("STOR /var/opros/stored complete %1").arg(content.size()));
    }
    if (step == Step::CommandRequest)
        QCOMPARE(recorder.http().requestPaths(), QStringList{QStringLiteral("/cgi-bin/execute?ls")});
}

void tst_SimNetwork::roundTripHoldsNoOtherSession()
{
    // Guards against a delay that blocks the server: sessions opened together
    // must each be greeted about two round trips later, not one after another.
    constexpr int kSessions = 8;
    constexpr int kSlowRoundTripMs = 400;
    RecorderFarm farm;
    farm.setRoundTrip(kSlowRoundTripMs);
    farm.add(kRecorder);

    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kSessions; ++i) {
        sockets.push_back(std::make_unique<QTcpSocket>());
        sockets.back()->connectToHost(kRecorder, 21);
    }
    const auto greeted = [&] {
        for (const auto &socket : sockets) {
            if (!socket->canReadLine())
                return false;
        }
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(greeted(), kSessions * 2 * kSlowRoundTripMs);
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(elapsed >= 2 * kSlowRoundTripMs - kClockSlackMs, qPrintable(QString::number(elapsed)));
    QVERIFY2(elapsed < 3 * 2 * kSlowRoundTripMs, qPrintable(QString::number(elapsed)));
    for (const auto &socket : sockets)
        QVERIFY(socket->readLine().startsWith("220 "));
}

void tst_SimNetwork::unreachableWaitsForTimeOut_data()
{
    QTest::addColumn<bool>("web");
    QTest::newRow("FTP connect") << false;
    QTest::newRow("command request") << true;
}

void tst_SimNetwork::unreachableWaitsForTimeOut()
{
    // Guards against an "unreachable" address that refuses at once (as a
    // loopback port without a listener does) or that answers after all.
    QFETCH(bool, web);
    constexpr int kTimeoutSeconds = 2;
    RecorderFarm farm;
    farm.addUnreachable(kSilent);
    // Beside the client, a bare connect: the handshake itself must never
    // complete, or the address merely stands silent after answering.
    QTcpSocket bare;
    bare.connectToHost(kSilent, web ? 80 : 21);

    QElapsedTimer clock;
    clock.start();
    bool done = true;
    if (web) {
        HttpClient http;
        http.setTimeout(kTimeoutSeconds);
        done = http.get(kSilent, QStringLiteral("/cgi-bin/execute?ls"));
    } else {
        FtpClient ftp;
        setUp(ftp, kSilent, true, kTimeoutSeconds);
        done = ftp.connectAndLogin();
    }
    const qint64 elapsed = clock.elapsed();
    QVERIFY(!done);
    // A refused connect fails within milliseconds; the clients' time-out
    // timers are coarse, which Qt lets fire up to 5 % early.
    QVERIFY2(elapsed >= kTimeoutSeconds * 1000 * 95 / 100, qPrintable(QString::number(elapsed)));
    QVERIFY2(elapsed < kTimeoutSeconds * 1000 + kLateMs, qPrintable(QString::number(elapsed)));
    QCOMPARE(bare.state(), QAbstractSocket::ConnectingState);
}

void tst_SimNetwork::fleetServesEachAddressItsOwnFiles()
{
    // Guards against recorders of one process sharing a folder, a session or
    // a listener: each address must show its own tables and keep its uploads.
    QTemporaryDir root;
    SimFleet fleet(root.path());
    for (const QString &address : kFleet) {
        SimRecorder *recorder = fleet.addRecorder(QHostAddress(address));
        QVERIFY(recorder);
        recorder->writeSampleTables(false);
        recorder->writeFile(QStringLiteral("/var/opros/cs.out"), address.toLatin1());
    }
    QVERIFY(fleet.addUnreachable(QHostAddress(kSilent)));
    QTemporaryDir local;
    writeAll(local.filePath(QStringLiteral("upload")), "for the last one only");

    for (int i = 0; i < kFleet.size(); ++i) {
        FtpClient ftp;
        setUp(ftp, kFleet[i], true, 10);
        ftp.setHostDirName(QStringLiteral("/var/opros/"));
        ftp.setHostFileName(QStringLiteral("cs.out"));
        ftp.setLocalFileName(local.filePath(kFleet[i]));
        QVERIFY(ftp.connectAndLogin());
        QVERIFY(ftp.changeDirectory());
        QVERIFY(ftp.get());
        if (i == kFleet.size() - 1) {
            ftp.setHostFileName(QStringLiteral("upload"));
            ftp.setLocalFileName(local.filePath(QStringLiteral("upload")));
            QVERIFY(ftp.put());
        }
        ftp.quit();
        QCOMPARE(readAll(local.filePath(kFleet[i])), kFleet[i].toLatin1());
    }
    for (int i = 0; i < kFleet.size(); ++i) {
        SimRecorder &recorder = fleet.recorder(i);
        QCOMPARE(recorder.rootDir(), QDir(root.path()).filePath(kFleet[i]));
        QVERIFY(!recorder.readFile(QStringLiteral("/var/opros/opros.out")).isEmpty());
        QCOMPARE(recorder.hasFile(QStringLiteral("/var/opros/upload")), i == kFleet.size() - 1);
        // One session each: "USER" arrived once at every address.
        QCOMPARE(recorder.ftp().commands().filter(QRegularExpression(QStringLiteral("^USER "))).size(), 1);
    }
}

void tst_SimNetwork::addressLists_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("fileText");  // the list file's content for "@FILE"
    QTest::addColumn<QStringList>("expected");  // empty: an error

    QTest::newRow("one address") << "127.0.0.5" << QString() << QStringList{"127.0.0.5"};
    QTest::newRow("range across an octet") << "127.0.0.254-127.0.1.1" << QString()
                                           << QStringList{"127.0.0.254", "127.0.0.255", "127.0.1.0", "127.0.1.1"};
    QTest::newRow("range of one") << "127.0.0.9-127.0.0.9" << QString() << QStringList{"127.0.0.9"};
    QTest::newRow("commas and blanks, order kept") << " 127.0.0.9, 127.0.0.2-127.0.0.3 127.0.0.1" << QString()
                                                   << QStringList{"127.0.0.9", "127.0.0.2", "127.0.0.3", "127.0.0.1"};
    QTest::newRow("list file with comments") << "@" << "# the fleet\n127.0.0.7\r\n127.0.0.3-127.0.0.4 # two\n\n"
                                             << QStringList{"127.0.0.7", "127.0.0.3", "127.0.0.4"};
    QTest::newRow("backward range") << "127.0.0.9-127.0.0.1" << QString() << QStringList();
    QTest::newRow("huge range") << "127.0.0.1-127.2.0.1" << QString() << QStringList();
    QTest::newRow("not an address") << "127.0.0.1,recorder" << QString() << QStringList();
    QTest::newRow("address given twice") << "127.0.0.1-127.0.0.3,127.0.0.2" << QString() << QStringList();
    QTest::newRow("IPv6 range") << "::1-::3" << QString() << QStringList();
    QTest::newRow("nothing") << " , " << QString() << QStringList();
    QTest::newRow("missing list file") << "@/nonexistent/zentar-fleet.txt" << QString() << QStringList();
}

void tst_SimNetwork::addressLists()
{
    // Guards against a fleet that silently differs from what was asked.
    QFETCH(QString, text);
    QFETCH(QString, fileText);
    QFETCH(QStringList, expected);

    QTemporaryDir dir;
    if (text == QLatin1String("@")) {
        writeAll(dir.filePath(QStringLiteral("fleet.txt")), fileText.toLatin1());
        text += dir.filePath(QStringLiteral("fleet.txt"));
    }
    QString error;
    QStringList got;
    for (const QHostAddress &address : parseAddressList(text, &error))
        got << address.toString();
    QCOMPARE(got, expected);
    QCOMPARE(error.isEmpty(), !expected.isEmpty());
}

QTEST_MAIN(tst_SimNetwork)
#include "tst_simnetwork.moc"
