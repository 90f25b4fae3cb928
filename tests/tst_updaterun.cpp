/*
 * Runs RunSoftwareUpdate against a simulated RecorderFarm through a HeadlessView, and checks the
 * screen log lines, the upload.log bytes, the HTTP paths and FTP commands each recorder received,
 * and the dialogs shown through ScriptedBoxes. Two tables, scenarios and faults, each row holding
 * a setup lambda, the expected log lines and paths, and an optional extra check, are run row by
 * row through data-driven slots that fetch a row index. init and cleanup give each test a fresh
 * ScriptedBoxes and clear the application-ending flag, so a row that sets it cannot stop later
 * runs. The remaining slots each cover one edge case: line breaks, a bad time-out text, a missing
 * local file, the exact HTTP bytes, a stop mid-upload, appending across runs and an unwritable
 * log.
 */
#include "platform/AppState.h"
#include "platform/Errors.h"
#include "platform/TextCodec.h"
#include "batch/HeadlessView.h"
#include "support/RecorderFarm.h"
#include "support/ScriptedBoxes.h"
#include "update/UpdateRun.h"

#include <QtTest>
#include <functional>

namespace {

// Every run's log opens with these three lines, rule, start line, rule, so expected logs are
// written as kHeader plus the lines that follow it.
const QString kRule = QString(55, '-');
const QStringList kHeader = {kRule, QStringLiteral("Начало работы"), kRule};
// farm.add is called in the order kA, kB, kC in scenarios(), so recorder(0) is kA and recorder(1)
// is kB.
const char *const kA = "127.0.0.131";
const char *const kB = "127.0.0.132";
const char *const kC = "127.0.0.133";

// One table row; setUp runs after the test has set the default recorder list and time-out, so it
// may override them.
struct Scenario
{
    const char *name;
    // Sets up recorders and the view; the view lists kA (checked) unless told otherwise.
    std::function<void(RecorderFarm &, HeadlessView &)> setUp;
    // Compared both with view.logLines() and with upload.log decoded from Windows-1251, where the
    // lines are joined by CRLF with a trailing CRLF.
    QStringList lines;     // the log after the header
    QStringList httpPaths; // what kA's web server received
    // May be nullptr; the test calls it only when set.
    std::function<void(RecorderFarm &)> check;
};

// A function-local static, built once on first call, so scenarios_data and scenarios index the
// same list; the row index is the only link between them.
const QList<Scenario> &scenarios()
{
    static const QList<Scenario> table = {
        {"empty upload list",
         [](RecorderFarm &, HeadlessView &v) {
             // With stopStart 1 and no uploads the expected paths still end with opd%20restart,
             // sent after the command.
             v.settings().stopStart = 1;
             v.commandEnabled = true;
             v.command = QStringLiteral("ls");
         },
         {"Обработка 127.0.0.131", " INFO: Команда выполнена", " INFO: Опрос перезагружен"},
         {"/cgi-bin/execute?ls", "/cgi-bin/execute?/mnt/dos/bin/opd%20restart"},
         nullptr},
        {"poll mode 2 with size check, chmod and command",
         [](RecorderFarm &farm, HeadlessView &v) {
             // Entries made with a final true are the ones whose expected requests include chmod
             // a+x for the target.
             v.settings().uploads = {localEntry(farm, "opd", "new daemon", true)};
             // stopStart 2 brackets the work with opd%20stop before the upload and opd%20start
             // last, after chmod and the command.
             v.settings().stopStart = 2;
             v.commandEnabled = true;
             v.command = QStringLiteral("ls -l");
         },
         {"Обработка 127.0.0.131", " INFO: Опрос остановлен", " INFO: Файл opd выгружен", " INFO: chmod выполнен",
          " INFO: Команда выполнена", " INFO: Опрос запущен"},
         {"/cgi-bin/execute?/mnt/dos/bin/opd%20stop", "/cgi-bin/execute?/bin/chmod%20a+x%20/mnt/dos/bin/opd",
          "/cgi-bin/execute?ls%20-l", "/cgi-bin/execute?/mnt/dos/bin/opd%20start"},
         [](RecorderFarm &farm) {
             QCOMPARE(farm.recorder(0).readFile("/mnt/dos/bin/opd"), QByteArray("new daemon"));
             const QStringList cmds = farm.recorder(0).ftp().commands();
             // The FTP session must open with USER root, an empty PASS and binary TYPE I, and end
             // with QUIT.
             QCOMPARE(cmds.mid(0, 3), (QStringList{"USER root", "PASS ", "TYPE I"}));
             QCOMPARE(cmds.last(), QStringLiteral("QUIT"));
         }},
        {"restart with the switch -c",
         [](RecorderFarm &, HeadlessView &v) {
             v.settings().stopStart = 1;
             // switchC adds %20-c to the restart request and changes nothing else.
             v.switchC = true;
         },
         {"Обработка 127.0.0.131", " INFO: Опрос перезагружен"},
         {"/cgi-bin/execute?/mnt/dos/bin/opd%20restart%20-c"},
         nullptr},
        {"failed connect",
         [](RecorderFarm &farm, HeadlessView &v) {
             // With the login refused only one error line is logged and no HTTP request is sent,
             // though stopStart 2 and the command would otherwise ask for them; QUIT is still
             // sent.
             farm.recorder(0).ftp().refuseLogin(true);
             v.settings().stopStart = 2;
             v.commandEnabled = true;
             v.settings().uploads = {localEntry(farm, "opd", "x")};
         },
         {"Обработка 127.0.0.131", " ERROR: Не могу подключиться к 127.0.0.131"},
         {},
         [](RecorderFarm &farm) { QCOMPARE(farm.recorder(0).ftp().commands().last(), QStringLiteral("QUIT")); }},
        {"same size kept, missing file uploaded",
         [](RecorderFarm &farm, HeadlessView &v) {
             // "old!" and "new!" are both 4 bytes, so the size check alone keeps the server copy,
             // whose content stays "old!".
             farm.recorder(0).writeFile("/mnt/dos/bin/same", "old!");
             v.settings().uploads = {localEntry(farm, "same", "new!"), localEntry(farm, "fresh", "abc")};
         },
         {"Обработка 127.0.0.131", " INFO: Файл same загружать не надо", " INFO: Файл fresh выгружен"},
         {},
         [](RecorderFarm &farm) {
             QCOMPARE(farm.recorder(0).readFile("/mnt/dos/bin/same"), QByteArray("old!"));
             QCOMPARE(farm.recorder(0).readFile("/mnt/dos/bin/fresh"), QByteArray("abc"));
         }},
        {"size refused after an earlier equal size: uploaded",
         [](RecorderFarm &farm, HeadlessView &v) {
             // Both local files are 4 bytes; "fresh" is absent on the server so its SIZE fails,
             // and the 4 answered for "same" must not be taken as its size.
             farm.recorder(0).writeFile("/mnt/dos/bin/same", "old!");
             // "SIZE" of the second entry is refused; the size of the first is no answer for it.
             v.settings().uploads = {localEntry(farm, "same", "new!"), localEntry(farm, "fresh", "new!")};
         },
         {"Обработка 127.0.0.131", " INFO: Файл same загружать не надо", " INFO: Файл fresh выгружен"},
         {},
         [](RecorderFarm &farm) { QCOMPARE(farm.recorder(0).readFile("/mnt/dos/bin/fresh"), QByteArray("new!")); }},
        {"delete of a file that is not there",
         [](RecorderFarm &farm, HeadlessView &v) {
             // With bdel on, a delete precedes the upload; its failure is one error line and the
             // upload of opd still succeeds.
             v.settings().checkDate = false;
             v.settings().bdel = true;
             v.settings().uploads = {localEntry(farm, "opd", "x")};
         },
         {"Обработка 127.0.0.131", " ERROR: Не могу удалить файл", " INFO: Файл opd выгружен"},
         {},
         nullptr},
        {"command with two blanks and + & % ? sent as typed",
         [](RecorderFarm &, HeadlessView &v) {
             // Only blanks become %20 in the path; +, &, %, ? and the typed %2B go out unchanged,
             // as the expected path shows.
             v.commandEnabled = true;
             v.command = QStringLiteral("echo  a+b&c%d?e %2B");
         },
         {"Обработка 127.0.0.131", " INFO: Команда выполнена"},
         {"/cgi-bin/execute?echo%20%20a+b&c%d?e%20%2B"},
         nullptr},
        {"empty command that fails",
         [](RecorderFarm &farm, HeadlessView &v) {
             // An empty command still sends a bare execute? request; with status 500 the error
             // line ends in a colon and a blank with nothing after.
             farm.recorder(0).http().setStatus(500);
             v.commandEnabled = true;
         },
         {"Обработка 127.0.0.131", " ERROR: Не могу выполнить команду: "},
         {"/cgi-bin/execute?"},
         nullptr},
        {"failed poll requests and chmod are logged, the run goes on",
         [](RecorderFarm &farm, HeadlessView &v) {
             // Every HTTP request gets 404; each failure is its own error line and the upload in
             // between still goes through.
             farm.recorder(0).http().setStatus(404);
             v.settings().stopStart = 2;
             v.settings().uploads = {localEntry(farm, "opd", "x", true)};
         },
         {"Обработка 127.0.0.131", " ERROR: Не могу остановить программу опроса", " INFO: Файл opd выгружен",
          " ERROR: Не могу выполнить chmod", " ERROR: Не могу запустить программу опроса"},
         {"/cgi-bin/execute?/mnt/dos/bin/opd%20stop", "/cgi-bin/execute?/bin/chmod%20a+x%20/mnt/dos/bin/opd",
          "/cgi-bin/execute?/mnt/dos/bin/opd%20start"},
         nullptr},
        {"unchecked rows leave no line",
         [](RecorderFarm &, HeadlessView &v) {
             // kB is unchecked: it gets no processing line and recorder(1) sees no FTP command.
             v.settings().recorders = {{kA, true}, {kB, false}, {kC, true}};
         },
         {"Обработка 127.0.0.131", "Обработка 127.0.0.133"},
         {},
         [](RecorderFarm &farm) { QVERIFY(farm.recorder(1).ftp().commands().isEmpty()); }},
        {"Отмена during a STOR fails that entry only",
         [](RecorderFarm &farm, HeadlessView &v) {
             v.settings().checkDate = false;
             // 4 << 20 is 4194304 bytes, so the STOR is still running when the status panel shows
             // the write of big and the callback sets cancelRequested; only big fails, its chmod
             // is still sent and small is uploaded.
             v.settings().uploads = {localEntry(farm, "big", QByteArray(4 << 20, 'b'), true),
                                     localEntry(farm, "small", "s")};
             // Captures the view by reference; the view lives in the test body for the whole run.
             v.onStatus = [&v](int panel, const QString &text) {
                 if (panel == 1 && text == QStringLiteral("Запись файла big ..."))
                     v.cancelRequested = true;
             };
         },
         {"Обработка 127.0.0.131", " ERROR: Не могу выгрузить файл", " INFO: chmod выполнен",
          " INFO: Файл small выгружен"},
         {"/cgi-bin/execute?/bin/chmod%20a+x%20/mnt/dos/bin/big"},
         [](RecorderFarm &farm) { QCOMPARE(farm.recorder(0).readFile("/mnt/dos/bin/small"), QByteArray("s")); }},
    };
    return table;
}

// Addresses of the faults table, apart from those of the scenarios; faultsAreLinesOfTheLog adds kD
// first, so recorder(0) is kD.
const char *const kD = "127.0.0.80";
const char *const kE = "127.0.0.81";

// A recorder or a local file that misbehaves during the run: each is one log
// line and the run goes on, never a hang or an error that ends it.
struct Fault
{
    // A row of the faults table, laid out as Scenario.
    const char *name;
    // The view lists kD (checked) with a time-out of 1 s unless told otherwise.
    std::function<void(RecorderFarm &, HeadlessView &)> setUp;
    QStringList lines;     // the log after the header
    QStringList httpPaths; // what kD's web server received
    // Optional, as in Scenario.
    std::function<void(RecorderFarm &)> check;
};

// Built once, like scenarios(), and indexed by faultsAreLinesOfTheLog_data.
const QList<Fault> &faults()
{
    static const QList<Fault> table = {
        {"web server never answers",
         [](RecorderFarm &farm, HeadlessView &v) {
             // With the 1 s time-out the command and the restart each time out into one error line
             // and the run still ends normally.
             farm.recorder(0).http().setNeverAnswer(true);
             v.settings().stopStart = 1;
             v.commandEnabled = true;
             v.command = QStringLiteral("ls");
         },
         {"Обработка 127.0.0.80", " ERROR: Не могу выполнить команду: ls",
          " ERROR: Не могу перезапустить программу опроса"},
         {"/cgi-bin/execute?ls", "/cgi-bin/execute?/mnt/dos/bin/opd%20restart"},
         nullptr},
        {"recorder accepts but never greets",
         [](RecorderFarm &farm, HeadlessView &v) {
             // The connection is accepted but no greeting comes: one connect error, and no HTTP
             // request despite stopStart 2 and the command.
             farm.recorder(0).ftp().stallOn(QStringLiteral("CONNECT"));
             v.settings().stopStart = 2;
             v.commandEnabled = true;
         },
         {"Обработка 127.0.0.80", " ERROR: Не могу подключиться к 127.0.0.80"},
         {},
         nullptr},
        {"TYPE I and CWD refused, QUIT never answered",
         [](RecorderFarm &farm, HeadlessView &v) {
             // TYPE refused with 500, CWD with 550 and QUIT left unanswered; the upload is still
             // logged as done.
             farm.recorder(0).ftp().refuseCommand(QStringLiteral("TYPE"), 500);
             farm.recorder(0).ftp().refuseCommand(QStringLiteral("CWD"), 550);
             farm.recorder(0).ftp().stallOn(QStringLiteral("QUIT"));
             v.settings().uploads = {localEntry(farm, "opd", "x")};
         },
         {"Обработка 127.0.0.80", " INFO: Файл opd выгружен"},
         {},
         // The failed directory change goes unnoticed: the file lands in the login directory.
         [](RecorderFarm &farm) { QCOMPARE(farm.recorder(0).readFile("/opd"), QByteArray("x")); }},
        {"local file gone between measuring and STOR",
         [](RecorderFarm &farm, HeadlessView &v) {
             v.settings().checkDate = false;
             // The file is deleted once the status panel shows its write; the expected lines show
             // its upload failing, its chmod still sent and the second entry uploaded.
             const TUploadEntry first = localEntry(farm, "first", "1", true);
             v.settings().uploads = {first, localEntry(farm, "second", "2")};
             // The path is captured by value, so the callback does not depend on the local entry,
             // which is gone once setUp returns.
             v.onStatus = [path = first.LocalName](int panel, const QString &text) {
                 if (panel == 1 && text == QStringLiteral("Запись файла first ..."))
                     QFile::remove(path);
             };
         },
         {"Обработка 127.0.0.80", " ERROR: Не могу выгрузить файл", " INFO: chmod выполнен",
          " INFO: Файл second выгружен"},
         {"/cgi-bin/execute?/bin/chmod%20a+x%20/mnt/dos/bin/first"},
         [](RecorderFarm &farm) {
             QVERIFY(!farm.recorder(0).hasFile("/mnt/dos/bin/first"));
             QCOMPARE(farm.recorder(0).readFile("/mnt/dos/bin/second"), QByteArray("2"));
         }},
        {"connection lost during a STOR",
         [](RecorderFarm &farm, HeadlessView &v) {
             // The connection drops after 64 KiB of the 1 MiB file; small fails too on the lost
             // connection, while chmod for big and the restart still go over HTTP.
             farm.recorder(0).ftp().dropDuringTransfer(64 * 1024);
             v.settings().stopStart = 1;
             v.settings().uploads = {localEntry(farm, "big", QByteArray(1 << 20, 'b'), true),
                                     localEntry(farm, "small", "s")};
         },
         {"Обработка 127.0.0.80", " ERROR: Не могу выгрузить файл", " INFO: chmod выполнен",
          " ERROR: Не могу выгрузить файл", " INFO: Опрос перезагружен"},
         {"/cgi-bin/execute?/bin/chmod%20a+x%20/mnt/dos/bin/big", "/cgi-bin/execute?/mnt/dos/bin/opd%20restart"},
         nullptr},
        {"Cyrillic server name in Windows-1251",
         [](RecorderFarm &farm, HeadlessView &v) {
             // The target name is Cyrillic; the check requires it in the STOR command, in the raw
             // HTTP request and in upload.log.
             v.settings().uploads = {localEntry(farm, QStringLiteral("пуск.sh"), "#!/bin/sh", true)};
         },
         {"Обработка 127.0.0.80", " INFO: Файл пуск.sh выгружен", " INFO: chmod выполнен"},
         {"/cgi-bin/execute?/bin/chmod%20a+x%20/mnt/dos/bin/пуск.sh"},
         [](RecorderFarm &farm) {
             QCOMPARE(farm.recorder(0).readFile(QStringLiteral("/mnt/dos/bin/пуск.sh")), QByteArray("#!/bin/sh"));
             QVERIFY(farm.recorder(0).ftp().commands().contains(QStringLiteral("STOR пуск.sh")));
             // The name must appear in the request line as exactly these single bytes, not
             // percent-escaped.
             QVERIFY(farm.recorder(0).http().rawRequests().first().startsWith(
                 "GET /cgi-bin/execute?/bin/chmod%20a+x%20/mnt/dos/bin/\xEF\xF3\xF1\xEA.sh HTTP/1.0\r\n"));
             // upload.log holds the same single-byte form of the name in the success line.
             QVERIFY(farm.readWorkFile("upload.log").contains(" INFO: \xD4\xE0\xE9\xEB \xEF\xF3\xF1\xEA.sh "));
         }},
        {"blank and quote in the target name: one quoted argument",
         [](RecorderFarm &farm, HeadlessView &v) {
             // Each target is wrapped in single quotes, with a blank sent as %20 and an embedded
             // quote as '\'' , so the shell sees one argument; the semicolon stays inside the
             // quotes.
             v.settings().uploads = {localEntry(farm, QStringLiteral("my opd"), "x", true),
                                     localEntry(farm, QStringLiteral("it's;1"), "y", true)};
         },
         {"Обработка 127.0.0.80", " INFO: Файл my opd выгружен", " INFO: chmod выполнен",
          " INFO: Файл it's;1 выгружен", " INFO: chmod выполнен"},
         {"/cgi-bin/execute?/bin/chmod%20a+x%20'/mnt/dos/bin/my%20opd'",
          "/cgi-bin/execute?/bin/chmod%20a+x%20'/mnt/dos/bin/it'\\''s;1'"},
         [](RecorderFarm &farm) {
             QVERIFY(farm.recorder(0).http().rawRequests().first().startsWith(
                 "GET /cgi-bin/execute?/bin/chmod%20a+x%20'/mnt/dos/bin/my%20opd' HTTP/1.0\r\n"));
         }},
        {"window closed during the first recorder",
         [](RecorderFarm &farm, HeadlessView &v) {
             // Two checked recorders and time-out 0; the ending flag is set during the STOR of
             // opd.
             v.settings().recorders = {{kD, true}, {kE, true}};
             v.settings().timeoutText = QStringLiteral("0");
             v.settings().stopStart = 1;
             v.settings().uploads = {localEntry(farm, "opd", "x", true)};
             v.onStatus = [](int panel, const QString &text) {
                 if (panel == 1 && text == QStringLiteral("Запись файла opd ..."))
                     setApplicationEnding(true);
             };
         },
         // The FTP waits give up at once; the web server is still waited for;
         // the next recorder is not started.
         {"Обработка 127.0.0.80", " ERROR: Не могу выгрузить файл", " INFO: chmod выполнен",
          " INFO: Опрос перезагружен", "Задание остановлено, не обработано регистраторов: 1"},
         {"/cgi-bin/execute?/bin/chmod%20a+x%20/mnt/dos/bin/opd", "/cgi-bin/execute?/mnt/dos/bin/opd%20restart"},
         [](RecorderFarm &farm) { QVERIFY(farm.recorder(1).ftp().commands().isEmpty()); }},
    };
    // Returns the table built on first call.
    return table;
}

} // namespace

