/*
 * Drives RunSoftwareUpdate through a HeadlessView against a RecorderFarm of simulated recorders,
 * with a fault injected into one recorder's simulated FTP server. After each run the tests compare
 * the shown log lines, the upload.log work file, the per-recorder outcomes, the files left on each
 * recorder and the FTP verbs each server received. Data-driven cases carry only plain values such
 * as an index into the static fault table, and each test function resolves them again. Every test
 * function gets a fresh ScriptedBoxes from init, which cleanup deletes, and the application-ending
 * flag is cleared before each one.
 */
#include "platform/AppState.h"
#include "platform/TextCodec.h"
#include "run/HistoryStore.h"
#include "run/RunJson.h"
#include "batch/HeadlessView.h"
#include "support/RecorderFarm.h"
#include "support/ScriptedBoxes.h"
#include "update/UpdateRun.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>
#include <functional>

// Uploads read back and compared by SHA-256, swapped in by rename, and the
// identical skip, against simulated recorders that mangle what they store.

namespace {

// A rule of 55 dashes; kHeader is the three lines every run's log is expected to open with.
const QString kRule = QString(55, '-');
const QStringList kHeader = {kRule, QStringLiteral("Начало работы"), kRule};
// Three loopback addresses; in storeFaultsAreCaught the middle one, index 1, is the faulty
// recorder, so the clean ones on both sides show any spill-over.
const QStringList kFleet = {QStringLiteral("127.0.47.1"), QStringLiteral("127.0.47.2"), QStringLiteral("127.0.47.3")};
const QString kTarget = QStringLiteral("/mnt/dos/bin/opd");
// The target path plus a suffix; a verified upload must STOR here, read it back and rename it onto
// kTarget, leaving nothing at this path afterwards.
const QString kTemporary = QStringLiteral("/mnt/dos/bin/opd.zentar-tmp");
// Content placed on the target before a run; a faulty upload must leave exactly these bytes there.
const QByteArray kOld = "old daemon, still running";
// The fault offsets 123456 and 1000 both lie inside this size, and the expected error lines quote
// it as "из 300000".
constexpr qint64 kNewSize = 300000;

// Returns the same 300000 bytes on every call, so the digest the run records can be checked with
// hexDigest on a fresh copy.
QByteArray newContent()
{
    QByteArray bytes(kNewSize, Qt::Uninitialized);
    // A fixed seed makes the sequence repeatable; the three shift-xor steps below are a 32-bit
    // xorshift step with shifts 13, 17 and 5.
    quint32 x = 2463534242u;
    for (qint64 i = 0; i < bytes.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Only the low 8 bits of the state are kept for each byte.
        bytes[i] = char(x & 0xFF);
    }
    return bytes;
}

QString hexDigest(const QByteArray &bytes)
{
    // toHex gives lowercase hex, which is the form the tests expect the run's sha256 field to
    // hold.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// What a recorder's server does wrong with the file it is sent.
struct StoreFault
{
    // Used as the %s part of each data row's name.
    const char *name;
    // Called on recorder 1's server before the run; the clean-upload entry does nothing.
    std::function<void(SimFtpServer &)> inject;
    QStringList lines;   // the faulty recorder's lines after "Обработка"
    QString fileResult;  // its file's result
    QString reason;      // its reason; empty: served
};

const QList<StoreFault> &storeFaults()
{
    // Built once on first call; data rows store only the position in this table. Mismatch entries
    // keep the old target with result "mismatch", while refused STOR, RNFR or RNTO give result
    // "failed" with reason "missing".
    static const QList<StoreFault> table = {
        {"clean upload", [](SimFtpServer &) {},
         {" INFO: Файл opd выгружен", " INFO: Файл opd проверен: SHA-256 совпадает"}, "verified", ""},
        {"flipped byte", [](SimFtpServer &ftp) { ftp.flipStoredByte(123456); },
         {" INFO: Файл opd выгружен", " ERROR: Файл opd не совпадает с выгруженным: прочитано байт 300000 из 300000"},
         "mismatch", "mismatch"},
        {"truncated STOR", [](SimFtpServer &ftp) { ftp.truncateStore(1000); },
         {" INFO: Файл opd выгружен", " ERROR: Файл opd не совпадает с выгруженным: прочитано байт 1000 из 300000"},
         "mismatch", "mismatch"},
        {"STOR acknowledged, nothing stored", [](SimFtpServer &ftp) { ftp.discardStore(true); },
         {" INFO: Файл opd выгружен", " ERROR: Файл opd не совпадает с выгруженным: сервер не отдает его"},
         "mismatch", "mismatch"},
        {"RNTO refused", [](SimFtpServer &ftp) { ftp.refuseCommand(QStringLiteral("RNTO"), 553); },
         {" INFO: Файл opd выгружен", " ERROR: Не могу заменить файл opd"}, "failed", "missing"},
        {"RNFR refused", [](SimFtpServer &ftp) { ftp.refuseCommand(QStringLiteral("RNFR"), 550); },
         {" INFO: Файл opd выгружен", " ERROR: Не могу заменить файл opd"}, "failed", "missing"},
        {"STOR refused", [](SimFtpServer &ftp) { ftp.refuseCommand(QStringLiteral("STOR"), 553); },
         {" ERROR: Не могу выгрузить файл"}, "failed", "missing"},
    };
    return table;
}

} // namespace

// Each private slot is one test; QTest calls init before and cleanup after each one.
class tst_VerifiedUpload : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void storeFaultsAreCaught_data();
    void storeFaultsAreCaught();
    void identicalSkip_data();
    void identicalSkip();
    void runningProgramIsReplacedByRename();
    void onlyWhatTheRunStoredIsDeleted_data();
    void onlyWhatTheRunStoredIsDeleted();
    void recordKeepsEachFilesResult();

private:
    // Owned here: created in init and deleted in cleanup, so its log starts empty in every test
    // function.
    ScriptedBoxes *m_dialogs = nullptr;
};

