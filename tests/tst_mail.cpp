/*
 * Runs the batch front end and the main window against a local mail server, a Python script
 * started with a self-signed certificate for its address, and checks what arrives in its mail
 * directory. Each row writes a site.ini with a [MAIL] section for one recorder of a RecorderFarm,
 * runs "diagnostics" or clicks the window's button, then reads the run's JSON, stderr, the history
 * store and the files the server leaves per message, found through the .eml name stem. Refused or
 * hung sends must still end the run with status 0 and record the warning. initTestCase must start
 * the server before any test, and cleanupTestCase stops it.
 */
#include "run/HistoryStore.h"
#include "batch/BatchFrontEnd.h"
#include "gui/Unit1.h"
#include "support/BatchRun.h"
#include "support/RecorderFarm.h"
#include "support/ScriptedDialogs.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The address the server binds and the certificate names; windowMailsItsReport spells the same
// address in its settings, so the two must change together.
const char kMailServer[] = "127.0.22.25";
// Debian's Python, which has Debian's python3-aiosmtpd.
const QString kPython = QStringLiteral("/usr/bin/python3");

} // namespace

class tst_Mail : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void reportArrivesAsSent_data();
    void reportArrivesAsSent();
    void hungServerEndsInTime_data();
    void hungServerEndsInTime();
    void windowMailsItsReport_data();
    void windowMailsItsReport();

private:
    QTemporaryDir m_dir;
    QProcess m_server;
};

void tst_Mail::initTestCase()
{
    // The aiosmtpd module is probed by running the interpreter and checking its exit code.
    if (QStandardPaths::findExecutable("openssl").isEmpty()
        || QProcess::execute(kPython, {"-c", "import aiosmtpd"}) != 0)
        QSKIP("needs openssl and python3-aiosmtpd (scripts/install-deps.sh installs them)");
    // A certificate of the test's own, for the server's address.
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    // The key is written unencrypted so the server can load it, and the subjectAltName names the
    // IP address so that a client given cert.pem as CAFILE can verify the server.
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                              QStringLiteral("/CN=%1").arg(kMailServer), "-addext",
                              QStringLiteral("subjectAltName=IP:%1").arg(kMailServer), "-keyout",
                              m_dir.filePath("key.pem"), "-out", m_dir.filePath("cert.pem")});
    // Key generation gets up to 60 s.
    QVERIFY(openssl.waitForFinished(60000));
    // On failure the merged openssl output is shown.
    QVERIFY2(openssl.exitCode() == 0, openssl.readAll().constData());
    QVERIFY(QDir().mkpath(m_dir.filePath("mail")));
    // The server's stderr goes straight to the test's stderr; stdout stays readable for the
    // "ready" line.
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The script path comes from the source-directory environment variable.
    m_server.start(kPython, {QString::fromLocal8Bit(qgetenv("ZENTAR_SOURCE_DIR")) + "/tests/support/mailserver.py",
                               kMailServer, m_dir.filePath("cert.pem"), m_dir.filePath("key.pem"),
                               m_dir.filePath("mail")});
    QVERIFY(m_server.waitForStarted());
    // The server must print "ready" as its first line within 20 s before any mail is sent.
    QVERIFY(m_server.waitForReadyRead(20000));
    QCOMPARE(m_server.readLine().trimmed(), QByteArray("ready"));
}

void tst_Mail::cleanupTestCase()
{
    if (m_server.state() == QProcess::Running) {
        // Closing the server's stdin comes first; kill is used only if it has not exited within 5
        // s.
        m_server.closeWriteChannel();
        if (!m_server.waitForFinished(5000))
            m_server.kill();
        m_server.waitForFinished();
    }
}