class tst_UpdateRun : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void scenarios_data();
    void scenarios();
    void faultsAreLinesOfTheLog_data();
    void faultsAreLinesOfTheLog();
    void lineBreaksNeverReachTheWire_data();
    void lineBreaksNeverReachTheWire();
    void badTimeoutTextEndsTheRunAfterItsFirstLine();
    void missingLocalFileStopsBeforeAnyRecorder();
    void httpRequestBytesAsReceived();
    void logAppendsAcrossRuns();
    void stopNamesTheFileAndSendsNoChmod_data();
    void stopNamesTheFileAndSendsNoChmod();
    void unwritableLogEndsTheRun();

private:
    // Owned by the test: created in init, deleted in cleanup.
    ScriptedBoxes *m_dialogs = nullptr;
};

// Runs before each test function and each data row.
void tst_UpdateRun::init()
{
    m_dialogs = new ScriptedBoxes;
    // The window-closed row sets this flag; without the reset every later run would stop at once.
    setApplicationEnding(false);
}

// Runs after each test, also after a failed QCOMPARE.
void tst_UpdateRun::cleanup()
{
    delete m_dialogs;
    setApplicationEnding(false);
}

// Rows are named by the table's names and carry only the index.
void tst_UpdateRun::scenarios_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < ::scenarios().size(); ++i)
        QTest::newRow(::scenarios()[i].name) << i;
}

