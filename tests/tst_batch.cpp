/*
 * Tests the zentar-batch front end. Most cases call runBatch in this process through batch(), with
 * RecorderFarm's simulated recorders on 127.0.0.x and ScriptedDialogs answering any box. Others
 * start the built zentar-batch from ZENTAR_BINARY_DIR as a child process, to see real exit codes,
 * streams and environments. Those must poll with QTRY_VERIFY_WITH_TIMEOUT so this process keeps
 * serving the recorders. Several tests click buttons of the window (TForm1) and compare its
 * report, log or opened document with the batch's. optionsText turns parsed options into fixed
 * words, so the parser can be checked without running a job.
 */
#include "platform/TextCodec.h"
#include "run/HistoryStore.h"
#include "batch/BatchFrontEnd.h"
#include "batch/BatchOptions.h"
#include "gui/Unit1.h"
#include "gui/Unit3.h"
#include "support/BatchRun.h"
#include "support/RecorderFarm.h"
#include "support/ScriptedDialogs.h"
#include "support/TestFiles.h"
#include "tools/SimHttpServer.h"

#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QPushButton>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QStandardPaths>
#include <QSqlQuery>
#include <QtTest>

#include <cstdio>
#include <functional>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Points this process's standard output and error at two files for a while:
// what a hook writes lands where the batch's caller would read it.
class StreamCapture
{
public:
    // Both C streams are flushed before the descriptors move, so text stdio already holds goes to
    // the old destination and not into the capture files. dup keeps copies of descriptors 1 and 2
    // for the destructor.
    StreamCapture(const QString &outFile, const QString &errFile)
    {
        std::fflush(stdout);
        std::fflush(stderr);
        m_out = ::dup(STDOUT_FILENO);
        m_err = ::dup(STDERR_FILENO);
        redirect(outFile, STDOUT_FILENO);
        redirect(errFile, STDERR_FILENO);
    }
    // Flushes again so that what was buffered during the capture lands in the files, then puts the
    // saved descriptors back on 1 and 2 and closes the copies. Restoring before flushing would
    // send captured text to the real streams.
    ~StreamCapture()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(m_out, STDOUT_FILENO);
        ::dup2(m_err, STDERR_FILENO);
        ::close(m_out);
        ::close(m_err);
    }
    // A copy would restore and close the same saved descriptors a second time.
    StreamCapture(const StreamCapture &) = delete;
    StreamCapture &operator=(const StreamCapture &) = delete;

private:
    // Opens or truncates the file with owner-only permissions, duplicates it onto fd and closes
    // the extra descriptor, so fd is left as the only handle to the file.
    static void redirect(const QString &file, int fd)
    {
        const int target = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(target, fd);
        ::close(target);
    }

    // Hold the duplicated original descriptors between constructor and destructor.
    int m_out = -1;
    int m_err = -1;
};

const QByteArray kTwoRecorders = "[LIST]\r\n0=127.0.0.151\r\nSELECT0=1\r\n1=127.0.0.152\r\nSELECT1=1\r\n"
                                 "[OPTIONS]\r\nREPDATE=0\r\n";

// What a command line was read into: the command, then a word for each
// option that differs from its default.
QString optionsText(const BatchOptions &o)
{
    // A refusal decides the whole text: the parsed command and options are ignored, and the errors
    // are joined by " / ". Two errors A and B read "refused: A / B".
    if (!o.error.isEmpty())
        return QStringLiteral("refused: ") + o.error.join(QLatin1String(" / "));
    QStringList words;
    // add appends the word only when given is true. The word is built before the call even so, so
    // "runs=10" is formed and then dropped for the default.
    const auto add = [&words](bool given, const QString &word) {
        if (given)
            words << word;
    };
    // Help and Version return a single word and History lists its own options and returns. Check
    // adds "check" and then falls through to the job's words; Job goes straight to them.
    switch (o.command) {
    case BatchCommand::Help:
        return QStringLiteral("help");
    case BatchCommand::Version:
        return QStringLiteral("version");
    case BatchCommand::History:
        words << "history";
        add(o.history.json, "json");
        // Ten runs and zero prune days count as the defaults here, so only other values show, e.g.
        // "--runs=3" gives "runs=3".
        add(o.history.runs != 10, "runs=" + QString::number(o.history.runs));
        add(!o.history.addresses.isEmpty(), "addresses=" + o.history.addresses.join(','));
        add(o.history.pruneDays != 0, "prune=" + QString::number(o.history.pruneDays));
        return words.join(' ');
    case BatchCommand::Check:
        words << "check";
        break;
    case BatchCommand::Job:
        break;
    }
    const JobOptions &j = o.job;
    // Any job other than the update prints as "diagnostics".
    words << (j.job == RunJob::Update ? "update" : "diagnostics");
    add(!j.settingsName.isEmpty(), "settings=" + j.settingsName);
    add(j.open, "open");
    add(j.switchC, "-c");
    add(j.verbose, "verbose");
    add(j.verify, "verify");
    add(j.skipIdentical, "skip-identical");
    add(j.resume, "resume");
    add(j.command.has_value(), "command=" + j.command.value_or(QString()));
    add(j.jobs != 0, "jobs=" + QString::number(j.jobs));
    // A selection prints in its parsed form: "canary | 10.20.*" reads back as "tag:canary |
    // addr:10.20.*".
    add(j.selection.has_value(), "select=" + (j.selection ? j.selection->toString() : QString()));
    add(j.stages.has_value(), "stages=" + j.stages.value_or(QString()));
    add(j.maxFailed.has_value(), "max-failed=" + j.maxFailed.value_or(QString()));
    add(!j.jsonFile.isEmpty(), "json=" + j.jsonFile);
    add(!j.promFile.isEmpty(), "prom=" + j.promFile);
    // The three streak numbers print only when streaksAsked is set: --hard-after 3
    // --recover-after=2 --changes-over 5 gives "streaks=3/2/5".
    add(j.streaksAsked, QStringLiteral("streaks=%1/%2/%3")
                            .arg(j.streakRule.hardAfter)
                            .arg(j.streakRule.recoverAfter)
                            .arg(j.streakRule.changesOver));
    // Only a check goes on to ranges and states; every other command ends here.
    if (o.command != BatchCommand::Check)
        return words.join(' ');
    // range needs r to hold a value, which the guarded calls below ensure. A percent range gets
    // "%" after its text, so a critical range 10% reads "critical=10%".
    const auto range = [](const std::optional<CheckRange> &r) { return r->text() + (r->percent ? "%" : ""); };
    add(o.check.warning.has_value(), o.check.warning ? "warning=" + range(o.check.warning) : QString());
    add(o.check.critical.has_value(), o.check.critical ? "critical=" + range(o.check.critical) : QString());
    QStringList states;
    // One entry per reason comes out of the map, so a reason given twice shows only its last
    // state. Sorting the words makes the text independent of the map's order.
    for (auto it = o.check.stateFor.cbegin(); it != o.check.stateFor.cend(); ++it)
        states << "state-for=" + reasonKey(it.key()) + "=" + checkStateName(it.value());
    states.sort();
    words << states;
    add(o.check.hardAfter != 0, "hard-after=" + QString::number(o.check.hardAfter));
    return words.join(' ');
}

} // namespace

// init and cleanup run around every test function and every data row. Each one gets a fresh
// ScriptedDialogs, so queued answers and the unscripted flag never carry over.
class tst_Batch : public QObject
{
    Q_OBJECT
private slots:
    void init() { m_dialogs = std::make_unique<ScriptedDialogs>(); }
    void cleanup() { m_dialogs.reset(); }
    void reportMatchesTheWindows();
    void exitStatus_data();
    void exitStatus();
    void commandLineReadOnce_data();
    void commandLineReadOnce();
    void refusedCommandLine_data();
    void refusedCommandLine();
    void updateLogsWhatTheWindowLogs();
    void streamsCarryWhatTheyPromise();
    void recorderLines_data();
    void recorderLines();
    void settingsNamedOnTheCommandLine_data();
    void settingsNamedOnTheCommandLine();
    void updateLineTellsTheWebServersAnswer();
    void recorderControlCharactersAreEscaped_data();
    void recorderControlCharactersAreEscaped();
    void verifiedUpdateFromTheCommandLine_data();
    void verifiedUpdateFromTheCommandLine();
    void version();
    void historyPruneFromTheCommandLine();
    void historyWaitsForAHeldFile();
    void cleanStandardErrorUnderAnEmptyEnvironment();
    void threadsThatCannotBeMadeLeaveTheRunToOne();
    void secondRunInTheSameFolderRefuses();
    void settingsThatCannotBeReplaced();
    void windowOpensTheBatchReportFromAnotherFolder();

private:
    std::unique_ptr<ScriptedDialogs> m_dialogs;
};

