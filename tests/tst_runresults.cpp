/*
 * Checks the per-recorder outcome records that diagnostics and update runs produce, and the JSON
 * files the batch front end writes from them. Each test builds simulated recorders in a
 * RecorderFarm, or a SilentHost that never answers. It then runs RunDiagnostics or
 * RunSoftwareUpdate against a HeadlessView, or runBatch against two text streams, and inspects the
 * last run's RecorderOutcome list or the JSON read back with readJson. formProblems holds the JSON
 * form as a list of checks, where an empty list means the form passed. init and cleanup give each
 * test fresh scripted dialogs, a recording shell and a data directory, and they reset the global
 * application-ending flag that one fault case sets.
 */
#include "diagnostics/DiagnosticsRun.h"
#include "diagnostics/PollFiles.h"
#include "platform/AppState.h"
#include "batch/BatchFrontEnd.h"
#include "batch/HeadlessView.h"
#include "support/RecorderFarm.h"
#include "support/ScriptedBoxes.h"
#include "support/TestFiles.h"
#include "run/RecorderOutcome.h"
#include "update/UpdateRun.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <memory>

namespace {

// Lists every given address as checked, turns the report date off and sets a one-second time-out,
// so faults that stall end quickly; the fault test's ten-second bound rests on this time-out.
StoredSettings settingsFor(const QStringList &addresses)
{
    StoredSettings s;
    for (const QString &a : addresses)
        s.recorders.append({a, true});
    s.repDate = false;
    s.timeoutText = QStringLiteral("1");
    return s;
}

// A host that takes no connection, like a switched-off building: a listener
// whose one-place queue is filled and never accepted, so later connection
// requests go unanswered instead of being refused.
class SilentHost
{
public:
    // Binds port 21 on the given loopback address with a backlog of zero, then opens three
    // non-blocking connections that are never accepted. The pending queue stays full, so later
    // handshakes hang instead of being refused. A failed bind or listen ends the whole test
    // process through qFatal, because the silent case could not be set up otherwise.
    explicit SilentHost(const char *address)
    {
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(21);
        inet_pton(AF_INET, address, &where.sin_addr);
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0 || ::listen(m_listener, 0) != 0)
            qFatal("cannot listen on %s", address);
        for (int i = 0; i < 3; ++i) {
            const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(s, reinterpret_cast<sockaddr *>(&where), sizeof where);
            m_fillers.push_back(s);
        }
        ::usleep(100 * 1000);
    }
    // Closes the unaccepted client sockets before the listener; all of them are plain descriptors
    // owned by this object alone, which is why copying is deleted.
    ~SilentHost()
    {
        for (int s : m_fillers)
            ::close(s);
        ::close(m_listener);
    }
    SilentHost(const SilentHost &) = delete;
    SilentHost &operator=(const SilentHost &) = delete;

private:
    int m_listener = -1;
    // Client descriptors that keep the listener's queue full for the object's whole lifetime.
    std::vector<int> m_fillers;
};

