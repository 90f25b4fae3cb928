/*
 * Runs the FTP client, the diagnostics run and the software update against real FTP servers
 * started as child processes on loopback addresses. It checks results both from the client's side
 * and from what the server logged or stored on disk. initTestCase builds a temporary tree, writes
 * a vsftpd configuration, starts the server in its own process group and waits for its greeting;
 * cleanupTestCase stops that group and removes a user only if it added one. init gives each test a
 * fresh client set up for passive mode, and tests repoint it where they need to. Logged commands
 * are read from an offset taken before the session, so each test sees only its own lines.
 */
#include "diagnostics/DiagnosticsRun.h"
#include "platform/FtpClient.h"
#include "platform/TextCodec.h"
#include "batch/HeadlessView.h"
#include "update/UpdateRun.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

// The FTP client against real third-party servers from the distribution's
// packages, started here on loopback addresses: vsftpd with a configuration
// of its own and a local test user (anonymous, with a password list, where
// the test is root of a user namespace only), and pyftpdlib, which refuses "SIZE" in
// ASCII mode and says nothing after an aborted upload.

namespace {

const QHostAddress kServerAddress(QStringLiteral("127.0.0.12"));
const QHostAddress kClientAddress(QStringLiteral("127.0.0.13"));
const QString kUser = QStringLiteral("zentarftp");
const QString kPassword = QStringLiteral("Zt-interop-21");
const QHostAddress kPyServerAddress(QStringLiteral("127.0.0.16"));
const QHostAddress kPyClientAddress(QStringLiteral("127.0.0.17"));

// Builds deterministic pseudo-random bytes with an xorshift generator whose start state is the
// fixed constant plus the seed, taking the low byte of the state for each position. The same size
// and seed always give the same bytes, so a test can rebuild the expected content instead of
// keeping a copy. A size of 0 gives an empty array.
QByteArray content(qint64 size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = 2463534242u + quint32(seed);
    for (qint64 i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = char(x & 0xFF);
    }
    return bytes;
}

// Poll tables as recorders write them: text with LF and CR LF line ends.
QByteArray table(int rows, int seed)
{
    // Each row starts with seed * 1000 + i, so seed 2 gives rows numbered 2000, 2001 and so on.
    // Rows 0, 3, 6 and so on end in CR LF and the rest in LF, so the 90-row table has 30 CR LF
    // ends and 60 LF ends.
    QByteArray text;
    for (int i = 0; i < rows; ++i) {
        text += QByteArray::number(seed * 1000 + i) + "  0001  ok  23.9  2.11";
        text += (i % 3 == 0) ? "\r\n" : "\n";
    }
    return text;
}

// Creates the parent directories first, then returns true only if the file opened and every byte
// was written. An empty array still truncates or creates an empty file, because write returns 0,
// which equals the size.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as a marker text rather than as empty, so comparing it with
// expected empty content still fails and the failure output shows why.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

// Returns -1 when the program does not start within 5 seconds or ends abnormally, and its exit
// code otherwise. The write channel is closed even with no input, so a program reading standard
// input, such as chpasswd, sees end of input and can finish.
int run(const QString &program, const QStringList &arguments, const QByteArray &input = QByteArray())
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(5000))
        return -1;
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(15000);
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Waits until a server greets on port 21 of the address.
bool greets(const QHostAddress &address, QProcess &process)
{
    // Makes up to 50 attempts, each waiting 200 ms to connect and 2 s for a greeting, with a 100
    // ms pause in between. A connection alone is not enough: only a reply starting with "220"
    // counts. If the server process has exited, the loop gives up at once instead of using every
    // attempt.
    for (int i = 0; i < 50; ++i) {
        if (process.state() != QProcess::Running)
            return false;
        QTcpSocket probe;
        probe.connectToHost(address, 21);
        if (probe.waitForConnected(200) && probe.waitForReadyRead(2000) && probe.readAll().startsWith("220"))
            return true;
        QTest::qWait(100);
    }
    return false;
}

// A server started in a process group of its own and ended with it, session
// processes included.
void startInOwnGroup(QProcess &process, const QString &program, const QStringList &arguments)
{
    // Channels are merged so that a single read returns the server's whole output for the skip
    // message. setsid in the child makes it the leader of a new process group whose id is its own
    // pid, which is what stopGroup signals.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setChildProcessModifier([] { ::setsid(); });
    process.start(program, arguments);
}

// Root of a user namespace, as the tests' private network makes an ordinary
// user, may not add users, and its sessions may not change their user.
bool inUserNamespace()
{
    // If the map cannot be read, the process is treated as not being in a user namespace.
    QFile map(QStringLiteral("/proc/self/uid_map"));
    if (!map.open(QIODevice::ReadOnly))
        return false;
    // The initial namespace maps the whole 32-bit id range onto itself. simplified() collapses the
    // column padding, so any other text means a narrower mapping set up by a user namespace.
    return map.readAll().simplified() != "0 0 4294967295";
}