// Catches a step logged out of order, a missing or extra request, or a wrong line text.
void tst_UpdateRun::scenarios()
{
    QFETCH(int, index);
    const Scenario &s = ::scenarios()[index];
    RecorderFarm farm;
    farm.add(kA);
    farm.add(kB);
    farm.add(kC);
    HeadlessView view;
    // Defaults that setUp may override: kA checked and a 5 s time-out.
    view.settings().recorders = {{kA, true}};
    view.settings().timeoutText = QStringLiteral("5");
    s.setUp(farm, view);
    RunSoftwareUpdate(view);

    // No dialog may be shown in any scenario.
    QCOMPARE(m_dialogs->log, QStringList());
    QCOMPARE(view.logLines(), kHeader + s.lines);
    QCOMPARE(farm.recorder(0).http().requestPaths(), s.httpPaths);
    // The file must match the screen log byte for byte once decoded, CRLF after every line.
    QCOMPARE(fromWin1251(farm.readWorkFile("upload.log")), (kHeader + s.lines).join("\r\n") + "\r\n");
    // Status panel 0 must read the finished text even when lines are errors.
    QCOMPARE(view.statusText(0), QStringLiteral("Готово"));
    if (s.check)
        s.check(farm);
}

void tst_UpdateRun::faultsAreLinesOfTheLog_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < faults().size(); ++i)
        QTest::newRow(faults()[i].name) << i;
}