// What the documented JSON form allows; every field, type and enum.
QStringList formProblems(const QJsonObject &run)
{
    QStringList problems;
    // Only local time stamps with a numeric offset and no fractional seconds match, so a trailing
    // Z or milliseconds are reported.
    const QRegularExpression iso(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d$"));
    // Compares the key sets after sorting both, so order does not matter but any missing or extra
    // key is reported with both lists. keys is taken by value so the sort leaves the caller's list
    // alone.
    auto expectKeys = [&](const QJsonObject &o, QStringList keys, const QString &where) {
        QStringList have = o.keys();
        have.sort();
        keys.sort();
        if (have != keys)
            problems << where + ": keys " + have.join(',') + " instead of " + keys.join(',');
    };
    expectKeys(run, {"job", "started", "finished", "settings", "report", "stopped", "recorders"}, "run");
    if (!run["stopped"].isBool())
        problems << "stopped is no true or false";
    const QString job = run["job"].toString();
    if (job != "diagnostics" && job != "update")
        problems << "job " + job;
    for (const char *time : {"started", "finished"})
        if (!iso.match(run[time].toString()).hasMatch())
            problems << QString(time) + " " + run[time].toString();
    if (!run["settings"].isString())
        problems << "settings is no text";
    // Diagnostics may name a report or leave it null; an update must leave it null.
    if (!run["report"].isString() && !run["report"].isNull())
        problems << "report is neither text nor null";
    if (job == "update" && !run["report"].isNull())
        problems << "an update names a report";
    if (!run["recorders"].isArray())
        problems << "recorders is no list";
    const QStringList reasons = {"unreachable", "refused", "login", "missing", "timeout", "broken", "cancelled",
                                 "interrupted", "stopped"};
    // Each recorder carries the five common keys plus, by job, counts for diagnostics or files,
    // requests and errors for an update. An entry that is no object becomes an empty object and so
    // fails the key check.
    for (const QJsonValue &value : run["recorders"].toArray()) {
        const QJsonObject r = value.toObject();
        const QString at = r["address"].toString();
        QStringList keys = {"address", "outcome", "reason", "reply", "seconds"};
        keys << (job == "diagnostics" ? QStringList{"counts"} : QStringList{"files", "requests", "errors"});
        expectKeys(r, keys, at);
        if (!r["address"].isString() || !r["seconds"].isDouble() || r["seconds"].toDouble() < 0)
            problems << at + ": address or seconds";
        const QString outcome = r["outcome"].toString();
        // The outcome chain: ok needs both reason and reply null, failed needs one of the listed
        // reasons, stopped needs the reason stopped, and any other outcome is reported. A failed
        // recorder's reply may be text or null.
        if (outcome == "ok" && (!r["reason"].isNull() || !r["reply"].isNull()))
            problems << at + ": a served recorder with a reason";
        else if (outcome == "failed" && !reasons.contains(r["reason"].toString()))
            problems << at + ": reason " + r["reason"].toVariant().toString();
        else if (outcome == "stopped" && r["reason"].toString() != "stopped")
            problems << at + ": stopped for another reason";
        else if (outcome != "ok" && outcome != "failed" && outcome != "stopped")
            problems << at + ": outcome " + outcome;
        if (!r["reply"].isNull() && !r["reply"].isString())
            problems << at + ": reply";
        if (job == "diagnostics") {
            const QJsonObject counts = r["counts"].toObject();
            expectKeys(counts, {"deviceRows", "deviceErrors", "lowQuality", "lowVoltage", "externalFailures",
                                "oldFirmware", "channelRows", "channelErrors", "channelFailures", "channelWrong"},
                       at + " counts");
            // QJsonValue::toInt gives 0 for a value that is not whole, so 2.5 is compared against
            // 0 and reported; a negative whole count fails the last test.
            for (const QJsonValue &n : counts)
                if (!n.isDouble() || n.toDouble() != double(n.toInt()) || n.toInt() < 0)
                    problems << at + ": a count that is no whole number";
        } else {
            for (const QJsonValue &f : r["files"].toArray()) {
                expectKeys(f.toObject(), {"name", "result"}, at + " file");
                if (!QStringList{"uploaded", "skipped", "failed"}.contains(f["result"].toString()))
                    problems << at + ": file result " + f["result"].toString();
            }
            for (const QJsonValue &q : r["requests"].toArray()) {
                expectKeys(q.toObject(), {"request", "path", "result"}, at + " request");
                if (!QStringList{"stop", "chmod", "command", "start", "restart"}.contains(q["request"].toString())
                    || !QStringList{"done", "failed"}.contains(q["result"].toString()))
                    problems << at + ": request " + q["request"].toString() + " " + q["result"].toString();
            }
            if (!r["errors"].isDouble() || r["errors"].toInt() < 0)
                problems << at + ": errors";
        }
    }
    return problems;
}

// Gives an empty object when the file cannot be opened or holds no JSON object, which formProblems
// then reports as a run with none of its keys.
QJsonObject readJson(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(f.readAll()).object();
}

} // namespace

