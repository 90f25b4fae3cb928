#include "run/CheckRange.h"
#include "run/HistoryStore.h"
#include "run/MonitorCheck.h"
#include "run/PromTextfile.h"
#include "run/RunJson.h"
#include "run/Streaks.h"
#include "batch/BatchFrontEnd.h"
#include "batch/BatchOptions.h"
#include "platform/FolderLock.h"
#include "support/BatchRun.h"
#include "support/RecorderFarm.h"
#include "support/TestFiles.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QProcess>
#include <QSet>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>

namespace {

// Two served, one whose login is refused, one where nothing listens: two
// failed of four, a share of 50 %.
const QByteArray kFourRecorders = "[LIST]\r\n0=127.0.22.1\r\nSELECT0=1\r\n1=127.0.22.2\r\nSELECT1=1\r\n"
                                  "2=127.0.22.3\r\nSELECT2=1\r\n3=127.0.22.4\r\nSELECT3=1\r\n"
                                  "[FTP]\r\nTIMEOUT=3\r\n[OPTIONS]\r\nREPDATE=0\r\n";

// The plugin output grammar of the monitoring-plugins guidelines: the state
// line, then "|" and performance data 'label'=value[UOM];warn;crit;min;max,
// the thresholds in the range syntax.
const QString kNumber = QStringLiteral("-?[0-9]+(\\.[0-9]+)?");
const QString kRange = QStringLiteral("@?((~|%1):)?(%1)?").arg(kNumber);
const QString kPerf = QStringLiteral("'[^'=]+'=%1(us|ms|s|%|B|KB|MB|TB|c)?;(%2)?;(%2)?;(%1)?;(%1)?").arg(kNumber, kRange);
const QRegularExpression kStatusLine(
    QStringLiteral("^ZENTAR (OK|WARNING|CRITICAL|UNKNOWN) - [^|\\n]*( \\| %1( %1)*)?$").arg(kPerf));

// Fails the test unless the line is a plugin status line whose labels are
// unique in their first 19 characters.
void checkStatusLine(const QString &line)
{
    QVERIFY2(kStatusLine.match(line).hasMatch(), qPrintable(line));
    QSet<QString> labels;
    const QRegularExpression label(QStringLiteral("'([^']+)'="));
    for (auto m = label.globalMatch(line); m.hasNext();) {
        const QString cut = m.next().captured(1).left(19);
        QVERIFY2(!labels.contains(cut), qPrintable(cut));
        labels.insert(cut);
    }
}

// One recorder's outcome in a scripted history: '+' served, '-' failed, 's'
// never reached (the job was stopped first).
RecorderOutcome scripted(const QString &address, QChar c)
{
    RecorderOutcome o;
    o.address = address;
    o.served = c == QLatin1Char('+');
    o.reason = c == QLatin1Char('+') ? FailureReason::None
             : c == QLatin1Char('s') ? FailureReason::Stopped
                                     : FailureReason::Unreachable;
    return o;
}

void addRun(HistoryStore &store, RunJob job, const QString &settings, const QList<RecorderOutcome> &recorders,
            const QDateTime &started)
{
    RunResults run;
    run.job = job;
    run.settings = settings;
    run.started = started;
    run.finished = started.addSecs(10);
    run.recorders = recorders;
    const qint64 id = store.beginRun(run);
    QVERIFY(id > 0);
    for (int i = 0; i < recorders.size(); ++i)
        QVERIFY(store.addRecorder(id, i, recorders[i]));
    QVERIFY(store.endRun(id, run));
}

QList<PromSample> samplesOf(const QList<PromFamily> &families, const QString &name)
{
    for (const PromFamily &f : families) {
        if (f.name == name)
            return f.samples;
    }
    return {};
}

double sampleValue(const QList<PromFamily> &families, const QString &name, const QList<QPair<QString, QString>> &labels)
{
    for (const PromSample &s : samplesOf(families, name)) {
        if (s.labels == labels)
            return s.value;
    }
    return -1;
}

// A run of one job with a served recorder and one failed for the reason.
RunResults runFailing(RunJob job, FailureReason reason)
{
    RunResults run;
    run.job = job;
    run.settings = QStringLiteral("/etc/zentar/fleet.ini");
    run.started = QDateTime::fromSecsSinceEpoch(1740800000);
    run.finished = run.started.addSecs(40);
    RecorderOutcome ok;
    ok.address = QStringLiteral("10.0.0.1");
    ok.served = true;
    RecorderOutcome bad;
    bad.address = QStringLiteral("10.0.0.2");
    bad.reason = reason;
    run.recorders = {ok, bad};
    return run;
}

// A sample as one line, its labels in name order (as node_exporter serves them).
QString seriesText(const PromSample &sample)
{
    QList<QPair<QString, QString>> labels = sample.labels;
    std::sort(labels.begin(), labels.end());
    QStringList shown;
    for (const auto &label : labels)
        shown << label.first + "=\"" + label.second + '"';
    return sample.name + '{' + shown.join(',') + "} " + QString::number(sample.value, 'g', 17);
}

} // namespace

class tst_Monitoring : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase() { m_farm.reset(); }
    void rangeSyntax_data();
    void rangeSyntax();
    void checkExitStatus_data();
    void checkExitStatus();
    void judgedCount_data();
    void judgedCount();
    void manyFailuresKeepTheStatusLineShort();
    void errorsBeforeAVerdictAreUnknown_data();
    void errorsBeforeAVerdictAreUnknown();
    void unwritableFilesFailAlike_data();
    void unwritableFilesFailAlike();
    void streakCountsAgreeEverywhere();
    void streaksFromScriptedHistories_data();
    void streaksFromScriptedHistories();
    void textfileOfARun();
    void textfileNeverReadHalfWritten();
    void textfileReaderRefusesBrokenFormat_data();
    void textfileReaderRefusesBrokenFormat();
    void everyReasonInEveryOutput_data();
    void everyReasonInEveryOutput();
    void textfileTextsIgnoreTheOptions();
    void selectRunKeepsTheFleet();
    void nodeExporterServesBothJobs();

private:
    std::unique_ptr<RecorderFarm> m_farm;
};

