#include "platform/AppState.h"
#include "platform/TextCodec.h"
#include "gui/FleetChart.h"
#include "gui/RecorderBookWindow.h"
#include "gui/ResultsWindow.h"
#include "gui/Unit1.h"
#include "support/Controls.h"
#include "support/RecorderFarm.h"
#include "support/ScriptedDialogs.h"
#include "support/TestFiles.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QHeaderView>
#include <QTableView>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

QStringList column(QTableView *table, int c)
{
    QStringList values;
    for (int r = 0; r < table->model()->rowCount(); ++r)
        values << table->model()->index(r, c).data().toString();
    return values;
}

QStringList checkedRows(QWidget &form)
{
    auto *list = child<QListWidget>(form, "ListBox1");
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->checkState() == Qt::Checked)
            out << list->item(i)->text();
    return out;
}

} // namespace

// The results window driven as an operator uses it after runs against simulated recorders.
class tst_ResultsWindow : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void secondRunShowsFailedFirstWithTheChangeSinceTheFirst();
    void runWithoutFailureLeavesTheWindowClosed();
    void changeColumn_data();
    void changeColumn();
    void updateFileColumns();
    void addressesSortAsAddressesAndStayInView();
    void stagedRunIsGroupedByStage();
    void notProcessedIsNeitherFailedNorSelected();
    void chartAxisLabels_data();
    void chartAxisLabels();
    void chartDatesInLocalTime();
    void chartKeepsToTheSettingsFileAndMarksRetries();
    void streakColumnFollowsTheHistory();
    void heldHistoryNeverHoldsTheWindow();

private:
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::unique_ptr<RecordingShell> m_shell;
    std::unique_ptr<QTemporaryDir> m_data;
};

void tst_ResultsWindow::init()
{
    m_dialogs = std::make_unique<ScriptedDialogs>();
    m_shell = std::make_unique<RecordingShell>();
    m_data = std::make_unique<QTemporaryDir>();
    qputenv("XDG_DATA_HOME", m_data->path().toLocal8Bit());
}

void tst_ResultsWindow::cleanup()
{
    QVERIFY2(!m_dialogs->unscripted(), qPrintable(m_dialogs->log.join('\n')));
    // Gone before the next test's are made: each one, going, takes the seam back to the program's own.
    m_dialogs.reset();
    m_shell.reset();
    setApplicationEnding(false);
}

namespace {

// The history comes from a worker after the window shows the run's rows.
bool historyShown(ResultsWindow *results)
{
    return QTest::qWaitFor([results] { return !results->historyPending(); }, 10000);
}

} // namespace