// Each recorder's outcome as a run fills it: reason, counts, files, and its JSON form.
class tst_RunResults : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void failureReasonComesFromTheFault_data();
    void failureReasonComesFromTheFault();
    void countsAreWhatTheReadersCountedForThatRecorder();
    void updateOutcomeListsEachFileAndRequest();
    void jsonHasTheDocumentedForm();
    void timeStampCarriesTheLocalOffset_data();
    void timeStampCarriesTheLocalOffset();

private:
    std::unique_ptr<ScriptedBoxes> m_dialogs;
    std::unique_ptr<RecordingShell> m_shell;
    // Temporary data home that XDG_DATA_HOME points to; it is replaced, and so removed, at the
    // next init rather than in cleanup.
    std::unique_ptr<QTemporaryDir> m_data;
};

void tst_RunResults::init()
{
    m_dialogs = std::make_unique<ScriptedBoxes>();
    m_shell = std::make_unique<RecordingShell>();
    m_data = std::make_unique<QTemporaryDir>();
    // Whatever the program keeps under the XDG data home goes to this test's empty directory.
    qputenv("XDG_DATA_HOME", m_data->path().toLocal8Bit());
    // Clears the application-ending flag that the window-closed case sets, in case a test before
    // left it on.
    setApplicationEnding(false);
}

void tst_RunResults::cleanup()
{
    // Any dialog the program showed that the test did not script fails the test, with the dialog
    // log as the message.
    QVERIFY2(!m_dialogs->unscripted(), qPrintable(m_dialogs->log.join('\n')));
    // Gone before the next test's are made: each one, going, takes the seam back to the program's own.
    m_dialogs.reset();
    m_shell.reset();
    setApplicationEnding(false);
}

// One value for each way a single recorder can fail; the data rows pair each value with the reason
// key and the reply prefix that the outcome must carry.
enum class Fault { Silent, NothingListens, BadPassword, NoTable, DirectoryRefused, SizeUnanswered, CutMidTable,
                   Cancel, WindowClosed, DataPortRefused, LocalCopyUnwritable };
// Registers the enum with the meta-type system so QTest::addColumn<Fault> can hold it.
Q_DECLARE_METATYPE(Fault)

// Catches a reason key that names another fault than the one the recorder had, and a reply kept
// with the failure that is not the one that failed ("227" before a refused data port, "226" before
// a local copy that cannot be written).
void tst_RunResults::failureReasonComesFromTheFault_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("reply");
    // An empty reply column means the outcome must keep no reply; otherwise the kept reply must
    // start with these digits.
    QTest::newRow("host never answers") << Fault::Silent << "unreachable" << "";
    QTest::newRow("nothing listens") << Fault::NothingListens << "refused" << "";
    QTest::newRow("password refused") << Fault::BadPassword << "login" << "530";
    QTest::newRow("table missing") << Fault::NoTable << "missing" << "550";
    QTest::newRow("directory refused") << Fault::DirectoryRefused << "missing" << "550";
    QTest::newRow("SIZE never answered") << Fault::SizeUnanswered << "timeout" << "";
    QTest::newRow("connection cut mid-table") << Fault::CutMidTable << "broken" << "";
    QTest::newRow("operator's cancel") << Fault::Cancel << "cancelled" << "";
    QTest::newRow("window closed during the run") << Fault::WindowClosed << "interrupted" << "";
    QTest::newRow("passive data port refused") << Fault::DataPortRefused << "broken" << "";
    QTest::newRow("local copy cannot be written") << Fault::LocalCopyUnwritable << "broken" << "";
}

