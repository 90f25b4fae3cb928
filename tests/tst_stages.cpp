#include "platform/TextCodec.h"
#include "run/HistoryStore.h"
#include "run/RunJson.h"
#include "run/Stages.h"
#include "batch/HeadlessView.h"
#include "support/RecorderFarm.h"
#include "support/ScriptedBoxes.h"
#include "support/TestFiles.h"
#include "update/UpdateRun.h"

#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>

// Staged updates: the stage and threshold texts, a job stopped between two
// stages (by its threshold or the operator), and a resume of a stopped or
// killed job against simulated recorders.

namespace {

QString addressOf(int index)
{
    return QStringLiteral("127.0.19.%1").arg(1 + index);
}

// Whether the recorder got anything of an update: a log-in, a file or a command.
bool touched(SimRecorder &rec)
{
    return !rec.ftp().commands().isEmpty() || !rec.http().requestPaths().isEmpty();
}

QStringList touchedRecorders(RecorderFarm &farm, int fleet)
{
    QStringList list;
    for (int i = 0; i < fleet; ++i) {
        if (touched(farm.recorder(i)))
            list << addressOf(i);
    }
    return list;
}

// A fleet of simulated recorders, all checked, with one file to upload; the
// history and the settings path are the test's own.
struct StagedFleet
{
    explicit StagedFleet(int size, int sessions = 1)
        : count(size)
    {
        for (int i = 0; i < size; ++i) {
            farm.add(addressOf(i));
            view.settings().recorders << StoredRecorder{addressOf(i), true};
        }
        writeBytes(farm.file("opd"), "new daemon");
        TUploadEntry entry;
        entry.LocalName = farm.file("opd");
        entry.ServerPath = QStringLiteral("/mnt/dos/bin/");
        entry.ServerName = QStringLiteral("opd");
        view.settings().uploads = {entry};
        view.settings().timeoutText = QStringLiteral("5");
        view.settings().sessions = sessions;
        view.settingsFile = farm.file("site.ini");
        view.historyFile = history.filePath("history.sqlite");
    }

    void failLogin(int index, bool fail = true) { farm.recorder(index).ftp().refuseLogin(fail); }
    void forgetTraffic()
    {
        for (int i = 0; i < count; ++i) {
            farm.recorder(i).ftp().clearCommands();
            farm.recorder(i).http().clearRequests();
        }
    }
    QList<int> stages() const
    {
        QList<int> list;
        for (const RecorderOutcome &o : view.lastRun().recorders)
            list << o.stage;
        return list;
    }
    QStringList outcomes() const
    {
        QStringList list;
        for (const RecorderOutcome &o : view.lastRun().recorders)
            list << (o.served ? "ok" : o.reason == FailureReason::Stopped ? "stopped" : "failed");
        return list;
    }

    int count;
    RecorderFarm farm;
    QTemporaryDir history;
    HeadlessView view;
};

} // namespace

class tst_Stages : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void stageTexts_data();
    void stageTexts();
    void stageSizes_data();
    void stageSizes();
    void failureLimit_data();
    void failureLimit();

    void thresholdInTheCanaryTouchesNoFurtherRecorder_data();
    void thresholdInTheCanaryTouchesNoFurtherRecorder();
    void thresholdIsReachedNotExceeded_data();
    void thresholdIsReachedNotExceeded();
    void thresholdActsWithinTheStage_data();
    void thresholdActsWithinTheStage();
    void operatorDeclinesTheNextStage();
    void severalAtOnceKeepToTheStage();
    void stagesLeaveThePlainLogAlone();

    void resumeServesExactlyTheUnserved_data();
    void resumeServesExactlyTheUnserved();
    void resumeAfterASignalServesExactlyTheUnserved_data();
    void resumeAfterASignalServesExactlyTheUnserved();
    void resumeRefused_data();
    void resumeRefused();
    void resumeKeepsToItsJob_data();
    void resumeKeepsToItsJob();

private:
    ScriptedBoxes *m_boxes = nullptr;
};

void tst_Stages::init()
{
    m_boxes = new ScriptedBoxes;
}

void tst_Stages::cleanup()
{
    delete m_boxes;
    m_boxes = nullptr;
}