// Catches a batch run that diverges from the window's run, or touches more of the settings than the last report.
void tst_Batch::reportMatchesTheWindows()
{
    // .151 serves faulty tables and .152 refuses its login, so both reports hold a failed recorder
    // and table findings to compare.
    RecorderFarm farm;
    farm.add("127.0.0.151", true);
    farm.add("127.0.0.152").ftp().refuseLogin(true);
    writeBytes(farm.file("z.ini"), kTwoRecorders);
    {
        // Shell and form live only in this block and are destroyed before the batch runs; clicking
        // Button6 is what leaves the window's report.txt in the work folder.
        RecordingShell shell;
        TForm1 form(QStringList{"zentar", farm.file("z.ini")});
        QTest::mouseClick(form.findChild<QPushButton *>("Button6"), Qt::LeftButton);
        form.close();
    }
    const QByteArray windowReport = farm.readWorkFile("report.txt");
    QVERIFY(windowReport.contains("127.0.0.152"));
    // The window's report is removed so the batch's report.txt is certainly new. The settings are
    // captured only after the window has closed, and the batch must leave them byte for byte.
    QFile::remove(farm.file("report.txt"));
    const QByteArray settingsBefore = readBytes(farm.file("z.ini"));

    // --verbose puts each step on standard error, which the "Чтение файла" check depends on.
    // Status 1 says that one recorder of the two failed.
    const BatchResult r = batch({"diagnostics", "--verbose", farm.file("z.ini")});
    QCOMPARE(r.status, 1);
    QCOMPARE(r.out, QStringLiteral("report.txt\n"));
    QVERIFY(r.err.contains(QStringLiteral(" 127.0.0.151: Чтение файла...\n")));
    // The time stamp line differs from run to run, so both reports are compared without it.
    QCOMPARE(withoutTimeStamp(farm.readWorkFile("report.txt")), withoutTimeStamp(windowReport));
    QCOMPARE(readBytes(farm.file("z.ini")), settingsBefore);

    // A dated report's name is the one key the batch writes back.
    QByteArray dated = settingsBefore;
    dated.replace("REPDATE=0", "REPDATE=1");
    writeBytes(farm.file("z.ini"), dated);
    // With REPDATE=1 the batch prints a generated name that starts with "rep" and must exist in
    // the work folder.
    const BatchResult d = batch({"diagnostics", farm.file("z.ini")});
    const QString name = d.out.trimmed();
    QVERIFY2(name.startsWith("rep") && QFile::exists(farm.file(name)), qPrintable(name));
    // Expected: the dated file with LASTREPORT switched to the new name, and any full path of
    // report.txt in it switched to the new report's path. Every other byte must match.
    QByteArray expected = dated;
    expected.replace("LASTREPORT=report.txt\r\n", "LASTREPORT=" + name.toLatin1() + "\r\n");
    expected.replace(QFile::encodeName(farm.file("report.txt")), QFile::encodeName(farm.file(name)));
    QCOMPARE(readBytes(farm.file("z.ini")), expected);
}

// Catches an exit status that hides a failure from the scheduler.
void tst_Batch::exitStatus_data()
{
    // exitStatus appends the settings file to each row's arguments and runs against .151 serving
    // and .152 refusing logins. The statuses seen are 0 when every selected recorder is served, 1
    // when one fails, and 2 for a refused command line or settings. stderrHas, when not empty,
    // must appear in standard error.
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("stderrHas");
    QTest::newRow("all served") << QByteArray("[LIST]\r\n0=127.0.0.151\r\n[OPTIONS]\r\nREPDATE=0\r\n")
                                << QStringList{"diagnostics"} << 0 << QString();
    QTest::newRow("one failed") << kTwoRecorders << QStringList{"diagnostics"} << 1 << QString();
    // SELECT0=0 leaves nothing selected, which is refused with status 2 rather than run on an
    // empty list.
    QTest::newRow("nothing checked") << QByteArray("[LIST]\r\n0=127.0.0.151\r\nSELECT0=0\r\n")
                                     << QStringList{"diagnostics"} << 2
                                     << QStringLiteral("Нет выделенных адресов домовых регистраторов");
    // A time-out that is no number does not refuse the update: it goes on with 10 and .151 is
    // served, so the status is 0.
    QTest::newRow("time-out text in the file falls back to 10")
        << QByteArray("[LIST]\r\n0=127.0.0.151\r\n[FTP]\r\nTIMEOUT=abc\r\n") << QStringList{"update", "--yes"} << 0
        << QString();
    // A threshold with a letter in it refuses the run with status 2 and quotes the conversion
    // message.
    QTest::newRow("bad threshold") << QByteArray("[LIST]\r\n0=127.0.0.151\r\n[OPTIONS]\r\nLEVEL=9O\r\n")
                                   << QStringList{"diagnostics"} << 2
                                   << QStringLiteral("'9O' is not a valid integer value.");
    // A HISTORYDAYS outside 0 to 36500 only warns: the run ends with 0 and the history keeps every
    // run.
    QTest::newRow("history days that are no number keep every run")
        << QByteArray("[LIST]\r\n0=127.0.0.151\r\n[OPTIONS]\r\nREPDATE=0\r\nHISTORYDAYS=-30\r\n")
        << QStringList{"diagnostics"} << 0
        << QStringLiteral(" zentar-batch: HISTORYDAYS=-30 of the settings file is no whole number of days from 0 to "
                          "36500: the history keeps every run\n");
    // Without --yes the update never starts; it exits 2 with a message naming --yes.
    QTest::newRow("update needs --yes") << kTwoRecorders << QStringList{"update"} << 2 << QStringLiteral("--yes");
    QTest::newRow("update served") << QByteArray("[LIST]\r\n0=127.0.0.151\r\n") << QStringList{"update", "--yes"}
                                   << 0 << QString();
    QTest::newRow("update with a failed login")
        << kTwoRecorders << QStringList{"update", "--yes"} << 1
        << QStringLiteral(" 127.0.0.152: не обслужен: Не могу подключиться к 127.0.0.152: 530 Login incorrect.\n");
    // Diagnostics and the update word a refused login differently: the update puts its connect
    // message in front of the server's reply, as the update rows show.
    QTest::newRow("one failed, four at once")
        << kTwoRecorders << QStringList{"diagnostics", "--jobs=4"} << 1
        << QStringLiteral(" 127.0.0.152: не обслужен: 530 Login incorrect.\n");
    QTest::newRow("update with a failed login, four at once")
        << kTwoRecorders << QStringList{"update", "--yes", "--jobs", "4"} << 1
        << QStringLiteral(" 127.0.0.152: не обслужен: Не могу подключиться к 127.0.0.152: 530 Login incorrect.\n");
    QTest::newRow("every step, four at once")
        << kTwoRecorders << QStringList{"diagnostics", "-v", "--jobs", "4"} << 1
        << QStringLiteral(" 127.0.0.151: Чтение файла...\n");
    // --jobs accepts 1 to 64 inclusive. 0, 65 and a missing number are refused with 2, while 1 and
    // 64 run and fail only on .152.
    QTest::newRow("--jobs beyond 64") << kTwoRecorders << QStringList{"diagnostics", "--jobs", "65"} << 2
                                      << QStringLiteral("--jobs needs a whole number from 1 to 64");
    QTest::newRow("--jobs of 0") << kTwoRecorders << QStringList{"diagnostics", "--jobs=0"} << 2
                                 << QStringLiteral("--jobs needs a whole number from 1 to 64");
    QTest::newRow("--jobs at its lower bound, 1")
        << kTwoRecorders << QStringList{"diagnostics", "--jobs", "1"} << 1
        << QStringLiteral(" 127.0.0.152: не обслужен: 530 Login incorrect.\n");
    QTest::newRow("--jobs at its upper bound, 64")
        << kTwoRecorders << QStringList{"update", "--yes", "--jobs=64"} << 1
        << QStringLiteral(" 127.0.0.152: не обслужен: Не могу подключиться к 127.0.0.152: 530 Login incorrect.\n");
    QTest::newRow("--jobs without a number") << kTwoRecorders << QStringList{"update", "--yes", "--jobs"} << 2
                                             << QStringLiteral("--jobs needs a whole number from 1 to 64");
    QTest::newRow("unknown job") << kTwoRecorders << QStringList{"statistics"} << 2 << QStringLiteral("--help");
    QTest::newRow("help") << QByteArray() << QStringList{"--help"} << 0 << QString();
    // --verify and --skip-identical on diagnostics are refused with status 2.
    QTest::newRow("--verify belongs to the update")
        << kTwoRecorders << QStringList{"diagnostics", "--verify"} << 2
        << QStringLiteral("--verify and --skip-identical belong to the update");
    QTest::newRow("--skip-identical belongs to the update")
        << kTwoRecorders << QStringList{"diagnostics", "--skip-identical"} << 2
        << QStringLiteral("--verify and --skip-identical belong to the update");
    // Chosen by its tag prefix "help says", this row gets an extra check in exitStatus that reads
    // the help's wording of the threshold on standard output.
    QTest::newRow("help says the threshold is reached, not exceeded")
        << QByteArray() << QStringList{"--help"} << 0 << QString();
    // failedFirst lists .152 first, so a first stage of one recorder is the one that fails.
    const QByteArray failedFirst = "[LIST]\r\n0=127.0.0.152\r\n1=127.0.0.151\r\n";
    // "1, 100%" is a first stage of one recorder and then all the rest. With --max-failed 1 the
    // single failure reaches the threshold, and .151 is reported as not processed because the job
    // stopped.
    QTest::newRow("a failed canary reaches --max-failed 1")
        << failedFirst << QStringList{"update", "--yes", "--stages", "1, 100%", "--max-failed", "1"} << 1
        << QStringLiteral(" 127.0.0.151: не обработан: задание остановлено\n");
    QTest::newRow("the threshold stop is said")
        << failedFirst << QStringList{"update", "--yes", "--stages=1", "--max-failed=1"} << 1
        << QStringLiteral(" zentar-batch: задание остановлено: достигнут порог неудач\n");
    // With --max-failed 2 one failure stays below the threshold, so .151 is served and the summary
    // counts 1 and 1.
    QTest::newRow("one failure below --max-failed 2 goes on")
        << failedFirst << QStringList{"update", "--yes", "--stages", "1, 100%", "--max-failed", "2"} << 1
        << QStringLiteral(" Итог: обслужено 1, не обслужено 1, ошибок 1\n");
    // A --stages that is no comma list or holds an empty item, and a --max-failed of 0, are
    // refused with 2 and the item or number named.
    QTest::newRow("--stages not a list") << kTwoRecorders << QStringList{"update", "--yes", "--stages", "1; 10%"} << 2
                                         << QStringLiteral("--stages: Этапы: этап 1: «1; 10%» не целое число");
    QTest::newRow("--stages with an empty item") << kTwoRecorders << QStringList{"update", "--yes", "--stages", "1,,100%"}
                                                 << 2 << QStringLiteral("--stages: Этапы: этап 2: пусто");
    QTest::newRow("--max-failed of 0") << kTwoRecorders << QStringList{"update", "--yes", "--max-failed", "0"} << 2
                                       << QStringLiteral("--max-failed: Порог неудач: число «0» вне пределов");
    QTest::newRow("stages belong to the update") << kTwoRecorders << QStringList{"diagnostics", "--stages", "1"} << 2
                                                 << QStringLiteral("belong to the update");
    // --resume takes the stages of the earlier job, so giving --stages as well is refused. With no
    // update in the history there is nothing to resume.
    QTest::newRow("--resume keeps the job's stages")
        << kTwoRecorders << QStringList{"update", "--yes", "--resume", "--stages", "1"} << 2
        << QStringLiteral("--resume keeps the stages");
    QTest::newRow("--resume with no update before")
        << kTwoRecorders << QStringList{"update", "--yes", "--resume"} << 2
        << QStringLiteral("в истории запусков нет: продолжать нечего");
    // A STAGES key in the settings is read like --stages and refuses the update with the same item
    // error.
    QTest::newRow("a stages key in the file that is no list")
        << QByteArray("[LIST]\r\n0=127.0.0.151\r\n[OPTIONS]\r\nSTAGES=canary\r\n") << QStringList{"update", "--yes"}
        << 2 << QStringLiteral("Error: Этапы: этап 1: «canary» не целое число");
    QTest::newRow("update summary") << kTwoRecorders << QStringList{"update", "--yes"} << 1
                                    << QStringLiteral(" Итог: обслужено 1, не обслужено 1, ошибок 1\n");
}