void tst_RunResults::failureReasonComesFromTheFault()
{
    QFETCH(Fault, fault);
    QFETCH(QString, reason);
    QFETCH(QString, reply);
    RecorderFarm farm;
    std::unique_ptr<SilentHost> silent;
    const char *address = "127.0.0.221";
    // Silent gets a listener that never completes a connection, and NothingListens gets no host at
    // all, so its connection is refused. Every other fault starts from a working simulated
    // recorder and then breaks one thing.
    if (fault == Fault::Silent) {
        silent = std::make_unique<SilentHost>(address);
    } else if (fault != Fault::NothingListens) {
        SimRecorder &rec = farm.add(address);
        // A table big enough to be cut in the middle.
        rec.writeFile("/var/opros/opros.out", "Quality\n---\n" + QByteArray(200000, 'x'));
        if (fault == Fault::BadPassword)
            rec.ftp().refuseLogin(true);
        else if (fault == Fault::NoTable)
            QFile::remove(rec.localPath("/var/opros/cs.out"));
        else if (fault == Fault::DirectoryRefused)
            rec.ftp().refuseCommand("CWD", 550);
        else if (fault == Fault::SizeUnanswered)
            rec.ftp().stallOn("SIZE");
        else if (fault == Fault::CutMidTable)
            rec.ftp().dropDuringTransfer(1000);
        else if (fault == Fault::DataPortRefused)
            rec.ftp().setPassiveReply(QStringLiteral("227 Entering Passive Mode ({h},0,9)."));
        else if (fault == Fault::LocalCopyUnwritable)
            QVERIFY(QDir(farm.workDir()).mkdir("opros.out"));
    }
    HeadlessView view(settingsFor({address}));
    // The headless view answers the cancel question yes only in the Cancel case.
    view.cancelRequested = fault == Fault::Cancel;
    // The window is closed once the recorder is in work.
    if (fault == Fault::WindowClosed)
        view.onStatus = [](int panel, const QString &) {
            // A status on panel 1 marks the recorder as in work; cleanup clears the flag again
            // afterwards.
            if (panel == 1)
                setApplicationEnding(true);
        };
    RunDiagnostics(view);

    // Exactly one run with one recorder, whatever the fault: a failure must neither abort the run
    // nor add entries.
    QCOMPARE(view.runs(), 1);
    QCOMPARE(view.lastRun().recorders.size(), 1);
    const RecorderOutcome &o = view.lastRun().recorders[0];
    QVERIFY(!o.served);
    // reasonKey gives the reason's JSON key and reasonWords its readable text; every fault must
    // have both.
    QCOMPARE(reasonKey(o.reason), reason);
    QVERIFY2(reply.isEmpty() ? o.reply.isEmpty() : o.reply.startsWith(reply), qPrintable(o.reply));
    QVERIFY(!reasonWords(o.reason).isEmpty());
    // Failed in seconds, never held beyond the one-second time-out by much.
    QVERIFY2(o.seconds < 10, qPrintable(QString::number(o.seconds)));
}