// Catches a results window that hides the failed recorders, compares with the wrong run, or retries the wrong ones.
void tst_ResultsWindow::secondRunShowsFailedFirstWithTheChangeSinceTheFirst()
{
    RecorderFarm farm;
    SimRecorder &a = farm.add("127.0.0.231", true);
    farm.add("127.0.0.232");
    SimRecorder &c = farm.add("127.0.0.233");
    writeBytes(farm.file("z.ini"), "[LIST]\r\n0=127.0.0.231\r\n1=127.0.0.232\r\n2=127.0.0.233\r\n"
                                   "[OPTIONS]\r\nREPDATE=0\r\n");
    TForm1 form(QStringList{"zentar", farm.file("z.ini")});
    form.show();
    auto *start = child<QPushButton>(form, "Button6");

    c.ftp().refuseLogin(true);
    QTest::mouseClick(start, Qt::LeftButton);
    QVERIFY(form.resultsWindow() && form.resultsWindow()->isVisible());
    form.resultsWindow()->close();

    c.ftp().refuseLogin(false);
    a.ftp().refuseLogin(true);
    QTest::mouseClick(start, Qt::LeftButton);
    ResultsWindow *results = form.resultsWindow();
    QVERIFY(results->isVisible());
    QVERIFY(results->parentWidget() == &form && results->isWindow() && !results->isModal());
    QVERIFY(historyShown(results));
    auto *table = child<QTableView>(*results, "ResultsTable");
    const int change = 2;
    QCOMPARE(column(table, 0), (QStringList{"127.0.0.231", "127.0.0.232", "127.0.0.233"}));
    QCOMPARE(column(table, 1), (QStringList{"неудачно", "обслужен", "обслужен"}));
    QVERIFY2(column(table, 3)[0].startsWith(QStringLiteral("Логин или пароль не приняты: 530")),
             qPrintable(column(table, 3)[0]));
    QCOMPARE(column(table, change), (QStringList{"новый сбой", "без изменений", "восстановлен"}));
    // Device counts of the faulty recorder's first run are not shown for its failure.
    QCOMPARE(column(table, 5), (QStringList{"", "6", "6"}));
    const QColor failed = table->model()->index(0, 0).data(Qt::BackgroundRole).value<QBrush>().color();
    const QColor recovered = table->model()->index(2, 0).data(Qt::BackgroundRole).value<QBrush>().color();
    QVERIFY(failed.red() > failed.green() && recovered.green() > recovered.red());
    QVERIFY(!table->model()->index(1, 0).data(Qt::BackgroundRole).isValid());

    // Sorting by address, last first, keeps each row whole.
    table->sortByColumn(0, Qt::DescendingOrder);
    QCOMPARE(column(table, 0).first(), QStringLiteral("127.0.0.233"));
    QCOMPARE(column(table, change).first(), QStringLiteral("восстановлен"));

    // The chart has both runs: one recorder failed in each.
    const QList<HistoryStore::FleetPoint> points = child<FleetChart>(*results, "FleetChart")->points();
    QCOMPARE(points.size(), 2);
    QCOMPARE(points[0].failed, 1);
    QCOMPARE(points[1].failed, 1);
    QCOMPARE(points[1].problemDevices, 0);  // the faulty recorder failed this time

    // «Выделить неудачные» checks exactly the failed one, and the next «Пуск !» serves only it.
    QCOMPARE(checkedRows(form).size(), 3);
    QTest::mouseClick(child<QPushButton>(*results, "SelectFailedButton"), Qt::LeftButton);
    QCOMPARE(checkedRows(form), QStringList{"127.0.0.231"});

    // Copy and export give the table as shown.
    table->sortByColumn(1, Qt::AscendingOrder);
    QTest::mouseClick(child<QPushButton>(*results, "CopyCsvButton"), Qt::LeftButton);
    const QStringList lines = QApplication::clipboard()->text().split("\r\n");
    QCOMPARE(lines.size(), 5);  // header, three rows, the empty rest after the last line end
    // A title with a comma in it is quoted.
    QVERIFY2(lines[0].startsWith(QStringLiteral("Адрес,Итог,С прошлого запуска,Причина,\"Время, с\",")),
             qPrintable(lines[0]));
    QVERIFY2(lines[1].startsWith(QStringLiteral("127.0.0.231,неудачно,новый сбой,")), qPrintable(lines[1]));
    QVERIFY(lines[3].startsWith(QStringLiteral("127.0.0.233,обслужен,восстановлен,,")));
    m_dialogs->saveAnswers.enqueue(farm.file("results.csv"));
    QTest::mouseClick(child<QPushButton>(*results, "SaveCsvButton"), Qt::LeftButton);
    QCOMPARE(readBytes(farm.file("results.csv")), toWin1251(QApplication::clipboard()->text()));

    // The status bar keeps the summary; a click on it opens the closed window again.
    QCOMPARE(form.statusText(1), QStringLiteral("Отчет report.txt, не опрошено регистраторов: 1 из 3"));
    results->close();
    QTest::mouseClick(child<QLabel>(form, "StatusPanel1"), Qt::LeftButton);
    QVERIFY(results->isVisible());

    a.ftp().refuseLogin(false);
    a.ftp().clearCommands();
    farm.recorder(1).ftp().clearCommands();
    QTest::mouseClick(start, Qt::LeftButton);
    QVERIFY(historyShown(results));
    QVERIFY(!a.ftp().commands().isEmpty());
    QVERIFY(farm.recorder(1).ftp().commands().isEmpty());
    QCOMPARE(column(table, 0), QStringList{"127.0.0.231"});
    QCOMPARE(column(table, change), QStringList{"восстановлен"});
}