// The settings file is appended after each row's arguments. .151 serves and .152 refuses every
// login, whatever the row's settings list.
void tst_Batch::exitStatus()
{
    QFETCH(QByteArray, settings);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, stderrHas);
    RecorderFarm farm;
    farm.add("127.0.0.151");
    farm.add("127.0.0.152").ftp().refuseLogin(true);
    writeBytes(farm.file("z.ini"), settings);
    const BatchResult r = batch(arguments + QStringList{farm.file("z.ini")});
    QCOMPARE(r.status, status);
    if (!stderrHas.isEmpty())
        QVERIFY2(r.err.contains(stderrHas), qPrintable(r.err));
    // Matched on the row tag's prefix: a row renamed away from "help says" loses this extra check.
    if (QByteArray(QTest::currentDataTag()).startsWith("help says"))
        QVERIFY2(r.out.contains("stop when the failures of a stage reach N") && r.out.contains("reach, not exceed"),
                 qPrintable(r.out));
}

// Catches a command line read otherwise than it always was: an option's value
// taken for the job or the settings file, -c or --json given the meaning of
// another command, or the first of two values counting instead of the last.
void tst_Batch::commandLineReadOnce_data()
{
    // readAs is optionsText of the parse, in optionsText's fixed order rather than the order
    // given. "-v --jobs 4 diagnostics site.ini --open" reads "diagnostics settings=site.ini open
    // verbose jobs=4".
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("readAs");
    QTest::newRow("the job, then the settings file") << QStringList{"diagnostics", "site.ini"}
                                                     << "diagnostics settings=site.ini";
    QTest::newRow("options before the job and after the file")
        << QStringList{"-v", "--jobs", "4", "diagnostics", "site.ini", "--open"}
        << "diagnostics settings=site.ini open verbose jobs=4";
    QTest::newRow("a value apart and after =")
        << QStringList{"update", "--yes", "--jobs=2", "--command", "ls -l", "--json", "run.json"}
        << "update command=ls -l jobs=2 json=run.json";
    // An option that takes a value takes the next word even when it starts with a dash, so "-rf"
    // is the command and "-" is the JSON file.
    QTest::newRow("values that begin with a dash") << QStringList{"update", "--yes", "--command", "-rf", "--json", "-"}
                                                   << "update command=-rf json=-";
    QTest::newRow("an option given twice: the last counts")
        << QStringList{"update", "--yes", "--jobs", "2", "--jobs", "8", "--stages", "1", "--stages=2, 100%"}
        << "update jobs=8 stages=2, 100%";
    // Outside a check -c is the update's switch; inside one it is the critical range and takes the
    // next word, "3", as its value.
    QTest::newRow("-c is the update's switch") << QStringList{"update", "--yes", "-c", "site.ini"}
                                               << "update settings=site.ini -c";
    QTest::newRow("short switches together") << QStringList{"update", "--yes", "-vc"} << "update -c verbose";
    QTest::newRow("-c is a check's critical range") << QStringList{"check", "update", "--yes", "-c", "3", "site.ini"}
                                                    << "check update settings=site.ini critical=3";
    QTest::newRow("a check's ranges before its word, long names")
        << QStringList{"--warning=1", "check", "diagnostics", "--critical", "2:"}
        << "check diagnostics warning=1 critical=2:";
    QTest::newRow("a check's ranges against their letters") << QStringList{"check", "diagnostics", "-w5", "-c=10%"}
                                                            << "check diagnostics warning=5 critical=10%";
    // A reason given twice keeps its last state. States print in upper case, sorted by reason.
    QTest::newRow("--state-for repeated, a reason twice")
        << QStringList{"check", "diagnostics", "--state-for", "login=ok", "--state-for", "refused=warning",
                       "--state-for", "login=critical"}
        << "check diagnostics state-for=login=CRITICAL state-for=refused=WARNING";
    QTest::newRow("the streak rule reaches the check")
        << QStringList{"check", "diagnostics", "--hard-after", "3", "--recover-after=2", "--changes-over", "5"}
        << "check diagnostics streaks=3/2/5 hard-after=3";
    // An empty --stages stays an empty value rather than none given, so the stages in the settings
    // do not count.
    QTest::newRow("an empty --stages is none, not the settings' stages") << QStringList{"update", "--yes", "--stages", ""}
                                                                         << "update stages=";
    QTest::newRow("the update's switches") << QStringList{"update", "--yes", "--verify", "--skip-identical", "--resume"}
                                           << "update verify skip-identical resume";
    QTest::newRow("a selection read as an expression") << QStringList{"diagnostics", "--select", "canary | 10.20.*"}
                                                       << "diagnostics select=tag:canary | addr:10.20.*";
    QTest::newRow("history: --json a switch, addresses around options")
        << QStringList{"history", "10.0.0.1", "--json", "10.0.0.2", "--runs=3"}
        << "history json runs=3 addresses=10.0.0.1,10.0.0.2";
    QTest::newRow("--json before the history word") << QStringList{"--json", "history"} << "history json";
    QTest::newRow("a job's --json takes the next word for its file") << QStringList{"diagnostics", "--json", "history"}
                                                                     << "diagnostics json=history";
    QTest::newRow("history --prune") << QStringList{"history", "--prune", "30"} << "history prune=30";
    QTest::newRow("--prune before the history word") << QStringList{"--prune=7", "history"} << "history prune=7";
    QTest::newRow("--prune, the last one counts") << QStringList{"history", "--prune", "7", "--prune", "365"}
                                                  << "history prune=365";
    // --runs is accepted on a job and leaves nothing in the parse.
    QTest::newRow("jobs take --runs and leave it") << QStringList{"diagnostics", "--runs", "3"} << "diagnostics";
    // After "--" a word starting with a dash is taken as the settings file.
    QTest::newRow("-- ends the options") << QStringList{"diagnostics", "--", "-site.ini"}
                                         << "diagnostics settings=-site.ini";
    QTest::newRow("a settings file named -") << QStringList{"diagnostics", "-"} << "diagnostics settings=-";
    // --help wins over everything else on the line, even an unknown option, and --version likewise
    // over the job.
    QTest::newRow("help, whatever else the line holds") << QStringList{"update", "--nosuch", "--help"} << "help";
    QTest::newRow("version") << QStringList{"--version", "diagnostics"} << "version";
}

// Parses only, with the program name in front as the first argument; no job runs.
void tst_Batch::commandLineReadOnce()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, readAs);
    QCOMPARE(optionsText(parseBatchOptions(QStringList{"zentar-batch"} + arguments)), readAs);
}

