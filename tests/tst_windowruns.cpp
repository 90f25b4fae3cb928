#include "platform/AppState.h"
#include "platform/TextCodec.h"
#include "app/Settings.h"
#include "gui/Unit1.h"
#include "support/Controls.h"
#include "support/RecorderFarm.h"
#include "support/ScriptedDialogs.h"
#include "support/TestFiles.h"
#include "gui/Unit2.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

#include <memory>

namespace {

QStringList listLines(QWidget &form, const char *name)
{
    auto *list = child<QListWidget>(form, name);
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << (list->item(i)->checkState() == Qt::Checked ? "[x]" : "") + list->item(i)->text();
    return out;
}

} // namespace

// The window driven as an operator drives it, against simulated recorders.
class tst_WindowRuns : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void reportThatCannotBeCreatedKeepsTheLastName();
    void cancelButtonDuringARunFailsThatRecorderOnly();
    void windowAnswersDuringARunOfSeveralAtOnce();
    void closeDuringARunOfSeveralAtOnce_data();
    void closeDuringARunOfSeveralAtOnce();
    void settingsSurviveARestart();
    void stopButtonEndsTheJob_data();
    void stopButtonEndsTheJob();
    void stagedUpdateAsksAndResumes();
    void resumeRetriesFailedOnlyWhenAsked();
    void stageQuestionShowsTheFailures();

private:
    std::unique_ptr<TForm1> makeForm(const QString &settings);
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::unique_ptr<RecordingShell> m_shell;
};

void tst_WindowRuns::init()
{
    m_dialogs = std::make_unique<ScriptedDialogs>();
    m_shell = std::make_unique<RecordingShell>();
}

void tst_WindowRuns::cleanup()
{
    QVERIFY2(!m_dialogs->unscripted(), qPrintable(m_dialogs->log.join('\n')));
    m_dialogs.reset();
    m_shell.reset();
    setApplicationEnding(false);
}

std::unique_ptr<TForm1> tst_WindowRuns::makeForm(const QString &settings)
{
    auto form = std::make_unique<TForm1>(QStringList{"zentar", settings});
    form->show();
    return form;
}

// Catches a report failure that still renames the last report, runs the after-hook, or leaves the lock on.
void tst_WindowRuns::reportThatCannotBeCreatedKeepsTheLastName()
{
    RecorderFarm farm;
    farm.add("127.0.0.141");
    writeBytes(farm.file("z.ini"), "[LIST]\r\n0=127.0.0.141\r\n[OPTIONS]\r\nREPDATE=0\r\nLASTREPORT=old.txt\r\n"
                                   "RUNA=1\r\nRUNAS=echo ran > after.txt\r\n");
    QDir().mkdir(farm.file("report.txt")); // cannot be created as a file, even by root
    auto form = makeForm(farm.file("z.ini"));
    QTest::mouseClick(child<QPushButton>(*form, "Button6"), Qt::LeftButton);

    QCOMPARE(m_dialogs->log, QStringList{"error|File access denied."});
    QCOMPARE(form->lastReportName(), QStringLiteral("old.txt"));
    QVERIFY(!QFile::exists(farm.file("after.txt")));
    QVERIFY(m_shell->documents.isEmpty());
    QVERIFY(child<QPushButton>(*form, "Button6")->isEnabled());
    QVERIFY(child<QWidget>(*form, "PageControl1")->isEnabled());
    QTest::mouseClick(child<QPushButton>(*form, "Button1"), Qt::LeftButton);
    QCOMPARE(m_shell->documents, QStringList{"old.txt"});
}