void tst_Stages::stageTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("threshold");  // read as a failure threshold, else as stages
    QTest::addColumn<QString>("printed");  // as read and printed back; empty with an error
    QTest::addColumn<QString>("error");    // a part of the message

    QTest::newRow("canary, a tenth, the rest") << "1, 10%, 100%" << false << "1, 10%, 100%" << "";
    QTest::newRow("no blanks") << "2,50%" << false << "2, 50%" << "";
    QTest::newRow("blanks around and before %") << "  3 ,  25 % " << false << "3, 25%" << "";
    QTest::newRow("empty: no stages") << "" << false << "" << "";
    QTest::newRow("blanks: no stages") << "   " << false << "" << "";
    QTest::newRow("empty item") << "1,,5" << false << "" << "этап 2: пусто";
    QTest::newRow("trailing comma") << "1, 5," << false << "" << "этап 3: пусто";
    QTest::newRow("zero") << "0, 100%" << false << "" << "этап 1: число «0» вне пределов";
    QTest::newRow("share above 100") << "1, 101%" << false << "" << "этап 2: доля «101%» вне пределов";
    QTest::newRow("zero share") << "0%" << false << "" << "доля «0%» вне пределов";
    QTest::newRow("sign") << "+1" << false << "" << "«+1» не целое число";
    QTest::newRow("fraction") << "1.5%" << false << "" << "«1.5%» не целое число";
    QTest::newRow("words") << "canary" << false << "" << "«canary» не целое число";
    QTest::newRow("huge count") << "99999999999999999999" << false << "" << "вне пределов 1..100000";
    QTest::newRow("semicolons") << "1; 10%" << false << "" << "не целое число";
    QTest::newRow("threshold count") << "2" << true << "2" << "";
    QTest::newRow("threshold share") << " 20 %" << true << "20%" << "";
    QTest::newRow("threshold none") << "" << true << "" << "";
    QTest::newRow("threshold list") << "1, 2" << true << "" << "Порог неудач: «1, 2» не целое число";
    QTest::newRow("threshold zero") << "0" << true << "" << "Порог неудач: число «0» вне пределов";
}

// Catches a stage or threshold text read loosely (a sign, a fraction, an empty
// item, an out-of-range value taken), a message that does not say where, and
// printed text that reads back as something else.
void tst_Stages::stageTexts()
{
    QFETCH(QString, text);
    QFETCH(bool, threshold);
    QFETCH(QString, printed);
    QFETCH(QString, error);
    QString message;
    if (threshold) {
        const auto limit = parseMaxFailed(text, &message);
        QCOMPARE(limit.has_value(), error.isEmpty());
        if (!limit) {
            QVERIFY2(message.contains(error), qPrintable(message));
            return;
        }
        QCOMPARE(maxFailedText(*limit), printed);
        QCOMPARE(parseMaxFailed(printed, nullptr), limit);
    } else {
        const auto stages = parseStages(text, &message);
        QCOMPARE(stages.has_value(), error.isEmpty());
        if (!stages) {
            QVERIFY2(message.contains(error), qPrintable(message));
            return;
        }
        QCOMPARE(stagesText(*stages), printed);
        QCOMPARE(parseStages(printed, nullptr), stages);
    }
}

void tst_Stages::stageSizes_data()
{
    QTest::addColumn<QString>("stages");
    QTest::addColumn<int>("checked");
    QTest::addColumn<QList<int>>("sizes");

    QTest::newRow("canary, a tenth, the rest of 300") << "1, 10%, 100%" << 300 << QList<int>{1, 30, 269};
    QTest::newRow("a tenth of 7 rounds up") << "1, 10%, 100%" << 7 << QList<int>{1, 1, 5};
    QTest::newRow("left over forms a last stage") << "1, 10%" << 50 << QList<int>{1, 5, 44};
    QTest::newRow("stages beyond the fleet are dropped") << "2, 5, 100%" << 3 << QList<int>{2, 1};
    QTest::newRow("one recorder") << "1, 10%, 100%" << 1 << QList<int>{1};
    QTest::newRow("no stages") << "" << 12 << QList<int>{12};
    QTest::newRow("shares of all checked, not of those left") << "20%, 50%" << 10 << QList<int>{2, 5, 3};
    QTest::newRow("none checked") << "1, 100%" << 0 << QList<int>{};
}

// Catches stage sizes that lose or add recorders (rounding, a stage past the
// fleet, the rest not served).
void tst_Stages::stageSizes()
{
    QFETCH(QString, stages);
    QFETCH(int, checked);
    QFETCH(QList<int>, sizes);
    StagePlan plan;
    plan.stages = *parseStages(stages, nullptr);
    QCOMPARE(plan.sizes(checked), sizes);
}