void tst_Monitoring::initTestCase()
{
    m_farm = std::make_unique<RecorderFarm>();
    m_farm->add("127.0.22.1");
    m_farm->add("127.0.22.2");
    m_farm->add("127.0.22.3").ftp().refuseLogin(true);
    writeBytes(m_farm->file("four.ini"), kFourRecorders);
    // Each reply seconds late: a diagnostics run of it takes half a minute.
    m_farm->add("127.0.22.7").setRoundTrip(4000);
    writeBytes(m_farm->file("slow.ini"), "[LIST]\r\n0=127.0.22.7\r\nSELECT0=1\r\n[FTP]\r\nTIMEOUT=60\r\n"
                                         "[OPTIONS]\r\nREPDATE=0\r\n");
}

// Catches a range read wrongly at its ends, "~" and "@" confused, or a broken range taken as some range.
void tst_Monitoring::rangeSyntax_data()
{
    QTest::addColumn<QString>("range");
    QTest::addColumn<QString>("alerting");  // of the values -1 0 5 10 11 20 21, the ones that alert
    QTest::newRow("10: outside 0..10") << "10" << "-1 11 20 21";
    QTest::newRow("10: below 10") << "10:" << "-1 0 5";
    QTest::newRow("~:10 above 10") << "~:10" << "11 20 21";
    QTest::newRow("10:20 outside") << "10:20" << "-1 0 5 21";
    QTest::newRow("@10:20 inside, ends included") << "@10:20" << "10 11 20";
    QTest::newRow("@10 inside 0..10") << "@10" << "0 5 10";
    QTest::newRow("~: never") << "~:" << "";
    QTest::newRow("fraction") << "10.5" << "-1 11 20 21";
    QTest::newRow("negative start") << "-1:0" << "5 10 11 20 21";
    QTest::newRow("share") << "10%" << "-1 11 20 21";
    QTest::newRow("start above end") << "20:10" << "bad";
    QTest::newRow("empty") << "" << "bad";
    QTest::newRow("colon alone") << ":" << "bad";
    QTest::newRow("word") << "ten" << "bad";
    QTest::newRow("blank") << " 10" << "bad";
    QTest::newRow("two colons") << "1:2:3" << "bad";
    QTest::newRow("tilde as end") << "1:~" << "bad";
    QTest::newRow("dot alone") << "1." << "bad";
    QTest::newRow("at alone") << "@" << "bad";
    QTest::newRow("percent alone") << "%" << "bad";
}

void tst_Monitoring::rangeSyntax()
{
    QFETCH(QString, range);
    QFETCH(QString, alerting);
    const std::optional<CheckRange> r = parseCheckRange(range);
    if (alerting == QLatin1String("bad")) {
        QVERIFY(!r);
        return;
    }
    QVERIFY(r);
    QStringList found;
    for (int v : {-1, 0, 5, 10, 11, 20, 21}) {
        if (r->alerts(v))
            found << QString::number(v);
    }
    QCOMPARE(found.join(' '), alerting);
    // What the performance data write reads back as the same range.
    std::optional<CheckRange> again = parseCheckRange(r->text() + (r->percent ? "%" : ""));
    QVERIFY(again);
    QCOMPARE(*again == *r, true);
}

// Catches a threshold or reason state that gives the wrong exit status, a bad argument that is not UNKNOWN, or a status line outside the plugin grammar.
void tst_Monitoring::checkExitStatus_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("status");
    // Two of four failed (one login, one refused): 2 and 50 %.
    QTest::newRow("no threshold: a failure is critical") << QStringList{} << 2;
    QTest::newRow("10 form at its end") << QStringList{"-w", "2"} << 0;
    QTest::newRow("10 form past its end") << QStringList{"-w", "1"} << 1;
    QTest::newRow("10 form, critical") << QStringList{"-c", "1"} << 2;
    QTest::newRow("10: form at its start") << QStringList{"-w", "2:"} << 0;
    QTest::newRow("10: form below its start") << QStringList{"-w", "3:"} << 1;
    QTest::newRow("~: form at its end") << QStringList{"-c", "~:2"} << 0;
    QTest::newRow("~: form past its end") << QStringList{"-c", "~:1"} << 2;
    QTest::newRow("range inside") << QStringList{"-c", "2:3"} << 0;
    QTest::newRow("range outside") << QStringList{"-c", "3:5"} << 2;
    QTest::newRow("@ inside at its end") << QStringList{"-c", "@0:2"} << 2;
    QTest::newRow("@ inside at its start") << QStringList{"-w", "@2:3"} << 1;
    QTest::newRow("@ not inside") << QStringList{"-c", "@3:4"} << 0;
    QTest::newRow("share at its end") << QStringList{"-c", "50%"} << 0;
    QTest::newRow("share past its end") << QStringList{"-c", "49.9%"} << 2;
    QTest::newRow("share, start form") << QStringList{"--warning", "51:%"} << 1;
    QTest::newRow("share @ inside") << QStringList{"-w", "@50:60%"} << 1;
    QTest::newRow("warning and critical, warning") << QStringList{"-w", "1", "-c", "2"} << 1;
    QTest::newRow("warning and critical, critical") << QStringList{"-w", "0", "-c", "1"} << 2;
    QTest::newRow("option=value") << QStringList{"--critical=2"} << 0;
    // --state-for: the login failure takes its own state; the refused one is
    // left to "-c 1", which it keeps.
    QTest::newRow("state-for ok") << QStringList{"-c", "1", "--state-for", "login=ok"} << 0;
    QTest::newRow("state-for warning") << QStringList{"-c", "1", "--state-for", "login=warning"} << 1;
    QTest::newRow("state-for critical") << QStringList{"-c", "1", "--state-for", "login=critical"} << 2;
    QTest::newRow("state-for unknown") << QStringList{"-c", "1", "--state-for", "login=unknown"} << 3;
    QTest::newRow("state-for warning beats unknown")
        << QStringList{"--state-for", "login=unknown", "--state-for", "refused=warning"} << 1;
    QTest::newRow("state-for every failure ok")
        << QStringList{"--state-for", "login=ok", "--state-for", "refused=OK"} << 0;
    QTest::newRow("state-for a reason that did not happen")
        << QStringList{"-c", "2", "--state-for", "timeout=critical"} << 0;
    QTest::newRow("soft failures page nobody") << QStringList{"--hard-after", "1000"} << 0;
    QTest::newRow("bad range") << QStringList{"-w", "abc"} << 3;
    QTest::newRow("range start above end") << QStringList{"-c", "5:1"} << 3;
    QTest::newRow("range missing") << QStringList{"-c"} << 3;
    QTest::newRow("bad state") << QStringList{"--state-for", "login=red"} << 3;
    QTest::newRow("bad reason") << QStringList{"--state-for", "nosuch=ok"} << 3;
    QTest::newRow("unknown option") << QStringList{"--nosuch"} << 3;
    QTest::newRow("no settings file") << QStringList{"missing.ini"} << 3;
}