// Catches a refused command line that exits with another status than it
// did, a check that does not answer UNKNOWN, or Qt's Russian message left in
// English or garbled when cron starts the program with no locale at all.
void tst_Batch::refusedCommandLine_data()
{
    // A refused job line exits 2 with nothing on standard output. A refused check exits 3 and also
    // prints its UNKNOWN status line on standard output.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("stderrHas");
    QTest::addColumn<QString>("stdoutStarts");  // a check's status line; empty: nothing on standard output
    // Expected in Russian and in UTF-8 even though the child starts with no locale at all.
    const QString unknownOption = QStringLiteral(" zentar-batch: Неизвестный параметр «nosuch»; try 'zentar-batch --help'\n");
    QTest::newRow("unknown option") << QStringList{"diagnostics", "--nosuch"} << 2 << unknownOption << QString();
    QTest::newRow("unknown option in a check") << QStringList{"check", "diagnostics", "--nosuch"} << 3 << unknownOption
                                               << QStringLiteral("ZENTAR UNKNOWN - Неизвестный параметр «nosuch»\n");
    QTest::newRow("a value missing at the end") << QStringList{"update", "--yes", "--command"} << 2
                                                << QStringLiteral("Отсутствует значение после «--command»") << QString();
    QTest::newRow("a check's range missing")
        << QStringList{"check", "diagnostics", "-c"} << 3 << QStringLiteral("Отсутствует значение после «-c»")
        << QStringLiteral("ZENTAR UNKNOWN - Отсутствует значение после «-c»\n");
    // A switch given a value through "=" is refused as an unexpected value.
    QTest::newRow("a value given to a switch") << QStringList{"update", "--yes=1"} << 2
                                               << QStringLiteral("Неожиданное значение после «--yes»") << QString();
    QTest::newRow("a check's range outside a check") << QStringList{"diagnostics", "-w", "1"} << 2
                                                     << QStringLiteral("Неизвестный параметр «w»") << QString();
    QTest::newRow("a job's option in history") << QStringList{"history", "--jobs", "4"} << 2
                                               << QStringLiteral("Неизвестный параметр «jobs»") << QString();
    QTest::newRow("history's --json names no file") << QStringList{"history", "--json=run.json"} << 2
                                                    << QStringLiteral("Неожиданное значение после «--json»") << QString();
    // A bad value refuses the line even though a later good value would otherwise be the one that
    // counts.
    QTest::newRow("a bad value first, a good one after") << QStringList{"diagnostics", "--jobs", "0", "--jobs", "4"} << 2
                                                         << QStringLiteral("--jobs needs a whole number from 1 to 64")
                                                         << QString();
    QTest::newRow("an empty file name after =") << QStringList{"diagnostics", "--json="} << 2
                                                << QStringLiteral("--json needs a file name") << QString();
    QTest::newRow("a third word") << QStringList{"diagnostics", "a.ini", "b.ini"} << 2
                                  << QStringLiteral("unexpected argument b.ini") << QString();
    // One message covers every --prune value outside 1 to 36500 whole days: 0, words, negatives,
    // fractions, 36501, and a number too large for any integer.
    const QString pruneDays = QStringLiteral("--prune needs a whole number of days from 1 to 36500; try");
    QTest::newRow("--prune 0") << QStringList{"history", "--prune", "0"} << 2 << pruneDays << QString();
    QTest::newRow("--prune of no number") << QStringList{"history", "--prune", "month"} << 2 << pruneDays << QString();
    QTest::newRow("--prune below 0") << QStringList{"history", "--prune=-30"} << 2 << pruneDays << QString();
    QTest::newRow("--prune of a fraction") << QStringList{"history", "--prune", "1.5"} << 2 << pruneDays << QString();
    QTest::newRow("--prune above a hundred years") << QStringList{"history", "--prune", "36501"} << 2 << pruneDays
                                                   << QString();
    QTest::newRow("--prune huge") << QStringList{"history", "--prune", "99999999999999999999"} << 2 << pruneDays
                                  << QString();
    QTest::newRow("--prune without its days") << QStringList{"history", "--prune"} << 2
                                              << QStringLiteral("Отсутствует значение после «--prune»") << QString();
    // --prune works on the whole history, so it takes no address, and its one-line count leaves no
    // room for --json.
    QTest::newRow("--prune of some recorders") << QStringList{"history", "--prune", "30", "10.0.0.1"} << 2
                                               << QStringLiteral("--prune takes runs out of the whole history: give no ADDRESS")
                                               << QString();
    QTest::newRow("--prune with --json") << QStringList{"history", "--json", "--prune", "30"} << 2
                                         << QStringLiteral("--prune prints a count only: give no --json or --runs")
                                         << QString();
    QTest::newRow("--prune of a job") << QStringList{"diagnostics", "--prune", "30"} << 2
                                      << QStringLiteral("Неизвестный параметр «prune»") << QString();
    QTest::newRow("a check of history") << QStringList{"check", "history"} << 3 << QStringLiteral("unknown job history")
                                        << QStringLiteral("ZENTAR UNKNOWN - unknown job history\n");
    // An expression error names its position; for "a &" it is position 4, just after the dangling
    // "&".
    QTest::newRow("a wrong expression in a check")
        << QStringList{"check", "diagnostics", "--select", "a &"} << 3
        << QStringLiteral(" zentar-batch: --select: позиция 4: ")
        << QStringLiteral("ZENTAR UNKNOWN - --select: позиция 4: ");
}

void tst_Batch::refusedCommandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, stderrHas);
    QFETCH(QString, stdoutStarts);
    // The run starts in an empty temporary folder that must still be empty at the end: a refused
    // line leaves no report, log or JSON behind.
    QTemporaryDir folder;
    QProcess process;
    process.setWorkingDirectory(folder.path());
    // As cron starts it: no locale, no home, no path.
    process.start("/usr/bin/env",
                  QStringList{"-i", qEnvironmentVariable("ZENTAR_BINARY_DIR") + "/zentar-batch"} + arguments);
    // A blocking wait is fine here: these runs need no recorder, so this process does not have to
    // serve anything meanwhile.
    QVERIFY(process.waitForFinished(30000));
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitCode(), status);
    QVERIFY2(err.contains(stderrHas), qPrintable(err));
    // An empty stdoutStarts demands an empty standard output. Otherwise only the start is
    // compared, because the check's line goes on after it.
    QVERIFY2(stdoutStarts.isEmpty() ? out.isEmpty() : out.startsWith(stdoutStarts), qPrintable(out));
    QCOMPARE(QDir(folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

void tst_Batch::verifiedUpdateFromTheCommandLine_data()
{
    // Every row uploads the local file "opd", holding "daemon", to one recorder set with
    // flipStoredByte(2). A plain upload of it counts as uploaded, while a read-back check finds a
    // mismatch.
    QTest::addColumn<QByteArray>("options");  // [OPTIONS] lines
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("stderrHas");
    QTest::addColumn<QString>("result");      // the file's result in the JSON
    QTest::newRow("plain: the mangled file passes") << QByteArray() << QStringList() << 0
                                                    << QStringLiteral(" 127.0.0.151: обслужен\n") << "uploaded";
    QTest::newRow("--verify") << QByteArray() << QStringList{"--verify"} << 1
                              << QStringLiteral(" 127.0.0.151: не обслужен: Файл opd не совпадает с выгруженным: прочитано байт 6 из 6\n")
                              << "mismatch";
    QTest::newRow("VERIFY=1 in the settings") << QByteArray("VERIFY=1\r\n") << QStringList() << 1
                                              << QStringLiteral(" Итог: обслужено 0, не обслужено 1, ошибок 1\n")
                                              << "mismatch";
    QTest::newRow("--skip-identical, file already there")
        << QByteArray() << QStringList{"--skip-identical"} << 0 << QStringLiteral(" 127.0.0.151: обслужен\n")
        << "identical";
}

// Catches --verify, --skip-identical or their settings keys that do not reach
// the run, and a mismatch that the exit status or the recorder's line hides.
void tst_Batch::verifiedUpdateFromTheCommandLine()
{
    QFETCH(QByteArray, options);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, stderrHas);
    QFETCH(QString, result);
    RecorderFarm farm;
    // With flipStoredByte(2) the plain row still expects "uploaded", while --verify and VERIFY=1
    // expect "mismatch".
    farm.add("127.0.0.151").ftp().flipStoredByte(2);
    writeBytes(farm.file("opd"), "daemon");
    // For skip-identical the recorder already holds "daemon" at the target path before the run, so
    // the JSON says "identical" and the status stays 0.
    if (result == QLatin1String("identical"))
        farm.recorder(0).writeFile("/mnt/dos/bin/opd", "daemon");
    // The row's own option lines, e.g. VERIFY=1, follow CHECKDATE=0 inside [OPTIONS].
    writeBytes(farm.file("z.ini"), "[LIST]\r\n0=127.0.0.151\r\n[UPLIST]\r\nFN0=" + farm.file("opd").toUtf8()
                                       + "\r\nPN0=/mnt/dos/bin/\r\nTN0=opd\r\n[OPTIONS]\r\nCHECKDATE=0\r\n" + options);
    const BatchResult r = batch(QStringList{"update", "--yes", "--json", farm.file("run.json")} + arguments
                                + QStringList{farm.file("z.ini")});
    QCOMPARE(r.status, status);
    QVERIFY2(r.err.contains(stderrHas), qPrintable(r.err));
    // The JSON holds one recorder with one file; its result is read from recorders[0].files[0].
    const QJsonObject json = QJsonDocument::fromJson(readBytes(farm.file("run.json"))).object();
    const QJsonObject file = json["recorders"][0]["files"][0].toObject();
    QCOMPARE(file["result"].toString(), result);
}

// Catches an unattended update that logs other lines than the window's run.
void tst_Batch::updateLogsWhatTheWindowLogs()
{
    RecorderFarm farm;
    farm.add("127.0.0.151");
    farm.add("127.0.0.152").ftp().refuseLogin(true);
    writeBytes(farm.file("opd"), "daemon");
    writeBytes(farm.file("z.ini"), "[LIST]\r\n0=127.0.0.151\r\n1=127.0.0.152\r\n[UPLIST]\r\nFN0="
                                       + farm.file("opd").toUtf8()
                                       + "\r\nPN0=/mnt/dos/bin/\r\nTN0=opd\r\nCM0=1\r\n[OPTIONS]\r\nSTOPSTART=1\r\n"
                                         "CHECKDATE=0\r\n");
    // The window runs first, inside its own block. The one queued Yes answers its confirmation,
    // and its log list box gives the lines to expect.
    QStringList windowLines;
    {
        TForm1 form(QStringList{"zentar", farm.file("z.ini")});
        m_dialogs->confirmAnswers.enqueue(Dialogs::Answer::Yes);
        QTest::mouseClick(form.findChild<QPushButton *>("Button10"), Qt::LeftButton);
        auto *log = form.findChild<QListWidget *>("ListBox3");
        for (int i = 0; i < log->count(); ++i)
            windowLines << log->item(i)->text();
        form.close();
    }
    // The count pins the window's log, so a change there shows up here as well.
    QCOMPARE(windowLines.size(), 9);
    const BatchResult r = batch({"update", "--yes", farm.file("z.ini")});
    QCOMPARE(r.status, 1);
    // upload.log is Windows-1251 and is added to rather than replaced. After the window's run and
    // the batch's it holds the window's lines twice, each ended by CRLF.
    const QString logged = fromWin1251(farm.readWorkFile("upload.log"));
    QCOMPARE(logged, (windowLines + windowLines).join("\r\n") + "\r\n");
}

// Catches hook output mixed into the report's name, or a line break in a log line splitting a progress line.
void tst_Batch::streamsCarryWhatTheyPromise()
{
    // RUNI with RUNIS runs a shell hook for each recorder, with $(IP) given the address. Its echo
    // must reach the process's real standard error and never standard output, where the report
    // name goes.
    RecorderFarm farm;
    farm.add("127.0.0.90", true);
    writeBytes(farm.file("z.ini"), "[LIST]\r\n0=127.0.0.90\r\n[OPTIONS]\r\nREPDATE=0\r\nRUNI=1\r\n"
                                   "RUNIS=echo hook $(IP)\r\n");
    BatchResult r;
    {
        // StreamCapture catches the real descriptors 1 and 2 that the hook writes to. BatchResult
        // holds only what runBatch wrote through its QTextStreams.
        StreamCapture capture(farm.file("fd1"), farm.file("fd2"));
        r = batch({"diagnostics", "-v", farm.file("z.ini")});
    }
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out, QStringLiteral("report.txt\n"));
    QCOMPARE(readBytes(farm.file("fd1")), QByteArray());
    QVERIFY(readBytes(farm.file("fd2")).contains("hook 127.0.0.90\n"));
    QVERIFY2(r.err.contains(QStringLiteral(" 127.0.0.90: Подключен\n")), qPrintable(r.err));

    // A command holding a newline fails. Its ERROR line shows the newline as %0A, so the progress
    // line stays in one piece.
    const BatchResult u = batch({"update", "--yes", "-v", "--command", "ls\nrm", farm.file("z.ini")});
    QCOMPARE(u.status, 1);
    QVERIFY2(u.err.contains(QRegularExpression(QStringLiteral("\\d\\d:\\d\\d  ERROR: Не могу выполнить команду: ls%0Arm\n"))),
             qPrintable(u.err));
}