void tst_Stages::failureLimit_data()
{
    QTest::addColumn<QString>("maxFailed");
    QTest::addColumn<int>("stageSize");
    QTest::addColumn<int>("limit");

    QTest::newRow("count") << "2" << 30 << 2;
    QTest::newRow("count above the stage") << "5" << 1 << 5;
    QTest::newRow("share rounds up") << "10%" << 25 << 3;
    QTest::newRow("share of a canary is one") << "10%" << 1 << 1;
    QTest::newRow("all of them") << "100%" << 7 << 7;
    QTest::newRow("no threshold") << "" << 30 << 0;
}

// Catches a share threshold that rounds down to 0 (stopping every job) or is
// taken of the fleet instead of the stage.
void tst_Stages::failureLimit()
{
    QFETCH(QString, maxFailed);
    QFETCH(int, stageSize);
    QFETCH(int, limit);
    StagePlan plan;
    plan.maxFailed = *parseMaxFailed(maxFailed, nullptr);
    QCOMPARE(plan.failureLimit(stageSize), limit);
}

void tst_Stages::thresholdInTheCanaryTouchesNoFurtherRecorder_data()
{
    QTest::addColumn<int>("sessions");
    QTest::newRow("one at a time") << 1;
    QTest::newRow("four at a time") << 4;
}

// Catches a failed canary that lets the job go on: a later stage's recorder
// touched, the not-reached ones not recorded as stopped with their stage, or
// the stop not logged and recorded with its reason.
void tst_Stages::thresholdInTheCanaryTouchesNoFurtherRecorder()
{
    QFETCH(int, sessions);
    StagedFleet fleet(6, sessions);
    fleet.view.settings().stages = QStringLiteral("1, 50%, 100%");
    fleet.view.settings().maxFailed = QStringLiteral("1");
    fleet.failLogin(0);
    RunSoftwareUpdate(fleet.view);

    QCOMPARE(touchedRecorders(fleet.farm, 6), QStringList{addressOf(0)});
    QCOMPARE(fleet.outcomes(), (QStringList{"failed", "stopped", "stopped", "stopped", "stopped", "stopped"}));
    QCOMPARE(fleet.stages(), (QList<int>{1, 2, 2, 2, 3, 3}));
    const RunResults &run = fleet.view.lastRun();
    QVERIFY(run.stopped);
    QCOMPARE(run.stopReason, QStringLiteral("threshold"));
    const QStringList log = fleet.view.logLines();
    QCOMPARE(log.mid(3), (QStringList{"Этап 1 из 3: регистраторов 1", "Обработка 127.0.19.1",
                                      " ERROR: Не могу подключиться к 127.0.19.1",
                                      "Этап 1 из 3 окончен: обслужено 0, неудачно 1, порог неудач 1 достигнут, "
                                      "следующие этапы не начаты",
                                      "Задание остановлено, не обработано регистраторов: 5"}));
    const QJsonObject json = runToJson(run);
    QCOMPARE(json["stopReason"].toString(), QStringLiteral("threshold"));
    QCOMPARE(json["stages"].toString(), QStringLiteral("1, 50%, 100%"));
    QCOMPARE(json["recorders"].toArray()[3].toObject()["stage"].toInt(), 2);

    HistoryStore history(fleet.view.historyFile, HistoryStore::Access::ReadOnly);
    const QList<HistoryStore::Entry> later = history.entriesOf(addressOf(5), 1);
    QCOMPARE(later.size(), 1);
    QCOMPARE(later[0].outcome.reason, FailureReason::Stopped);
    QCOMPARE(later[0].outcome.stage, 3);
    const QJsonObject exported = historyToJson({{addressOf(5), later}});
    QCOMPARE(exported["recorders"].toArray()[0].toObject()["runs"].toArray()[0].toObject()["stage"].toInt(), 3);
}

void tst_Stages::thresholdIsReachedNotExceeded_data()
{
    QTest::addColumn<int>("failures");
    QTest::addColumn<bool>("nextStageServed");
    // The first stage holds 4 recorders; the threshold is 2.
    QTest::newRow("limit - 1: goes on") << 1 << true;
    QTest::newRow("limit: stops") << 2 << false;
    QTest::newRow("limit + 1: stops") << 3 << false;
}