// Catches a hung recorder, web server or vanished file that hangs the run, ends it, or is logged wrongly.
void tst_UpdateRun::faultsAreLinesOfTheLog()
{
    QFETCH(int, index);
    const Fault &f = faults()[index];
    RecorderFarm farm;
    farm.add(kD);
    farm.add(kE);
    HeadlessView view;
    view.settings().recorders = {{kD, true}};
    // A 1 s time-out keeps each stalled wait short while still ending it.
    view.settings().timeoutText = QStringLiteral("1");
    f.setUp(farm, view);
    RunSoftwareUpdate(view);

    QCOMPARE(m_dialogs->log, QStringList());
    QCOMPARE(view.logLines(), kHeader + f.lines);
    QCOMPARE(fromWin1251(farm.readWorkFile("upload.log")), (kHeader + f.lines).join("\r\n") + "\r\n");
    // Only kD's web server is checked; kE matters only in the window-closed row.
    QCOMPARE(farm.recorder(0).http().requestPaths(), f.httpPaths);
    QCOMPARE(view.statusText(0), QStringLiteral("Готово"));
    if (f.check)
        f.check(farm);
}

// Each row puts CR LF into one input and lists the expected log lines.
void tst_UpdateRun::lineBreaksNeverReachTheWire_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("serverName");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("lines");
    const QString a = QStringLiteral("127.0.0.82");
    // The command is not sent; its text is logged with CR and LF as %0D%0A and blanks as %20, so
    // the error stays one line.
    QTest::newRow("in the command") << a << QString() << QStringLiteral("ls\r\nrm -rf /")
                                    << QStringList{"Обработка 127.0.0.82",
                                                   " ERROR: Не могу выполнить команду: ls%0D%0Arm%20-rf%20/"};
    // A server name with CR LF: both the upload and the chmod fail, and the check below finds no
    // STOR or DELE sent.
    QTest::newRow("in a server name") << a << QStringLiteral("opd\r\nDELE opros.out") << QString()
                                      << QStringList{"Обработка 127.0.0.82", " ERROR: Не могу выгрузить файл",
                                                     " ERROR: Не могу выполнить chmod"};
    // The address itself holds CR LF and a fake header; it is logged escaped and the connect
    // fails.
    QTest::newRow("in the address") << QStringLiteral("127.0.0.82\r\nHost: x") << QString() << QStringLiteral("ls")
                                    << QStringList{"Обработка 127.0.0.82%0D%0AHost: x",
                                                   " ERROR: Не могу подключиться к 127.0.0.82%0D%0AHost: x"};
}