// Catches counts that leak from one recorder into the next, or miss what its readers saw.
void tst_RunResults::countsAreWhatTheReadersCountedForThatRecorder()
{
    RecorderFarm farm;
    const QStringList addresses = {"127.0.0.222", "127.0.0.223", "127.0.0.224", "127.0.0.225"};
    // Recorders 0 and 1 come from the farm's samples, with 0 added with true and shown below with
    // six problem devices. Recorder 2 refuses the login, and recorder 3 gets the tables written
    // next.
    farm.add(addresses[0], true);
    farm.add(addresses[1]);
    farm.add(addresses[2]).ftp().refuseLogin(true);
    // Columns elsewhere than in the samples, so the third table learns them anew.
    SimRecorder &own = farm.add(addresses[3]);
    own.writeFile("/var/opros/opros.out", "Vcc  Version Quality\n---\n"
                                          "21.0 6       80      RPX Error Failur\n"
                                          "27.0 9       99      RPX\n"
                                          "\n"
                                          "23.9 1       95      TSQ\n");
    own.writeFile("/var/opros/cs.out", "State\n---\n1 Wrong Error\n2 ok\n3 Failur\n");

    HeadlessView view(settingsFor(addresses));
    RunDiagnostics(view);
    const QList<RecorderOutcome> outcomes = view.lastRun().recorders;
    QCOMPARE(outcomes.size(), 4);

    // Each served recorder's tables read on their own, columns carried in list order as the run carries them.
    TDeviceColumns columns;
    // The expected counts are rebuilt by reading each served recorder's downloaded tables into
    // fresh totals with the same readers and the texts 90 and 24.0. One TDeviceColumns is shared
    // across recorders in run order, so recorder 3's header is learned just as the run learns it.
    for (int i : {0, 1, 3}) {
        SimRecorder &rec = farm.recorder(i);
        TDiagnosticsTotals alone;
        ReadDeviceFile(rec.localPath("/var/opros/opros.out"), addresses[i], columns, "90", "24.0", alone);
        ReadChannelFile(rec.localPath("/var/opros/cs.out"), addresses[i], alone);
        const DiagnosticsCounts &c = outcomes[i].counts;
        QVERIFY(outcomes[i].served);
        // All ten counters are compared as one list, so a mismatch shows every value side by side.
        QCOMPARE(QList<int>({c.deviceRows, c.deviceErrors, c.lowQuality, c.lowVoltage, c.externalFailures,
                             c.oldFirmware, c.channelRows, c.channelErrors, c.channelFailures, c.channelWrong}),
                 QList<int>({alone.DeviceRows, alone.DeviceErrors, alone.LowQuality, alone.LowVoltage,
                             alone.ExternalFailures, alone.OldFirmware, alone.ChannelRows, alone.ChannelErrors,
                             alone.ChannelFailures, alone.ChannelWrong}));
    }
    // The recorder that refused the login keeps default counts and is not served.
    QCOMPARE(outcomes[2].counts, DiagnosticsCounts());
    QVERIFY(!outcomes[2].served);
    // Rows with problems, each once: the faulty sample's six, and here the Error row and the TSQ row.
    QCOMPARE(outcomes[0].counts.problemDevices, 6);
    QCOMPARE(outcomes[1].counts.problemDevices, 0);
    QCOMPARE(outcomes[3].counts.deviceRows, 4);
    QCOMPARE(outcomes[3].counts.problemDevices, 2);
    QCOMPARE(outcomes[3].counts.problemChannels(), 3);
}

// Catches an update outcome that loses a file's fate, a request, or counts errors the log does not show.
void tst_RunResults::updateOutcomeListsEachFileAndRequest()
{
    RecorderFarm farm;
    SimRecorder &rec = farm.add("127.0.0.226");
    // The chmod request over HTTP answers with status 500.
    rec.http().setStatusFor("/cgi-bin/execute?/bin/chmod", 500);
    // same has identical content on the recorder and locally, and the test expects it as skipped.
    rec.writeFile("/mnt/dos/bin/same", "same");
    writeBytes(farm.file("same"), "same");
    writeBytes(farm.file("opd"), "daemon");
    rec.ftp().refuseCommand("STOR", 553);  // every upload refused...
    StoredSettings s = settingsFor({"127.0.0.226"});
    s.checkDate = true;
    s.stopStart = 1;
    s.uploads = {{farm.file("same"), "/mnt/dos/bin/", "same", false, 0, 0},
                 {farm.file("opd"), "/mnt/dos/bin/", "opd", true, 0, 0}};
    HeadlessView view(s);
    RunSoftwareUpdate(view);
    const RecorderOutcome o = view.lastRun().recorders.value(0);
    // Both files and both requests are listed although the upload failed, and the error count must
    // equal the error lines the view logged.
    QCOMPARE(o.files.size(), 2);
    QCOMPARE(o.files[0].name, QStringLiteral("same"));
    QCOMPARE(o.files[0].result, FileResult::Skipped);
    QCOMPARE(o.files[1].result, FileResult::Failed);
    QCOMPARE(o.requests.size(), 2);
    QCOMPARE(o.requests[0].kind, QStringLiteral("chmod"));
    QVERIFY(!o.requests[0].done);
    QCOMPARE(o.requests[1].kind, QStringLiteral("restart"));
    QVERIFY(o.requests[1].done);
    QCOMPARE(o.errors, view.errorLines());
    QCOMPARE(o.errors, 2);
    // A recorder with any error is not served.
    QVERIFY(!o.served);
    // The first error line decides the reason: the refused upload.
    QCOMPARE(reasonKey(o.reason), QStringLiteral("missing"));
    QVERIFY2(o.reply.startsWith("553"), qPrintable(o.reply));

    // ...and with the upload taken, the refused chmod request: the web server's status line.
    rec.ftp().refuseCommand("STOR", 0);
    RunSoftwareUpdate(view);
    const RecorderOutcome again = view.lastRun().recorders.value(0);
    QCOMPARE(again.files[1].result, FileResult::Uploaded);
    QCOMPARE(again.errors, 1);
    QCOMPARE(reasonKey(again.reason), QStringLiteral("missing"));
    QVERIFY2(again.reply.startsWith("HTTP/1.0 500"), qPrintable(again.reply));
}