void tst_Monitoring::checkExitStatus()
{
    QFETCH(QStringList, options);
    QFETCH(int, status);
    QStringList arguments{"check", "diagnostics"};
    arguments << options;
    if (!options.contains("missing.ini") && !(options.size() == 1 && options[0] == "-c"))
        arguments << m_farm->file("four.ini");
    const BatchResult r = batch(arguments);
    QCOMPARE(r.status, status);
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    checkStatusLine(lines[0]);
    QVERIFY2(lines[0].startsWith(QStringLiteral("ZENTAR ")
                                 + checkStateName(CheckState(status)) + " - "),
             qPrintable(lines[0]));
    // A verdict has performance data; a check that could not judge has none.
    if (lines[0].contains(" | ")) {
        QVERIFY2(lines[0].contains("'failed'=2;") && lines[0].contains("'failed share'=50%;")
                     && lines[0].contains("'login'=1;") && lines[0].contains("'refused'=1;"),
                 qPrintable(lines[0]));
        // The long output: each failed recorder on a line of its own.
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines[1].startsWith("127.0.22.3 login") && lines[2].startsWith("127.0.22.4 refused"), qPrintable(r.out));
    } else {
        QCOMPARE(lines.size(), 1);
    }
}

namespace {

// A run scripted by letters: '+' served, 'l'/'r' failed by login/refused,
// 'L'/'R' the same and hard down (three in a row).
struct ScriptedRun
{
    RunResults run;
    QHash<QString, RecorderStreak> streaks;
};

ScriptedRun scriptedRun(const QString &letters)
{
    ScriptedRun s;
    s.run.started = QDateTime(QDate(2026, 5, 1), QTime(6, 30));
    s.run.finished = s.run.started.addSecs(12);
    for (int i = 0; i < letters.size(); ++i) {
        const QChar c = letters[i];
        RecorderOutcome o;
        o.address = QStringLiteral("10.1.%1.%2").arg(i / 250).arg(1 + i % 250);
        o.served = c == QLatin1Char('+');
        if (!o.served)
            o.reason = c.toLower() == QLatin1Char('l') ? FailureReason::Login : FailureReason::Refused;
        RecorderStreak streak;
        streak.failures = o.served ? 0 : c.isUpper() ? 3 : 1;
        streak.successes = o.served ? 1 : 0;
        streak.hard = !o.served && c.isUpper();
        s.streaks.insert(o.address, streak);
        s.run.recorders << o;
    }
    return s;
}

CheckOptions checkOptionsOf(const QStringList &arguments)
{
    const BatchOptions o = parseBatchOptions(QStringList{"zentar-batch", "check", "diagnostics"} + arguments);
    if (!o.error.isEmpty())
        qWarning("%s", qPrintable(o.error.join(' ')));
    return o.check;
}

} // namespace

// Catches a share threshold that counts failures --state-for took out or
// soft ones --hard-after leaves alone, and performance data that hide the
// count the state was judged on.
void tst_Monitoring::judgedCount_data()
{
    QTest::addColumn<QString>("letters");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("judged");  // the judged labels, or empty where they are not shown
    QTest::newRow("share leaves out a reason's own state") << "++ll" << QStringList{"-c", "25%", "--state-for", "login=ok"}
                                                           << 0 << "'judged'=0;;;0;4 'judged share'=0%;;25;0;100";
    QTest::newRow("share counts the other reasons") << "+rll" << QStringList{"-c", "20%", "--state-for", "login=ok"}
                                                    << 2 << "'judged'=1;;;0;4 'judged share'=25%;;20;0;100";
    QTest::newRow("count leaves out a reason's own state")
        << "+rll" << QStringList{"-w", "0", "-c", "1", "--state-for", "login=warning"} << 1
        << "'judged'=1;0;1;0;4 'judged share'=25%;;;0;100";
    QTest::newRow("soft failures leave the share alone") << "+rlL" << QStringList{"-c", "30%", "--hard-after", "3"}
                                                         << 0 << "'judged'=1;;;0;4 'judged share'=25%;;30;0;100";
    QTest::newRow("hard failures judged by count") << "RRlL" << QStringList{"-w", "1", "-c", "3", "--hard-after", "3"}
                                                   << 1 << "'judged'=3;1;3;0;4 'judged share'=75%;;;0;100";
    QTest::newRow("no state-for or hard-after: the failed count is what is judged") << "++rl" << QStringList{"-c", "1"}
                                                                                   << 2 << "";
}

void tst_Monitoring::judgedCount()
{
    QFETCH(QString, letters);
    QFETCH(QStringList, options);
    QFETCH(int, status);
    QFETCH(QString, judged);
    const ScriptedRun s = scriptedRun(letters);
    const CheckVerdict v = judgeRun(s.run, s.streaks, checkOptionsOf(options));
    checkStatusLine(v.line);
    QCOMPARE(int(v.state), status);
    const QString data = v.line.section(QStringLiteral(" | "), 1);
    // The labels there before stay as they were.
    QVERIFY2(data.startsWith(QStringLiteral("'served'=%1;;;0;4 'failed'=%2;").arg(letters.count('+')).arg(4 - letters.count('+'))),
             qPrintable(data));
    const qsizetype at = data.indexOf(QStringLiteral("'judged'="));
    QCOMPARE(at < 0 ? QString() : data.mid(at), judged);
}