// Catches CR or LF smuggling a command into FTP or HTTP, or splitting one call into two log lines.
void tst_UpdateRun::lineBreaksNeverReachTheWire()
{
    QFETCH(QString, address);
    QFETCH(QString, serverName);
    QFETCH(QString, command);
    QFETCH(QStringList, lines);
    RecorderFarm farm;
    // The simulated recorder sits at the plain address; in the third row the view targets the
    // address with CR LF, which must not reach it.
    SimRecorder &rec = farm.add(QStringLiteral("127.0.0.82"));
    HeadlessView view;
    view.settings().recorders = {{address, true}};
    view.settings().timeoutText = QStringLiteral("1");
    if (!serverName.isEmpty()) {
        TUploadEntry entry = localEntry(farm, "opd", "x", true);
        entry.ServerName = serverName;
        view.settings().uploads = {entry};
    }
    view.commandEnabled = !command.isEmpty();
    view.command = command;
    RunSoftwareUpdate(view);

    QCOMPARE(view.logLines(), kHeader + lines);
    QCOMPARE(fromWin1251(farm.readWorkFile("upload.log")), (kHeader + lines).join("\r\n") + "\r\n");
    // Gives any late connection time to reach the simulated servers before they are counted.
    QTest::qWait(50);
    // In every row no HTTP connection is opened at all.
    QCOMPARE(rec.http().connectionCount(), 0);
    // Nothing after a line break may turn into its own FTP command or a Host header.
    for (const QString &sent : rec.ftp().commands())
        QVERIFY2(!sent.startsWith("DELE") && !sent.startsWith("STOR") && !sent.contains("Host"), qPrintable(sent));
}