// Catches a cancel button that does not answer during a run, or one that stops the whole run.
void tst_WindowRuns::cancelButtonDuringARunFailsThatRecorderOnly()
{
    RecorderFarm farm;
    farm.add("127.0.0.142").ftp().setSendRate(1500);
    farm.add("127.0.0.143");
    writeBytes(farm.file("z.ini"), "[LIST]\r\n0=127.0.0.142\r\n1=127.0.0.143\r\n[OPTIONS]\r\nREPDATE=0\r\n");
    auto form = makeForm(farm.file("z.ini"));
    child<QCheckBox>(*form, "CheckBox2")->setChecked(false);
    // Pressed by the operator while the slow table is coming in: the click is handled inside the run's wait.
    QTimer press;
    connect(&press, &QTimer::timeout, [&] {
        if (form->statusText(0) == "127.0.0.142" && form->statusText(1) == QStringLiteral("Чтение файла...")) {
            QTest::mouseClick(child<QPushButton>(*form, "Button7"), Qt::LeftButton);
            press.stop();
        }
    });
    press.start(20);
    QTest::mouseClick(child<QPushButton>(*form, "Button6"), Qt::LeftButton);
    QVERIFY(!press.isActive());
    const QString report = fromWin1251(farm.readWorkFile("report.txt"));
    QVERIFY2(report.contains(" Неисправно/нет связи: 1 (50%)\r\n Список неисправных:\r\n  127.0.0.142\r\n"),
             qPrintable(report));
    QVERIFY(!form->cancelRequested());
    QCOMPARE(form->statusText(0), QStringLiteral("Готово"));
}

// Catches a run of several recorders at once that holds the window's events
// until it ends, reads a check mark before it reaches the row, or shows
// neither the recorders in work nor the bytes under way.
void tst_WindowRuns::windowAnswersDuringARunOfSeveralAtOnce()
{
    RecorderFarm farm;
    farm.setRoundTrip(100);
    QByteArray ini = "[LIST]\r\n";
    for (int i = 0; i < 8; ++i) {
        farm.add(QStringLiteral("127.0.0.%1").arg(171 + i), true);
        ini += QStringLiteral("%1=127.0.0.%2\r\nSELECT%1=%3\r\n").arg(i).arg(171 + i).arg(i < 7 ? 1 : 0).toLatin1();
    }
    ini += "[FTP]\r\nSESSIONS=3\r\n[OPTIONS]\r\nREPDATE=0\r\n";
    writeBytes(farm.file("z.ini"), ini);
    auto form = makeForm(farm.file("z.ini"));
    child<QCheckBox>(*form, "CheckBox2")->setChecked(false);
    int ticks = 0;
    QStringList panels;
    QTimer operatorHand;
    connect(&operatorHand, &QTimer::timeout, [&] {
        ++ticks;
        panels << form->statusText(0);
        // The last row is checked while the first ones are served.
        if (ticks == 3)
            child<QListWidget>(*form, "ListBox1")->item(7)->setCheckState(Qt::Checked);
    });
    operatorHand.start(20);
    QTest::mouseClick(child<QPushButton>(*form, "Button6"), Qt::LeftButton);
    operatorHand.stop();

    QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
    QVERIFY2(panels.contains(QStringLiteral("В работе 3: 127.0.0.171, 127.0.0.172, 127.0.0.173")),
             qPrintable(panels.join('\n')));
    QVERIFY(!farm.recorder(7).ftp().commands().isEmpty());
    const QString report = fromWin1251(farm.readWorkFile("report.txt"));
    QVERIFY2(report.contains(" Всего: 8\r\n Неисправно/нет связи: 0 (0%)\r\n"), qPrintable(report));
    // Seven checked at the start, eight finished: a full bar.
    auto *job = child<QProgressBar>(*form, "ProgressBar1");
    QCOMPARE(QList<int>({job->maximum(), job->value()}), QList<int>({7, 7}));
    QCOMPARE(form->statusText(0), QStringLiteral("Готово"));
}

void tst_WindowRuns::closeDuringARunOfSeveralAtOnce_data()
{
    QTest::addColumn<bool>("update");
    QTest::newRow("diagnostics") << false;
    QTest::newRow("update") << true;
}