// Catches a status line that names every failed recorder before the
// performance data (a monitoring system cuts a long first line), and long
// output that leaves some of them out.
void tst_Monitoring::manyFailuresKeepTheStatusLineShort()
{
    const ScriptedRun s = scriptedRun(QStringLiteral("+") + QString(300, QLatin1Char('l')));
    const CheckVerdict v = judgeRun(s.run, s.streaks, CheckOptions());
    checkStatusLine(v.line);
    QCOMPARE(v.state, CheckState::Critical);
    const QString text = v.line.section(QStringLiteral(" | "), 0, 0);
    QVERIFY2(text.size() < 300, qPrintable(text));
    QVERIFY2(text.startsWith(QStringLiteral("ZENTAR CRITICAL - diagnostics: 300 of 301 recorders failed: "
                                            "10.1.0.2 login, 10.1.0.3 login, 10.1.0.4 login, 10.1.0.5 login, "
                                            "10.1.0.6 login, \u2026")),
             qPrintable(text));
    QStringList expected;
    for (int i = 1; i < 301; ++i)
        expected << QStringLiteral("10.1.%1.%2 login").arg(i / 250).arg(1 + i % 250);
    QCOMPARE(v.details, expected);
    QCOMPARE(v.text(), v.line + '\n' + expected.join('\n') + '\n');
    // Five failures: all on the line, nothing left to say "…" for.
    const ScriptedRun five = scriptedRun(QStringLiteral("+lllll"));
    QVERIFY(!judgeRun(five.run, five.streaks, CheckOptions()).line.contains(QStringLiteral("\u2026")));
}

// Catches an error before the verdict that exits with another status, says
// nothing on standard output or only "see standard error", and a -t that
// does not end the check or leaves the recorder it cut off unrecorded.
void tst_Monitoring::errorsBeforeAVerdictAreUnknown_data()
{
    QTest::addColumn<QStringList>("arguments");  // after "check diagnostics"; SLOW stands for slow.ini
    QTest::addColumn<bool>("folderHeld");
    QTest::addColumn<QString>("reason");
    QTest::newRow("bad --select") << QStringList{"--select", "10.0.0.1 &", "FOUR"} << false
                                  << QStringLiteral("--select: ");
    QTest::newRow("--select chooses none") << QStringList{"--select", "10.9.9.9", "FOUR"} << false
                                           << QStringLiteral("Нет выделенных адресов домовых регистраторов");
    QTest::newRow("folder held by another run") << QStringList{"FOUR"} << true
                                                << QStringLiteral("занята другим запуском программы");
    QTest::newRow("no settings file") << QStringList{"missing.ini"} << false << QStringLiteral("no settings file ");
    QTest::newRow("bad -t") << QStringList{"-t", "0", "FOUR"} << false << QStringLiteral("-t needs a whole number");
    QTest::newRow("-t runs out") << QStringList{"-t", "2", "--json", "slow.json", "SLOW"} << false
                                 << QStringLiteral("the check did not end within 2 s");
}

void tst_Monitoring::errorsBeforeAVerdictAreUnknown()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, folderHeld);
    QFETCH(QString, reason);
    arguments.replaceInStrings(QRegularExpression("^FOUR$"), m_farm->file("four.ini"));
    arguments.replaceInStrings(QRegularExpression("^SLOW$"), m_farm->file("slow.ini"));
    FolderLock other;
    if (folderHeld)
        QCOMPARE(other.take(QDir::currentPath(), 0), FolderLock::Result::Taken);
    QElapsedTimer clock;
    clock.start();
    const BatchResult r = batch(QStringList{"check", "diagnostics"} + arguments);
    const qint64 took = clock.elapsed();
    QCOMPARE(r.status, 3);
    QVERIFY2(r.out.startsWith("ZENTAR UNKNOWN - ") && r.out.count('\n') == 1 && r.out.endsWith('\n'),
             qPrintable(r.out));
    QVERIFY2(r.out.contains(reason), qPrintable(r.out));
    if (!reason.startsWith("the check did not end"))
        return;
    // The recorder takes half a minute; the check ended near its two seconds.
    QVERIFY2(took < 15000, qPrintable(QString::number(took)));
    const QJsonObject json = QJsonDocument::fromJson(readBytes(m_farm->file("slow.json"))).object();
    QCOMPARE(json["stopped"].toBool(), true);
    const QJsonArray recorders = json["recorders"].toArray();
    QCOMPARE(recorders.size(), 1);
    QCOMPARE(recorders[0].toObject()["outcome"].toString(), QStringLiteral("failed"));
    HistoryStore history(HistoryStore::defaultPath(), HistoryStore::Access::ReadOnly);
    const QList<HistoryStore::Entry> entries = history.entriesOf("127.0.22.7", 1);
    QCOMPARE(entries.size(), 1);
    QVERIFY(entries[0].started.secsTo(QDateTime::currentDateTime()) < 60);
    QVERIFY(entries[0].finished.isValid());
    QVERIFY(!entries[0].outcome.served);
}

// Catches a --prom file not written that leaves the exit status 0 where a
// --json file not written gives 2, and a check that judges the recorders
// when a file the monitoring reads too is missing.
void tst_Monitoring::unwritableFilesFailAlike_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("check");
    for (const char *option : {"--json", "--prom"}) {
        QTest::addRow("%s, job", option) << QString::fromLatin1(option) << false;
        QTest::addRow("%s, check", option) << QString::fromLatin1(option) << true;
    }
}

void tst_Monitoring::unwritableFilesFailAlike()
{
    QFETCH(QString, option);
    QFETCH(bool, check);
    // Under a plain file, no file can be made.
    const QString file = m_farm->file("four.ini") + "/run.out";
    QStringList arguments{"diagnostics", "--select", "127.0.22.1", option, file, m_farm->file("four.ini")};
    if (check)
        arguments.prepend("check");
    const BatchResult r = batch(arguments);
    QVERIFY2(r.err.contains("cannot write " + file), qPrintable(r.err));
    if (check) {
        QCOMPARE(r.status, 3);
        QVERIFY2(r.out.startsWith("ZENTAR UNKNOWN - cannot write " + file), qPrintable(r.out));
    } else {
        QCOMPARE(r.status, 2);
        QCOMPARE(r.out, QStringLiteral("report.txt\n"));
    }
}