// Catches a scheduler's log that does not say which recorder failed and why, or whose lines carry no time;
// and an update's line that names the last step that failed instead of the first.
void tst_Batch::recorderLines_data()
{
    QTest::addColumn<std::function<void(RecorderFarm &)>>("first");
    QTest::addColumn<QStringList>("job");
    QTest::addColumn<QString>("firstLine");
    QTest::addColumn<QString>("summary");

    const QStringList diagnostics{"diagnostics"};
    const QStringList update{"update", "--yes", "--command", "ls"};
    const QString allServed = QStringLiteral("Итог: обслужено 2, не обслужено 0, отчет report.txt");
    const QString oneFailed = QStringLiteral("Итог: обслужено 1, не обслужено 1, отчет report.txt");
    QTest::newRow("served") << std::function<void(RecorderFarm &)>([](RecorderFarm &f) { f.add("127.0.0.151"); })
                            << diagnostics << QStringLiteral("127.0.0.151: обслужен") << allServed;
    QTest::newRow("login refused")
        << std::function<void(RecorderFarm &)>([](RecorderFarm &f) { f.add("127.0.0.151").ftp().refuseLogin(true); })
        << diagnostics << QStringLiteral("127.0.0.151: не обслужен: 530 Login incorrect.") << oneFailed;
    QTest::newRow("table missing")
        << std::function<void(RecorderFarm &)>([](RecorderFarm &f) { f.add("127.0.0.151").ftp().refuseCommand("SIZE", 550); })
        << diagnostics << QStringLiteral("127.0.0.151: не обслужен: 550 ") << oneFailed;
    // stallOn("CONNECT") together with TIMEOUT=1 in the settings gives the "no answer in 1 s"
    // failure.
    QTest::newRow("never answers")
        << std::function<void(RecorderFarm &)>([](RecorderFarm &f) { f.add("127.0.0.151").ftp().stallOn("CONNECT"); })
        << diagnostics << QStringLiteral("127.0.0.151: не обслужен: нет ответа 1 с") << oneFailed;
    // Nothing is started at .151, so its connection is refused.
    QTest::newRow("nothing listens") << std::function<void(RecorderFarm &)>([](RecorderFarm &) {})
                                     << diagnostics << QStringLiteral("127.0.0.151: не обслужен: соединение отвергнуто")
                                     << oneFailed;
    // chmod fails with 500 and the command with 404. The recorder's line must name chmod, the
    // first step that failed, and the summary counts both errors.
    const auto chmodAndCommandFail = std::function<void(RecorderFarm &)>([](RecorderFarm &f) {
        SimHttpServer &http = f.add("127.0.0.151").http();
        http.setStatusFor("/cgi-bin/execute?/bin/chmod", 500);
        http.setStatusFor("/cgi-bin/execute?ls", 404);
    });
    const QString firstStep = QStringLiteral("127.0.0.151: не обслужен: Не могу выполнить chmod: HTTP/1.0 500");
    const QString twoErrors = QStringLiteral("Итог: обслужено 1, не обслужено 1, ошибок 2");
    QTest::newRow("update: chmod, then the command fail") << chmodAndCommandFail << update << firstStep << twoErrors;
    // The same with two jobs at once, so a parallel run must keep the first failure too.
    QTest::newRow("update: chmod, then the command fail, two at once")
        << chmodAndCommandFail << update + QStringList{"--jobs", "2"} << firstStep << twoErrors;
}

void tst_Batch::recorderLines()
{
    QFETCH(std::function<void(RecorderFarm &)>, first);
    QFETCH(QStringList, job);
    QFETCH(QString, firstLine);
    QFETCH(QString, summary);
    RecorderFarm farm;
    first(farm);
    farm.add("127.0.0.152");
    writeBytes(farm.file("opd"), "daemon");
    // FN0 names "opd" without a folder; the farm made the work folder current, and the file was
    // written there.
    writeBytes(farm.file("z.ini"), "[LIST]\r\n0=127.0.0.151\r\n1=127.0.0.152\r\n2=127.0.0.153\r\nSELECT2=0\r\n"
                                   "[UPLIST]\r\nFN0=opd\r\nPN0=/mnt/dos/bin/\r\nTN0=opd\r\nCM0=1\r\n"
                                   "[FTP]\r\nTIMEOUT=1\r\n[OPTIONS]\r\nREPDATE=0\r\nCHECKDATE=0\r\n");
    const BatchResult r = batch(job + QStringList{farm.file("z.ini")});
    // Only diagnostics print the report name on standard output; the update prints nothing there.
    QCOMPARE(r.out, job.first() == QLatin1String("update") ? QString() : QStringLiteral("report.txt\n"));

    const QStringList lines = r.err.split('\n', Qt::SkipEmptyParts);
    // Exactly three lines: .151's first, then .152's, then the summary.
    QCOMPARE(lines.size(), 3);
    // "YYYY-MM-DD HH:MM:SS " is 10 + 1 + 8 + 1 = 20 characters, so mid(20) is the text after the
    // stamp.
    const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "));
    for (const QString &line : lines)
        QVERIFY2(stamp.match(line).hasMatch(), qPrintable(line));
    QVERIFY2(lines[0].mid(20).startsWith(firstLine), qPrintable(lines[0]));
    QCOMPARE(lines[1].mid(20), QStringLiteral("127.0.0.152: обслужен"));
    QCOMPARE(lines[2].mid(20), summary);
}

// Catches a settings name looked for anywhere but beside the user, and a
// misspelt one that runs on an empty list instead of being refused.
void tst_Batch::settingsNamedOnTheCommandLine_data()
{
    QTest::addColumn<QString>("written");  // where the file lies, in the current directory; empty: nowhere
    QTest::addColumn<QString>("named");
    QTest::addColumn<int>("status");
    QTest::newRow("bare name") << "site.ini" << "site.ini" << 0;
    QTest::newRow("relative path") << "conf/site.ini" << "conf/site.ini" << 0;
    QTest::newRow("the default name, given") << "zentar.ini" << "zentar.ini" << 0;
    // A missing file, a misspelt name and a folder are all refused with 2 rather than run on an
    // empty list.
    QTest::newRow("missing file") << QString() << "site.ini" << 2;
    QTest::newRow("misspelt") << "site.ini" << "stie.ini" << 2;
    QTest::newRow("a folder") << QString() << "conf" << 2;
}