// Catches JSON that a monitoring system reading the documented form would reject.
void tst_RunResults::jsonHasTheDocumentedForm()
{
    RecorderFarm farm;
    farm.add("127.0.0.227", true);
    farm.add("127.0.0.228").ftp().refuseLogin(true);
    writeBytes(farm.file("opd"), "daemon");
    // CR LF settings naming both recorders and one upload with chmod set, so the served recorder
    // gets stop, chmod and start requests.
    writeBytes(farm.file("z.ini"), "[LIST]\r\n0=127.0.0.227\r\n1=127.0.0.228\r\n[OPTIONS]\r\nREPDATE=0\r\n"
                                   "STOPSTART=2\r\nCHECKDATE=0\r\n[UPLIST]\r\nFN0=" + farm.file("opd").toUtf8()
                                       + "\r\nPN0=/mnt/dos/bin/\r\nTN0=opd\r\nCM0=1\r\n");
    QString out;
    QString err;
    QTextStream o(&out);
    QTextStream e(&err);
    // Both runs end with code 1 with one of the two recorders refusing the login; --json is given
    // once as a separate argument and once joined with =.
    QCOMPARE(runBatch({"zentar-batch", "diagnostics", "--json", farm.file("d.json"), farm.file("z.ini")}, o, e), 1);
    QCOMPARE(runBatch({"zentar-batch", "update", "--yes", "--json=" + farm.file("u.json"), farm.file("z.ini")}, o, e),
             1);

    const QJsonObject d = readJson(farm.file("d.json"));
    QVERIFY2(formProblems(d).isEmpty(), qPrintable(formProblems(d).join('\n')));
    QCOMPARE(d["job"].toString(), QStringLiteral("diagnostics"));
    QCOMPARE(d["report"].toString(), QStringLiteral("report.txt"));
    QCOMPARE(d["settings"].toString(), farm.file("z.ini"));
    const QJsonArray dr = d["recorders"].toArray();
    QCOMPARE(dr.size(), 2);
    QCOMPARE(dr[0]["outcome"].toString(), QStringLiteral("ok"));
    // The first recorder's sample table gives eight device rows.
    QCOMPARE(dr[0]["counts"]["deviceRows"].toInt(), 8);
    QCOMPARE(dr[1]["outcome"].toString(), QStringLiteral("failed"));
    QCOMPARE(dr[1]["reason"].toString(), QStringLiteral("login"));
    QVERIFY(QDateTime::fromString(d["started"].toString(), Qt::ISODate)
            <= QDateTime::fromString(d["finished"].toString(), Qt::ISODate));
    // The offset is this machine's, and with it the stamp names the true moment.
    const QDateTime started = QDateTime::fromString(d["started"].toString(), Qt::ISODate);
    QCOMPARE(started.offsetFromUtc(), QDateTime::currentDateTime().offsetFromUtc());
    QVERIFY2(qAbs(started.secsTo(QDateTime::currentDateTimeUtc())) < 300, qPrintable(d["started"].toString()));

    const QJsonObject u = readJson(farm.file("u.json"));
    QVERIFY2(formProblems(u).isEmpty(), qPrintable(formProblems(u).join('\n')));
    const QJsonArray ur = u["recorders"].toArray();
    QCOMPARE(ur.size(), 2);
    QCOMPARE(ur[0]["files"][0]["result"].toString(), QStringLiteral("uploaded"));
    QCOMPARE(ur[0]["requests"].toArray().size(), 3);  // stop, chmod, start
    QCOMPARE(ur[0]["errors"].toInt(), 0);
    // The refused login counts as one error and leaves the file list empty.
    QCOMPARE(ur[1]["errors"].toInt(), 1);
    QCOMPARE(ur[1]["files"].toArray().size(), 0);

    // A run that never reached a recorder leaves no file to mistake for a result.
    writeBytes(farm.file("none.ini"), "[LIST]\r\n0=127.0.0.227\r\nSELECT0=0\r\n");
    // SELECT0=0 leaves no recorder checked, so the exit code is 2 and no JSON file is written.
    QCOMPARE(runBatch({"zentar-batch", "diagnostics", "--json", farm.file("n.json"), farm.file("none.ini")}, o, e), 2);
    QVERIFY(!QFile::exists(farm.file("n.json")));
}