// Catches a closed window that waits for recorders that never answer, or
// loses the report or log lines of the recorders that were done.
void tst_WindowRuns::closeDuringARunOfSeveralAtOnce()
{
    QFETCH(bool, update);
    RecorderFarm farm;
    farm.add("127.0.0.181");
    farm.add("127.0.0.182");
    for (int i = 183; i <= 186; ++i)
        farm.add(QStringLiteral("127.0.0.%1").arg(i)).ftp().stallOn("CONNECT");
    writeBytes(farm.file("opd"), "daemon");
    writeBytes(farm.file("z.ini"), "[LIST]\r\n0=127.0.0.181\r\n1=127.0.0.182\r\n2=127.0.0.183\r\n"
                                   "3=127.0.0.184\r\n4=127.0.0.185\r\n5=127.0.0.186\r\n"
                                   "[UPLIST]\r\nFN0=" + farm.file("opd").toUtf8() + "\r\nPN0=/mnt/dos/bin/\r\nTN0=opd\r\n"
                                   "[FTP]\r\nTIMEOUT=0\r\nSESSIONS=3\r\n[OPTIONS]\r\nREPDATE=0\r\nCHECKDATE=0\r\n");
    auto form = makeForm(farm.file("z.ini"));
    child<QCheckBox>(*form, "CheckBox2")->setChecked(false);
    bool closed = false;
    connect(form.get(), &TForm1::closed, [&] { closed = true; });
    // The operator closes the window once the two recorders that answer are through.
    QElapsedTimer sinceClose;
    QTimer watch;
    connect(&watch, &QTimer::timeout, [&] {
        const bool done = update ? fromWin1251(farm.readWorkFile("upload.log")).contains("Обработка 127.0.0.182")
                                 : child<QProgressBar>(*form, "ProgressBar1")->value() == 2;
        if (done && !sinceClose.isValid()) {
            sinceClose.start();
            form->close();
        }
    });
    watch.start(20);
    if (update)
        m_dialogs->confirmAnswers.enqueue(Dialogs::Answer::Yes);
    QTest::mouseClick(child<QPushButton>(*form, update ? "Button10" : "Button6"), Qt::LeftButton);
    watch.stop();

    QVERIFY(sinceClose.isValid());
    QVERIFY2(sinceClose.elapsed() < 5000, qPrintable(QString::number(sinceClose.elapsed())));
    QVERIFY(closed);
    QVERIFY(!form->isVisible());
    if (update) {
        const QString log = fromWin1251(farm.readWorkFile("upload.log"));
        QVERIFY2(log.contains(QStringLiteral("Обработка 127.0.0.181\r\n INFO: Файл opd выгружен\r\n"
                                             "Обработка 127.0.0.182\r\n INFO: Файл opd выгружен\r\n")),
                 qPrintable(log));
        // The three in work are logged as cut off; the one never reached is not touched.
        QVERIFY2(log.endsWith(QStringLiteral("Обработка 127.0.0.185\r\n ERROR: Не могу подключиться к 127.0.0.185\r\n"
                                             "Задание остановлено, не обработано регистраторов: 1\r\n")),
                 qPrintable(log));
    } else {
        // Recorders the closing cut off or never reached are not reported as failed.
        const QString report = fromWin1251(farm.readWorkFile("report.txt"));
        QVERIFY2(report.contains(QStringLiteral("Домовые регистраторы:\r\n Всего: 2\r\n Неисправно/нет связи: 0 (0%)\r\n")),
                 qPrintable(report));
        QVERIFY2(!report.contains(QStringLiteral("127.0.0.186")), qPrintable(report));
    }
    QVERIFY(farm.recorder(5).ftp().commands().isEmpty());
}

void tst_WindowRuns::stopButtonEndsTheJob_data()
{
    QTest::addColumn<int>("sessions");
    QTest::newRow("one at a time") << 1;
    QTest::newRow("two at once") << 2;
}