void tst_Batch::settingsNamedOnTheCommandLine()
{
    QFETCH(QString, written);
    QFETCH(QString, named);
    QFETCH(int, status);
    RecorderFarm farm;  // the current directory is its working folder
    farm.add("127.0.0.151");
    QTemporaryDir config;
    // XDG_CONFIG_HOME points at an empty temporary folder, so the name cannot be found in the
    // user's configuration, and the last check makes sure no zentar folder appears there.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QVERIFY(QDir(farm.workDir()).mkpath("conf"));
    if (!written.isEmpty())
        writeBytes(farm.file(written), "[LIST]\r\n0=127.0.0.151\r\n[OPTIONS]\r\nREPDATE=0\r\n");

    const BatchResult r = batch({"diagnostics", named});
    // Unset right after the run, before any QCOMPARE can return early and leave it set for the
    // tests that follow.
    qunsetenv("XDG_CONFIG_HOME");
    QCOMPARE(r.status, status);
    if (status == 0) {
        QCOMPARE(r.out, QStringLiteral("report.txt\n"));
        // A served run writes LASTREPORT back into the file it found through the relative name.
        QVERIFY(readBytes(farm.file(written)).contains("LASTREPORT=report.txt\r\n"));
    } else {
        QCOMPARE(r.out, QString());
        // The refusal names the absolute path the name resolves to in the work folder; "stie.ini"
        // appears as the work folder's path followed by "/stie.ini".
        QVERIFY2(r.err.contains(QDir(farm.workDir()).absoluteFilePath(named) + "\n"), qPrintable(r.err));
        QVERIFY(!r.err.contains(QStringLiteral("Нет выделенных адресов")));
        QVERIFY(!QFile::exists(farm.file("report.txt")));
    }
    QVERIFY(!QFileInfo::exists(config.filePath("zentar")));
}

// Catches an update failure blamed on the FTP server when the web server refused the command.
void tst_Batch::updateLineTellsTheWebServersAnswer()
{
    RecorderFarm farm;
    // The FTP side works, but the web server answers 404, so the failure line must quote the HTTP
    // status of the command.
    farm.add("127.0.0.151").http().setStatus(404);
    writeBytes(farm.file("z.ini"), "[LIST]\r\n0=127.0.0.151\r\n");
    const BatchResult r = batch({"update", "--yes", "--command", "ls", farm.file("z.ini")});
    QCOMPARE(r.status, 1);
    QVERIFY2(r.err.contains(QStringLiteral(" 127.0.0.151: не обслужен: Не могу выполнить команду: ls: HTTP/1.0 404 ")),
             qPrintable(r.err));
}

// Catches ESC and BEL sequences of a recorder's reply written raw to the
// terminal, by the built program's failure line, its steps and its history.
void tst_Batch::recorderControlCharactersAreEscaped_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("failure line") << QStringList{"diagnostics", "z.ini"};
    QTest::newRow("failure line, every step, two at once") << QStringList{"diagnostics", "-v", "--jobs", "2", "z.ini"};
    QTest::newRow("history") << QStringList{"history"};
}

void tst_Batch::recorderControlCharactersAreEscaped()
{
    QFETCH(QStringList, arguments);
    RecorderFarm farm;
    // A reply that would set the terminal's title, ring its bell and clear it.
    farm.add("127.0.0.151").ftp().setPassiveReply(QStringLiteral("227 \x1b]0;owned\x07\x1b[2J\x7f"));
    farm.add("127.0.0.152");
    writeBytes(farm.file("z.ini"), kTwoRecorders);
    // A private XDG_DATA_HOME gives the children a fresh history, shared by both runs of a row.
    QTemporaryDir data;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_DATA_HOME", data.path());
    // Starts the built binary in the work folder and waits by polling, so this process's event
    // loop serves the recorders. History exits 0; diagnostics exit 1 because .151 fails.
    const auto run = [&](const QStringList &batchArguments, QByteArray &out, QByteArray &err) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(farm.workDir());
        process.start(qEnvironmentVariable("ZENTAR_BINARY_DIR") + "/zentar-batch", batchArguments);
        QVERIFY(process.waitForStarted());
        // The recorders live in this process: its event loop must turn while the batch works.
        QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 60000);
        QCOMPARE(process.exitCode(), batchArguments.first() == QLatin1String("history") ? 0 : 1);
        out = process.readAllStandardOutput();
        err = process.readAllStandardError();
    };
    QByteArray out;
    QByteArray err;
    run({"diagnostics", "z.ini"}, out, err);
    // The first run fills the history. A second run is needed only for history and for the row
    // with more arguments; the plain row's output is already that of the first run.
    if (arguments.first() != QLatin1String("diagnostics") || arguments.size() > 2)
        run(arguments, out, err);
    // History prints to standard output; a job's failure and step lines go to standard error.
    const QByteArray shown = arguments.first() == QLatin1String("history") ? out : err;
    QVERIFY2(shown.contains("127.0.0.151"), shown.constData());
    QVERIFY2(shown.contains("227 \\u001b]0;owned\\u0007\\u001b[2J\\u007f"), shown.constData());
    // Both streams are searched as a whole. On failure they are shown percent-encoded, so the
    // control bytes do not reach the test log either.
    for (const char control : {'\x1b', '\x07', '\x7f'})
        QVERIFY2(!(out + err).contains(control), (out + err).toPercentEncoding(" :;/[]").constData());
}

// Catches history --prune that takes runs of the last DAYS days or the
// latest update job, prints other than its one line, makes a history where
// there was none, or exits with another status than 0 (2 when the history
// cannot be written).
// Catches a busy time-out given in seconds where SQLite counts milliseconds:
// history then gives up at once on a file another program holds for a second.
void tst_Batch::historyWaitsForAHeldFile()
{
    const QString sqlite = QStandardPaths::findExecutable("sqlite3");
    if (sqlite.isEmpty())
        QSKIP("sqlite3 (Debian's sqlite3 package) is not installed");
    QTemporaryDir data;
    // batch() runs in this process, so XDG_DATA_HOME is changed here. The guard restores it, or
    // unsets it if it was unset, even when a check fails.
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    const auto restore = qScopeGuard([saved] {
        if (saved.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", saved);
    });
    {
        HistoryStore store(HistoryStore::defaultPath());
        RunResults run;
        run.started = QDateTime::currentDateTime();
        run.finished = run.started.addSecs(3);
        RecorderOutcome served;
        served.address = QStringLiteral("10.0.0.7");
        served.served = true;
        run.recorders << served;
        const qint64 id = store.beginRun(run);
        QVERIFY(store.addRecorder(id, 0, served) && store.endRun(id, run));
    }
    // Another program takes the file for itself with a write in its log (so
    // that the file alone cannot be read instead), then lets it go a second later.
    QProcess holder;
    holder.start(sqlite, {HistoryStore::defaultPath()});
    QVERIFY(holder.waitForStarted());
    // locking_mode EXCLUSIVE keeps the lock once the write has taken it, and "held" is printed
    // after that. ".shell sleep 1" then holds it for a second before COMMIT.
    holder.write("PRAGMA locking_mode = EXCLUSIVE;\nCREATE TABLE held (a);\nBEGIN EXCLUSIVE;\nSELECT 'held';\n"
                 ".shell sleep 1\nCOMMIT;\n");
    holder.closeWriteChannel();
    QByteArray told;
    // Waits until the holder has said "held", so the batch starts only while the lock is held.
    while (!told.contains("held\n") && holder.waitForReadyRead(10000))
        told += holder.readAllStandardOutput();
    QVERIFY2(told.contains("held\n"), told.constData());
    // Runs while the lock is held; it can succeed only by waiting until the holder lets go about a
    // second later.
    const BatchResult r = batch({"history"});
    // The sqlite3 process must have ended before the data folder is removed when the scope ends.
    QVERIFY(holder.waitForFinished(10000));
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QVERIFY2(r.out.startsWith(QStringLiteral("10.0.0.7\n")), qPrintable(r.out));
    QVERIFY2(r.out.contains(QStringLiteral(" ok ")), qPrintable(r.out));
}

void tst_Batch::historyPruneFromTheCommandLine()
{
    QTemporaryDir data;
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    const auto restore = qScopeGuard([saved] {
        if (saved.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", saved);
    });
    // The default path must follow XDG_DATA_HOME, so the prunes below touch only this test's
    // folder.
    const QString path = data.filePath(QStringLiteral("zentar/history.sqlite"));
    QCOMPARE(HistoryStore::defaultPath(), path);

    // With no file yet, prune reports 0, names the missing file, writes nothing to standard error,
    // and must not create the file.
    BatchResult r = batch({"history", "--prune", "30"});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out, QStringLiteral("Удалено запусков: 0 (истории нет: нет файла %1)\n").arg(path));
    QCOMPARE(r.err, QString());
    QVERIFY(!QFile::exists(path));

    const QDateTime now = QDateTime::currentDateTime();
    {
        HistoryStore store(path);
        // Six runs of one recorder, started 60, 50, 40, 31, 29 and 1 days ago. Pruning 30 days
        // removes the diagnostics at 50, 40 and 31 and keeps the update at 60, leaving three runs.
        for (const auto &[days, job] : {std::pair{60, RunJob::Update}, {50, RunJob::Diagnostics}, {40, RunJob::Diagnostics},
                                        {31, RunJob::Diagnostics}, {29, RunJob::Diagnostics}, {1, RunJob::Diagnostics}}) {
            RunResults run;
            run.job = job;
            run.started = now.addDays(-days);
            run.finished = run.started.addSecs(60);
            run.settings = QStringLiteral("/etc/zentar/site.ini");
            const qint64 id = store.beginRun(run);
            RecorderOutcome o;
            o.address = QStringLiteral("10.0.0.1");
            o.served = true;
            QVERIFY(store.addRecorder(id, 0, o));
            QVERIFY(store.endRun(id, run));
        }
        QVERIFY2(store.ok(), qPrintable(store.errorString()));
    }
    r = batch({"history", "--prune", "30"});
    QCOMPARE(r.status, 0);
    // The update is the latest of its settings file: a resume would need it.
    const QRegularExpression removed(QStringLiteral(
        "^Удалено запусков: 3 \\(начатых раньше \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d\\)\n$"));
    // The line gives the cut-off as an ISO date and time with its UTC offset.
    QVERIFY2(removed.match(r.out).hasMatch(), qPrintable(r.out));
    QCOMPARE(r.err, QString());
    {
        HistoryStore store(path, HistoryStore::Access::ReadOnly);
        const QList<HistoryStore::Entry> left = store.entriesOf(QStringLiteral("10.0.0.1"), 10);
        QCOMPARE(left.size(), 3);
        // Entries come back newest first, so the kept update is the last of the three.
        QCOMPARE(left.last().job, RunJob::Update);
    }
    // A second prune finds nothing more to remove and still reports 0 with its cut-off, here
    // through the "=" spelling.
    r = batch({"history", "--prune=30"});
    QCOMPARE(r.status, 0);
    QVERIFY2(r.out.startsWith(QStringLiteral("Удалено запусков: 0 (начатых раньше ")), qPrintable(r.out));

    // Held by another program past the history's wait: nothing goes, and it says why.
    {
        // A separate Qt connection holds an exclusive transaction until ROLLBACK. The prune of 1
        // day runs meanwhile and must fail with 2.
        QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
        holder.setDatabaseName(path);
        QVERIFY(holder.open());
        QVERIFY(QSqlQuery(holder).exec(QStringLiteral("BEGIN EXCLUSIVE")));
        r = batch({"history", "--prune", "1"});
        QSqlQuery(holder).exec(QStringLiteral("ROLLBACK"));
        holder.close();
    }
    // removeDatabase comes only after holder has left its scope, so no QSqlDatabase object for the
    // connection is alive when it is removed.
    QSqlDatabase::removeDatabase(QStringLiteral("holder"));
    QCOMPARE(r.status, 2);
    QCOMPARE(r.out, QString());
    QVERIFY2(r.err.startsWith(QStringLiteral("zentar-batch: the history cannot be pruned: ")), qPrintable(r.err));
    // Still three runs: the failed prune took none away.
    HistoryStore store(path, HistoryStore::Access::ReadOnly);
    QCOMPARE(store.entriesOf(QStringLiteral("10.0.0.1"), 10).size(), 3);
}

// Catches a version the batch tells that differs from the one the window's about box shows.
void tst_Batch::version()
{
    // The batch's line is "zentar-batch " followed by the about box's text after its first word,
    // then a newline.
    const BatchResult r = batch({"--version"});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.err, QString());
    TAboutBox about;
    const QString shown = about.findChild<QLabel *>("Version")->text();
    QCOMPARE(r.out, QStringLiteral("zentar-batch ") + shown.mid(shown.indexOf(' ') + 1) + "\n");
}