// Catches a retry of the failed recorders drawn as the whole fleet (devices
// with problems dropping to 0), and another settings file's runs in the
// chart or in the change column.
void tst_ResultsWindow::chartKeepsToTheSettingsFileAndMarksRetries()
{
    RecorderFarm farm;
    farm.add("127.0.0.231", true);
    SimRecorder &b = farm.add("127.0.0.232");
    writeBytes(farm.file("demo.ini"), "[LIST]\r\n0=127.0.0.231\r\n[OPTIONS]\r\nREPDATE=0\r\n");
    writeBytes(farm.file("z.ini"), "[LIST]\r\n0=127.0.0.231\r\n1=127.0.0.232\r\n[OPTIONS]\r\nREPDATE=0\r\n");
    {
        TForm1 demo(QStringList{"zentar", farm.file("demo.ini")});
        QTest::mouseClick(child<QPushButton>(demo, "Button6"), Qt::LeftButton);
        demo.close();
    }
    TForm1 form(QStringList{"zentar", farm.file("z.ini")});
    form.show();
    b.ftp().refuseLogin(true);
    QTest::mouseClick(child<QPushButton>(form, "Button6"), Qt::LeftButton);
    ResultsWindow *results = form.resultsWindow();
    QVERIFY(results && results->isVisible());
    QVERIFY(historyShown(results));
    auto *table = child<QTableView>(*results, "ResultsTable");
    QCOMPARE(column(table, 0), (QStringList{"127.0.0.232", "127.0.0.231"}));
    QCOMPARE(column(table, 2), (QStringList{"первый запуск", "первый запуск"}));
    auto *chart = child<FleetChart>(*results, "FleetChart");
    QCOMPARE(chart->points().size(), 1);

    QTest::mouseClick(child<QPushButton>(*results, "SelectFailedButton"), Qt::LeftButton);
    b.ftp().refuseLogin(false);
    QTest::mouseClick(child<QPushButton>(form, "Button6"), Qt::LeftButton);
    QTest::mouseClick(child<QLabel>(form, "StatusPanel1"), Qt::LeftButton);
    QVERIFY(historyShown(results));
    const QList<HistoryStore::FleetPoint> points = chart->points();
    QCOMPARE(points.size(), 2);
    QVERIFY(!points[0].retry);
    QCOMPARE(points[0].failed, 1);
    QVERIFY(points[0].problemDevices > 0);
    QVERIFY(points[1].retry);
    QCOMPARE(points[1].recorders, 1);
}

// Catches a change that counts what no column shows (channels added into
// «неполадок»), or one that points the wrong way.
void tst_ResultsWindow::changeColumn_data()
{
    QTest::addColumn<int>("job");
    QTest::addColumn<QList<int>>("before");  // problem devices, channel errors, error lines
    QTest::addColumn<QList<int>>("now");
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("kind");
    const int diagnostics = int(RunJob::Diagnostics);
    const int update = int(RunJob::Update);
    using C = ResultsModel::Change;
    QTest::newRow("more problem devices") << diagnostics << QList<int>{2, 0, 0} << QList<int>{5, 0, 0}
                                          << QStringLiteral("неполадок +3") << int(C::ProblemsUp);
    QTest::newRow("fewer problem devices") << diagnostics << QList<int>{5, 0, 0} << QList<int>{2, 0, 0}
                                           << QStringLiteral("неполадок -3") << int(C::ProblemsDown);
    QTest::newRow("channels alone") << diagnostics << QList<int>{2, 1, 0} << QList<int>{2, 5, 0}
                                    << QStringLiteral("каналов +4") << int(C::ProblemsUp);
    QTest::newRow("devices up, channels down") << diagnostics << QList<int>{2, 5, 0} << QList<int>{4, 1, 0}
                                               << QStringLiteral("неполадок +2, каналов -4") << int(C::ProblemsUp);
    QTest::newRow("both down") << diagnostics << QList<int>{4, 5, 0} << QList<int>{3, 1, 0}
                               << QStringLiteral("неполадок -1, каналов -4") << int(C::ProblemsDown);
    QTest::newRow("same") << diagnostics << QList<int>{2, 1, 0} << QList<int>{2, 1, 0}
                          << QStringLiteral("без изменений") << int(C::Same);
    QTest::newRow("more error lines") << update << QList<int>{0, 0, 1} << QList<int>{0, 0, 3}
                                      << QStringLiteral("ошибок +2") << int(C::ProblemsUp);
    QTest::newRow("fewer error lines") << update << QList<int>{0, 0, 3} << QList<int>{0, 0, 1}
                                       << QStringLiteral("ошибок -2") << int(C::ProblemsDown);
}