// Catches a job that only «Отмена» can touch: a stop that goes on to further
// recorders, waits out a slow transfer, or reports the recorders it never
// reached as failed.
void tst_WindowRuns::stopButtonEndsTheJob()
{
    QFETCH(int, sessions);
    RecorderFarm farm;
    SimRecorder &slow = farm.add("127.0.0.144");
    slow.writeFile("/var/opros/opros.out", QByteArray(64 * 1024, 'x'));
    slow.ftp().setSendRate(1500);
    for (int i = 145; i <= 147; ++i)
        farm.add(QStringLiteral("127.0.0.%1").arg(i)).setRoundTrip(300);
    writeBytes(farm.file("z.ini"), QStringLiteral("[LIST]\r\n0=127.0.0.144\r\n1=127.0.0.145\r\n2=127.0.0.146\r\n"
                                                  "3=127.0.0.147\r\n[FTP]\r\nTIMEOUT=30\r\nSESSIONS=%1\r\n"
                                                  "[OPTIONS]\r\nREPDATE=0\r\n").arg(sessions).toLatin1());
    auto form = makeForm(farm.file("z.ini"));
    child<QCheckBox>(*form, "CheckBox2")->setChecked(false);
    auto *stop = child<QPushButton>(*form, "Button15");
    QCOMPARE(stop->text(), QStringLiteral("Стоп"));
    QVERIFY(!stop->isEnabled());
    // Pressed once the slow table is coming in.
    QTimer press;
    connect(&press, &QTimer::timeout, [&] {
        if (!slow.ftp().commands().filter("RETR").isEmpty() && stop->isEnabled()) {
            QTest::mouseClick(stop, Qt::LeftButton);
            press.stop();
        }
    });
    press.start(20);
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(child<QPushButton>(*form, "Button6"), Qt::LeftButton);

    QVERIFY(!press.isActive());
    QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!stop->isEnabled());
    // Nothing after the ones under way is reached, and none of them is reported as failed.
    QVERIFY(farm.recorder(2).ftp().commands().isEmpty());
    QVERIFY(farm.recorder(3).ftp().commands().isEmpty());
    const QString report = fromWin1251(farm.readWorkFile("report.txt"));
    QVERIFY2(!report.contains(QStringLiteral("Список неисправных")), qPrintable(report));
    if (sessions == 1)
        QVERIFY2(report.contains(QStringLiteral("Домовые регистраторы:\r\n Всего: 0\r\n")), qPrintable(report));
    QVERIFY2(form->statusText(1).contains(QStringLiteral("задание остановлено")), qPrintable(form->statusText(1)));
    // The next run is a run like any other.
    slow.ftp().setSendRate(0);
    QTest::mouseClick(child<QPushButton>(*form, "Button6"), Qt::LeftButton);
    QVERIFY(!farm.recorder(3).ftp().commands().isEmpty());
}