// Catches "exceeds" read for "reaches" (one failure too many let through) and
// a stage stopped short of its threshold.
void tst_Stages::thresholdIsReachedNotExceeded()
{
    QFETCH(int, failures);
    QFETCH(bool, nextStageServed);
    StagedFleet fleet(6, 2);
    fleet.view.settings().stages = QStringLiteral("4");
    fleet.view.settings().maxFailed = QStringLiteral("2");
    for (int i = 0; i < failures; ++i)
        fleet.failLogin(i);
    RunSoftwareUpdate(fleet.view);

    // The failing recorders come first: every one up to the threshold is served.
    for (int i = 0; i < qMin(failures, 2); ++i)
        QVERIFY2(touched(fleet.farm.recorder(i)), qPrintable(addressOf(i)));
    QCOMPARE(touched(fleet.farm.recorder(4)), nextStageServed);
    QCOMPARE(touched(fleet.farm.recorder(5)), nextStageServed);
    QCOMPARE(fleet.view.lastRun().stopped, !nextStageServed);
    QCOMPARE(fleet.view.lastRun().stopReason, nextStageServed ? QString() : QStringLiteral("threshold"));
}

void tst_Stages::thresholdActsWithinTheStage_data()
{
    QTest::addColumn<int>("sessions");
    QTest::addColumn<QString>("stages");
    QTest::addColumn<QString>("maxFailed");
    QTest::addColumn<QList<int>>("failing");
    QTest::addColumn<QStringList>("outcomes");  // "?": failed or stopped, as the sessions' timing has it
    const QStringList stopped(5, QStringLiteral("stopped"));
    // 8 recorders, 3 refusing, a threshold of 2 and no stages: one stage of 8.
    QTest::newRow("no stages, one at a time")
        << 1 << "" << "2" << QList<int>{1, 3, 5}
        << QStringList{"ok", "failed", "ok", "failed", "stopped", "stopped", "stopped", "stopped"};
    QTest::newRow("no stages, two at a time")
        << 2 << "" << "2" << QList<int>{0, 1, 2} << QStringList{"failed", "failed", "?"} + stopped;
    QTest::newRow("last stage, one at a time")
        << 1 << "2" << "2" << QList<int>{3, 4, 6}
        << QStringList{"ok", "ok", "ok", "failed", "failed", "stopped", "stopped", "stopped"};
    // 50% of the first stage (4) is 2, of the next (4) too; of the canary-sized rest it would be 1.
    QTest::newRow("share of this stage, not the next")
        << 1 << "4, 2" << "50%" << QList<int>{0} << QStringList{"failed", "ok", "ok", "ok", "ok", "ok", "ok", "ok"};
}

// Catches a threshold that is only looked at between two stages: without
// stages, or in the last stage, every recorder was served however many failed.
void tst_Stages::thresholdActsWithinTheStage()
{
    QFETCH(int, sessions);
    QFETCH(QString, stages);
    QFETCH(QString, maxFailed);
    QFETCH(QList<int>, failing);
    QFETCH(QStringList, outcomes);
    StagedFleet fleet(8, sessions);
    fleet.view.settings().stages = stages;
    fleet.view.settings().maxFailed = maxFailed;
    for (int i : failing)
        fleet.failLogin(i);
    RunSoftwareUpdate(fleet.view);

    const QStringList got = fleet.outcomes();
    QCOMPARE(got.size(), outcomes.size());
    for (int i = 0; i < outcomes.size(); ++i) {
        if (outcomes[i] == QLatin1String("?"))
            QVERIFY2(got[i] != QLatin1String("ok") || !failing.contains(i), qPrintable(got.join(' ')));
        else
            QCOMPARE(got[i], outcomes[i]);
        // Never reached: never touched.
        if (got[i] == QLatin1String("stopped"))
            QVERIFY2(!touched(fleet.farm.recorder(i)), qPrintable(addressOf(i)));
    }
    const bool stop = outcomes.contains(QStringLiteral("stopped"));
    QCOMPARE(fleet.view.lastRun().stopped, stop);
    QCOMPARE(fleet.view.lastRun().stopReason, stop ? QStringLiteral("threshold") : QString());
    if (stop) {
        const QStringList log = fleet.view.logLines();
        QVERIFY2(log.filter(QRegularExpression("^Этап \\d из \\d окончен: обслужено \\d, неудачно \\d, "
                                               "порог неудач 2 достигнут, задание остановлено$"))
                     .size() == 1,
                 qPrintable(log.join('\n')));
    }
}