void tst_VerifiedUpload::init()
{
    m_dialogs = new ScriptedBoxes;
    // Cleared before each test so the run is not cut short by the flag's state from an earlier
    // test.
    setApplicationEnding(false);
}

void tst_VerifiedUpload::cleanup()
{
    delete m_dialogs;
}

void tst_VerifiedUpload::storeFaultsAreCaught_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("sessions");
    // Seven faults by two session counts give 14 rows; an int column avoids storing StoreFault,
    // with its std::function, in the data table.
    for (int i = 0; i < storeFaults().size(); ++i) {
        for (int sessions : {1, 3})
            QTest::addRow("%s, %d at once", storeFaults()[i].name, sessions) << i << sessions;
    }
}

// Catches a mangled, cut or missing upload taken for a good one, a false
// mismatch on a clean upload, an old file lost to a failed one, a temporary
// left behind, and a fault on one recorder that spills over to the others.
void tst_VerifiedUpload::storeFaultsAreCaught()
{
    QFETCH(int, index);
    QFETCH(int, sessions);
    const StoreFault &fault = storeFaults()[index];
    RecorderFarm farm;
    HeadlessView view;
    for (const QString &address : kFleet) {
        farm.add(address).writeFile(kTarget, kOld);
        view.settings().recorders << StoredRecorder{address, true};
    }
    // Only recorder 1 is faulted; recorders 0 and 2 must come out exactly as in a clean run.
    fault.inject(farm.recorder(1).ftp());
    const QByteArray bytes = newContent();
    view.settings().uploads = {localEntry(farm, "opd", bytes, true)};
    view.settings().timeoutText = QStringLiteral("5");
    view.settings().sessions = sessions;
    // Verification turns on the read-back and rename path under test.
    view.settings().verify = true;
    view.settings().stopStart = 1;
    RunSoftwareUpdate(view);

    // No message box may appear, whichever fault is injected.
    QCOMPARE(m_dialogs->log, QStringList());
    const QStringList clean = {" INFO: Файл opd выгружен", " INFO: Файл opd проверен: SHA-256 совпадает",
                               " INFO: chmod выполнен", " INFO: Опрос перезагружен"};
    QStringList expected = kHeader;
    // The faulty recorder's fault lines are still followed by the chmod and "Опрос перезагружен"
    // lines, as on the clean ones.
    expected << "Обработка " + kFleet[0] << clean << "Обработка " + kFleet[1] << fault.lines
             << " INFO: chmod выполнен" << " INFO: Опрос перезагружен" << "Обработка " + kFleet[2] << clean;
    QCOMPARE(view.logLines(), expected);
    // The work file holds the same lines in Windows-1251, joined by CRLF with a closing CRLF.
    QCOMPARE(fromWin1251(farm.readWorkFile("upload.log")), expected.join("\r\n") + "\r\n");

    const RunResults &run = view.lastRun();
    QCOMPARE(run.recorders.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const RecorderOutcome &o = run.recorders[i];
        // Only recorder 1 with a non-empty reason counts as faulty; for "clean upload" it must be
        // served and hold the new bytes like the others.
        const bool faulty = i == 1 && !QByteArray(fault.reason.toLatin1()).isEmpty();
        QCOMPARE(o.files.size(), 1);
        // For example "RNTO refused" expects result "failed" here and reason "missing" below.
        QCOMPARE(fileResultKey(o.files[0].result), i == 1 ? fault.fileResult : QStringLiteral("verified"));
        QCOMPARE(o.served, !faulty);
        QCOMPARE(reasonKey(o.reason), i == 1 ? fault.reason : QString());
        // The target holds the whole new file or the untouched old one, never a part.
        QCOMPARE(farm.recorder(i).readFile(kTarget), faulty ? kOld : bytes);
        QVERIFY2(!farm.recorder(i).hasFile(kTemporary), "the temporary file was left on the recorder");
        // A digest is recorded only when the file was served; otherwise the field stays empty.
        QCOMPARE(o.files[0].sha256, faulty ? QString() : hexDigest(bytes));
    }
    // The clean recorder's traffic: stored aside, read back, renamed; never a plain STOR of the target.
    const QStringList commands = farm.recorder(0).ftp().commands().filter(QRegularExpression("^(STOR|RETR|RNFR|RNTO|DELE) "));
    // Exactly four commands and no DELE: the target is replaced only by the rename.
    QCOMPARE(commands, (QStringList{"STOR opd.zentar-tmp", "RETR opd.zentar-tmp", "RNFR opd.zentar-tmp", "RNTO opd"}));
}