// Catches a report that does not arrive byte for byte, a summary missing from the body, a TLS or log-in step that fails, a security sent to another's usual port (465 and 587 swapped), a password sent without TLS unasked, or a failed send that fails the run or goes unrecorded.
void tst_Mail::reportArrivesAsSent_data()
{
    QTest::addColumn<QByteArray>("mail");     // the [MAIL] section
    QTest::addColumn<QString>("refusal");     // empty: the report arrives; else a word of the warning
    // Rows that leave out this line cannot trust the self-signed certificate, which is what
    // "certificate not trusted" expects.
    const QByteArray ca = "CAFILE=" + m_dir.filePath("cert.pem").toUtf8() + "\r\n";
    const QByteArray host = QByteArray("HOST=") + kMailServer + "\r\n";
    QTest::newRow("plain SMTP, no log-in") << host + "PORT=25\r\nSECURITY=0\r\n" << "";
    QTest::newRow("STARTTLS with log-in")
        << host + "PORT=587\r\nSECURITY=1\r\nLOGIN=zentar\r\nPASS=secret\r\nFROM=ops@example.org\r\n" + ca << "";
    QTest::newRow("TLS with log-in") << host + "PORT=465\r\nSECURITY=2\r\nLOGIN=zentar\r\nPASS=secret\r\n" + ca
                                     << "";
    QTest::newRow("login refused") << host + "PORT=587\r\nSECURITY=1\r\nLOGIN=zentar\r\nPASS=wrong\r\n" + ca
                                   << "Login denied";
    QTest::newRow("login refused over TLS") << host + "PORT=465\r\nSECURITY=2\r\nLOGIN=zentar\r\nPASS=wrong\r\n" + ca
                                           << "Login denied";
    QTest::newRow("certificate not trusted") << host + "PORT=465\r\nSECURITY=2\r\nLOGIN=zentar\r\nPASS=secret\r\n"
                                             << "certificate";
    // STARTTLS asked of the plain server on port 25 must fail with a reason naming STARTTLS.
    QTest::newRow("STARTTLS refused by a plain server") << host + "PORT=25\r\nSECURITY=1\r\n" + ca << "STARTTLS";
    // No port: each security finds its own server only on its usual port.
    QTest::newRow("usual port, plain SMTP") << host + "SECURITY=0\r\n" << "";
    QTest::newRow("usual port, STARTTLS") << host + "SECURITY=1\r\nLOGIN=zentar\r\nPASS=secret\r\n" + ca << "";
    QTest::newRow("usual port, TLS") << host + "SECURITY=2\r\nLOGIN=zentar\r\nPASS=secret\r\n" + ca << "";
    // The port 25 server would take the password in the clear.
    QTest::newRow("log-in without TLS refused") << host + "PORT=25\r\nSECURITY=0\r\nLOGIN=zentar\r\nPASS=secret\r\n"
                                                << QStringLiteral("вход без шифрования запрещен (включите TLS или PLAINLOGIN=1)");
    // PLAINLOGIN=1 permits the log-in without TLS that the row before refuses.
    QTest::newRow("log-in without TLS allowed by hand")
        << host + "PORT=25\r\nSECURITY=0\r\nLOGIN=zentar\r\nPASS=secret\r\nPLAINLOGIN=1\r\n" << "";
}