// Catches streaks read to a depth of their own by each output, so that the
// check says "60 in a row" where the JSON and the textfile say 66.
void tst_Monitoring::streakCountsAgreeEverywhere()
{
    QTemporaryDir data;
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    const auto restore = qScopeGuard([&] { qputenv("XDG_DATA_HOME", saved); });
    const QString settings = QFileInfo(m_farm->file("four.ini")).absoluteFilePath();
    {
        HistoryStore store(HistoryStore::defaultPath());
        QDateTime when(QDate(2026, 1, 1), QTime(6, 30));
        RecorderOutcome down;
        down.address = QStringLiteral("127.0.22.3");
        down.reason = FailureReason::Login;
        for (int run = 0; run < 65; ++run, when = when.addDays(1))
            addRun(store, RunJob::Diagnostics, settings, {down}, when);
    }
    const BatchResult r = batch({"check", "diagnostics", "--select", "127.0.22.3", "--changes-over", "10", "--json",
                                 m_farm->file("streak.json"), "--prom", m_farm->file("streak.prom"), settings});
    QCOMPARE(r.status, 2);
    QVERIFY2(r.out.startsWith("ZENTAR CRITICAL - diagnostics: 1 of 1 recorders failed: 127.0.22.3 login (66 in a row) |"),
             qPrintable(r.out));
    const QJsonArray recorders = QJsonDocument::fromJson(readBytes(m_farm->file("streak.json"))).object()["recorders"].toArray();
    QCOMPARE(recorders[0].toObject()["streak"].toObject()["failures"].toInt(), 66);
    const std::optional<QList<PromFamily>> families = parsePromText(readBytes(m_farm->file("streak.prom")));
    QVERIFY(families);
    double failures = -1;
    for (const PromSample &sample : samplesOf(*families, "zentar_recorder_consecutive_failures"))
        failures = sample.value;
    QCOMPARE(failures, 66.0);
    // The depth a first read goes to is below the streak: it was read on.
    QVERIFY(streakDepth(StreakRule{0, 1, 10}) < 66);
}

// Catches streaks counted across other jobs or settings files, a stopped run's gap taken as a failure, or a hard state that flips on a blip or clears too early.
void tst_Monitoring::streaksFromScriptedHistories_data()
{
    QTest::addColumn<QString>("runs");       // oldest first: + served, - failed, s not reached
    QTest::addColumn<int>("hardAfter");
    QTest::addColumn<int>("recoverAfter");
    QTest::addColumn<int>("failures");
    QTest::addColumn<int>("successes");
    QTest::addColumn<int>("changes");        // over the last 10 runs
    QTest::addColumn<QString>("hardTimeline");  // after each counted run: H hard, . not
    QTest::newRow("long outage") << "+++---------" << 3 << 2 << 9 << 0 << 1 << ".....HHHHHHH";
    QTest::newRow("single blip") << "+++++-+++++" << 3 << 2 << 0 << 5 << 2 << "...........";
    QTest::newRow("flapping") << "+-+-+-+-+-+-" << 3 << 2 << 1 << 0 << 9 << "............";
    QTest::newRow("recovery") << "----+-++++" << 3 << 2 << 0 << 4 << 3 << "..HHHHH...";
    QTest::newRow("recovery cut short") << "----+-+" << 3 << 2 << 0 << 1 << 3 << "..HHHHH";
    QTest::newRow("a stop is no failure") << "++-s-s+" << 2 << 1 << 0 << 1 << 2 << "...H.";
    QTest::newRow("no hard state") << "------" << 0 << 1 << 6 << 0 << 0 << "......";
}

void tst_Monitoring::streaksFromScriptedHistories()
{
    QFETCH(QString, runs);
    QFETCH(int, hardAfter);
    QFETCH(int, recoverAfter);
    QFETCH(int, failures);
    QFETCH(int, successes);
    QFETCH(int, changes);
    QFETCH(QString, hardTimeline);
    QTemporaryDir dir;
    HistoryStore store(dir.filePath("history.sqlite"));
    const StreakRule rule{hardAfter, recoverAfter, 10};
    const QString address = QStringLiteral("10.0.0.7");
    const QString site = QStringLiteral("/etc/zentar/site.ini");
    QDateTime when(QDate(2026, 5, 1), QTime(6, 30));
    QString timeline;
    for (const QChar c : runs) {
        // Runs of another file and of the update, all failing, in between:
        // they belong to other streaks.
        addRun(store, RunJob::Diagnostics, QStringLiteral("/etc/zentar/other.ini"), {scripted(address, '-')}, when);
        addRun(store, RunJob::Update, site, {scripted(address, '-')}, when.addSecs(20));
        addRun(store, RunJob::Diagnostics, site, {scripted("10.0.0.8", '+'), scripted(address, c)}, when.addSecs(40));
        when = when.addDays(1);
        if (c != QLatin1Char('s'))
            timeline += streakOf(store.servedRuns(address, RunJob::Diagnostics, site, 100), rule).hard ? 'H' : '.';
    }
    const RecorderStreak s = streakOf(store.servedRuns(address, RunJob::Diagnostics, site, 100), rule);
    QVERIFY(store.ok());
    QCOMPARE(s.failures, failures);
    QCOMPARE(s.successes, successes);
    QCOMPARE(s.changes, changes);
    QCOMPARE(timeline, hardTimeline);
    QCOMPARE(s.hard, hardTimeline.endsWith('H'));
    QCOMPARE(s.hardChanged, hardTimeline.size() > 1 && hardTimeline.back() != hardTimeline[hardTimeline.size() - 2]);
}