// Catches a question before the next stage that does not show the stage's
// outcome and the next stage's size, a "No" that lets the job go on, and a
// «Продолжить» that serves again what the stopped job served.
void tst_WindowRuns::stagedUpdateAsksAndResumes()
{
    RecorderFarm farm;
    QByteArray ini = "[LIST]\r\n";
    for (int i = 0; i < 4; ++i) {
        farm.add(QStringLiteral("127.0.0.%1").arg(187 + i));
        ini += QStringLiteral("%1=127.0.0.%2\r\n").arg(i).arg(187 + i).toLatin1();
    }
    writeBytes(farm.file("opd"), "new daemon");
    ini += "[UPLIST]\r\nFN0=" + farm.file("opd").toLocal8Bit() + "\r\nPN0=/mnt/dos/bin/\r\nTN0=opd\r\n"
           "[FTP]\r\nTIMEOUT=5\r\nSESSIONS=2\r\n[OPTIONS]\r\nSTOPSTART=-1\r\nSTAGES=1, 100%\r\nMAXFAILED=1\r\n"
           "ASKSTAGE=1\r\n";
    writeBytes(farm.file("z.ini"), ini);
    auto form = makeForm(farm.file("z.ini"));
    QCOMPARE(child<QLineEdit>(*form, "Edit11")->text(), QStringLiteral("1, 100%"));
    QVERIFY(child<QCheckBox>(*form, "CheckBox14")->isChecked());
    m_dialogs->confirmAnswers.enqueue(Dialogs::Answer::Yes);
    m_dialogs->confirmAnswers.enqueue(Dialogs::Answer::No);
    QTest::mouseClick(child<QPushButton>(*form, "Button10"), Qt::LeftButton);

    QCOMPARE(m_dialogs->log.size(), 2);
    QCOMPARE(m_dialogs->log[1], QStringLiteral("confirm|Следующий этап|Этап 1 из 2 окончен: обслужено 1, неудачно 0.\r"
                                               "Порог неудач: 1 (стоп, когда неудачи достигнут порога).\r"
                                               "Следующий этап 2 из 2: регистраторов 3.\rНачать следующий этап ?"));
    for (int i = 1; i < 4; ++i)
        QVERIFY(farm.recorder(i).ftp().commands().isEmpty());
    QVERIFY(fromWin1251(farm.readWorkFile("upload.log"))
                .contains(QStringLiteral("Этап 1 из 2 окончен: обслужено 1, неудачно 0, следующий этап отменен оператором")));

    farm.recorder(0).ftp().clearCommands();
    m_dialogs->log.clear();
    m_dialogs->confirmAnswers.enqueue(Dialogs::Answer::Yes);
    QTest::mouseClick(child<QPushButton>(*form, "Button16"), Qt::LeftButton);
    // The canary stage is through: only the second stage is served, and it is the last: nothing to ask.
    QCOMPARE(m_dialogs->log.size(), 1);
    QVERIFY(farm.recorder(0).ftp().commands().isEmpty());
    for (int i = 1; i < 4; ++i)
        QCOMPARE(farm.recorder(i).readFile("/mnt/dos/bin/opd"), QByteArray("new daemon"));
}

// Catches a «Продолжить» that serves again, unasked, the recorder that
// stopped the job, or cannot be asked to.
void tst_WindowRuns::resumeRetriesFailedOnlyWhenAsked()
{
    RecorderFarm farm;
    QByteArray ini = "[LIST]\r\n";
    for (int i = 0; i < 3; ++i) {
        farm.add(QStringLiteral("127.0.0.%1").arg(174 + i));
        ini += QStringLiteral("%1=127.0.0.%2\r\n").arg(i).arg(174 + i).toLatin1();
    }
    writeBytes(farm.file("opd"), "new daemon");
    ini += "[UPLIST]\r\nFN0=" + farm.file("opd").toLocal8Bit() + "\r\nPN0=/mnt/dos/bin/\r\nTN0=opd\r\n"
           "[FTP]\r\nTIMEOUT=5\r\n[OPTIONS]\r\nSTAGES=1, 100%\r\nMAXFAILED=1\r\n";
    writeBytes(farm.file("z.ini"), ini);
    auto form = makeForm(farm.file("z.ini"));
    farm.recorder(0).ftp().refuseLogin(true);
    m_dialogs->confirmAnswers.enqueue(Dialogs::Answer::Yes);
    QTest::mouseClick(child<QPushButton>(*form, "Button10"), Qt::LeftButton);
    QVERIFY(farm.recorder(1).ftp().commands().isEmpty());
    farm.recorder(0).ftp().refuseLogin(false);

    const auto resume = [&](bool retry) {
        for (int i = 0; i < 3; ++i)
            farm.recorder(i).ftp().clearCommands();
        m_dialogs->confirmAnswers.enqueue(Dialogs::Answer::Yes);
        m_dialogs->optionAnswers.enqueue(retry);
        QTest::mouseClick(child<QPushButton>(*form, "Button16"), Qt::LeftButton);
        QList<bool> touched;
        for (int i = 0; i < 3; ++i)
            touched << !farm.recorder(i).ftp().commands().isEmpty();
        return touched;
    };
    QCOMPARE(resume(false), (QList<bool>{false, true, true}));
    QCOMPARE(m_dialogs->optionsShown, QStringList{QStringLiteral("Повторить и неудачные регистраторы")});
    QCOMPARE(resume(true), (QList<bool>{true, false, false}));
    QCOMPARE(farm.recorder(0).readFile("/mnt/dos/bin/opd"), QByteArray("new daemon"));
}

