// zentar-screenshots: pictures of the windows for the documentation. Shows the
// main window on the settings file named, grabs each tab and the about box
// into the folder named, and ends without writing the settings back.
#include "gui/WidgetDialogs.h"
#include "run/HistoryStore.h"
#include "gui/RecorderBookWindow.h"
#include "gui/ProgramIcon.h"
#include "app/QtTranslations.h"
#include "gui/ResultsWindow.h"
#include "gui/Unit1.h"
#include "gui/Unit3.h"

#include <QApplication>
#include <QMessageBox>
#include <QDir>
#include <QTabWidget>
#include <QTest>
#include <QTextStream>
#include <QTimer>

namespace {

RecorderOutcome outcome(const QString &address, bool served, int problems)
{
    RecorderOutcome o;
    o.address = address;
    o.served = served;
    o.seconds = served ? 1.4 : 10.0;
    if (served) {
        o.counts.deviceRows = 24;
        o.counts.deviceErrors = problems / 2;
        o.counts.lowQuality = problems - problems / 2;
        o.counts.lowVoltage = problems > 2 ? 1 : 0;
        o.counts.oldFirmware = 2;
        o.counts.channelRows = 12;
        o.counts.channelWrong = problems > 3 ? 1 : 0;
        o.counts.problemDevices = problems + 2;
    } else {
        o.reason = FailureReason::Login;
        o.reply = QStringLiteral("530 Login incorrect.");
    }
    return o;
}

// A month of nightly diagnostics in the history (the folder of XDG_DATA_HOME),
// the last one with a failed, a served and a recovered recorder.
RunResults sampleHistory()
{
    HistoryStore history;
    const QStringList addresses = {"10.20.1.11", "10.20.1.12", "10.20.2.3"};
    const QDateTime first = QDateTime(QDate::currentDate().addDays(-29), QTime(6, 30));
    RunResults run;
    for (int day = 0; day < 30; ++day) {
        run = RunResults();
        run.started = first.addDays(day);
        run.finished = run.started.addSecs(40);
        run.settings = QStringLiteral("/etc/zentar/site.ini");
        run.report = QStringLiteral("report.txt");
        const qint64 id = history.beginRun(run);
        run.historyId = id;
        for (int i = 0; i < addresses.size(); ++i) {
            // 10.20.2.3 was out for a few nights and is back; 10.20.1.12 fails tonight.
            const bool served = !(i == 2 && day >= 24 && day < 29) && !(i == 1 && (day == 29 || day == 9));
            const int problems = (day * 7 + i * 3) % 5 + (day > 15 ? 2 : 0);
            run.recorders << outcome(addresses[i], served, problems);
            history.addRecorder(id, i, run.recorders.last());
        }
        history.endRun(id, run);
        if (day == 26) {
            // The morning after, the operator retried the one that was out.
            RunResults retry;
            retry.started = run.started.addSecs(3 * 3600);
            retry.finished = retry.started.addSecs(12);
            retry.settings = run.settings;
            retry.report = run.report;
            const qint64 retryId = history.beginRun(retry);
            retry.recorders << outcome(addresses[2], false, 0);
            history.addRecorder(retryId, 0, retry.recorders.last());
            history.endRun(retryId, retry);
        }
    }
    return run;
}

// A staged update of twelve recorders ("1, 10%, 100%", threshold 2) that
// the second stage's two failures stopped.
RunResults sampleStagedUpdate()
{
    RunResults run;
    run.job = RunJob::Update;
    run.started = QDateTime(QDate::currentDate(), QTime(14, 5));
    run.finished = run.started.addSecs(19);
    run.settings = QStringLiteral("/etc/zentar/site.ini");
    run.staged = true;
    run.stages = QStringLiteral("1, 10%, 100%");
    run.maxFailed = QStringLiteral("2");
    run.stopped = true;
    run.stopReason = stopReasonKey(StopReason::Threshold);
    for (int i = 0; i < 12; ++i) {
        RecorderOutcome o;
        o.address = QStringLiteral("10.20.%1.%2").arg(1 + i / 6).arg(11 + i % 6);
        o.stage = i == 0 ? 1 : i < 3 ? 2 : 3;
        if (i == 0) {
            o.served = true;
            o.seconds = 3.2;
            o.files = {{QStringLiteral("opd"), FileResult::Uploaded}, {QStringLiteral("opd.cfg"), FileResult::Skipped}};
            o.requests = {{QStringLiteral("restart"), QStringLiteral("/cgi-bin/execute?/mnt/dos/bin/opd%20restart"), true}};
        } else if (i < 3) {
            o.reason = i == 1 ? FailureReason::Login : FailureReason::Timeout;
            o.reply = i == 1 ? QStringLiteral("530 Login incorrect.") : QString();
            o.seconds = i == 1 ? 0.2 : 10.0;
            o.errors = 1;
        } else {
            o.reason = FailureReason::Stopped;
        }
        run.recorders << o;
    }
    return run;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Диагностика ЗЕНТАР"));
    QApplication::setWindowIcon(programIcon());
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3) {
        QTextStream(stderr) << "usage: zentar-screenshots SETTINGS OUTPUT-FOLDER" << Qt::endl;
        return 2;
    }
    const QDir out(args[2]);
    TForm1 form(QStringList{args[0], args[1]});
    form.show();
    QTest::qWait(500);