// Catches a textfile that loses the last success, misses a reason, or disagrees with the JSON's streaks.
void tst_Monitoring::textfileOfARun()
{
    RecorderFarm farm;
    farm.add("127.0.22.5");
    SimRecorder &flaky = farm.add("127.0.22.6");
    writeBytes(farm.file("two.ini"),
               "[LIST]\r\n0=127.0.22.5\r\nSELECT0=1\r\n1=127.0.22.6\r\nSELECT1=1\r\n[OPTIONS]\r\nREPDATE=0\r\n");
    const QString prom = farm.file("zentar.prom");
    const QStringList arguments{"diagnostics", "--prom", prom, "--json", farm.file("run.json"), "--hard-after", "2",
                                farm.file("two.ini")};
    QCOMPARE(batch(arguments).status, 0);
    std::optional<QList<PromFamily>> first = parsePromText(readBytes(prom));
    QVERIFY(first);
    const QList<QPair<QString, QString>> job{{"zentar_job", "diagnostics"}};
    const double lastRun = sampleValue(*first, "zentar_job_last_run_timestamp_seconds", job);
    QVERIFY(lastRun > 1e9);
    QCOMPARE(sampleValue(*first, "zentar_job_last_success_timestamp_seconds", job), lastRun);

    QTest::qWait(1100);  // the next run ends a second later at least
    flaky.ftp().refuseLogin(true);
    for (int run = 0; run < 2; ++run)
        QCOMPARE(batch(arguments).status, 1);
    QString error;
    std::optional<QList<PromFamily>> families = parsePromText(readBytes(prom), &error);
    QVERIFY2(families, qPrintable(error));
    for (const PromFamily &f : *families) {
        QVERIFY2(!f.help.isEmpty() && f.type == QLatin1String("gauge"), qPrintable(f.name));
        QVERIFY(f.name.startsWith("zentar_"));
    }
    QVERIFY(sampleValue(*families, "zentar_job_last_run_timestamp_seconds", job) > lastRun);
    // Carried over from the first run, the last one that served every recorder.
    QCOMPARE(sampleValue(*families, "zentar_job_last_success_timestamp_seconds", job), lastRun);
    const auto recorder = [](const QString &address) {
        return QList<QPair<QString, QString>>{{"zentar_job", "diagnostics"}, {"address", address}};
    };
    QCOMPARE(sampleValue(*families, "zentar_recorder_up", recorder("127.0.22.5")), 1.0);
    QCOMPARE(sampleValue(*families, "zentar_recorder_up", recorder("127.0.22.6")), 0.0);
    QCOMPARE(sampleValue(*families, "zentar_recorder_consecutive_failures", recorder("127.0.22.6")), 2.0);
    QCOMPARE(sampleValue(*families, "zentar_recorder_hard_down", recorder("127.0.22.6")), 1.0);
    QCOMPARE(sampleValue(*families, "zentar_recorder_consecutive_successes", recorder("127.0.22.5")), 3.0);
    QVERIFY(sampleValue(*families, "zentar_recorder_device_rows", recorder("127.0.22.5")) > 0);
    // Every reason key, one of them set.
    QStringList reasons;
    for (const PromSample &s : samplesOf(*families, "zentar_recorder_failure")) {
        if (s.labels[1].second == QLatin1String("127.0.22.6"))
            reasons << s.labels[2].second + '=' + QString::number(s.value);
    }
    QCOMPARE(reasons.join(' '), QStringLiteral("unreachable=0 refused=0 login=1 missing=0 timeout=0 broken=0 "
                                              "cancelled=0 interrupted=0 stopped=0 mismatch=0"));

    const QJsonArray recorders = QJsonDocument::fromJson(readBytes(farm.file("run.json"))).object()["recorders"].toArray();
    QCOMPARE(recorders.size(), 2);
    const QJsonObject streak = recorders[1].toObject()["streak"].toObject();
    QCOMPARE(streak["failures"].toInt(), 2);
    QCOMPARE(streak["successes"].toInt(), 0);
    QCOMPARE(streak["changes"].toInt(), 1);
    QCOMPARE(streak["hard"].toBool(), true);
    QCOMPARE(streak["hardChanged"].toBool(), true);

    // Without the new options the JSON stays as it was.
    QCOMPARE(batch({"diagnostics", "--json", farm.file("plain.json"), farm.file("two.ini")}).status, 1);
    QVERIFY(!readBytes(farm.file("plain.json")).contains("streak"));
}

// Catches a textfile written in place, which node_exporter may read half-written.
void tst_Monitoring::textfileNeverReadHalfWritten()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("zentar.prom");
    // Two runs of very different sizes, so that a torn read shows.
    RunResults small;
    small.started = QDateTime::currentDateTime();
    small.finished = small.started.addSecs(3);
    small.recorders << scripted("10.0.0.1", '+');
    RunResults large = small;
    for (int i = 2; i < 400; ++i)
        large.recorders << scripted(QStringLiteral("10.0.%1.%2").arg(i / 250).arg(i % 250), '-');
    const QList<PromFamily> versions[] = {promFamilies(small, {}, {}, {}), promFamilies(large, {}, {}, {})};
    QVERIFY(writePromTextfile(path, versions[0]));

    std::atomic<bool> done{false};
    std::atomic<int> written{0};
    QThread *writer = QThread::create([&] {
        for (int run = 0; run < 100; ++run) {
            if (writePromTextfile(path, versions[run % 2]))
                ++written;
        }
        done = true;
    });
    writer->start();
    int reads = 0;
    int seen[2] = {0, 0};
    while (!done) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const std::optional<QList<PromFamily>> read = parsePromText(file.readAll());
        ++reads;
        QVERIFY2(read && (*read == versions[0] || *read == versions[1]), "a partial textfile");
        ++seen[*read == versions[0] ? 0 : 1];
    }
    writer->wait();
    delete writer;
    QCOMPARE(written.load(), 100);
    qInfo("%d reads during 100 rewrites, %d of the small file and %d of the large one, none partial", reads,
          seen[0], seen[1]);
    QVERIFY(reads > 0);
    // No temporary file left beside it for the collector to read.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"zentar.prom"});
}