// Catches start-up warnings of Qt, or lines without a time, in the log of a
// run started by cron, whose environment is all but empty; and a history
// written at the root of the file system there, rather than in the account's
// home folder.
void tst_Batch::cleanStandardErrorUnderAnEmptyEnvironment()
{
    // The account's home folder is this test's own for the batch: a private
    // mount puts a temporary folder over it (root's, or the user's as root of
    // a user namespace).
    QStringList unshare = {"--mount", "--propagation", "private"};
    // Without root, a user namespace that maps this user to root allows the private mount.
    if (::geteuid() != 0)
        unshare = QStringList{"--user", "--map-root-user"} + unshare;
    // A trial run of /bin/true tells whether unshare works here before the real run depends on it.
    if (QProcess::execute("/usr/bin/unshare", unshare + QStringList{"/bin/true"}) != 0)
        QSKIP("no private mount namespace here: the batch would write into the account's real home folder");
    RecorderFarm farm;
    farm.add("127.0.0.151");
    farm.add("127.0.0.152").ftp().refuseLogin(true);
    writeBytes(farm.file("z.ini"), kTwoRecorders);
    QTemporaryDir home;
    // A history at the file system's root would mean the batch found no home; that file's
    // modification time must not change.
    const QString atRoot = QStringLiteral("/.local/share/zentar/history.sqlite");
    const QDateTime atRootBefore = QFileInfo(atRoot).lastModified();
    QProcess process;
    // An empty QProcessEnvironment starts unshare with no variables at all.
    process.setProcessEnvironment(QProcessEnvironment());
    process.setWorkingDirectory(farm.workDir());
    // The shell has no PATH either: every program by its full name.
    process.start("/usr/bin/unshare",
                  unshare
                      + QStringList{"/bin/sh", "-c",
                                    "home=$(/usr/bin/getent passwd $(/usr/bin/id -u) | /usr/bin/cut -d: -f6)"
                                    " && /usr/bin/mount --bind \"$1\" \"$home\" && exec /usr/bin/env -i \"$2\" diagnostics z.ini",
                                    "sh", home.path(), qEnvironmentVariable("ZENTAR_BINARY_DIR") + "/zentar-batch"});
    // The script reads the account's home from the passwd database, binds the temporary folder
    // over it inside the private mount, and then execs the batch through env -i. The batch
    // therefore sees only its arguments and the working folder.
    QVERIFY(process.waitForStarted());
    // The recorders live in this process: its event loop must turn while the batch works.
    QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 60000);
    const QStringList lines = QString::fromUtf8(process.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(process.exitCode(), 1);
    QCOMPARE(process.readAllStandardOutput(), QByteArray("report.txt\n"));
    // Three lines: one for each recorder, each stamped and naming its address, then the summary.
    // Any start-up warning would add a line.
    QCOMPARE(lines.size(), 3);
    const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d 127.0.0.15[12]: "));
    QVERIFY2(stamp.match(lines[0]).hasMatch(), qPrintable(lines[0]));
    QVERIFY2(stamp.match(lines[1]).hasMatch(), qPrintable(lines[1]));
    QVERIFY2(lines[2].endsWith(QStringLiteral(" Итог: обслужено 1, не обслужено 1, отчет report.txt")),
             qPrintable(lines[2]));
    // The history must appear under the home that was bound over, even though no HOME variable
    // reached the batch.
    QVERIFY(QFile::exists(home.filePath(".local/share/zentar/history.sqlite")));
    QCOMPARE(QFileInfo(atRoot).lastModified(), atRootBefore);
}

// Catches two runs in one working directory that both go on (each replaces
// the other's local tables, and reports mix recorders' data), and a refused
// run that still runs a hook, keeps a history or writes its JSON.
void tst_Batch::secondRunInTheSameFolderRefuses()
{
    RecorderFarm farm;
    farm.add("127.0.0.151", true);
    farm.add("127.0.0.152");
    // Slow enough that the first run still holds the folder when the second gives up waiting.
    farm.setRoundTrip(300);
    // RUNB runs a hook when a run starts. If hooks.txt holds a single "started", the refused run
    // never ran it.
    writeBytes(farm.file("z.ini"), kTwoRecorders + "RUNB=1\r\nRUNBS=echo started >> hooks.txt\r\n");
    QTemporaryDir data;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_DATA_HOME", data.path());
    // Both processes start back to back in the same folder. Which one wins is not fixed, so the
    // refused one is found by its exit code.
    QProcess runs[2];
    for (int i = 0; i < 2; ++i) {
        runs[i].setProcessEnvironment(environment);
        runs[i].setWorkingDirectory(farm.workDir());
        runs[i].start(qEnvironmentVariable("ZENTAR_BINARY_DIR") + "/zentar-batch",
                      {"diagnostics", "--json", QStringLiteral("run%1.json").arg(i), "z.ini"});
    }
    for (QProcess &run : runs)
        QVERIFY(run.waitForStarted());
    // The recorders live in this process: its event loop must turn while the batches work.
    QTRY_VERIFY_WITH_TIMEOUT(runs[0].state() == QProcess::NotRunning && runs[1].state() == QProcess::NotRunning,
                             60000);
    // refused is the index of the run that exited 2. If runs[0] exits 2, refused is 0 and runs[1]
    // must have been served with 0.
    const int refused = runs[0].exitCode() == 2 ? 0 : 1;
    QProcess &second = runs[refused];
    QProcess &first = runs[1 - refused];
    QVERIFY2(first.exitCode() == 0, first.readAllStandardError().constData());
    QCOMPARE(second.exitCode(), 2);
    QCOMPARE(first.readAllStandardOutput(), QByteArray("report.txt\n"));
    QCOMPARE(second.readAllStandardOutput(), QByteArray());
    const QString secondErr = QString::fromUtf8(second.readAllStandardError());
    QVERIFY2(secondErr.contains(QStringLiteral("Папка %1 занята другим запуском программы").arg(farm.workDir())),
             qPrintable(secondErr));
    QVERIFY2(!secondErr.contains(QStringLiteral("Итог:")), qPrintable(secondErr));
    QCOMPARE(farm.readWorkFile("hooks.txt"), QByteArray("started\n"));
    // Each run names its own runN.json, and only the winner's file may exist.
    QVERIFY(QFile::exists(farm.file(QStringLiteral("run%1.json").arg(1 - refused))));
    QVERIFY(!QFile::exists(farm.file(QStringLiteral("run%1.json").arg(refused))));
    {
        // Exactly one run of .151 is in the fresh history: the refused run kept none.
        HistoryStore history(data.filePath("zentar/history.sqlite"), HistoryStore::Access::ReadOnly);
        QCOMPARE(history.entriesOf("127.0.0.151", 10).size(), 1);
    }

    // The report made while the second run competed must equal a report from a lone run, both
    // without their time stamp and both decoded from Windows-1251.
    const QByteArray together = withoutTimeStamp(farm.readWorkFile("report.txt"));
    QFile::remove(farm.file("report.txt"));
    // The round trip goes back to 0 so that the lone run needs no delay.
    farm.setRoundTrip(0);
    QCOMPARE(batch({"diagnostics", farm.file("z.ini")}).status, 0);
    QCOMPARE(fromWin1251(together), fromWin1251(withoutTimeStamp(farm.readWorkFile("report.txt"))));
}