// Catches a bad "Time out:" text noticed late (after FTP traffic) or early (before the recorder's first line).
void tst_UpdateRun::badTimeoutTextEndsTheRunAfterItsFirstLine()
{
    RecorderFarm farm;
    SimRecorder &rec = farm.add(QStringLiteral("127.0.0.83"));
    HeadlessView view;
    view.settings().recorders = {{QStringLiteral("127.0.0.83"), true}};
    // "1O" ends in a letter O, so the time-out fails to convert only after the processing line is
    // logged.
    view.settings().timeoutText = QStringLiteral("1O");
    view.settings().stopStart = 2;
    try {
        RunSoftwareUpdate(view);
        // Reached only if RunSoftwareUpdate returns instead of throwing.
        QFAIL("the run went on");
    } catch (const ConversionError &e) {
        QCOMPARE(e.message(), QStringLiteral("'1O' is not a valid integer value"));
    }
    // Exactly the header and the recorder's first line are shown before the throw.
    QCOMPARE(view.logLines(), kHeader + QStringList{"Обработка 127.0.0.83"});
    QTest::qWait(50);
    // Neither FTP nor HTTP was touched, though stopStart 2 would ask for both.
    QVERIFY(rec.ftp().commands().isEmpty());
    QCOMPARE(rec.http().connectionCount(), 0);
}