// Catches a reader that takes a broken textfile as good, so that the round trips above would prove nothing.
void tst_Monitoring::textfileReaderRefusesBrokenFormat_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("good");
    const QByteArray head = "# HELP a_b A thing.\n# TYPE a_b gauge\n";
    QTest::newRow("good") << head + "a_b{x=\"1\",y=\"q\\\"\\\\\\n\"} 1.5\na_b 2\n" << true;
    QTest::newRow("a time stamp") << head + "a_b 1 1700000000000\n" << false;
    QTest::newRow("no line end") << head + "a_b 1" << false;
    QTest::newRow("a quote unescaped") << head + "a_b{x=\"a\"b\"} 1\n" << false;
    QTest::newRow("a bad escape") << head + "a_b{x=\"\\t\"} 1\n" << false;
    QTest::newRow("TYPE after a sample") << QByteArray("a_b 1\n# TYPE a_b gauge\n") << false;
    QTest::newRow("family split") << head + "a_b 1\nc 2\na_b 3\n" << false;
    QTest::newRow("two HELP lines") << head + "# HELP a_b Again.\na_b 1\n" << false;
    QTest::newRow("a bad name") << QByteArray("9a 1\n") << false;
    QTest::newRow("a bad value") << head + "a_b one\n" << false;
    QTest::newRow("an unknown type") << QByteArray("# TYPE a_b number\n") << false;
    QTest::newRow("a label twice") << head + "a_b{x=\"1\",x=\"2\"} 1\n" << false;
}

void tst_Monitoring::textfileReaderRefusesBrokenFormat()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, good);
    QCOMPARE(parsePromText(text).has_value(), good);
}

QTEST_GUILESS_MAIN(tst_Monitoring)
#include "tst_monitoring.moc"

// Catches a reason key that one output leaves out, as 'mismatch' was missing from the check and the textfile.
void tst_Monitoring::everyReasonInEveryOutput_data()
{
    QTest::addColumn<int>("reason");
    for (const FailureReasonName &r : kFailureReasons)
        QTest::newRow(r.key) << int(r.reason);
}

void tst_Monitoring::everyReasonInEveryOutput()
{
    QFETCH(int, reason);
    const FailureReason why = FailureReason(reason);
    const QString key = reasonKey(why);
    QVERIFY(!key.isEmpty());
    QCOMPARE(reasonFromKey(key), why);
    QVERIFY(!reasonWords(why).isEmpty());
    for (RunJob job : {RunJob::Diagnostics, RunJob::Update}) {
        const RunResults run = runFailing(job, why);

        const QJsonArray json = runToJson(run)["recorders"].toArray();
        QCOMPARE(json[1].toObject()["reason"].toString(), key);

        const QString line = judgeRun(run, {}, CheckOptions()).line;
        QVERIFY2(line.contains(QStringLiteral(" '%1'=1;").arg(key)), qPrintable(line));

        const QList<PromFamily> families = promFamilies(run, {}, StreakRule(), QDateTime());
        double set = 0;
        for (const PromSample &s : samplesOf(families, "zentar_recorder_failure")) {
            if (s.labels.contains(QPair<QString, QString>("address", "10.0.0.2")))
                set += s.value;
        }
        QCOMPARE(set, 1.0);
        QCOMPARE(sampleValue(families, "zentar_recorder_failure",
                             {{"zentar_job", jobKey(job)}, {"address", "10.0.0.2"}, {"reason", key}}),
                 1.0);
    }

    // The history gives the reason back as it was written.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    HistoryStore store(dir.filePath("history.sqlite"));
    const RunResults run = runFailing(RunJob::Update, why);
    addRun(store, run.job, run.settings, run.recorders, run.started);
    const QList<HistoryStore::Entry> back = store.lastRun(run.settings);
    QCOMPARE(back.size(), 2);
    QCOMPARE(back[1].outcome.reason, why);
}

// Catches HELP or TYPE texts that change with the options (node_exporter then drops
// families from one of the two jobs' files), and a "job" label that a scrape overwrites.
void tst_Monitoring::textfileTextsIgnoreTheOptions()
{
    StreakRule quick;
    quick.hardAfter = 2;
    quick.recoverAfter = 1;
    quick.changesOver = 5;
    StreakRule patient;
    patient.hardAfter = 6;
    patient.recoverAfter = 3;
    patient.changesOver = 30;
    const QList<PromFamily> families[] = {
        promFamilies(runFailing(RunJob::Diagnostics, FailureReason::Login), {}, quick, QDateTime()),
        promFamilies(runFailing(RunJob::Diagnostics, FailureReason::Login), {}, patient, QDateTime()),
        promFamilies(runFailing(RunJob::Update, FailureReason::Mismatch), {}, patient, QDateTime())};
    QHash<QString, QPair<QString, QString>> texts;
    for (const QList<PromFamily> &file : families) {
        for (const PromFamily &f : file) {
            const QPair<QString, QString> text{f.help, f.type};
            QCOMPARE(texts.value(f.name, text), text);
            texts.insert(f.name, text);
            for (const PromSample &s : f.samples) {
                const QStringList names = [&] {
                    QStringList n;
                    for (const auto &label : s.labels)
                        n << label.first;
                    return n;
                }();
                QVERIFY2(!names.contains("job") && !names.contains("instance"), qPrintable(s.name));
                QVERIFY2(names.contains("zentar_job"), qPrintable(s.name));
            }
        }
    }
    // The options that shape the values are values of their own.
    const QList<QPair<QString, QString>> diagnostics{{"zentar_job", "diagnostics"}};
    QCOMPARE(sampleValue(families[0], "zentar_streak_hard_after_runs", diagnostics), 2.0);
    QCOMPARE(sampleValue(families[1], "zentar_streak_hard_after_runs", diagnostics), 6.0);
    QCOMPARE(sampleValue(families[1], "zentar_streak_recover_after_runs", diagnostics), 3.0);
    QCOMPARE(sampleValue(families[0], "zentar_streak_changes_over_runs", diagnostics), 5.0);
    QCOMPARE(sampleValue(families[2], "zentar_streak_changes_over_runs", {{"zentar_job", "update"}}), 30.0);
}