    auto *tabs = form.findChild<QTabWidget *>(QStringLiteral("PageControl1"));
    const char *names[] = {"tab-statistics.png", "main-window.png", "tab-settings.png"};
    bool ok = true;
    for (int tab : {1, 0, 2}) {
        tabs->setCurrentIndex(tab);
        QTest::qWait(200);
        ok = form.grab().save(out.filePath(QLatin1String(names[tab])), "PNG") && ok;
    }
    TAboutBox &about = form.aboutBox();
    about.show();
    QTest::qWait(300);
    ok = about.grab().save(out.filePath(QStringLiteral("about-box.png")), "PNG") && ok;
    about.hide();

    form.runFinished(sampleHistory());
    form.showResults();
    ResultsWindow *results = form.resultsWindow();
    QTest::qWaitFor([results] { return results && !results->historyPending(); }, 5000);
    QTest::qWait(400);
    ok = results && results->grab().save(out.filePath(QStringLiteral("results-window.png")), "PNG") && ok;

    // The recorder book with a filter applied, its outcomes from the sample
    // history; the sample's names and tags are given here, so that the other
    // pictures stay as they were.
    RecorderBookState named = form.bookState();
    const QStringList buildings = {"ул. Ленина, 5", "ул. Ленина, 7", "пр. Мира, 12", "ул. Заводская, 1", "ул. Заводская, 9"};
    const QStringList tags = {"центр,fw-2.3", "центр,fw-2.3,канарейка", "центр,fw-2.1", "завод,fw-2.3", "завод,fw-2.1"};
    for (int i = 0; i < named.recorders.size() && i < buildings.size(); ++i)
        named.labels.insert(named.recorders[i].address, {buildings[i], splitTags(tags[i])});
    form.setBookState(named);
    form.openRecorderBook();
    // The book reads this file's history once it shows; the sample's is another file's.
    RecorderBookWindow *book = form.recorderBook();
    QTest::qWait(100);
    QTest::qWaitFor([book] { return !book->historyPending(); }, 5000);
    HistoryStore history;
    const QString sampleSettings = QStringLiteral("/etc/zentar/site.ini");
    QStringList sampleAddresses;
    for (const StoredRecorder &r : named.recorders)
        sampleAddresses << r.address;
    book->setHistory(history.latestEntries(sampleSettings, sampleAddresses), failedRecorders(history, sampleSettings, sampleAddresses, std::nullopt));
    book->resize(900, 330);
    book->setFilterText(QStringLiteral("центр & !канарейка | failed"));
    QTest::qWait(400);
    ok = book->grab().save(out.filePath(QStringLiteral("recorder-book.png")), "PNG") && ok;
    // The question before the next stage (the settings ask for it), answered "No".
    setProgramDialogs(&widgetDialogs());
    installQtTranslations();
    results->hide();
    tabs->setCurrentIndex(0);
    bool asked = false;
    QTimer::singleShot(600, &form, [&] {
        // The question is not modal: the log behind it stays readable.
        QWidget *box = nullptr;
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (qobject_cast<QMessageBox *>(top) && top->isVisible())
                box = top;
        }
        asked = box != nullptr;
        if (box) {
            ok = box->grab().save(out.filePath(QStringLiteral("stage-question.png")), "PNG") && ok;
            QTest::keyClick(box, Qt::Key_Escape);
        }
    });
    StageEnd end;
    end.stage = 1;
    end.stages = 3;
    end.served = 0;
    end.failed = 1;
    end.limit = 2;
    end.failures = {QStringLiteral("10.20.1.11: ") + reasonWords(FailureReason::Login)
                    + QStringLiteral(": 530 Login incorrect.")};
    end.nextStage = 2;
    end.nextSize = 2;
    form.nextStageWanted(end);
    ok = asked && ok;

    form.runFinished(sampleStagedUpdate());
    form.showResults();
    QTest::qWaitFor([results] { return !results->historyPending(); }, 5000);
    QTest::qWait(400);
    ok = results->grab().save(out.filePath(QStringLiteral("results-by-stage.png")), "PNG") && ok;
    return ok ? 0 : 1;
}