// Catches a question between stages that gives counts only, without which
// recorders failed and why, or answers other than continue and stop, and a
// confirmation that does not say how many recorders and stages it starts.
void tst_WindowRuns::stageQuestionShowsTheFailures()
{
    RecorderFarm farm;
    QByteArray ini = "[LIST]\r\n";
    for (int i = 0; i < 4; ++i) {
        farm.add(QStringLiteral("127.0.0.%1").arg(177 + i));
        ini += QStringLiteral("%1=127.0.0.%2\r\n").arg(i).arg(177 + i).toLatin1();
    }
    writeBytes(farm.file("opd"), "new daemon");
    ini += "[UPLIST]\r\nFN0=" + farm.file("opd").toLocal8Bit() + "\r\nPN0=/mnt/dos/bin/\r\nTN0=opd\r\n"
           "[FTP]\r\nTIMEOUT=5\r\n[OPTIONS]\r\nSTAGES=2, 100%\r\nMAXFAILED=2\r\nASKSTAGE=1\r\n";
    writeBytes(farm.file("z.ini"), ini);
    auto form = makeForm(farm.file("z.ini"));
    farm.recorder(1).ftp().refuseLogin(true);
    m_dialogs->confirmAnswers.enqueue(Dialogs::Answer::Yes);
    m_dialogs->confirmAnswers.enqueue(Dialogs::Answer::No);
    // While it asks, the log can be read and scrolled; nothing else of the tabs can be touched.
    QStringList whileAsking;
    m_dialogs->whileAsking = [&] {
        for (const char *name : {"ListBox3", "Edit1", "Button10", "Button6", "CheckBox14", "ListBox2"})
            whileAsking << QString::fromLatin1(name) + (child<QWidget>(*form, name)->isEnabled() ? "+" : "-");
    };
    QTest::mouseClick(child<QPushButton>(*form, "Button10"), Qt::LeftButton);

    QCOMPARE(whileAsking, (QStringList{"ListBox3+", "Edit1-", "Button10-", "Button6-", "CheckBox14-", "ListBox2-"}));
    // And as the run lock left them after the run.
    QVERIFY(child<QWidget>(*form, "Edit1")->isEnabled());
    QCOMPARE(m_dialogs->log.size(), 2);
    QVERIFY2(m_dialogs->log[0].endsWith(QStringLiteral("\rРегистраторов: 4, этапы: 2, 2 (2, 100%), порог неудач: 2.")),
             qPrintable(m_dialogs->log[0]));
    QVERIFY2(m_dialogs->log[1].contains(QStringLiteral("Неудачные регистраторы этапа и причины")),
             qPrintable(m_dialogs->log[1]));
    QCOMPARE(m_dialogs->choicesShown, QStringList{QStringLiteral("Продолжить|Остановить")});
    QCOMPARE(m_dialogs->detailsShown.size(), 1);
    QVERIFY2(m_dialogs->detailsShown[0].startsWith(QStringLiteral("127.0.0.178: ") + reasonWords(FailureReason::Login)),
             qPrintable(m_dialogs->detailsShown[0]));
    QVERIFY(!m_dialogs->detailsShown[0].contains(QStringLiteral("127.0.0.177")));
    // «Остановить»: the second stage is never begun.
    QVERIFY(farm.recorder(2).ftp().commands().isEmpty());
    QVERIFY(farm.recorder(3).ftp().commands().isEmpty());
}