void tst_VerifiedUpload::identicalSkip_data()
{
    QTest::addColumn<QByteArray>("onRecorder");  // "<none>": no file there
    QTest::addColumn<bool>("checkSize");
    QTest::addColumn<bool>("verify");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("transfers");  // the verbs of the finished transfers
    // "new daemon" and "old daemon" are both 10 bytes, while "older daemon" is 12, so only the
    // 12-byte row differs by size.
    const QByteArray local = "new daemon";
    const QStringList uploaded = {" INFO: Файл opd выгружен"};
    const QStringList same = {" INFO: Файл opd совпадает с загружаемым, загружать не надо"};
    // An identical file costs one RETR to compare and no STOR.
    QTest::newRow("identical") << local << false << false << "identical" << same << QStringList{"RETR"};
    QTest::newRow("identical, size check on") << local << true << false << "identical" << same << QStringList{"RETR"};
    QTest::newRow("identical, verified") << local << false << true << "identical" << same << QStringList{"RETR"};
    QTest::newRow("same size, other content") << QByteArray("old daemon") << false << false << "uploaded" << uploaded
                                              << QStringList{"RETR", "STOR"};
    QTest::newRow("same size, other content, size check on")
        << QByteArray("old daemon") << true << false << "uploaded" << uploaded << QStringList{"RETR", "STOR"};
    QTest::newRow("other size: not read back") << QByteArray("older daemon") << false << false << "uploaded" << uploaded
                                               << QStringList{"STOR"};
    QTest::newRow("not there") << QByteArray("<none>") << false << false << "uploaded" << uploaded << QStringList{"STOR"};
    // Same size but other content with verification: RETR to compare, STOR, then RETR to read
    // back.
    QTest::newRow("same size, other content, verified")
        << QByteArray("old daemon") << false << true << "verified"
        << QStringList{" INFO: Файл opd выгружен", " INFO: Файл opd проверен: SHA-256 совпадает"}
        << QStringList{"RETR", "STOR", "RETR"};
}

// Catches a file skipped on its size alone, an identical file uploaded
// anyway, and an identical skip counted as a size skip.
void tst_VerifiedUpload::identicalSkip()
{
    QFETCH(QByteArray, onRecorder);
    QFETCH(bool, checkSize);
    QFETCH(bool, verify);
    QFETCH(QString, result);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, transfers);
    RecorderFarm farm;
    farm.add(kFleet[0]);
    if (onRecorder != "<none>")
        farm.recorder(0).writeFile(kTarget, onRecorder);
    HeadlessView view;
    view.settings().recorders = {{kFleet[0], true}};
    view.settings().uploads = {localEntry(farm, "opd", "new daemon")};
    // The checkSize column is fed into checkDate.
    view.settings().checkDate = checkSize;
    view.settings().skipIdentical = true;
    view.settings().verify = verify;
    view.settings().timeoutText = QStringLiteral("5");
    RunSoftwareUpdate(view);

    QCOMPARE(view.logLines(), kHeader + QStringList{"Обработка " + kFleet[0]} + lines);
    // Every row ends with the local content on the target, whether it was skipped or uploaded.
    QCOMPARE(farm.recorder(0).readFile(kTarget), QByteArray("new daemon"));
    const RecorderOutcome &o = view.lastRun().recorders.value(0);
    QVERIFY(o.served);
    QCOMPARE(fileResultKey(o.files.value(0).result), result);
    QStringList verbs;
    // Every finished transfer must read " complete "; its first word is the verb collected for
    // comparison.
    for (const QString &line : farm.recorder(0).ftp().transfers()) {
        QVERIFY2(line.contains(" complete "), qPrintable(line));
        verbs << line.section(' ', 0, 0);
    }
    QCOMPARE(verbs, transfers);
}