void tst_RunResults::timeStampCarriesTheLocalOffset_data()
{
    QTest::addColumn<QByteArray>("zone");  // POSIX TZ: needs no tzdata
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<QString>("stamp");
    // One UTC moment serves most rows. POSIX TZ offsets count positive to the west, so <+03>-3 is
    // three hours east and turns 09:30 UTC into 12:30+03:00, while <-0330>3:30 turns it into
    // 06:00-03:30.
    const QDateTime moment(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC);
    QTest::newRow("UTC") << QByteArray("UTC0") << moment << "2025-03-01T09:30:00+00:00";
    QTest::newRow("east") << QByteArray("<+03>-3") << moment << "2025-03-01T12:30:00+03:00";
    QTest::newRow("west") << QByteArray("<-03>3") << moment << "2025-03-01T06:30:00-03:00";
    QTest::newRow("west, half an hour") << QByteArray("<-0330>3:30") << moment << "2025-03-01T06:00:00-03:30";
    QTest::newRow("east, half an hour") << QByteArray("<+0530>-5:30") << moment << "2025-03-01T15:00:00+05:30";
    // 02:00 UTC five hours west is 21:00 on the previous day, so the date in the stamp must move
    // back as well.
    QTest::newRow("west, the day before") << QByteArray("<-05>5")
                                          << QDateTime(QDate(2025, 3, 1), QTime(2, 0), Qt::UTC)
                                          << "2025-02-28T21:00:00-05:00";
}

// Catches a time stamp whose offset has the wrong sign or digits, or whose
// clock time is not the local time the offset names (west of UTC above all).
void tst_RunResults::timeStampCarriesTheLocalOffset()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDateTime, moment);
    QFETCH(QString, stamp);
    // Keeps the old TZ and whether it was set at all, since an unset TZ and an empty one differ,
    // so the environment can be restored exactly.
    const QByteArray oldZone = qgetenv("TZ");
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", zone);
    ::tzset();
    const QString written = isoWithOffset(moment);
    // The zone is restored before any comparison, because a failed QCOMPARE returns from the test
    // and would leave the zone set for the tests after it.
    if (hadZone)
        qputenv("TZ", oldZone);
    else
        qunsetenv("TZ");
    ::tzset();
    QCOMPARE(written, stamp);
    // Parsing the stamp back and converting it to UTC must give the original moment, which ties
    // the clock time to its offset.
    QCOMPARE(QDateTime::fromString(written, Qt::ISODate).toUTC(), moment);
}

QTEST_MAIN(tst_RunResults)
#include "tst_runresults.moc"