void tst_ResultsWindow::changeColumn()
{
    QFETCH(int, job);
    QFETCH(QList<int>, before);
    QFETCH(QList<int>, now);
    QFETCH(QString, change);
    QFETCH(int, kind);
    const auto outcome = [](const QList<int> &v) {
        RecorderOutcome o;
        o.address = "10.0.0.1";
        o.served = true;
        o.counts.problemDevices = v[0];
        o.counts.channelErrors = v[1];
        o.errors = v[2];
        return o;
    };
    ResultsModel::Row row;
    row.outcome = outcome(now);
    row.previous = outcome(before);
    ResultsModel model;
    model.setRun(RunJob(job), {row});
    QCOMPARE(model.index(0, 2).data().toString(), change);
    QCOMPARE(int(ResultsModel::changeOf(RunJob(job), row)), kind);
    // Each number of the change is the difference of a column the table shows.
    QStringList headers;
    for (int c = 0; c < model.columnCount(); ++c)
        headers << model.headerData(c, Qt::Horizontal).toString();
    if (RunJob(job) == RunJob::Diagnostics) {
        QCOMPARE(model.index(0, int(headers.indexOf("С\nнеполадками"))).data().toInt(), now[0]);
        QCOMPARE(model.index(0, int(headers.indexOf("Каналы с\nнеполадками"))).data().toInt(), now[1]);
    } else {
        QCOMPARE(model.index(0, int(headers.indexOf("Ошибок"))).data().toInt(), now[2]);
    }
}

// Catches a verified file not counted as uploaded, a mismatch not counted as
// failed, and an identical file counted with those the size check skipped.
void tst_ResultsWindow::updateFileColumns()
{
    ResultsModel::Row row;
    row.outcome.address = "10.0.0.1";
    for (FileResult r : {FileResult::Uploaded, FileResult::Verified, FileResult::Skipped, FileResult::Identical,
                         FileResult::Identical, FileResult::Mismatch, FileResult::Failed})
        row.outcome.files << FileOutcome{"f", r, QString()};
    ResultsModel model;
    model.setRun(RunJob::Update, {row});
    QMap<QString, int> shown;
    for (int c = 0; c < model.columnCount(); ++c)
        shown[model.headerData(c, Qt::Horizontal).toString()] = model.index(0, c).data().toInt();
    QCOMPARE(shown.value("Выгружено"), 2);
    QCOMPARE(shown.value("Выгружено\nи проверено"), 1);
    QCOMPARE(shown.value("Не надо\nвыгружать"), 1);
    QCOMPARE(shown.value("Уже\nсовпадали"), 2);
    QCOMPARE(shown.value("Не\nвыгружено"), 2);
}