void tst_VerifiedUpload::onlyWhatTheRunStoredIsDeleted_data()
{
    QTest::addColumn<bool>("deleteFirst");
    QTest::addColumn<bool>("foreignTemporary");  // a read-only temporary of someone else's is there first
    QTest::addColumn<QString>("fault");          // "refused": STOR gets 553; "discarded": acknowledged, nothing kept
    QTest::newRow("STOR refused over another program's temporary") << false << true << "refused";
    QTest::newRow("STOR refused over another program's temporary, delete first on") << true << true << "refused";
    QTest::newRow("nothing kept, delete first on") << true << false << "discarded";
}

// Catches a verified upload that deletes what it did not make: a temporary
// the server never opened for it, or (delete first) the target before the
// new file is proven, which a discarded upload then leaves with no file at all.
void tst_VerifiedUpload::onlyWhatTheRunStoredIsDeleted()
{
    QFETCH(bool, deleteFirst);
    QFETCH(bool, foreignTemporary);
    QFETCH(QString, fault);
    // Written to the temporary path beforehand; it must survive the run untouched.
    const QByteArray foreign = "another program's upload, read-only";
    RecorderFarm farm;
    farm.add(kFleet[0]).writeFile(kTarget, kOld);
    if (foreignTemporary)
        farm.recorder(0).writeFile(kTemporary, foreign);
    // "refused" makes STOR fail with 553; any other value makes the server acknowledge STOR and
    // keep nothing.
    if (fault == QLatin1String("refused"))
        farm.recorder(0).ftp().refuseCommand(QStringLiteral("STOR"), 553);
    else
        farm.recorder(0).ftp().discardStore(true);
    HeadlessView view;
    view.settings().recorders = {{kFleet[0], true}};
    view.settings().uploads = {localEntry(farm, "opd", newContent())};
    view.settings().verify = true;
    // bdel carries the delete-first choice of the row.
    view.settings().bdel = deleteFirst;
    view.settings().timeoutText = QStringLiteral("5");
    RunSoftwareUpdate(view);

    // None of the rows may count as served.
    QVERIFY(!view.lastRun().recorders.value(0).served);
    QCOMPARE(farm.recorder(0).readFile(kTarget), kOld);
    if (foreignTemporary)
        QCOMPARE(farm.recorder(0).readFile(kTemporary), foreign);
    // The anchored pattern matches only a DELE of the target itself, which no row may send.
    QCOMPARE(farm.recorder(0).ftp().commands().filter(QRegularExpression("^DELE opd$")), QStringList());
}