// Catches a run that contacts recorders although a later entry's file is missing.
void tst_UpdateRun::missingLocalFileStopsBeforeAnyRecorder()
{
    RecorderFarm farm;
    SimRecorder &rec = farm.add(kA);
    HeadlessView view;
    view.settings().recorders = {{kA, true}};
    // localEntry creates the file; removing it makes the second entry missing while the first
    // exists.
    TUploadEntry missing = localEntry(farm, "gone", "x");
    QFile::remove(missing.LocalName);
    view.settings().uploads = {localEntry(farm, "there", "y"), missing};
    RunSoftwareUpdate(view);
    // One error dialog and nothing else: no log line, no upload.log and no FTP command on the
    // recorder.
    QCOMPARE(m_dialogs->log, QStringList{"message|Error|Файл для передачи не найден"});
    QVERIFY(view.logLines().isEmpty());
    QVERIFY(!QFile::exists(farm.file("upload.log")));
    QTest::qWait(50);
    QVERIFY(rec.ftp().commands().isEmpty());
}

// Catches a request line or header that differs from what the recorders' web servers parse.
void tst_UpdateRun::httpRequestBytesAsReceived()
{
    RecorderFarm farm;
    SimRecorder &rec = farm.add(kA);
    HeadlessView view;
    view.settings().recorders = {{kA, true}};
    view.commandEnabled = true;
    // Double blank, Cyrillic letters, + and a typed %2B, to pin down the escaping of each.
    view.command = QStringLiteral("echo  Пуск+%2B");
    RunSoftwareUpdate(view);
    QCOMPARE(rec.http().rawRequests().size(), 1);
    // Exact bytes: HTTP/1.0 request line with only blanks escaped and the Cyrillic as the shown
    // single bytes, then Accept, User-Agent and Host headers and a blank line.
    QCOMPARE(rec.http().rawRequests().first(),
             QByteArray("GET /cgi-bin/execute?echo%20%20\xCF\xF3\xF1\xEA+%2B HTTP/1.0\r\n"
                        "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
                        "User-Agent: Mozilla/3.0 (compatible)\r\n"
                        "Host: 127.0.0.131\r\n\r\n"));
}

// Catches a log that is emptied by a new run, or a screen log that keeps the old run.
void tst_UpdateRun::stopNamesTheFileAndSendsNoChmod_data()
{
    // Run once with one session and once with two.
    QTest::addColumn<int>("sessions");
    QTest::newRow("one at a time") << 1;
    QTest::newRow("two at once") << 2;
}