// Catches an operator's "No" that does not stop the job, a question that does
// not show the stage's outcome and the next stage's size, or a stop not
// recorded as the operator's.
void tst_Stages::operatorDeclinesTheNextStage()
{
    StagedFleet fleet(5, 3);
    fleet.view.settings().stages = QStringLiteral("2, 100%");
    fleet.failLogin(1);
    QList<StageEnd> asked;
    fleet.view.onStageEnd = [&asked](const StageEnd &end) {
        asked << end;
        return false;
    };
    RunSoftwareUpdate(fleet.view);

    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked[0].stage, 1);
    QCOMPARE(asked[0].stages, 2);
    QCOMPARE(asked[0].served, 1);
    QCOMPARE(asked[0].failed, 1);
    QCOMPARE(asked[0].limit, 0);
    QCOMPARE(asked[0].nextStage, 2);
    QCOMPARE(asked[0].nextSize, 3);
    QCOMPARE(touchedRecorders(fleet.farm, 5), (QStringList{addressOf(0), addressOf(1)}));
    QCOMPARE(fleet.outcomes(), (QStringList{"ok", "failed", "stopped", "stopped", "stopped"}));
    QCOMPARE(fleet.view.lastRun().stopReason, QStringLiteral("declined"));
    QVERIFY(fleet.view.logLines().contains(
        "Этап 1 из 2 окончен: обслужено 1, неудачно 1, следующий этап отменен оператором"));
}

// Catches a next stage begun while recorders of the one before are still in
// work, a stage not served several at a time, or a log whose order depends on
// how many were served at once.
void tst_Stages::severalAtOnceKeepToTheStage()
{
    QStringList oneAtATimeLog;
    for (const int sessions : {1, 3}) {
        StagedFleet fleet(7, sessions);
        fleet.farm.setRoundTrip(40);
        fleet.view.settings().stages = QStringLiteral("3, 100%");
        fleet.failLogin(4);
        QStringList inWork;
        fleet.view.onStatus = [&inWork](int panel, const QString &text) {
            if (panel == 0 && text.startsWith(QStringLiteral("В работе")))
                inWork << text;
        };
        RunSoftwareUpdate(fleet.view);
        QCOMPARE(touchedRecorders(fleet.farm, 7).size(), 7);
        if (sessions == 1) {
            oneAtATimeLog = fleet.view.logLines();
            continue;
        }
        QCOMPARE(fleet.view.logLines(), oneAtATimeLog);
        bool stageTwoTogether = false;
        for (const QString &text : inWork) {
            const QStringList addresses = text.section(QStringLiteral(": "), 1).split(QStringLiteral(", "));
            int first = 0;
            for (const QString &address : addresses)
                first += address.section('.', 3).toInt() <= 3 ? 1 : 0;
            QVERIFY2(first == 0 || first == addresses.size(), qPrintable(text));
            stageTwoTogether = stageTwoTogether || (first == 0 && addresses.size() > 1);
        }
        QVERIFY2(stageTwoTogether, qPrintable(inWork.join('\n')));
        QCOMPARE(fleet.stages(), (QList<int>{1, 1, 1, 2, 2, 2, 2}));
    }
}

// Catches stage lines or stage fields leaking into a plain update's log and
// JSON, which must stay as they were.
void tst_Stages::stagesLeaveThePlainLogAlone()
{
    StagedFleet fleet(2);
    RunSoftwareUpdate(fleet.view);
    const QString log = fromWin1251(fleet.farm.readWorkFile("upload.log"));
    QVERIFY2(!log.contains("Этап"), qPrintable(log));
    const QJsonObject json = runToJson(fleet.view.lastRun());
    QVERIFY(!json.contains("stopReason"));
    QVERIFY(!json["recorders"].toArray()[0].toObject().contains("stage"));
    QCOMPARE(fleet.stages(), (QList<int>{0, 0}));
}

void tst_Stages::resumeServesExactlyTheUnserved_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("after the threshold") << "threshold";
    QTest::newRow("after a stop") << "stop";
}