void tst_Mail::reportArrivesAsSent()
{
    QFETCH(QByteArray, mail);
    QFETCH(QString, refusal);
    RecorderFarm farm;
    farm.add("127.0.22.21", true);
    writeBytes(farm.file("site.ini"), "[LIST]\r\n0=127.0.22.21\r\nSELECT0=1\r\n[OPTIONS]\r\nREPDATE=0\r\n"
                                      "SENDEMAIL=1\r\nEMAIL=dispatch@example.org\r\n[MAIL]\r\n" + mail);
    const QDir inbox(m_dir.filePath("mail"));
    // The mail directory is shared by every row and test, so arrivals are counted against this
    // number.
    const int before = int(inbox.entryList({"*.eml"}).size());

    const BatchResult r = batch({"diagnostics", "--json", farm.file("run.json"), farm.file("site.ini")});
    // Mailed or not, the run's own outcome decides its status.
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out, QStringLiteral("report.txt\n"));
    const QJsonObject json = QJsonDocument::fromJson(readBytes(farm.file("run.json"))).object();
    const QJsonObject mailJson = json["mail"].toObject();
    QCOMPARE(mailJson["to"].toString(), QStringLiteral("dispatch@example.org"));
    const QStringList received = inbox.entryList({"*.eml"});
    if (refusal.isEmpty()) {
        QVERIFY2(!r.err.contains("не отправлен"), qPrintable(r.err));
        QCOMPARE(mailJson["sent"].toBool(), true);
        QCOMPARE(received.size(), before + 1);
        // chopped(4) strips ".eml" to reach the sibling files of the same message.
        const QString stem = inbox.filePath(received.last().chopped(4));
        // The report as it lies on disk: Windows-1251 with CR LF.
        const QByteArray report = readBytes(farm.file("report.txt"));
        QVERIFY(report.contains("\r\n"));
        // The attachment must equal the report file byte for byte.
        QCOMPARE(readBytes(stem + ".attachment.report.txt"), report);
        const QString summary = QStringLiteral("Отчет report.txt, не опрошено регистраторов: 0 из 1");
        QCOMPARE(QString::fromUtf8(readBytes(stem + ".body")).trimmed(), summary);
        QCOMPARE(QString::fromUtf8(readBytes(stem + ".subject")), summary);
        // The server records an empty login when none was sent.
        QCOMPARE(readBytes(stem + ".login"), QByteArray(mail.contains("LOGIN=zentar") ? "zentar" : ""));
        const QByteArray raw = readBytes(stem + ".eml");
        QVERIFY(raw.contains("charset=windows-1251"));
        return;
    }
    // A refused send leaves nothing in the mail directory.
    QCOMPARE(received.size(), before);
    QCOMPARE(mailJson["sent"].toBool(), false);
    const QString warning = mailJson["error"].toString();
    QVERIFY2(warning.startsWith(QStringLiteral("Отчет не отправлен на адрес dispatch@example.org: "))
                 && warning.contains(refusal, Qt::CaseInsensitive),
             qPrintable(warning));
    // The same warning is also printed on stderr after the program's prefix.
    QVERIFY2(r.err.contains(QStringLiteral("zentar-batch: ") + warning), qPrintable(r.err));
    // Read-only access to the default history; the newest run of the recorder must carry the
    // warning.
    HistoryStore history(HistoryStore::defaultPath(), HistoryStore::Access::ReadOnly);
    const qint64 runId = history.entriesOf("127.0.22.21", 1).value(0).runId;
    QCOMPARE(history.warnings(runId), QStringList{warning});
    // And "history" shows it with the run.
    const BatchResult shown = batch({"history", "127.0.22.21", "--runs", "1"});
    // The plain listing shows the warning indented under the run.
    QVERIFY2(shown.out.contains(QStringLiteral("\n    ") + warning + "\n"), qPrintable(shown.out));
    const QJsonObject runJson = QJsonDocument::fromJson(batch({"history", "--json", "127.0.22.21", "--runs", "1"}).out.toUtf8())
                                    .object()["recorders"].toArray()[0].toObject()["runs"].toArray()[0].toObject();
    QCOMPARE(runJson["warnings"].toArray().toVariantList(), QVariantList{warning});
}

// Catches a mail server that holds the run past the time-out (libcurl's own two
// minutes for a reply), or a hung send that fails the run or goes unreported.
void tst_Mail::hungServerEndsInTime_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("timeout");  // «Time out:», in seconds
    QTest::addColumn<QString>("reason");
    // The reason names the 2-second time-out set in these rows.
    const QString silent = QStringLiteral("почтовый сервер не ответил за 2 с");
    QTest::newRow("silent after the message") << 2525 << 2 << silent;
    QTest::newRow("no greeting") << 2526 << 2 << silent;
    QTest::newRow("greeting that never ends") << 2527 << 2 << silent;
    // Each reply within the time-out, all of them past the whole send's bound.
    QTest::newRow("every reply late but in time") << 2528 << 4 << QStringLiteral("отправка не уложилась в 12 с");
}