// Catches a --select run that drops the other recorders' series from the textfile, takes their
// latest outcome from the other job, or calls itself the job's last success.
void tst_Monitoring::selectRunKeepsTheFleet()
{
    RecorderFarm farm;
    farm.add("127.0.22.17");
    writeBytes(farm.file("select.ini"),
               "[LIST]\r\n0=127.0.22.17\r\nSELECT0=1\r\n1=127.0.22.18\r\nSELECT1=1\r\n2=127.0.22.19\r\nSELECT2=0\r\n"
               "[FTP]\r\nTIMEOUT=3\r\n[OPTIONS]\r\nREPDATE=0\r\n");
    const QString settings = QFileInfo(farm.file("select.ini")).absoluteFilePath();
    // Before: a run that served the whole fleet two hours ago, then one of
    // .8 alone that failed on its login, and an update that served .8 since.
    const QDateTime wholeRun = QDateTime::currentDateTime().addSecs(-7200);
    {
        HistoryStore store;
        addRun(store, RunJob::Diagnostics, settings, {scripted("127.0.22.17", '+'), scripted("127.0.22.18", '+')},
               wholeRun);
        RecorderOutcome login = scripted("127.0.22.18", '-');
        login.reason = FailureReason::Login;
        addRun(store, RunJob::Diagnostics, settings, {login}, wholeRun.addSecs(3600));
        addRun(store, RunJob::Update, settings, {scripted("127.0.22.18", '+')}, wholeRun.addSecs(4000));
    }

    const QString prom = farm.file("select.prom");
    QCOMPARE(batch({"diagnostics", "--select", "127.0.22.17", "--prom", prom, settings}).status, 0);
    QString error;
    const std::optional<QList<PromFamily>> families = parsePromText(readBytes(prom), &error);
    QVERIFY2(families, qPrintable(error));
    const auto recorder = [](const QString &address) {
        return QList<QPair<QString, QString>>{{"zentar_job", "diagnostics"}, {"address", address}};
    };
    QCOMPARE(sampleValue(*families, "zentar_recorder_up", recorder("127.0.22.17")), 1.0);
    QCOMPARE(sampleValue(*families, "zentar_recorder_in_last_run", recorder("127.0.22.17")), 1.0);
    QCOMPARE(sampleValue(*families, "zentar_recorder_up", recorder("127.0.22.18")), 0.0);
    QCOMPARE(sampleValue(*families, "zentar_recorder_in_last_run", recorder("127.0.22.18")), 0.0);
    QCOMPARE(sampleValue(*families, "zentar_recorder_failure",
                         recorder("127.0.22.18") << QPair<QString, QString>("reason", "login")),
             1.0);
    QCOMPARE(sampleValue(*families, "zentar_recorder_consecutive_failures", recorder("127.0.22.18")), 1.0);
    // Not checked in the settings file: not in the fleet.
    QCOMPARE(sampleValue(*families, "zentar_recorder_up", recorder("127.0.22.19")), -1.0);
    const QList<QPair<QString, QString>> job{{"zentar_job", "diagnostics"}};
    QCOMPARE(sampleValue(*families, "zentar_job_recorders", job), 2.0);
    QCOMPARE(sampleValue(*families, "zentar_job_run_recorders", job), 1.0);
    QCOMPARE(sampleValue(*families, "zentar_job_failed_recorders", job), 1.0);
    QCOMPARE(sampleValue(*families, "zentar_job_last_success_timestamp_seconds", job),
             double(wholeRun.addSecs(10).toSecsSinceEpoch()));
}

// Catches textfiles that node_exporter's textfile collector serves only in part (inconsistent
// HELP between the two jobs' files) or reads with an error.
void tst_Monitoring::nodeExporterServesBothJobs()
{
    const QString exporter = QStringLiteral("/usr/bin/prometheus-node-exporter");
    if (!QFileInfo(exporter).isExecutable())
        QSKIP("prometheus-node-exporter is not installed (scripts/install-deps.sh installs it)");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    StreakRule quick;
    quick.hardAfter = 2;
    quick.changesOver = 5;
    StreakRule patient;
    patient.hardAfter = 5;
    patient.recoverAfter = 2;
    patient.changesOver = 20;
    const QList<PromFamily> files[] = {
        promFamilies(runFailing(RunJob::Diagnostics, FailureReason::Timeout), {}, quick, QDateTime()),
        promFamilies(runFailing(RunJob::Update, FailureReason::Mismatch), {}, patient, QDateTime())};
    QVERIFY(writePromTextfile(dir.filePath("zentar-diagnostics.prom"), files[0]));
    QVERIFY(writePromTextfile(dir.filePath("zentar-update.prom"), files[1]));

    const QString address = QStringLiteral("127.0.22.9:9100");
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(exporter, {"--web.listen-address=" + address, "--collector.disable-defaults", "--collector.textfile",
                             "--collector.textfile.directory=" + dir.path()});
    QVERIFY2(process.waitForStarted(), qPrintable(process.errorString()));
    const auto scrape = [&]() {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.22.9"), 9100);
        if (!socket.waitForConnected(1000))
            return QByteArray();
        socket.write("GET /metrics HTTP/1.0\r\nHost: " + address.toLatin1() + "\r\n\r\n");
        QByteArray reply;
        while (socket.waitForReadyRead(5000) || socket.bytesAvailable() > 0)
            reply += socket.readAll();
        return reply;
    };
    QByteArray reply;
    QTRY_VERIFY_WITH_TIMEOUT(!(reply = scrape()).isEmpty(), 20000);
    process.terminate();
    process.waitForFinished(5000);
    const qsizetype bodyAt = reply.indexOf("\r\n\r\n");
    QVERIFY2(reply.startsWith("HTTP/1.") && reply.contains(" 200 ") && bodyAt > 0, reply.left(200).constData());
    QString error;
    const std::optional<QList<PromFamily>> served = parsePromText(reply.mid(bodyAt + 4), &error);
    QVERIFY2(served, qPrintable(error));

    QCOMPARE(sampleValue(*served, "node_textfile_scrape_error", {}), 0.0);
    QSet<QString> servedSeries;
    for (const PromFamily &f : *served) {
        for (const PromSample &s : f.samples)
            servedSeries.insert(seriesText(s));
    }
    for (const QList<PromFamily> &file : files) {
        for (const PromFamily &f : file) {
            for (const PromSample &s : f.samples)
                QVERIFY2(servedSeries.contains(seriesText(s)), qPrintable(seriesText(s)));
        }
    }
}