// A negative pid sends the signal to the whole process group, so the per-session children the
// server forked stop as well. SIGKILL follows only if the group has not ended within 5 seconds of
// SIGTERM.
void stopGroup(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    ::kill(-pid_t(process.processId()), SIGTERM);
    if (!process.waitForFinished(5000)) {
        ::kill(-pid_t(process.processId()), SIGKILL);
        process.waitForFinished(5000);
    }
}

} // namespace

// The server process, its temporary tree and any created user live across every test of the run,
// while init replaces the client before each test.
class tst_FtpInterop : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void diagnosticsSequence_data();
    void diagnosticsSequence();
    void binaryUploadSizeDelete_data();
    void binaryUploadSizeDelete();
    void abortedTransferFailsOnBothSides_data();
    void abortedTransferFailsOnBothSides();
    void cyrillicNameArrivesByteExact();
    void serverRefusingSizeInAsciiMode_data();
    void serverRefusingSizeInAsciiMode();
    void runNamesTheServersRefusal_data();
    void runNamesTheServersRefusal();
    void renameSwapsInTheFileWhole_data();
    void renameSwapsInTheFileWhole();
    void verifiedUpdateReplacesRunningProgram();

private:
    // Maps a server-side absolute path into the temporary tree; for example "/var/opros" becomes
    // <tmp>/root/var/opros. Because the server's root is that tree, a server path and the file on
    // disk correspond. An empty path gives the tree root itself.
    QString rootPath(const QString &path) const { return m_dir->path() + QStringLiteral("/root") + path; }
    QString localPath(const QString &name) const { return m_local->path() + QLatin1Char('/') + name; }
    void setUpClient(bool passive);
    QStringList loggedCommandsSince(qint64 offset) const;
    // The size is taken as a read offset before a session, so later reads skip earlier tests'
    // lines. A missing log gives 0.
    qint64 logSize() const { return QFileInfo(m_logPath).size(); }
    QStringList logLinesSince(qint64 offset) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QTemporaryDir> m_local;
    std::unique_ptr<QProcess> m_server;
    QString m_logPath;
    QString m_user = kUser;  // the FTP login that vsftpd takes
    // Set only when useradd ran here, so cleanup never deletes a user that already existed.
    bool m_createdUser = false;
    std::unique_ptr<FtpClient> m_client;
};