void tst_Mail::hungServerEndsInTime()
{
    QFETCH(int, port);
    QFETCH(int, timeout);
    QFETCH(QString, reason);
    RecorderFarm farm;
    farm.add("127.0.22.23", true);
    // The mail send takes its time-out from TIMEOUT in the [FTP] section.
    writeBytes(farm.file("site.ini"), "[LIST]\r\n0=127.0.22.23\r\nSELECT0=1\r\n[FTP]\r\nTIMEOUT="
                                          + QByteArray::number(timeout) + "\r\n[OPTIONS]\r\nREPDATE=0\r\n"
                                          "SENDEMAIL=1\r\nEMAIL=dispatch@example.org\r\n[MAIL]\r\nHOST="
                                          + kMailServer + "\r\nPORT=" + QByteArray::number(port) + "\r\nSECURITY=0\r\n");
    QElapsedTimer clock;
    clock.start();
    const BatchResult r = batch({"diagnostics", "--json", farm.file("run.json"), farm.file("site.ini")});
    // The whole send is bounded by a few time-outs; the run around it takes a moment.
    QVERIFY2(clock.elapsed() < 12 * timeout * 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out, QStringLiteral("report.txt\n"));
    const QJsonObject mailJson = QJsonDocument::fromJson(readBytes(farm.file("run.json"))).object()["mail"].toObject();
    QCOMPARE(mailJson["sent"].toBool(), false);
    const QString warning = mailJson["error"].toString();
    // The warning must match exactly: fixed prefix plus the row's reason.
    QVERIFY2(warning == QStringLiteral("Отчет не отправлен на адрес dispatch@example.org: ") + reason, qPrintable(warning));
    QVERIFY2(r.err.contains(QStringLiteral("zentar-batch: ") + warning), qPrintable(r.err));
}

// Catches a window that does not send its report, hides the mail settings, or keeps a failed send from the operator.
void tst_Mail::windowMailsItsReport_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("sent");
    QTest::newRow("sent") << QByteArray("secret") << true;
    QTest::newRow("login refused") << QByteArray("wrong") << false;
}

void tst_Mail::windowMailsItsReport()
{
    QFETCH(QByteArray, password);
    QFETCH(bool, sent);
    ScriptedDialogs boxes;
    RecordingShell shell;
    RecorderFarm farm;
    farm.add("127.0.22.22");
    writeBytes(farm.file("site.ini"), "[LIST]\r\n0=127.0.22.22\r\nSELECT0=1\r\n[OPTIONS]\r\nREPDATE=0\r\n"
                                      "SENDEMAIL=1\r\nEMAIL=dispatch@example.org\r\n[MAIL]\r\nHOST=127.0.22.25\r\n"
                                      "SECURITY=2\r\nPORT=465\r\nLOGIN=zentar\r\nPASS=" + password + "\r\nCAFILE="
                                          + m_dir.filePath("cert.pem").toUtf8() + "\r\n");
    const QDir inbox(m_dir.filePath("mail"));
    const qsizetype before = inbox.entryList({"*.eml"}).size();
    {
        // The block closes and destroys the window before its saved settings file is read below.
        TForm1 form(QStringList{"zentar", farm.file("site.ini")});
        QCOMPARE(form.findChild<QLineEdit *>("EditMailHost")->text(), QStringLiteral("127.0.22.25"));
        QCOMPARE(form.findChild<QComboBox *>("ComboMailSecurity")->currentText(), QStringLiteral("TLS"));
        QCOMPARE(form.findChild<QLineEdit *>("EditMailPassword")->echoMode(), QLineEdit::Password);
        // The click runs the report; its outcome line appears in status panel 1.
        QTest::mouseClick(form.findChild<QPushButton *>("Button6"), Qt::LeftButton);
        const QString status = form.statusText(1);
        QVERIFY2(status.startsWith(QStringLiteral("Отчет report.txt, не опрошено регистраторов: 0 из 1")), qPrintable(status));
        // The send-failure warning must appear exactly when the send is expected to fail.
        QVERIFY2(status.contains(QStringLiteral("Отчет не отправлен на адрес dispatch@example.org")) == !sent, qPrintable(status));
        form.close();
    }
    const QStringList received = inbox.entryList({"*.eml"});
    // Exactly one message arrives when the send succeeds, none otherwise.
    QCOMPARE(received.size(), before + (sent ? 1 : 0));
    if (sent)
        QCOMPARE(readBytes(inbox.filePath(received.last().chopped(4) + ".attachment.report.txt")),
                 readBytes(farm.file("report.txt")));
    // The window saves what it read, the mail server included.
    const QByteArray saved = readBytes(farm.file("site.ini"));
    // The saved file must keep the mail host and the CAFILE line.
    QVERIFY(saved.contains("[MAIL]\r\nHOST=127.0.22.25\r\n") && saved.contains("CAFILE="));
}

// The widget tests need a full application object, hence QTEST_MAIN.
QTEST_MAIN(tst_Mail)
#include "tst_mail.moc"