// Catches a run that waits for ever for worker threads the system would not
// make (a process limit), in the batch as in the window.
void tst_Batch::threadsThatCannotBeMadeLeaveTheRunToOne()
{
    // Only a user without the power to pass the limit is held to it, and the
    // limit counts every process of that user: the user must own none (nobody,
    // 65534, may run a web server here).
    QSet<QString> busy;
    // Collects the real UID of every process visible in /proc: the first number on each status
    // file's "Uid:" line.
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile status(QStringLiteral("/proc/") + pid + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Uid:"))
                busy << QString::fromLatin1(line.mid(4).simplified().split(' ').value(0));
        }
    }
    QString uid;
    // Picks the highest UID from 64999 down to 64001 that owns no process, so a process limit of 1
    // counts only the batch.
    for (int candidate = 64999; candidate > 64000 && uid.isEmpty(); --candidate) {
        if (!busy.contains(QString::number(candidate)))
            uid = QString::number(candidate);
    }
    QVERIFY(!uid.isEmpty());
    const QString reuid = "--reuid=" + uid;
    const QString regid = "--regid=" + uid;
    QProcess probe;
    // setpriv running "true" as that user tells whether this account may switch users at all.
    probe.start("setpriv", {reuid, regid, "--clear-groups", "true"});
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        QSKIP(qPrintable("cannot run a program as the unprivileged user " + uid + " here (no root, or no setpriv)"));
    RecorderFarm farm;
    farm.add("127.0.0.151");
    farm.add("127.0.0.152");
    writeBytes(farm.file("z.ini"), kTwoRecorders);
    QTemporaryDir data;
    // The work and data folders are opened to others, and z.ini is made readable and writable by
    // others, because the batch runs as a user that owns none of them.
    for (const QString &dir : {farm.workDir(), data.path()})
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                       | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
    QFile::setPermissions(farm.file("z.ini"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther
                                                  | QFileDevice::WriteOther);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", data.path());
    // HOME and XDG_DATA_HOME both point at the opened data folder, so that user can write its
    // history there.
    env.insert("HOME", data.path());
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(farm.workDir());
    // One process for the user, the batch itself: no thread can be added.
    process.start("prlimit", {"--nproc=1", "setpriv", reuid, regid, "--clear-groups",
                              qEnvironmentVariable("ZENTAR_BINARY_DIR") + "/zentar-batch", "diagnostics", "--jobs", "4",
                              "z.ini"});
    QVERIFY(process.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 60000);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    // Status 0 with both recorders served: the run said no thread could be started and went on by
    // itself.
    QCOMPARE(process.exitCode(), 0);
    QVERIFY2(err.contains(QStringLiteral("Не удалось запустить ни одного потока")), qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("Итог: обслужено 2, не обслужено 0")), qPrintable(err));
}

// Catches a served run reported as failed, with no report name on standard
// output, because the settings file (a shared one in /etc) cannot be replaced.
void tst_Batch::settingsThatCannotBeReplaced()
{
    RecorderFarm farm;
    farm.add("127.0.0.151");
    QVERIFY(QDir(farm.workDir()).mkpath("etc"));
    const QString settings = farm.file("etc/site.ini");
    // REPDATE=1 makes a dated report whose name the batch tries to store as LASTREPORT. The file
    // must stay exactly as it was.
    const QByteArray before = "[LIST]\r\n0=127.0.0.151\r\n[OPTIONS]\r\nREPDATE=1\r\nLASTREPORT=old.txt\r\n";
    writeBytes(settings, before);
    // A read-only folder stops any user but root; root is stopped by the
    // immutable attribute, which a user namespace's root may not set.
    const bool root = ::geteuid() == 0;
    // Returns whether the lock or unlock succeeded: chattr's exit status for root, and the result
    // of setPermissions on the folder otherwise.
    const auto lock = [&](bool locked) {
        if (root)
            return QProcess::execute("chattr", {locked ? "+i" : "-i", settings}) == 0;
        return QFile::setPermissions(farm.file("etc"), locked ? QFile::ReadOwner | QFile::ExeOwner
                                                              : QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    if (!lock(true))
        QSKIP("the settings file cannot be made unreplaceable here (chattr +i needs root outside a user namespace)");
    // Unlocks even when a check fails, so the temporary folder can be removed.
    const auto unlock = qScopeGuard([&] { lock(false); });

    QProcess process;
    process.setWorkingDirectory(farm.workDir());
    process.start(qEnvironmentVariable("ZENTAR_BINARY_DIR") + "/zentar-batch", {"diagnostics", "etc/site.ini"});
    QVERIFY(process.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 60000);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitCode(), 0);
    const QString name = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    QVERIFY2(name.startsWith("rep") && QFile::exists(farm.file(name)), qPrintable(name));
    // Exactly one line carries the "zentar-batch: " prefix: the warning that the last report is
    // not remembered, ending with the settings path.
    const QStringList warnings = err.split('\n').filter(QStringLiteral("zentar-batch: "));
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings[0].contains(QStringLiteral("the last report is not remembered: Unable to write to "))
                 && warnings[0].endsWith(QStringLiteral("etc/site.ini")),
             qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("Итог: обслужено 1, не обслужено 0, отчет ") + name), qPrintable(err));
    QCOMPARE(readBytes(settings), before);
}

// Catches a «Последний отчет» that looks for the batch's report in the
// window's own folder, and an older settings file that no longer opens its report.
void tst_Batch::windowOpensTheBatchReportFromAnotherFolder()
{
    RecorderFarm farm;
    farm.add("127.0.0.151");
    const QString settings = farm.file("site.ini");
    // REPDATE=1 gives a dated report name, so a file of the same name in another folder can act as
    // a decoy.
    writeBytes(settings, "[LIST]\r\n0=127.0.0.151\r\n[OPTIONS]\r\nREPDATE=1\r\n");
    const BatchResult r = batch({"diagnostics", "site.ini"});
    QCOMPARE(r.status, 0);
    const QString name = r.out.trimmed();
    // The name alone stays where older copies read it.
    QVERIFY(readBytes(settings).contains("\r\nLASTREPORT=" + name.toLatin1() + "\r\n"));

    QTemporaryDir elsewhere;
    // The decoy carries the report's name in another folder, which is then made current. A lookup
    // relative to the current directory would find it.
    writeBytes(elsewhere.filePath(name), "not the batch's report");
    QDir::setCurrent(elsewhere.path());
    // Goes back to the work folder even when a check fails, before the farm's destructor restores
    // the original directory.
    const auto back = qScopeGuard([&] { QDir::setCurrent(farm.workDir()); });
    // Opens the window on the settings, clicks Button1, and returns the first document the
    // recording shell was asked to open, or empty if none.
    const auto lastReportOpens = [&] {
        RecordingShell shell;
        TForm1 form(QStringList{"zentar", settings});
        QTest::mouseClick(form.findChild<QPushButton *>("Button1"), Qt::LeftButton);
        form.close();
        return shell.documents.value(0);
    };
    // While the settings keep LASTREPORTPATH, the window opens the batch's report in the work
    // folder, not the decoy.
    QCOMPARE(lastReportOpens(), farm.file(name));
    // Closing the window kept both keys as they were.
    QVERIFY(readBytes(settings).contains("\r\nLASTREPORT=" + name.toLatin1() + "\r\n"));

    // A file an older copy wrote names the report alone: it is looked up in
    // the current directory, as before.
    QByteArray old = readBytes(settings);
    // Renaming LASTREPORTPATH leaves only the bare name, as in a file an older copy wrote.
    old.replace("LASTREPORTPATH=", "OLDKEY=");
    writeBytes(settings, old);
    // absoluteFilePath resolves the returned name so it can be compared with the decoy's full
    // path.
    QCOMPARE(QFileInfo(lastReportOpens()).absoluteFilePath(), elsewhere.filePath(name));
}

// QTEST_MAIN makes a QApplication when QtWidgets is in use, which TForm1 and TAboutBox need.
QTEST_MAIN(tst_Batch)
#include "tst_batch.moc"