// Catches addresses sorted as text (.1, .10, .100, .9), and an address
// column that scrolls out of sight when the table scrolls sideways.
void tst_ResultsWindow::addressesSortAsAddressesAndStayInView()
{
    RunResults run;
    run.started = run.finished = QDateTime::currentDateTime();
    QList<ResultsModel::Row> rows;
    for (const char *address : {"10.0.0.100", "10.0.0.9", "recorder-b", "10.0.0.10", "9.0.0.200"}) {
        ResultsModel::Row row;
        row.outcome.address = QString::fromLatin1(address);
        row.outcome.served = true;
        row.outcome.reply = QString(200, 'x');  // a long column to scroll past
        row.position = int(rows.size());
        rows << row;
        run.recorders << row.outcome;
    }
    ResultsWindow window;
    window.resize(500, 700);
    window.showResults(run, rows, {}, QString());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *table = child<QTableView>(window, "ResultsTable");
    table->sortByColumn(0, Qt::AscendingOrder);
    QCOMPARE(column(table, 0), (QStringList{"9.0.0.200", "10.0.0.9", "10.0.0.10", "10.0.0.100", "recorder-b"}));

    QScrollBar *sideways = table->horizontalScrollBar();
    QVERIFY(sideways->maximum() > table->columnWidth(0));
    sideways->setValue(sideways->maximum());
    QVERIFY(table->columnViewportPosition(0) < -table->columnWidth(0));  // the table's own column is gone
    // What the operator sees at the left edge of each row is its address.
    for (int r = 0; r < table->model()->rowCount(); ++r) {
        const QPoint inTable(table->frameWidth() + 4,
                             table->frameWidth() + table->horizontalHeader()->height() + table->rowViewportPosition(r) + 4);
        QWidget *shown = table->childAt(inTable);
        auto *view = shown ? qobject_cast<QTableView *>(shown->parentWidget()) : nullptr;
        QVERIFY2(view && view != table, "no address column at the left edge");
        const QModelIndex index = view->indexAt(shown->mapFrom(table, inTable));
        QCOMPARE(index.data().toString(), column(table, 0)[r]);
    }
}