// Catches a setting, list or check mark that is lost between two starts.
void tst_WindowRuns::settingsSurviveARestart()
{
    QTemporaryDir dir;
    const QString ini = dir.filePath("site.ini");
    writeBytes(dir.filePath("opd"), "x");
    {
        auto form = makeForm(ini);
        form->appendRecorder("10.0.0.1", true);
        form->appendRecorder("10.0.0.2", false);
        form->appendRecorder("10.0.0.3", true);
        m_dialogs->modalAnswers.enqueue([&](QDialog &dialog) {
            child<QLineEdit>(dialog, "Edit1")->setText(dir.filePath("opd"));
            child<QLineEdit>(dialog, "Edit2")->setText("/tmp");
            child<QLineEdit>(dialog, "Edit3")->setText("opd-new");
            child<QCheckBox>(dialog, "CheckBox1")->setChecked(true);
            return int(QDialog::Accepted);
        });
        QTest::mouseClick(child<QPushButton>(*form, "Button2"), Qt::LeftButton);
        child<QLineEdit>(*form, "Edit1")->setText("operator");
        child<QLineEdit>(*form, "Edit2")->setText("secret");
        child<QCheckBox>(*form, "CheckBox1")->setChecked(false);
        child<QLineEdit>(*form, "Edit3")->setText("0x1E");
        child<QSpinBox>(*form, "SpinEdit1")->setValue(12);
        child<QLineEdit>(*form, "Edit5")->setText("80");
        child<QLineEdit>(*form, "Edit9")->setText("22.5");
        child<QCheckBox>(*form, "CheckBox4")->setChecked(false);
        child<QCheckBox>(*form, "CheckBox6")->setChecked(false);
        child<QCheckBox>(*form, "CheckBox8")->setChecked(true);
        child<QCheckBox>(*form, "CheckBox10")->setChecked(true);
        child<QLineEdit>(*form, "Edit7")->setText("copy opros.out $(IP).out");
        child<QLineEdit>(*form, "Edit4")->setText("ops@example.org");
        form->setRadioIndex(2);
        form->setLastReportName("rep09-12-2025_18.05.07.txt");
        form->close();
    }
    auto again = makeForm(ini);
    QCOMPARE(listLines(*again, "ListBox1"), (QStringList{"[x]10.0.0.1", "10.0.0.2", "[x]10.0.0.3"}));
    QCOMPARE(listLines(*again, "ListBox2"), QStringList{dir.filePath("opd") + "  -->  /tmp/opd-new"});
    QCOMPARE(again->uploadCount(), 1);
    QVERIFY(again->uploadEntry(0).DoChmod);
    QCOMPARE(again->ftpUser(), QStringLiteral("operator"));
    QCOMPARE(again->ftpPassword(), QStringLiteral("secret"));
    QVERIFY(!again->ftpPassive());
    QCOMPARE(again->ftpTimeoutText(), QStringLiteral("30"));
    QCOMPARE(again->sessions(), 12);
    QCOMPARE(again->qualityThresholdText(), QStringLiteral("80"));
    QCOMPARE(again->minVoltageText(), QStringLiteral("22.5"));
    QVERIFY(!again->devicesOn());
    QVERIFY(again->channelsOn());
    QVERIFY(!again->datedReportName());
    QVERIFY(again->deleteFirst());
    QVERIFY(again->checkSize());
    QVERIFY(again->hookEnabled(HookPoint::EachRecorder));
    QCOMPARE(again->hookCommand(HookPoint::EachRecorder), QStringLiteral("copy opros.out $(IP).out"));
    QCOMPARE(child<QLineEdit>(*again, "Edit4")->text(), QStringLiteral("ops@example.org"));
    QCOMPARE(again->pollMode(), 2);
    QCOMPARE(again->lastReportName(), QStringLiteral("rep09-12-2025_18.05.07.txt"));
}

QTEST_MAIN(tst_WindowRuns)
#include "tst_windowruns.moc"