// Catches a resume that serves a recorder twice, leaves one out, loses the
// job's stages, or is not recorded as the second part of the same job.
void tst_Stages::resumeServesExactlyTheUnserved()
{
    QFETCH(QString, how);
    StagedFleet fleet(6, 2);
    fleet.view.settings().stages = QStringLiteral("2, 2, 100%");
    fleet.view.settings().maxFailed = QStringLiteral("1");
    if (how == "threshold") {
        fleet.failLogin(1);
    } else {
        // "Стоп" once three recorders are through.
        fleet.view.stopCheck = [&fleet] { return touchedRecorders(fleet.farm, 6).size() >= 3; };
    }
    RunSoftwareUpdate(fleet.view);
    QVERIFY(fleet.view.lastRun().stopped);
    const qint64 first = fleet.view.lastRun().historyId;
    QStringList served;
    for (const RecorderOutcome &o : fleet.view.lastRun().recorders) {
        if (o.served)
            served << o.address;
    }
    QVERIFY(!served.isEmpty());

    fleet.failLogin(1, false);
    fleet.view.stopCheck = nullptr;
    fleet.view.settings().stages.clear();  // a resume keeps the job's own
    fleet.view.settings().maxFailed.clear();
    fleet.forgetTraffic();
    fleet.view.resume = true;
    RunSoftwareUpdate(fleet.view);

    // The recorder that failed is left to a deliberate retry.
    QStringList unserved;
    for (int i = 0; i < 6; ++i) {
        if (!served.contains(addressOf(i)) && !(how == "threshold" && i == 1))
            unserved << addressOf(i);
    }
    QCOMPARE(touchedRecorders(fleet.farm, 6), unserved);
    const RunResults &second = fleet.view.lastRun();
    QCOMPARE(second.resumes, first);
    QCOMPARE(second.stages, QStringLiteral("2, 2, 100%"));
    QVERIFY(!second.stopped);
    QStringList addresses;
    QList<int> stages;
    for (const RecorderOutcome &o : second.recorders) {
        addresses << o.address;
        stages << o.stage;
        QVERIFY2(o.served, qPrintable(o.address));
    }
    QCOMPARE(addresses, unserved);
    const QList<int> stageOf = {1, 1, 2, 2, 3, 3};
    for (int i = 0; i < addresses.size(); ++i)
        QCOMPARE(stages[i], stageOf[addresses[i].section('.', 3).toInt() - 1]);
    QVERIFY(m_boxes->log.isEmpty());

    // The job is done: nothing is left to resume.
    fleet.forgetTraffic();
    RunSoftwareUpdate(fleet.view);
    QCOMPARE(touchedRecorders(fleet.farm, 6), QStringList());
    QCOMPARE(m_boxes->log.size(), 1);
    QVERIFY2(m_boxes->log[0].startsWith("message|Error|"), qPrintable(m_boxes->log[0]));
}

void tst_Stages::resumeAfterASignalServesExactlyTheUnserved_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGKILL") << int(SIGKILL);
}

// Catches a resume after SIGTERM or SIGKILL that serves again what the
// stopped or killed run served, or leaves out the recorders it had begun
// (recorded as stopped) or never reached.
void tst_Stages::resumeAfterASignalServesExactlyTheUnserved()
{
    QFETCH(int, signal);
    const int size = 8;
    RecorderFarm farm;
    for (int i = 0; i < size; ++i) {
        farm.add(addressOf(i));
        farm.recorder(i).setRoundTrip(i == 0 ? 30 : 60);
    }
    writeBytes(farm.file("opd"), "new daemon");
    QByteArray ini = "[LIST]\r\n";
    for (int i = 0; i < size; ++i)
        ini += QByteArray::number(i) + "=" + addressOf(i).toLatin1() + "\r\n";
    ini += "[UPLIST]\r\nFN0=" + farm.file("opd").toLocal8Bit() + "\r\nPN0=/mnt/dos/bin/\r\nTN0=opd\r\nCM0=1\r\n"
           "[FTP]\r\nTIMEOUT=5\r\n[OPTIONS]\r\nSTOPSTART=1\r\nSTAGES=1, 100%\r\n";
    writeBytes(farm.file("z.ini"), ini);

    QTemporaryDir data;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", data.path());
    const QString program = qEnvironmentVariable("ZENTAR_BINARY_DIR") + "/zentar-batch";
    QProcess killed;
    killed.setProcessEnvironment(env);
    killed.setWorkingDirectory(farm.workDir());
    killed.start(program, {"update", "--yes", "--jobs", "2", "z.ini"});
    QVERIFY(killed.waitForStarted());
    // Killed in the second stage, with some of its recorders served.
    const auto restarted = [&farm, size] {
        int count = 0;
        for (int i = 0; i < size; ++i)
            count += farm.recorder(i).http().requestPaths().filter("restart").size();
        return count;
    };
    QTRY_VERIFY_WITH_TIMEOUT(restarted() >= 3 || killed.state() == QProcess::NotRunning, 30000);
    QVERIFY2(killed.state() == QProcess::Running, "the run ended before it could be killed");
    ::kill(pid_t(killed.processId()), signal);
    QTRY_VERIFY_WITH_TIMEOUT(killed.state() == QProcess::NotRunning, 30000);

    // Served: the recorders whose run is through (their daemon restarted).
    QStringList served;
    for (int i = 0; i < size; ++i) {
        if (!farm.recorder(i).http().requestPaths().filter("restart").isEmpty())
            served << addressOf(i);
    }
    HistoryStore history(data.path() + "/zentar/history.sqlite", HistoryStore::Access::ReadOnly);
    const auto job = history.lastUpdate(farm.file("z.ini"));
    QVERIFY(job.has_value());
    QCOMPARE(job->ended, signal != SIGKILL);
    QCOMPARE(job->stopped, signal != SIGKILL);
    // A recorder served but not yet recorded when the kill came is served again: that is all a resume may repeat.
    for (const QString &address : job->served)
        QVERIFY2(served.contains(address), qPrintable(address));
    for (int i = 0; i < size; ++i) {
        farm.recorder(i).ftp().clearCommands();
        farm.recorder(i).http().clearRequests();
    }

    QProcess resumed;
    resumed.setProcessEnvironment(env);
    resumed.setWorkingDirectory(farm.workDir());
    resumed.start(program, {"update", "--yes", "--resume", "--json", "resumed.json", "z.ini"});
    // The simulated recorders answer from this thread's event loop, which must keep turning.
    QTRY_VERIFY_WITH_TIMEOUT(resumed.state() == QProcess::NotRunning, 60000);
    const QString resumedErr = QString::fromUtf8(resumed.readAllStandardError());
    QVERIFY2(resumed.exitCode() == 0, qPrintable(resumedErr));
    // The whole job's totals, both parts together, on standard error as in upload.log.
    QVERIFY2(resumedErr.contains(QStringLiteral("Итог обновления (запуск %1): обслужено %2 из %2, неудачно 0, не обработано 0")
                                     .arg(job->jobId)
                                     .arg(size)),
             qPrintable(resumedErr));
    QStringList expected;
    for (int i = 0; i < size; ++i) {
        if (!job->served.contains(addressOf(i)))
            expected << addressOf(i);
    }
    QVERIFY(expected.size() < size);
    QCOMPARE(touchedRecorders(farm, size), expected);
    const QJsonObject json = QJsonDocument::fromJson(farm.readWorkFile("resumed.json")).object();
    QCOMPARE(json["resumes"].toInteger(), job->jobId);
    QCOMPARE(json["recorders"].toArray().size(), expected.size());
}