// Catches a staged run's rows mixed across stages, a stage column missing,
// or the stop's reason left out of the header.
void tst_ResultsWindow::stagedRunIsGroupedByStage()
{
    RunResults run;
    run.job = RunJob::Update;
    run.started = run.finished = QDateTime::currentDateTime();
    run.staged = true;
    run.stages = QStringLiteral("1, 2, 100%");
    run.maxFailed = QStringLiteral("1");
    run.stopped = true;
    run.stopReason = QStringLiteral("threshold");
    QList<ResultsModel::Row> rows;
    // In list order: stage, served.
    const QList<QPair<int, bool>> plan = {{1, true}, {2, true}, {2, false}, {3, false}, {3, false}};
    for (int i = 0; i < plan.size(); ++i) {
        ResultsModel::Row row;
        row.outcome.address = QStringLiteral("10.0.0.%1").arg(i + 1);
        row.outcome.stage = plan[i].first;
        row.outcome.served = plan[i].second;
        row.outcome.reason = plan[i].second ? FailureReason::None
                             : plan[i].first == 2 ? FailureReason::Login
                                                  : FailureReason::Stopped;
        row.position = i;
        rows << row;
        run.recorders << row.outcome;
    }
    ResultsWindow window;
    window.showResults(run, rows, {}, QString());
    auto *table = child<QTableView>(window, "ResultsTable");
    QCOMPARE(table->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Этап"));
    // Stage by stage; within a stage, the failed first.
    QCOMPARE(column(table, 0), (QStringList{"10.0.0.1", "10.0.0.3", "10.0.0.2", "10.0.0.4", "10.0.0.5"}));
    QCOMPARE(column(table, 1), (QStringList{"1", "2", "2", "3", "3"}));
    const QString header = child<QLabel>(window, "ResultsHeader")->text();
    // The recorders the stop left are not counted as failed.
    QVERIFY2(header.contains(QStringLiteral("Итоги: обслужено 2 из 5, неудачно 1, не обработано 2.")), qPrintable(header));
    QVERIFY2(header.contains(QStringLiteral("Этапы: 1, 2, 100%, порог неудач 1")), qPrintable(header));
    QVERIFY2(header.contains(QStringLiteral("Задание остановлено: достигнут порог неудач.")), qPrintable(header));

    // A run without stages keeps its columns as they were.
    run.staged = false;
    window.showResults(run, rows, {}, QString());
    QCOMPARE(table->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Итог"));
}

// Catches recorders a stopped job never got through (never reached, or cut
// off by «Стоп» with an error line) painted red as failed, counted as failed,
// written as failed in the CSV, or checked by «Выделить неудачные».
void tst_ResultsWindow::notProcessedIsNeitherFailedNorSelected()
{
    RunResults run;
    run.job = RunJob::Update;
    run.started = run.finished = QDateTime::currentDateTime();
    run.stopped = true;
    run.stopReason = QStringLiteral("operator");
    QList<ResultsModel::Row> rows;
    const QList<QPair<FailureReason, int>> plan = {{FailureReason::None, 0},
                                                    {FailureReason::Login, 1},
                                                    {FailureReason::Stopped, 1},  // cut off: its upload aborted
                                                    {FailureReason::Stopped, 0}}; // never reached
    for (int i = 0; i < plan.size(); ++i) {
        ResultsModel::Row row;
        row.outcome.address = QStringLiteral("10.0.0.%1").arg(i + 1);
        row.outcome.served = plan[i].first == FailureReason::None;
        row.outcome.reason = plan[i].first;
        row.outcome.errors = plan[i].second;
        row.position = i;
        rows << row;
        run.recorders << row.outcome;
    }
    ResultsWindow window;
    QStringList selected;
    connect(&window, &ResultsWindow::selectFailed, this, [&selected](const QStringList &a) { selected = a; });
    window.showResults(run, rows, {}, QString());
    auto *table = child<QTableView>(window, "ResultsTable");
    QStringList statuses;
    for (int r = 0; r < table->model()->rowCount(); ++r) {
        const QModelIndex status = table->model()->index(r, 1);
        statuses << table->model()->index(r, 0).data().toString() + ' ' + status.data().toString();
        if (status.data().toString() == QStringLiteral("не обработан"))
            QVERIFY(!status.data(Qt::BackgroundRole).isValid());
    }
    statuses.sort();
    QCOMPARE(statuses, (QStringList{"10.0.0.1 обслужен", "10.0.0.2 неудачно", "10.0.0.3 не обработан",
                                    "10.0.0.4 не обработан"}));
    const QString header = child<QLabel>(window, "ResultsHeader")->text();
    QVERIFY2(header.contains(QStringLiteral("Итоги: обслужено 1 из 4, неудачно 1, не обработано 2")), qPrintable(header));
    QTest::mouseClick(child<QPushButton>(window, "SelectFailedButton"), Qt::LeftButton);
    QCOMPARE(selected, QStringList{"10.0.0.2"});
    const QString csv = window.csv();
    QVERIFY2(csv.contains(QStringLiteral("10.0.0.3,не обработан")), qPrintable(csv));
    QVERIFY2(csv.contains(QStringLiteral("10.0.0.4,не обработан")), qPrintable(csv));
}

// Catches axis labels that are fractions (12, 25, 37 of 50).
void tst_ResultsWindow::chartAxisLabels_data()
{
    QTest::addColumn<int>("maximum");
    QTest::addColumn<QList<int>>("ticks");
    QTest::newRow("none") << 0 << QList<int>{0, 1, 2, 3, 4};
    QTest::newRow("four") << 4 << QList<int>{0, 1, 2, 3, 4};
    QTest::newRow("five") << 5 << QList<int>{0, 2, 4, 6, 8};
    QTest::newRow("twelve") << 12 << QList<int>{0, 5, 10, 15, 20};
    QTest::newRow("fifty") << 50 << QList<int>{0, 20, 40, 60, 80};
    QTest::newRow("thirty-seven") << 37 << QList<int>{0, 10, 20, 30, 40};
    QTest::newRow("a thousand") << 1000 << QList<int>{0, 500, 1000, 1500, 2000};
}

void tst_ResultsWindow::chartAxisLabels()
{
    QFETCH(int, maximum);
    QFETCH(QList<int>, ticks);
    QCOMPARE(FleetChart::axisTicks(maximum), ticks);
}

// Catches chart dates shown in the time zone of whoever wrote the history.
void tst_ResultsWindow::chartDatesInLocalTime()
{
    // Written at 12:00 five hours east of UTC; read here, three hours west of it.
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "UTC+3");
    const auto back = qScopeGuard([&] { zone.isNull() ? qunsetenv("TZ") : qputenv("TZ", zone); });
    HistoryStore::FleetPoint point;
    point.started = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::OffsetFromUTC, 5 * 3600);
    FleetChart chart;
    chart.setPoints({point});
    QCOMPARE(chart.dateLabel(0), QStringLiteral("01.03 04:00"));
}