// Catches what «Стоп» left in upload.log: an upload error that names neither
// the file nor the stop, then «chmod выполнен» and the operator's command for
// the file that never arrived; the poll daemon the job stopped must still start.
void tst_UpdateRun::stopNamesTheFileAndSendsNoChmod()
{
    QFETCH(int, sessions);
    RecorderFarm farm;
    // The limited receive rate and the 400000-byte file keep the STOR going past the 300 ms timer
    // below.
    farm.add(kD).ftp().setReceiveRate(50000);
    HeadlessView view;
    view.settings().recorders = {{kD, true}};
    view.settings().timeoutText = QStringLiteral("5");
    view.settings().sessions = sessions;
    view.settings().stopStart = 2;
    view.settings().uploads = {localEntry(farm, "opd", QByteArray(400000, 'o'), true)};
    view.commandEnabled = true;
    view.command = QStringLiteral("sync");
    bool stop = false;
    // The run polls this callback; it returns true once the timer has fired.
    view.stopCheck = [&stop] { return stop; };
    // endsWith, so the status text matches even when something precedes the write message.
    view.onStatus = [&stop](int panel, const QString &text) {
        if (panel == 1 && text.endsWith(QStringLiteral("Запись файла opd ...")))
            QTimer::singleShot(300, [&stop] { stop = true; });
    };
    RunSoftwareUpdate(view);

    // mid(3) drops the header; the upload error names the file and the stop, the command is not
    // run, the poll daemon is still started and no recorder is left unprocessed.
    QCOMPARE(view.logLines().mid(3), (QStringList{"Обработка 127.0.0.80", " INFO: Опрос остановлен",
                                                  " ERROR: Не могу выгрузить файл opd: задание остановлено",
                                                  " ERROR: Команда не выполнена: задание остановлено",
                                                  " INFO: Опрос запущен",
                                                  "Задание остановлено, не обработано регистраторов: 0"}));
    // Only the stop and start requests: no chmod for the file that never arrived and no command.
    QCOMPARE(farm.recorder(0).http().requestPaths(),
             (QStringList{"/cgi-bin/execute?/mnt/dos/bin/opd%20stop", "/cgi-bin/execute?/mnt/dos/bin/opd%20start"}));
    // The run's record for the recorder carries the stopped reason.
    QCOMPARE(reasonKey(view.lastRun().recorders.value(0).reason), QStringLiteral("stopped"));
}

void tst_UpdateRun::logAppendsAcrossRuns()
{
    RecorderFarm farm;
    farm.add(kA);
    // kB refuses login, so the second run logs one connect error.
    farm.add(kB)
        .ftp()
        .refuseLogin(true);
    HeadlessView first;
    first.settings().recorders = {{kA, true}};
    // The first run succeeds on kA with an empty upload list, leaving just its processing line.
    RunSoftwareUpdate(first);
    HeadlessView second;
    second.settings().recorders = {{kB, true}};
    RunSoftwareUpdate(second);
    const QStringList secondLines = kHeader + QStringList{"Обработка 127.0.0.132", " ERROR: Не могу подключиться к 127.0.0.132"};
    // The second view shows only its own run, not the first one's lines.
    QCOMPARE(second.logLines(), secondLines);
    // The file keeps the first run's header and line and then the second run's, Windows-1251
    // encoded.
    const QByteArray expected = toWin1251((kHeader + QStringList{"Обработка 127.0.0.131"} + secondLines).join("\r\n") + "\r\n");
    QCOMPARE(farm.readWorkFile("upload.log"), expected);
}

// Catches a log failure that is swallowed, or a line shown that never reached the file.
void tst_UpdateRun::unwritableLogEndsTheRun()
{
    RecorderFarm farm;
    SimRecorder &rec = farm.add(kA);
    // A directory named upload.log cannot be opened for append, so the first write of the log
    // fails.
    QDir().mkdir(farm.file("upload.log")); // a directory of that name cannot be appended to
    HeadlessView view;
    view.settings().recorders = {{kA, true}};
    try {
        RunSoftwareUpdate(view);
        QFAIL("the run went on");
    } catch (const IoError &e) {
        // The failure must reach the caller as IoError with a non-empty message.
        QVERIFY(!e.message().isEmpty());
    }
    // No line is shown, since none reached the file, and the qWait then lets any FTP command
    // arrive before the check.
    QVERIFY(view.logLines().isEmpty());
    QTest::qWait(50);
    QVERIFY(rec.ftp().commands().isEmpty());
}

// Test entry point without a GUI application; the moc include is needed for the Q_OBJECT class
// defined in this file.
QTEST_GUILESS_MAIN(tst_UpdateRun)
#include "tst_updaterun.moc"