// Catches a running program that cannot be replaced while it runs: a plain
// upload truncates the busy file in place and is refused, the swap by rename
// replaces it and the program runs on.
void tst_VerifiedUpload::runningProgramIsReplacedByRename()
{
    // The system sleep binary is copied onto the target and started, so the target is a running
    // executable during the update.
    const QString sleep = QStandardPaths::findExecutable(QStringLiteral("sleep"));
    if (sleep.isEmpty())
        QSKIP("no sleep program to run on the recorder");
    RecorderFarm farm;
    farm.add(kFleet[0]);
    QFile program(sleep);
    QVERIFY(program.open(QIODevice::ReadOnly));
    QVERIFY(farm.recorder(0).writeFile(kTarget, program.readAll()));
    // Owner read, write and execute are needed to start the copied file.
    QVERIFY(QFile::setPermissions(farm.recorder(0).localPath(kTarget), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcess daemon;
    // 60 seconds outlasts both runs; the process is killed at the end of the test.
    daemon.start(farm.recorder(0).localPath(kTarget), {QStringLiteral("60")});
    QVERIFY(daemon.waitForStarted(5000));

    HeadlessView view;
    view.settings().recorders = {{kFleet[0], true}};
    view.settings().uploads = {localEntry(farm, "opd", "#!/bin/sh\necho new\n", true)};
    view.settings().checkDate = false;
    view.settings().timeoutText = QStringLiteral("5");
    RunSoftwareUpdate(view);
    // Index 4 is the first line after the three header lines and the "Обработка" line, so it is
    // the result of the plain upload.
    QCOMPARE(view.logLines().mid(4, 1), QStringList{" ERROR: Не могу выгрузить файл"});
    QCOMPARE(view.lastRun().recorders.value(0).files.value(0).result, FileResult::Failed);

    // The same view and farm are reused; only verification is added for the second run.
    view.settings().verify = true;
    RunSoftwareUpdate(view);
    // mid(size - 3, 2) takes the third-last and second-last lines of the log.
    QCOMPARE(view.logLines().mid(view.logLines().size() - 3, 2),
             (QStringList{" INFO: Файл opd выгружен", " INFO: Файл opd проверен: SHA-256 совпадает"}));
    QCOMPARE(view.lastRun().recorders.value(0).files.value(0).result, FileResult::Verified);
    QCOMPARE(farm.recorder(0).readFile(kTarget), QByteArray("#!/bin/sh\necho new\n"));
    // The program started before the update is still running after its file was replaced.
    QCOMPARE(daemon.state(), QProcess::Running);
    daemon.kill();
    // Waits so that no child process is left behind after the test.
    daemon.waitForFinished(5000);
}

// Catches a file result or digest that the JSON or the history loses or
// reads back as another result.
void tst_VerifiedUpload::recordKeepsEachFilesResult()
{
    RecorderFarm farm;
    farm.add(kFleet[0]);
    // "same" matches its upload exactly, and "sized" has the same 4-byte size as "abcd" but other
    // content.
    farm.recorder(0).writeFile("/mnt/dos/bin/same", "same");
    farm.recorder(0).writeFile("/mnt/dos/bin/sized", "1234");
    HeadlessView view;
    view.settings().recorders = {{kFleet[0], true}};
    // Already there; not there; mangled in storing; the same size but other content.
    view.settings().uploads = {localEntry(farm, "same", "same"), localEntry(farm, "fresh", "fresh"),
                               localEntry(farm, "bad", QByteArray(5000, 'b')), localEntry(farm, "sized", "abcd")};
    view.settings().checkDate = false;
    view.settings().verify = true;
    view.settings().skipIdentical = true;
    view.settings().timeoutText = QStringLiteral("5");
    view.historyFile = farm.file("history.sqlite");
    // Offset 4000 lies only inside "bad", which is 5000 bytes; "fresh" is 5 bytes, and "same" is
    // never stored.
    farm.recorder(0).ftp().flipStoredByte(4000);
    RunSoftwareUpdate(view);

    const RecorderOutcome &o = view.lastRun().recorders.value(0);
    QStringList results;
    for (const FileOutcome &f : o.files)
        results << fileResultKey(f.result);
    // "sized" (4 bytes) is flipped at no offset it has: verified after all.
    QCOMPARE(results, (QStringList{"identical", "verified", "mismatch", "verified"}));
    // One mismatched file sets the recorder's reason and makes it unserved, even though the other
    // three files succeeded.
    QCOMPARE(reasonKey(o.reason), QStringLiteral("mismatch"));
    QVERIFY(!o.served);

    const QJsonArray files = outcomeToJson(RunJob::Update, o).value("files").toArray();
    QCOMPARE(files.size(), 4);
    // An identical skip still records the digest of the content already on the recorder.
    QCOMPARE(files[0].toObject().value("result").toString(), QStringLiteral("identical"));
    QCOMPARE(files[0].toObject().value("sha256").toString(), hexDigest("same"));
    QCOMPARE(files[1].toObject().value("sha256").toString(), hexDigest("fresh"));
    // A mismatched file's JSON has no sha256 key at all.
    QVERIFY(!files[2].toObject().contains("sha256"));

    // The history file written by the run is opened read-only to check what was stored.
    HistoryStore store(view.historyFile, HistoryStore::Access::ReadOnly);
    const QList<HistoryStore::Entry> entries = store.entriesOf(kFleet[0], 1);
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].outcome.reason, FailureReason::Mismatch);
    QCOMPARE(entries[0].outcome.files.size(), 4);
    for (int i = 0; i < 4; ++i) {
        // Result and digest of each of the four files must read back unchanged and in the same
        // order.
        QCOMPARE(entries[0].outcome.files[i].result, o.files[i].result);
        QCOMPARE(entries[0].outcome.files[i].sha256, o.files[i].sha256);
    }
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no widgets.
QTEST_GUILESS_MAIN(tst_VerifiedUpload)
#include "tst_verifiedupload.moc"