// Catches a window that pops up after a run in which every recorder was served.
void tst_ResultsWindow::runWithoutFailureLeavesTheWindowClosed()
{
    RecorderFarm farm;
    farm.add("127.0.0.234");
    writeBytes(farm.file("z.ini"), "[LIST]\r\n0=127.0.0.234\r\n[OPTIONS]\r\nREPDATE=0\r\n");
    TForm1 form(QStringList{"zentar", farm.file("z.ini")});
    form.show();
    QTest::mouseClick(child<QPushButton>(form, "Button6"), Qt::LeftButton);
    QVERIFY(!form.resultsWindow());
    QCOMPARE(form.statusText(1), QStringLiteral("Отчет report.txt, не опрошено регистраторов: 0 из 1"));
    QTest::mouseClick(child<QLabel>(form, "StatusPanel1"), Qt::LeftButton);
    QVERIFY(form.resultsWindow() && form.resultsWindow()->isVisible());
    QVERIFY(historyShown(form.resultsWindow()));
    auto *table = child<QTableView>(*form.resultsWindow(), "ResultsTable");
    QCOMPARE(column(table, 2), QStringList{"первый запуск"});
    QVERIFY(!child<QPushButton>(*form.resultsWindow(), "SelectFailedButton")->isEnabled());

    // An update leaves no line of its own in the panel: the summary takes it, and the open window follows.
    m_dialogs->confirmAnswers.enqueue(Dialogs::Answer::Yes);
    QTest::mouseClick(child<QPushButton>(form, "Button10"), Qt::LeftButton);
    QCOMPARE(form.statusText(1), QStringLiteral("Итоги: обслужено 1 из 1, неудачно 0"));
    QCOMPARE(form.resultsWindow()->model().job(), RunJob::Update);
    QVERIFY(historyShown(form.resultsWindow()));
    QCOMPARE(column(table, 2), QStringList{"первый запуск"});
}