void tst_Stages::resumeRefused_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("message");
    QTest::newRow("a local file changed") << "file" << "Файл %1 изменился после обновления (запуск %2): продолжить его нельзя";
    QTest::newRow("the upload list changed")
        << "list" << "Список передаваемых файлов изменился после обновления (запуск %2): продолжить его нельзя";
    QTest::newRow("the last update was not stopped")
        << "done" << "Последнее обновление (запуск %2) не было остановлено или прервано: продолжать нечего";
    QTest::newRow("no update yet") << "none" << "Обновлений с файлом настроек %3 в истории запусков нет: продолжать нечего";
    QTest::newRow("a stopped update an older program recorded")
        << "older" << "Обновление (запуск %2) записано без сведений о передаваемых файлах: продолжить его нельзя";
}

// Catches a resume that sends changed files or another upload list as if it
// were the same job, continues a job that was through, or refuses without
// saying why.
void tst_Stages::resumeRefused()
{
    QFETCH(QString, change);
    QFETCH(QString, message);
    StagedFleet fleet(3);
    fleet.view.settings().stages = QStringLiteral("1, 100%");
    fleet.view.settings().maxFailed = QStringLiteral("1");
    if (change != "done")
        fleet.failLogin(0);
    qint64 first = -1;
    if (change == "older") {
        // As a program before the resume wrote a stopped update: no digest of what it sent.
        HistoryStore history(fleet.view.historyFile);
        RunResults old;
        old.job = RunJob::Update;
        old.started = old.finished = QDateTime::currentDateTime();
        old.settings = fleet.view.settingsFile;
        old.stopped = true;
        first = history.beginRun(old);
        QVERIFY(history.endRun(first, old));
    } else if (change != "none") {
        RunSoftwareUpdate(fleet.view);
        first = fleet.view.lastRun().historyId;
    }
    fleet.failLogin(0, false);
    if (change == "file")
        writeBytes(fleet.farm.file("opd"), "new daemoN");
    if (change == "list")
        fleet.view.settings().uploads[0].ServerName = QStringLiteral("opd2");
    fleet.forgetTraffic();
    fleet.view.resume = true;
    const int runs = fleet.view.runs();
    RunSoftwareUpdate(fleet.view);

    QCOMPARE(touchedRecorders(fleet.farm, 3), QStringList());
    QCOMPARE(fleet.view.runs(), runs);
    message.replace("%1", fleet.farm.file("opd")).replace("%2", QString::number(first)).replace("%3", fleet.view.settingsFile);
    QCOMPARE(m_boxes->log, QStringList{"message|Error|" + message});
}