void tst_FtpInterop::initTestCase()
{
    // The sbin directories are searched explicitly, because they may not be on the search path.
    const QString vsftpd = QStandardPaths::findExecutable(QStringLiteral("vsftpd"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    if (vsftpd.isEmpty())
        QSKIP("vsftpd is not installed (scripts/install-deps.sh installs it)");
    if (::geteuid() != 0)
        QSKIP("starting vsftpd on port 21 with a local test user needs root");
    if (!QFile::exists(QStringLiteral("/etc/pam.d/vsftpd")))
        QSKIP("the PAM service file /etc/pam.d/vsftpd of the vsftpd package is missing");

    m_dir = std::make_unique<QTemporaryDir>();
    m_local = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid() && m_local->isValid());
    // The server runs the session as the test user, who must reach the tree.
    QVERIFY(QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                     | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    // This empty directory becomes secure_chroot_dir in the configuration below.
    QVERIFY(QDir().mkpath(m_dir->path() + QStringLiteral("/empty")));
    // These directories are the recorder paths the tests use: uploads under /mnt/dos/bin and
    // tables under /var/opros.
    QVERIFY(QDir().mkpath(rootPath(QStringLiteral("/mnt/dos/bin"))));
    QVERIFY(QDir().mkpath(rootPath(QStringLiteral("/var/opros"))));

    const bool anonymous = inUserNamespace();
    if (anonymous) {
        m_user = QStringLiteral("anonymous");
        // A one-line list; with secure_email_list_enable set below, only this password is accepted
        // as the anonymous password.
        QVERIFY(writeFile(m_dir->path() + QStringLiteral("/passwords"), kPassword.toLatin1() + "\n"));
    } else {
        // id fails for an unknown user. The user is then created with -M, so no home directory is
        // made, and its home is set to the tree root.
        if (run(QStringLiteral("id"), {kUser}) != 0) {
            QCOMPARE(run(QStringLiteral("useradd"), {QStringLiteral("-M"), QStringLiteral("-d"), rootPath(QString()),
                                                     QStringLiteral("-s"), QStringLiteral("/bin/sh"), kUser}), 0);
            m_createdUser = true;
        }
        // chpasswd reads "user:password" lines from standard input. It runs even for an existing
        // user, so the password always matches kPassword.
        QCOMPARE(run(QStringLiteral("chpasswd"), {}, (kUser + QLatin1Char(':') + kPassword + QLatin1Char('\n')).toUtf8()), 0);
        // Hands the two writable subtrees to the test user so its sessions can store, rename and
        // delete files there.
        QCOMPARE(run(QStringLiteral("chown"), {QStringLiteral("-R"), kUser, rootPath(QStringLiteral("/mnt")), rootPath(QStringLiteral("/var"))}), 0);
    }

    m_logPath = m_dir->path() + QStringLiteral("/vsftpd.log");
    const QString config = m_dir->path() + QStringLiteral("/vsftpd.conf");
    QByteArray text;
    // background=NO keeps vsftpd in the foreground, so QProcess tracks the real server and
    // stopGroup can end it.
    text += "listen=YES\nlisten_ipv6=NO\nlisten_port=21\nbackground=NO\n";
    // The server listens only on its own loopback address, so pyftpdlib can use port 21 on a
    // different address.
    text += "listen_address=" + kServerAddress.toString().toLatin1() + "\n";
    if (anonymous) {
        // The session stays the namespace's root; only the listed password logs in.
        text += "anonymous_enable=YES\nlocal_enable=NO\nrun_as_launching_user=YES\nwrite_enable=YES\n";
        text += "anon_upload_enable=YES\nanon_mkdir_write_enable=YES\nanon_other_write_enable=YES\n";
        text += "anon_world_readable_only=NO\nanon_umask=022\nallow_writeable_chroot=YES\n";
        text += "secure_email_list_enable=YES\nemail_password_file=" + m_dir->path().toLocal8Bit() + "/passwords\n";
        // Such a session cannot be shut in a chroot: the test tree is put
        // over /var and /mnt in a mount namespace of the server's own instead.
        text += "anon_root=/\n";
    } else {
        // Local users log in and may write; the umask 022 leaves uploaded files readable to the
        // test process.
        text += "anonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\nlocal_umask=022\n";
        // Absolute recorder paths ("/var/opros/") land under the test tree.
        text += "chroot_local_user=YES\nallow_writeable_chroot=YES\n";
        // The user's root is the temporary tree, so absolute recorder paths resolve inside it.
        text += "local_root=" + rootPath(QString()).toLocal8Bit() + "\n";
    }
    // This uses the PAM service whose file initTestCase checked for.
    text += "pam_service_name=vsftpd\nuserlist_enable=NO\n";
    text += "secure_chroot_dir=" + m_dir->path().toLocal8Bit() + "/empty\n";
    // Turns off the server's own sandbox and namespace isolation.
    text += "seccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\nconnect_from_port_20=NO\n";
    // log_ftp_protocol writes each command as an `FTP command:` line, which loggedCommandsSince
    // parses. The transfer lines "OK UPLOAD" and "FAIL UPLOAD" that the abort test checks come
    // from the same log.
    text += "xferlog_enable=YES\nlog_ftp_protocol=YES\n";
    text += "vsftpd_log_file=" + m_logPath.toLocal8Bit() + "\n";
    QVERIFY(writeFile(config, text));

    m_server = std::make_unique<QProcess>();
    // In the anonymous case, unshare gives the server a private mount namespace, so the binds of
    // the tree over /var and /mnt do not reach the rest of the system. In the shell line, $1 is
    // the tree root, $2 is vsftpd and $3 is the configuration; the "sh" word before them becomes
    // $0. exec replaces the shell, so the server stays in the started process group.
    if (anonymous)
        startInOwnGroup(*m_server, QStringLiteral("unshare"),
                        {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                         QStringLiteral("sh"), QStringLiteral("-c"),
                         QStringLiteral("mount --bind \"$1/var\" /var && mount --bind \"$1/mnt\" /mnt && exec \"$2\" \"$3\""),
                         QStringLiteral("sh"), rootPath(QString()), vsftpd, config});
    else
        startInOwnGroup(*m_server, vsftpd, {config});
    QVERIFY(m_server->waitForStarted(5000));
    // The output is read before cleanup, because cleanupTestCase destroys the process. The server
    // and any created user are removed before the skip.
    if (!greets(kServerAddress, *m_server)) {
        const QByteArray output = m_server->readAll();
        cleanupTestCase();
        QSKIP(qPrintable(QStringLiteral("vsftpd did not start on 127.0.0.12:21: ") + QString::fromLocal8Bit(output)));
    }
}

void tst_FtpInterop::cleanupTestCase()
{
    // The client goes first so that its connections close before the server group is stopped.
    m_client.reset();
    if (m_server)
        stopGroup(*m_server);
    m_server.reset();
    if (m_createdUser) {
        run(QStringLiteral("userdel"), {kUser});
        m_createdUser = false;
    }
}

void tst_FtpInterop::init()
{
    // A new client per test means no host, mode, connection or progress handler carries over from
    // a previous test.
    m_client = std::make_unique<FtpClient>();
    setUpClient(true);
}

void tst_FtpInterop::setUpClient(bool passive)
{
    m_client->setHostName(kServerAddress.toString());
    m_client->setLocalAddress(kClientAddress);
    m_client->setUserName(m_user);
    m_client->setPassword(kPassword);
    m_client->setPassive(passive);
    m_client->setTimeout(10);
}

QStringList tst_FtpInterop::logLinesSince(qint64 offset) const
{
    QFile file(m_logPath);
    // Returns an empty list when the log is missing or shorter than the offset. Latin-1 maps each
    // byte to one character, so no line is lost to decoding.
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
        return {};
    return QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The commands the server logged, in order: `FTP command: Client "a", "CWD x"`.
QStringList tst_FtpInterop::loggedCommandsSince(qint64 offset) const
{
    QStringList commands;
    // The greedy capture is anchored at the end of the line, so a command that itself contains
    // quotes is taken whole. For example, `FTP command: Client "a", "CWD /var/opros/"` yields "CWD
    // /var/opros/".
    static const QRegularExpression pattern(QStringLiteral("FTP command: Client \"[^\"]*\", \"(.*)\"$"));
    for (const QString &line : logLinesSince(offset)) {
        const QRegularExpressionMatch match = pattern.match(line);
        if (match.hasMatch())
            commands.append(match.captured(1));
    }
    return commands;
}

// Catches a fetch that breaks on a real server: the exact commands of the
// diagnostics run, "SIZE" in ASCII mode (no "TYPE" is sent), both data modes.
void tst_FtpInterop::diagnosticsSequence_data()
{
    QTest::addColumn<bool>("passive");
    QTest::newRow("passive") << true;
    QTest::newRow("active") << false;
}

void tst_FtpInterop::diagnosticsSequence()
{
    QFETCH(bool, passive);
    // The 400-row and 90-row tables stand in for the two files a diagnostics run fetches.
    QVERIFY(writeFile(rootPath(QStringLiteral("/var/opros/opros.out")), table(400, 1)));
    QVERIFY(writeFile(rootPath(QStringLiteral("/var/opros/cs.out")), table(90, 2)));
    setUpClient(passive);
    // The offset is taken before login, so the expected list below starts at USER.
    const qint64 offset = logSize();
    QVERIFY(m_client->connectAndLogin());
    for (const QString &name : {QStringLiteral("opros.out"), QStringLiteral("cs.out")}) {
        m_client->setHostDirName(QStringLiteral("/var/opros/"));
        QVERIFY(m_client->changeDirectory());
        m_client->setHostFileName(name);
        // No TYPE has been sent in this session, so SIZE runs in the server's default ASCII mode.
        QVERIFY2(m_client->size(), "the server refused SIZE in ASCII mode");
        QCOMPARE(m_client->sizeResult(), QFileInfo(rootPath(QStringLiteral("/var/opros/") + name)).size());
        m_client->setLocalFileName(localPath(name));
        QVERIFY(m_client->get());
        QCOMPARE(readFile(localPath(name)), readFile(rootPath(QStringLiteral("/var/opros/") + name)));
    }
    QVERIFY(m_client->quit());
    // The server writes its log on its own schedule, so this waits until QUIT appears before
    // comparing the whole list.
    QTRY_VERIFY(loggedCommandsSince(offset).contains(QStringLiteral("QUIT")));
    QStringList commands = loggedCommandsSince(offset);
    // PORT carries an address and a port that change from run to run, so each PORT command is cut
    // to its verb before comparing. The server logs the password masked, as the expected list
    // shows.
    const QString dataVerb = passive ? QStringLiteral("PASV") : QStringLiteral("PORT ");
    for (QString &command : commands)
        if (command.startsWith(QLatin1String("PORT ")))
            command = QStringLiteral("PORT ");
    // CWD is expected before every file, because the loop sets the directory again for each name.
    const QStringList expected{
        QStringLiteral("USER ") + m_user, QStringLiteral("PASS <password>"),
        QStringLiteral("CWD /var/opros/"), QStringLiteral("SIZE opros.out"), dataVerb, QStringLiteral("RETR opros.out"),
        QStringLiteral("CWD /var/opros/"), QStringLiteral("SIZE cs.out"), dataVerb, QStringLiteral("RETR cs.out"),
        QStringLiteral("QUIT")};
    QCOMPARE(commands, expected);
}

// Catches an upload, size check or delete that only works against our own
// simulated server.
void tst_FtpInterop::binaryUploadSizeDelete_data()
{
    QTest::addColumn<bool>("passive");
    QTest::addColumn<qint64>("size");
    // The odd size of 3 MiB + 5 gives a large transfer that is not a round number; the empty rows
    // check a transfer of zero bytes.
    QTest::newRow("passive, 3 MB") << true << qint64(3 * 1024 * 1024 + 5);
    QTest::newRow("active, 3 MB") << false << qint64(3 * 1024 * 1024 + 5);
    QTest::newRow("passive, empty") << true << qint64(0);
    QTest::newRow("active, empty") << false << qint64(0);
}

void tst_FtpInterop::binaryUploadSizeDelete()
{
    QFETCH(bool, passive);
    QFETCH(qint64, size);
    const QByteArray bytes = content(size, 3);
    QVERIFY(writeFile(localPath(QStringLiteral("opd")), bytes));
    setUpClient(passive);
    QVERIFY(m_client->connectAndLogin());
    QVERIFY(m_client->typeBinary());
    m_client->setHostDirName(QStringLiteral("/mnt/dos/bin/"));
    QVERIFY(m_client->changeDirectory());
    m_client->setHostFileName(QStringLiteral("opd"));
    m_client->setLocalFileName(localPath(QStringLiteral("opd")));
    QVERIFY(m_client->put());
    // The upload is checked on the server's disk, not through the client.
    QCOMPARE(readFile(rootPath(QStringLiteral("/mnt/dos/bin/opd"))), bytes);
    QVERIFY(m_client->size());
    QCOMPARE(m_client->sizeResult(), size);
    QVERIFY(m_client->deleteFile());
    QVERIFY(!QFile::exists(rootPath(QStringLiteral("/mnt/dos/bin/opd"))));
    // After the delete, both SIZE and DELE of the file must be refused, and quit must still
    // succeed afterwards.
    QVERIFY(!m_client->size());
    QVERIFY(!m_client->deleteFile());
    QVERIFY(m_client->quit());
}

// Catches an aborted upload that a real server stores as a complete (but cut)
// file, and a session that is out of step after an abort.
void tst_FtpInterop::abortedTransferFailsOnBothSides_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<bool>("passive");
    QTest::newRow("STOR, passive") << true << true;
    QTest::newRow("STOR, active") << true << false;
    QTest::newRow("RETR, passive") << false << true;
}

void tst_FtpInterop::abortedTransferFailsOnBothSides()
{
    QFETCH(bool, upload);
    QFETCH(bool, passive);
    // The local file is the upload source and the 64 MiB server file is the download source.
    QVERIFY(writeFile(localPath(QStringLiteral("big.bin")), content(8 * 1024 * 1024, 4)));
    QVERIFY(writeFile(rootPath(QStringLiteral("/mnt/dos/bin/big.bin")), content(64 * 1024 * 1024, 5)));
    QVERIFY(writeFile(rootPath(QStringLiteral("/var/opros/cs.out")), table(90, 2)));
    setUpClient(passive);
    QVERIFY(m_client->connectAndLogin());
    QVERIFY(m_client->typeBinary());
    // The operator's cancel, handed over at the first report.
    connect(m_client.get(), &FtpClient::progress, this, [](qint64, bool &abort) { abort = true; });
    const qint64 offset = logSize();
    // The path is absolute, so no CWD is needed.
    m_client->setHostFileName(QStringLiteral("/mnt/dos/bin/big.bin"));
    m_client->setLocalFileName(localPath(QStringLiteral("big.bin")));
    QVERIFY(upload ? !m_client->put() : !m_client->get());
    // The handler is removed so the follow-up fetch runs to the end.
    disconnect(m_client.get(), &FtpClient::progress, this, nullptr);
    const QString failed = upload ? QStringLiteral("FAIL UPLOAD") : QStringLiteral("FAIL DOWNLOAD");
    // The server's own log must record the failed transfer, which shows it did not take the cut
    // data for a whole file. The message prints the new log lines when the check fails.
    QTRY_VERIFY2(logLinesSince(offset).join(QLatin1Char('\n')).contains(failed), qPrintable(logLinesSince(offset).join(QLatin1Char('\n'))));
    // The server must not report a completed upload after the abort.
    QVERIFY(!logLinesSince(offset).join(QLatin1Char('\n')).contains(QLatin1String("OK UPLOAD")));
    // Still in step: the next commands get their own replies.
    QVERIFY(m_client->isConnected());
    m_client->setHostFileName(QStringLiteral("/var/opros/cs.out"));
    // The follow-up SIZE and RETR must get their own replies and correct data; binary mode leaves
    // the table's sizes unchanged.
    QVERIFY(m_client->size());
    QCOMPARE(m_client->sizeResult(), qint64(table(90, 2).size()));
    m_client->setLocalFileName(localPath(QStringLiteral("cs.out")));
    QVERIFY(m_client->get());
    QCOMPARE(readFile(localPath(QStringLiteral("cs.out"))), table(90, 2));
    QVERIFY(m_client->quit());
}

// Catches a name re-encoded on the way: the server must get the
// Windows-1251 bytes, with the byte 0xFF ("я") single.
void tst_FtpInterop::cyrillicNameArrivesByteExact()
{
    const QString name = QStringLiteral("Версия-я.bin");
    QVERIFY(writeFile(localPath(QStringLiteral("up.bin")), "data"));
    QVERIFY(m_client->connectAndLogin());
    QVERIFY(m_client->typeBinary());
    m_client->setHostFileName(QStringLiteral("/mnt/dos/bin/") + name);
    m_client->setLocalFileName(localPath(QStringLiteral("up.bin")));
    QVERIFY(m_client->put());
    // The expected path is built from the converted name's bytes, so it exists only if the server
    // received those exact bytes. stat takes raw bytes, so the check does not depend on how the
    // file name would be decoded.
    const QByteArray onDisk = QFile::encodeName(rootPath(QStringLiteral("/mnt/dos/bin/"))) + toWin1251(name);
    struct stat info {};
    QCOMPARE(::stat(onDisk.constData(), &info), 0);
    // "data" is four bytes.
    QCOMPARE(qint64(info.st_size), qint64(4));
    QVERIFY(m_client->size());
    QCOMPARE(m_client->sizeResult(), qint64(4));
    QVERIFY(m_client->deleteFile());
    QVERIFY(m_client->quit());
}

// Catches a client that takes a refused "SIZE" for a size, hangs after an
// aborted upload that the server never answers, or cannot use a server that
// connects the active data connection while answering "PORT".
void tst_FtpInterop::serverRefusingSizeInAsciiMode_data()
{
    QTest::addColumn<bool>("passive");
    QTest::newRow("passive") << true;
    QTest::newRow("active") << false;
}

void tst_FtpInterop::serverRefusingSizeInAsciiMode()
{
    QFETCH(bool, passive);
    const QString python = QStringLiteral("/usr/bin/python3");
    // Checks that the module can be imported before starting it as a server.
    if (run(python, {QStringLiteral("-c"), QStringLiteral("import pyftpdlib")}) != 0)
        QSKIP("pyftpdlib is not installed (python3-pyftpdlib, scripts/install-deps.sh installs it)");
    QVERIFY(writeFile(rootPath(QStringLiteral("/var/opros/opros.out")), table(400, 1)));
    QVERIFY(writeFile(rootPath(QStringLiteral("/var/opros/cs.out")), table(90, 2)));
    QVERIFY(writeFile(localPath(QStringLiteral("big.bin")), content(16 * 1024 * 1024, 4)));
    QProcess server;
    // pyftpdlib serves the same tree on its own address, with write access, for the test user and
    // password.
    startInOwnGroup(server, python, {QStringLiteral("-m"), QStringLiteral("pyftpdlib"), QStringLiteral("-i"),
                                     kPyServerAddress.toString(), QStringLiteral("-p"), QStringLiteral("21"),
                                     QStringLiteral("-w"), QStringLiteral("-d"), rootPath(QString()),
                                     QStringLiteral("-u"), kUser, QStringLiteral("-P"), kPassword});
    // The guard stops the server's group on every way out of the test, including a failed check
    // that returns early.
    struct Stop
    {
        QProcess &process;
        ~Stop() { stopGroup(process); }
    } stop{server};
    QVERIFY(server.waitForStarted(5000));
    QVERIFY2(greets(kPyServerAddress, server), server.readAll().constData());

    // Only the host, local address, user and mode change; the password and timeout stay as
    // setUpClient left them.
    m_client->setHostName(kPyServerAddress.toString());
    m_client->setLocalAddress(kPyClientAddress);
    m_client->setUserName(kUser);
    m_client->setPassive(passive);
    QVERIFY(m_client->connectAndLogin());
    m_client->setHostDirName(QStringLiteral("/var/opros/"));
    QVERIFY(m_client->changeDirectory());
    m_client->setHostFileName(QStringLiteral("opros.out"));
    // This server refuses SIZE in ASCII mode. The call must report failure rather than a size, and
    // the connection must stay up.
    QVERIFY(!m_client->size());
    QVERIFY(m_client->isConnected());
    QVERIFY(m_client->typeBinary());
    QVERIFY(m_client->size());
    QCOMPARE(m_client->sizeResult(), qint64(table(400, 1).size()));
    m_client->setLocalFileName(localPath(QStringLiteral("opros.out")));
    QVERIFY(m_client->get());
    QCOMPARE(readFile(localPath(QStringLiteral("opros.out"))), table(400, 1));

    connect(m_client.get(), &FtpClient::progress, this, [](qint64, bool &abort) { abort = true; });
    m_client->setHostFileName(QStringLiteral("/var/opros/big.bin"));
    m_client->setLocalFileName(localPath(QStringLiteral("big.bin")));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!m_client->put());
    // The server says nothing after the aborted upload, and the client must still return well
    // within 5 seconds.
    QVERIFY(clock.elapsed() < 5000);
    disconnect(m_client.get(), &FtpClient::progress, this, nullptr);
    // Whether the server spoke up or the session was dropped, the next
    // recorder's session works.
    m_client->quit();
    QVERIFY(m_client->connectAndLogin());
    m_client->setHostFileName(QStringLiteral("/var/opros/cs.out"));
    m_client->setLocalFileName(localPath(QStringLiteral("cs.out")));
    QVERIFY(m_client->get());
    // A new session is in ASCII mode, in which this server ends every line
    // with CR LF; the table readers take both.
    QCOMPARE(readFile(localPath(QStringLiteral("cs.out"))), table(90, 2).replace("\r\n", "\n").replace("\n", "\r\n"));
    QVERIFY(m_client->quit());
}

// Catches a failure reason or reply that only our simulated server produces.
void tst_FtpInterop::runNamesTheServersRefusal_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("channelTable");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("reply");
    // A served run has no reason and no reply; a wrong password must give "login" with a 530
    // reply, and a missing channel table must give "missing" with a 550 reply.
    QTest::newRow("served") << kPassword << true << QString() << QString();
    QTest::newRow("password refused") << QStringLiteral("wrong") << true << QStringLiteral("login")
                                      << QStringLiteral("530 ");
    QTest::newRow("table missing") << kPassword << false << QStringLiteral("missing") << QStringLiteral("550 ");
}