// Catches a window that stops answering while another program holds the
// history as a job begins and ends, or that then shows no results.
void tst_ResultsWindow::heldHistoryNeverHoldsTheWindow()
{
    RecorderFarm farm;
    SimRecorder &bad = farm.add("127.0.0.235");
    farm.add("127.0.0.236");
    writeBytes(farm.file("z.ini"), "[LIST]\r\n0=127.0.0.235\r\n1=127.0.0.236\r\n[OPTIONS]\r\nREPDATE=0\r\n");
    TForm1 form(QStringList{"zentar", farm.file("z.ini")});
    form.show();
    auto *start = child<QPushButton>(form, "Button6");
    QTest::mouseClick(start, Qt::LeftButton);  // the history exists, with a run to compare with

    // Debian's SQLite shell opens a write transaction and keeps it open.
    QProcess holder;
    holder.start(QStringLiteral("sqlite3"), {HistoryStore::defaultPath()});
    QVERIFY2(holder.waitForStarted(), "sqlite3 is missing: scripts/install-deps.sh installs it");
    auto release = qScopeGuard([&holder] {
        holder.write("ROLLBACK;\n.quit\n");
        holder.closeWriteChannel();
        holder.waitForFinished(5000);
    });
    holder.write("BEGIN IMMEDIATE;\nSELECT 'held';\n");
    QVERIFY(QTest::qWaitFor([&holder] { return holder.readAllStandardOutput().contains("held") || holder.state() != QProcess::Running; }, 5000));
    QVERIFY(holder.state() == QProcess::Running);

    // The operator clicks through the recorder book, which a job leaves open to work in.
    form.openRecorderBook();
    RecorderBookWindow *book = form.recorderBook();
    auto *bookTable = child<QTableView>(*book, "BookTable");
    int answered = 0;
    QTimer clicker;
    connect(&clicker, &QTimer::timeout, &form, [&] {
        if (!form.isRunning())
            return;
        const int row = answered % 2;
        const QRect cell = bookTable->visualRect(bookTable->model()->index(row, 1));
        QTest::mouseClick(bookTable->viewport(), Qt::LeftButton, {}, cell.center());
        if (book->highlightedRows() == QList<int>{row})
            ++answered;
    });
    clicker.start(50);
    bad.ftp().refuseLogin(true);
    QTest::mouseClick(start, Qt::LeftButton);
    clicker.stop();

    // Both waits for the file (the job's start and its end) let the clicks through.
    QVERIFY2(answered >= 2 * HistoryStore::busyTimeoutMs() / 50 / 4, qPrintable(QString::number(answered)));
    ResultsWindow *results = form.resultsWindow();
    QVERIFY(results && results->isVisible());
    auto *table = child<QTableView>(*results, "ResultsTable");
    QCOMPARE(column(table, 0), (QStringList{"127.0.0.235", "127.0.0.236"}));
    QCOMPARE(column(table, 1), (QStringList{"неудачно", "обслужен"}));
    QVERIFY(historyShown(results));
    const QString warning = child<QLabel>(*results, "ResultsWarning")->text();
    QVERIFY2(warning.startsWith(QStringLiteral("История запусков не записана")), qPrintable(warning));
}

// Catches a streak column that counts runs of other settings files, misses a lasting outage, or keeps it after the recovery.
void tst_ResultsWindow::streakColumnFollowsTheHistory()
{
    RecorderFarm farm;
    SimRecorder &flaky = farm.add("127.0.0.234");
    const QByteArray list = "[LIST]\r\n0=127.0.0.234\r\n[OPTIONS]\r\nREPDATE=0\r\n";
    writeBytes(farm.file("other.ini"), list);
    writeBytes(farm.file("z.ini"), list + "[STREAKS]\r\nHARDAFTER=2\r\nRECOVERAFTER=2\r\n");
    flaky.ftp().refuseLogin(true);
    {
        // A failure of another fleet's list is no part of this one's streak.
        TForm1 other(QStringList{"zentar", farm.file("other.ini")});
        QTest::mouseClick(child<QPushButton>(other, "Button6"), Qt::LeftButton);
    }
    TForm1 form(QStringList{"zentar", farm.file("z.ini")});
    auto *start = child<QPushButton>(form, "Button6");
    const auto streak = [&] {
        form.showResults();
        if (!historyShown(form.resultsWindow()))
            return QStringLiteral("history not read");
        auto *table = child<QTableView>(*form.resultsWindow(), "ResultsTable");
        return table->model()->index(0, table->model()->columnCount() - 1).data().toString();
    };
    const QStringList expected{"неудачно 1", "неудачно 2, отказ", "обслужен 1, отказ, смен 1",
                               "обслужен 2, смен 1"};
    QStringList shown;
    for (int run = 0; run < 4; ++run) {
        flaky.ftp().refuseLogin(run < 2);
        QTest::mouseClick(start, Qt::LeftButton);
        shown << streak();
    }
    QCOMPARE(shown, expected);
}

QTEST_MAIN(tst_ResultsWindow)
#include "tst_resultswindow.moc"