void tst_Stages::resumeKeepsToItsJob_data()
{
    QTest::addColumn<int>("sessions");
    QTest::addColumn<QString>("edit");     // what happens to the list between the parts
    QTest::addColumn<bool>("retryFailed");
    QTest::addColumn<QList<int>>("served"); // recorders the resume reaches, by their number
    QTest::addColumn<QString>("refusal");   // a part of the message; empty: resumed
    // The job: recorders 0 and 1 of 7 chosen, stages "1, 100%", threshold 1;
    // 0 refuses the log-in, so the canary stops the job. Then 0 is mended.
    for (int sessions : {1, 2}) {
        const QByteArray at = QByteArray::number(sessions);
        QTest::addRow("threshold stop, %s at once: the unreached only", at.data())
            << sessions << "" << false << QList<int>{1} << "";
        QTest::addRow("threshold stop, %s at once: failed retried when asked", at.data())
            << sessions << "" << true << QList<int>{0, 1} << "";
    }
    QTest::newRow("a recorder added before the job's") << 1 << "add" << false << QList<int>{1} << "";
    QTest::newRow("recorders outside the job reordered") << 1 << "reorder others" << false << QList<int>{1} << "";
    QTest::newRow("a recorder of the job removed") << 1 << "remove" << false << QList<int>{}
                                                  << "Регистратора 127.0.19.2 обновления (запуск";
    QTest::newRow("the job's recorders reordered") << 1 << "reorder" << false << QList<int>{}
                                                  << "Порядок регистраторов обновления (запуск";
}

// Catches a resume that serves recorders never chosen for the job (all of
// the list, or one added since), retries the recorder that stopped the job
// unasked, or goes on after the job's recorders were removed or reordered.
void tst_Stages::resumeKeepsToItsJob()
{
    QFETCH(int, sessions);
    QFETCH(QString, edit);
    QFETCH(bool, retryFailed);
    QFETCH(QList<int>, served);
    QFETCH(QString, refusal);
    StagedFleet fleet(8, sessions);
    QList<StoredRecorder> &list = fleet.view.settings().recorders;
    list.removeLast();  // recorder 7 is one the list gains later
    for (int i = 2; i < list.size(); ++i)
        list[i].checked = false;
    fleet.view.settings().stages = QStringLiteral("1, 100%");
    fleet.view.settings().maxFailed = QStringLiteral("1");
    fleet.failLogin(0);
    RunSoftwareUpdate(fleet.view);
    QCOMPARE(touchedRecorders(fleet.farm, 8), QStringList{addressOf(0)});
    QCOMPARE(fleet.view.lastRun().stopReason, QStringLiteral("threshold"));

    fleet.failLogin(0, false);
    fleet.forgetTraffic();
    if (edit == "add")
        list.insert(0, StoredRecorder{addressOf(7), true});
    else if (edit == "reorder others")
        std::swap(list[3], list[5]);
    else if (edit == "remove")
        list.removeAt(1);
    else if (edit == "reorder")
        std::swap(list[0], list[1]);
    // Check marks play no part in a resume: every recorder is checked now.
    for (StoredRecorder &recorder : list)
        recorder.checked = true;
    fleet.view.resume = true;
    fleet.view.retryFailed = retryFailed;
    RunSoftwareUpdate(fleet.view);

    QStringList expected;
    for (int i : served)
        expected << addressOf(i);
    QCOMPARE(touchedRecorders(fleet.farm, 8), expected);
    if (!refusal.isEmpty()) {
        QCOMPARE(m_boxes->log.size(), 1);
        QVERIFY2(m_boxes->log[0].startsWith("message|Error|" + refusal), qPrintable(m_boxes->log[0]));
        return;
    }
    QCOMPARE(m_boxes->log, QStringList());
    // Each in the stage it had, and the whole job's totals in the log.
    QStringList addresses;
    for (const RecorderOutcome &o : fleet.view.lastRun().recorders) {
        addresses << o.address;
        QCOMPARE(o.stage, o.address == addressOf(0) ? 1 : 2);
    }
    QCOMPARE(addresses, expected);
    const QString log = fromWin1251(fleet.farm.readWorkFile("upload.log"));
    const QString totals = retryFailed ? "обслужено 2 из 2, неудачно 0, не обработано 0"
                                       : "обслужено 1 из 2, неудачно 1, не обработано 0";
    QVERIFY2(log.contains(totals), qPrintable(log));
}

QTEST_GUILESS_MAIN(tst_Stages)
#include "tst_stages.moc"