void tst_FtpInterop::runNamesTheServersRefusal()
{
    QFETCH(QString, password);
    QFETCH(bool, channelTable);
    QFETCH(QString, reason);
    QFETCH(QString, reply);
    // Two data rows follow the header and the "---" line, and one of them ends in "Error", which
    // the counts below check as 2 rows and 1 error.
    QVERIFY(writeFile(rootPath(QStringLiteral("/var/opros/opros.out")),
                      "Quality Version Vcc\n---\n95      9       27.0 RPX\n45      9       27.0 RPX Error\n"));
    // The file is removed first, so the "table missing" row lacks it even if an earlier test wrote
    // it.
    QFile::remove(rootPath(QStringLiteral("/var/opros/cs.out")));
    if (channelTable)
        QVERIFY(writeFile(rootPath(QStringLiteral("/var/opros/cs.out")), "State\n---\n1 ok\n"));
    StoredSettings settings;
    settings.recorders = {{kServerAddress.toString(), true}};
    settings.login = m_user;
    settings.password = password;
    settings.timeoutText = QStringLiteral("10");
    settings.repDate = false;
    HeadlessView view(settings);
    view.historyFile.clear();
    const QString previous = QDir::currentPath();
    // RunDiagnostics runs with the local temporary directory as its working directory, so any
    // relative paths it uses resolve there. The previous directory is restored afterwards.
    QDir::setCurrent(m_local->path());
    RunDiagnostics(view);
    QDir::setCurrent(previous);

    QCOMPARE(view.lastRun().recorders.size(), 1);
    const RecorderOutcome &o = view.lastRun().recorders[0];
    // A recorder counts as served exactly when no reason is expected.
    QCOMPARE(o.served, reason.isEmpty());
    QCOMPARE(reasonKey(o.reason), reason);
    QVERIFY2(reply.isEmpty() ? o.reply.isEmpty() : o.reply.startsWith(reply), qPrintable(o.reply));
    // The channel table written above has one row after its header and "---" line.
    if (o.served) {
        QCOMPARE(o.counts.deviceRows, 2);
        QCOMPARE(o.counts.deviceErrors, 1);
        QCOMPARE(o.counts.channelRows, 1);
    }
}

// Catches a read-back or a rename that only our simulated server gets right:
// vsftpd's RNTO replaces an existing target in one step, as rename(2) does.
void tst_FtpInterop::renameSwapsInTheFileWhole_data()
{
    QTest::addColumn<bool>("passive");
    QTest::newRow("passive") << true;
    QTest::newRow("active") << false;
}

void tst_FtpInterop::renameSwapsInTheFileWhole()
{
    QFETCH(bool, passive);
    // Seeded random content of 2 MiB + 3 bytes gives a digest that a partial or mixed file would
    // not match.
    const QByteArray bytes = content(2 * 1024 * 1024 + 3, 9);
    QVERIFY(writeFile(localPath(QStringLiteral("opd")), bytes));
    // A short old file at the target means the rename must replace an existing file.
    QVERIFY(writeFile(rootPath(QStringLiteral("/mnt/dos/bin/opd")), "old"));
    // Outside a user namespace, the test user must own the old target to replace it.
    if (!inUserNamespace())
        QCOMPARE(run(QStringLiteral("chown"), {kUser, rootPath(QStringLiteral("/mnt/dos/bin/opd"))}), 0);
    setUpClient(passive);
    QVERIFY(m_client->connectAndLogin());
    QVERIFY(m_client->typeBinary());
    m_client->setHostDirName(QStringLiteral("/mnt/dos/bin/"));
    QVERIFY(m_client->changeDirectory());
    // The upload goes to a side name first, as the update does before renaming.
    m_client->setHostFileName(QStringLiteral("opd.zentar-tmp"));
    m_client->setLocalFileName(localPath(QStringLiteral("opd")));
    QVERIFY(m_client->put());
    // The server-side digest must equal the SHA-256 of the local bytes before the rename is
    // attempted.
    QVERIFY(m_client->getDigest());
    QCOMPARE(m_client->digestResult(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
    QVERIFY(m_client->rename(QStringLiteral("opd")));
    QCOMPARE(readFile(rootPath(QStringLiteral("/mnt/dos/bin/opd"))), bytes);
    QVERIFY(!QFile::exists(rootPath(QStringLiteral("/mnt/dos/bin/opd.zentar-tmp"))));
    // Nothing to rename: refused at "RNFR", and the session goes on.
    QVERIFY(!m_client->rename(QStringLiteral("opd")));
    // The failure must be recorded as a server reply with code 550, not as a lost connection.
    QCOMPARE(m_client->lastFailure().kind, NetFailure::Kind::Reply);
    QVERIFY2(m_client->lastFailure().reply.startsWith(QLatin1String("550")), qPrintable(m_client->lastFailure().reply));
    m_client->setHostFileName(QStringLiteral("opd"));
    QVERIFY(m_client->size());
    QCOMPARE(m_client->sizeResult(), qint64(bytes.size()));
    QVERIFY(m_client->quit());
}

// Catches an update that cannot replace a program while it runs: vsftpd
// opens the target for writing in place and is refused ("Text file busy");
// the verified update stores aside and renames, and the program runs on.
void tst_FtpInterop::verifiedUpdateReplacesRunningProgram()
{
    const QString sleep = QStandardPaths::findExecutable(QStringLiteral("sleep"));
    if (sleep.isEmpty())
        QSKIP("no sleep program to run");
    const QString target = rootPath(QStringLiteral("/mnt/dos/bin/opd"));
    QFile::remove(target);
    // A copy of sleep is started from the target path and kept running for 60 seconds, so the
    // target is a running program during both updates.
    QVERIFY(QFile::copy(sleep, target));
    // Outside a user namespace, the test user must own the target to replace it.
    if (!inUserNamespace())
        QCOMPARE(run(QStringLiteral("chown"), {kUser, target}), 0);
    QProcess daemon;
    daemon.start(target, {QStringLiteral("60")});
    QVERIFY(daemon.waitForStarted(5000));
    // The new content is a small script, so the check below can compare it exactly.
    const QByteArray script = "#!/bin/sh\necho new\n";
    QVERIFY(writeFile(localPath(QStringLiteral("opd")), script));

    StoredSettings settings;
    settings.recorders = {{kServerAddress.toString(), true}};
    settings.login = m_user;
    settings.password = kPassword;
    settings.timeoutText = QStringLiteral("10");
    settings.checkDate = false;
    settings.stopStart = -1;
    TUploadEntry entry;
    entry.LocalName = localPath(QStringLiteral("opd"));
    entry.ServerPath = QStringLiteral("/mnt/dos/bin/");
    entry.ServerName = QStringLiteral("opd");
    settings.uploads = {entry};
    HeadlessView view(settings);
    view.historyFile.clear();
    const QString previous = QDir::currentPath();
    QDir::setCurrent(m_local->path());
    // The first run has verification off; its outcome is kept before the second run replaces
    // lastRun.
    RunSoftwareUpdate(view);
    const RecorderOutcome plain = view.lastRun().recorders.value(0);
    // The second run is the same update with verification on.
    view.settings().verify = true;
    RunSoftwareUpdate(view);
    const RecorderOutcome verified = view.lastRun().recorders.value(0);
    QDir::setCurrent(previous);

    // Without verification the upload fails with a 553 reply. With verification the file ends up
    // verified, the target holds the script and no side file is left.
    QCOMPARE(plain.files.value(0).result, FileResult::Failed);
    QVERIFY2(plain.reply.startsWith(QLatin1String("553")), qPrintable(plain.reply));
    QCOMPARE(verified.files.value(0).result, FileResult::Verified);
    QVERIFY(verified.served);
    QCOMPARE(readFile(target), script);
    QVERIFY(!QFile::exists(target + QStringLiteral(".zentar-tmp")));
    // The program started from the old file must still be running after its file was replaced.
    QCOMPARE(daemon.state(), QProcess::Running);
    daemon.kill();
    daemon.waitForFinished(5000);
}

// The tests need no GUI. The moc include is needed because the Q_OBJECT class is declared in this
// file.
QTEST_GUILESS_MAIN(tst_FtpInterop)
#include "tst_ftpinterop.moc"
