/*
 * Tests the operability report: its exact Windows-1251 text, which lines appear under given totals
 * and settings, the report file name, and writing and opening the report file. Each test runs in a
 * fresh temporary directory made the current directory, with a fixed report clock installed so
 * times are repeatable. Report text from operabilityReportText is compared byte for byte or split
 * into lines and searched for blocks. FakeView supplies the window's settings and remembers the
 * last report name, so the file tests can check what WriteOperabilityReport remembers. A
 * process-wide PATH swap and a fake xdg-open script exercise ShowLastReport.
 */
#include "diagnostics/DiagnosticsView.h"
#include "diagnostics/Report.h"
#include "platform/Errors.h"
#include "platform/TextCodec.h"
#include "support/ScriptedBoxes.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <optional>

#include <sys/fsuid.h>
#include <unistd.h>

namespace {

// Matches the 69-dash separator lines the report writes between sections.
const QString kSeparator(69, QLatin1Char('-'));
const QDateTime kTime(QDate(2025, 12, 9), QTime(18, 5, 7));

ReportClock fixedClock()
{
    ReportClock clock;
    clock.now = [] { return kTime; };
    // kTime falls on day 2 in Qt's Monday-first numbering, so the expected report shows this name,
    // and any other day shows as "?".
    clock.weekdayName = [](int day) { return day == 2 ? QStringLiteral("вторник") : QStringLiteral("?"); };
    clock.timeSeparator = QStringLiteral(":");
    return clock;
}

// The defaults match what FakeView reports, so text built with settings() equals what
// WriteOperabilityReport writes through the view.
ReportSettings settings(bool devices = true, bool channels = true, const QString &vmin = QStringLiteral("24.0"))
{
    ReportSettings s;
    s.devicesOn = devices;
    s.channelsOn = channels;
    s.levelText = QStringLiteral("90");
    s.vminText = vmin;
    return s;
}

QStringList reportLines(const QByteArray &text)
{
    // Splitting on CR LF also checks the line ends, because a bare LF would leave lines joined.
    QStringList lines = fromWin1251(text).split(QStringLiteral("\r\n"));
    lines.removeLast(); // after the final CR LF
    return lines;
}

TDiagnosticsTotals recorders(int total, int failed)
{
    TDiagnosticsTotals t;
    t.RecordersTotal = total;
    t.RecordersFailed = failed;
    for (int i = 0; i < failed; ++i)
        t.FailedRecorders << QStringLiteral("10.0.0.%1").arg(i + 1);
    return t;
}

struct LayoutCase
{
    TDiagnosticsTotals totals;
    ReportSettings settings;
    // Matched as one run of adjacent lines at the first place it occurs.
    QStringList block;   // consecutive lines that must appear
    // When true, the block's last line must be the report's last line.
    bool blockAtEnd = false;
    QStringList absent;  // lines that must not appear
};

// The window, as far as the report needs it.
class FakeView : public DiagnosticsView
{
public:
    bool dated = false;
    // Starts as a name no report uses, so a failed write shows up as a changed name.
    QString lastName = QStringLiteral("old.txt");

    int rowCount() const override { return 0; }
    bool rowChecked(int) const override { return false; }
    QString rowText(int) const override { return {}; }
    QString ftpUser() const override { return {}; }
    QString ftpPassword() const override { return {}; }
    bool ftpPassive() const override { return false; }
    QString ftpTimeoutText() const override { return {}; }
    void setControlsEnabled(bool) override {}
    void setStatusText(int, const QString &) override {}
    void setJobProgress(int, int) override {}
    void setJobPosition(int) override {}
    void setCurrentFileSize(int32_t) override {}
    // Aborts the whole test run if report code ever reaches for the FTP client.
    FtpClient &ftp() override { qFatal("the report uses no FTP client"); }

    bool devicesOn() const override { return true; }
    bool channelsOn() const override { return true; }
    QString qualityThresholdText() const override { return QStringLiteral("90"); }
    QString minVoltageText() const override { return QStringLiteral("24.0"); }
    bool datedReportName() const override { return dated; }
    bool viewReport() const override { return false; }
    bool hookEnabled(HookPoint) const override { return false; }
    QString hookCommand(HookPoint) const override { return {}; }
    QString lastReportName() const override { return lastName; }
    void setLastReportName(const QString &name) override { lastName = name; }
};

// File checks as an ordinary user for this thread: root writes read-only files anyway.
class AsOrdinaryUser
{
public:
    AsOrdinaryUser()
    {
        if (geteuid() != 0)
            return;
        // setfsuid returns the previous id rather than an error, so the second call returns 65534
        // only if the first switch took effect.
        setfsuid(65534);
        m_active = setfsuid(65534) == 65534;
    }
    ~AsOrdinaryUser()
    {
        // Restores root's filesystem id for this thread, so later file cleanup is not refused.
        if (m_active)
            setfsuid(0);
    }
    // A non-root runner needs no switch; as root the check passes only if the switch succeeded.
    bool ok() const { return geteuid() != 0 || m_active; }

private:
    bool m_active = false;
};

} // namespace

Q_DECLARE_METATYPE(LayoutCase)

class tst_Report : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void exampleReportByteForByte();
    void layout_data();
    void layout();
    void datedName();
    void writesReportAndRemembersName();
    void failedWriteKeepsLastName_data();
    void failedWriteKeepsLastName();
    void showLastReport_data();
    void showLastReport();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_oldDir;
    // Its address is handed to setReportClock, so it must live until cleanup clears that pointer.
    ReportClock m_clock = fixedClock();
};

void tst_Report::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_oldDir = QDir::currentPath();
    // Relative report names such as report.txt then land in the temporary directory.
    QVERIFY(QDir::setCurrent(m_dir->path()));
    setReportClock(&m_clock);
}

void tst_Report::cleanup()
{
    setReportClock(nullptr);
    // The old directory comes back before the temporary one is deleted, so the process never sits
    // in a removed directory.
    QDir::setCurrent(m_oldDir);
    m_dir.reset();
}

// Catches any drift in texts, blanks, order, code page, line ends, percentages or copied rows.
void tst_Report::exampleReportByteForByte()
{
    // Raw bytes, not QString: they are appended unchanged to the expected text, so rows must
    // survive fromWin1251 and the report's own encoding unchanged.
    const QByteArray errorRow = " 001 RPX  95    12  24.5 Error \xCE\xF8\xE8\xE1\xEA\xE0";
    const QByteArray lowRow = " 004 DAT  50    12  24.5 ok";
    const QByteArray wrongRow = " 17 Wrong \x98";
    const QByteArray channelError1 = " 18 Error";
    const QByteArray channelError2 = " 3 Error";

    TDiagnosticsTotals t;
    t.RecordersTotal = 3;
    t.RecordersFailed = 1;
    t.FailedRecorders << QStringLiteral("10.0.0.12");
    t.DeviceRows = 8;
    t.DeviceErrors = 1;
    t.LowQuality = 1;
    t.ProblemDevices << QStringLiteral("10.0.0.11") << fromWin1251(errorRow) << QStringLiteral("10.0.0.13")
                     << fromWin1251(lowRow);
    t.OldFirmwareDevices << QStringLiteral("10.0.0.11") << QStringLiteral("10.0.0.13");
    // LowVoltage stays 0, so this list must not be printed; the expected text has no low-voltage
    // list section.
    t.LowVoltageDevices = t.OldFirmwareDevices;
    t.ChannelRows = 16;
    t.ChannelErrors = 2;
    t.ChannelWrong = 1;
    t.ProblemChannels << QStringLiteral("10.0.0.11") << fromWin1251(wrongRow) << fromWin1251(channelError1)
                      << QStringLiteral("10.0.0.13") << fromWin1251(channelError2);

    QList<QByteArray> lines;
    const auto text = [&lines](const char *utf8) { lines << toWin1251(QString::fromUtf8(utf8)); };
    text("********************************************************************************");
    text("* ОТЧЕТ по работоспособности системы ЗЕНТАР                                    *");
    text("********************************************************************************");
    text(" Время формирования: 09-12-2025 вторник 18:05:07");
    text("");
    text("---------------------------------------------------------------------");
    text("Домовые регистраторы:");
    text(" Всего: 3");
    // 1 of 3 is 33.3%, shown as 33%; below, 1 of 8 and 2 of 16 are 12.5% and show as 12%, 1 of 16
    // is 6.25% and shows as 6%.
    text(" Неисправно/нет связи: 1 (33%)");
    text(" Список неисправных:");
    text("  10.0.0.12");
    text("");
    text("---------------------------------------------------------------------");
    text("Устройства сети ЦУЛ-17:");
    text(" Всего: 8");
    text(" Неисправно: 1 (12%)");
    text(" Низкое качество связи (0<X<90): 1 (12%)");
    text(" Низкое напряжение питания (0<X<24.0): 0 (0%)");
    text(" Неисправно внешнего оборудования: 0 (0%)");
    text(" Старые версии прошивок: 0 (0%)");
    text("");
    text("---------------------------------------------------------------------");
    text("Список проблеммного оборудования:");
    text(" 10.0.0.11");
    // Copied rows get one leading space added before their own.
    lines << ' ' + errorRow;
    text(" 10.0.0.13");
    lines << ' ' + lowRow;
    text("");
    text("---------------------------------------------------------------------");
    text("Старые версии прошивок:");
    text(" 10.0.0.11");
    text(" 10.0.0.13");
    text("");
    text("---------------------------------------------------------------------");
    text("Информационные каналы TEKVAL:");
    text(" Всего: 16");
    text(" Нет данных, по причине неиспр. оборудования ЦУЛ-17: 2 (12%)");
    text(" Нет данных, по причине неиспр. внешнего оборудования: 0 (0%)");
    text(" Некорректные данные (внешнее оборудование): 1 (6%)");
    text("");
    text("---------------------------------------------------------------------");
    text("Список проблеммных каналов:");
    text(" 10.0.0.11");
    lines << ' ' + wrongRow << ' ' + channelError1;
    text(" 10.0.0.13");
    lines << ' ' + channelError2;
    // Every line, the last included, ends in CR LF.
    const QByteArray expected = lines.join("\r\n") + "\r\n";

    const QByteArray got = operabilityReportText(t, settings(), kTime, m_clock);
    QCOMPARE(got, expected);
    // The code page itself, not only a round trip: " Всего: 3" in Windows-1251.
    QVERIFY(got.contains("\r\n \xC2\xF1\xE5\xE3\xEE: 3\r\n"));
}

// Catches conditional lines written or left out wrongly, and halves not rounded to even.
void tst_Report::layout_data()
{
    QTest::addColumn<LayoutCase>("c");

    const QString sep = kSeparator;
    // 1 of 8 is 12.5%, rounded half to even down to 12%; 3 of 8 is 37.5%, rounded to 38%.
    QTest::newRow("1 of 8 failed")
        << LayoutCase{recorders(8, 1), settings(),
                      {" Всего: 8", " Неисправно/нет связи: 1 (12%)", " Список неисправных:", "  10.0.0.1", "", sep},
                      false, {}};
    QTest::newRow("3 of 8 failed")
        << LayoutCase{recorders(8, 3), settings(),
                      {" Неисправно/нет связи: 3 (38%)", " Список неисправных:", "  10.0.0.1", "  10.0.0.2",
                       "  10.0.0.3", "", sep},
                      false, {}};
    // 2 of 3 is 66.7%, rounded to 67%.
    QTest::newRow("2 of 3 failed")
        << LayoutCase{recorders(3, 2), settings(), {" Неисправно/нет связи: 2 (67%)"}, false, {}};
    // With no failure the list heading is left out and the section closes straight after the
    // count.
    QTest::newRow("no recorder failed")
        << LayoutCase{recorders(2, 0), settings(),
                      {"Домовые регистраторы:", " Всего: 2", " Неисправно/нет связи: 0 (0%)", "", sep,
                       "Устройства сети ЦУЛ-17:"},
                      false, {" Список неисправных:"}};

    // With zero device and channel rows, only the totals line is written, the failure counts are
    // left out, and the list headings still appear with nothing under them.
    QTest::newRow("every recorder failed, devices on")
        << LayoutCase{recorders(2, 2), settings(),
                      {"  10.0.0.2", "", sep, "Устройства сети ЦУЛ-17:", " Всего: 0", "", sep,
                       "Список проблеммного оборудования:", "", sep, "Информационные каналы TEKVAL:", " Всего: 0",
                       "", sep, "Список проблеммных каналов:"},
                      true, {"Старые версии прошивок:", "Низкое напряжение питания:", " Неисправно: 0 (0%)"}};

    // Old-firmware entries are listed even though the OldFirmware count is 0, but low-voltage
    // entries are not, because the LowVoltage count is 0.
    TDiagnosticsTotals fetched = recorders(2, 0);
    fetched.DeviceRows = 4;
    fetched.ProblemDevices << "10.0.0.1" << "10.0.0.2";
    fetched.OldFirmwareDevices = fetched.ProblemDevices;
    fetched.LowVoltageDevices = fetched.ProblemDevices;
    QTest::newRow("no outdated firmware")
        << LayoutCase{fetched, settings(),
                      {" Старые версии прошивок: 0 (0%)", "", sep, "Список проблеммного оборудования:", " 10.0.0.1",
                       " 10.0.0.2", "", sep, "Старые версии прошивок:", " 10.0.0.1", " 10.0.0.2", "", sep,
                       "Информационные каналы TEKVAL:"},
                      false, {"Низкое напряжение питания:"}};

    // A LowVoltage count above 0 turns on the low-voltage list after the old-firmware list.
    TDiagnosticsTotals lowVoltage = fetched;
    lowVoltage.LowVoltage = 1;
    lowVoltage.LowVoltageDevices = EntryList{"10.0.0.1", " 005 DAT 22.0", "10.0.0.2"};
    QTest::newRow("low voltage present")
        << LayoutCase{lowVoltage, settings(),
                      {" Низкое напряжение питания (0<X<24.0): 1 (25%)", " Неисправно внешнего оборудования: 0 (0%)",
                       " Старые версии прошивок: 0 (0%)", "", sep, "Список проблеммного оборудования:", " 10.0.0.1",
                       " 10.0.0.2", "", sep, "Старые версии прошивок:", " 10.0.0.1", " 10.0.0.2", "", sep,
                       "Низкое напряжение питания:", " 10.0.0.1", "  005 DAT 22.0", " 10.0.0.2", "", sep,
                       "Информационные каналы TEKVAL:"},
                      false, {}};

    // Each disabled block is replaced by one notice line, and the report ends with the channel
    // notice.
    QTest::newRow("both blocks off")
        << LayoutCase{recorders(1, 0), settings(false, false),
                      {" Неисправно/нет связи: 0 (0%)", "", sep, "Обработка списка устройств отключена", "", sep,
                       "Обработка данных каналов отключена"},
                      true, {"Устройства сети ЦУЛ-17:", "Информационные каналы TEKVAL:"}};

    TDiagnosticsTotals halves = recorders(1, 0);
    halves.DeviceRows = 200;
    halves.DeviceErrors = 1;     // 0.5
    halves.LowQuality = 5;       // 2.5
    halves.LowVoltage = 3;       // 1.5
    halves.ExternalFailures = 7; // 3.5
    halves.OldFirmware = 199;    // 99.5
    halves.ChannelRows = 8;
    halves.ChannelErrors = 1;    // 12.5
    halves.ChannelFailures = 3;  // 37.5
    halves.ChannelWrong = 8;
    // 0.5 goes to 0, 2.5 to 2, 1.5 to 2, 3.5 to 4 and 99.5 to 100, which only half-to-even
    // rounding gives; the minimum voltage is printed as the text typed, 24.0.
    QTest::newRow("halves to even, minimum as typed")
        << LayoutCase{halves, settings(true, true, QStringLiteral("24.0")),
                      {" Всего: 200", " Неисправно: 1 (0%)", " Низкое качество связи (0<X<90): 5 (2%)",
                       " Низкое напряжение питания (0<X<24.0): 3 (2%)", " Неисправно внешнего оборудования: 7 (4%)",
                       " Старые версии прошивок: 199 (100%)"},
                      false, {}};
    // Devices are off here, so the channel block is reached; 12.5 goes to 12, 37.5 to 38, 8 of 8
    // is 100%, and with no problem channels the list heading ends the report.
    QTest::newRow("channel halves")
        << LayoutCase{halves, settings(false, true),
                      {"Информационные каналы TEKVAL:", " Всего: 8",
                       " Нет данных, по причине неиспр. оборудования ЦУЛ-17: 1 (12%)",
                       " Нет данных, по причине неиспр. внешнего оборудования: 3 (38%)",
                       " Некорректные данные (внешнее оборудование): 8 (100%)", "", sep,
                       "Список проблеммных каналов:"},
                      true, {}};
}

void tst_Report::layout()
{
    QFETCH(LayoutCase, c);
    const QByteArray text = operabilityReportText(c.totals, c.settings, kTime, m_clock);
    QVERIFY(text.endsWith("\r\n"));
    // Rules out two blank lines in a row anywhere in the report.
    QVERIFY(!text.contains("\r\n\r\n\r\n"));
    const QStringList lines = reportLines(text);

    qsizetype at = -1;
    // Tries each starting line where the whole block still fits, and stops at the first full
    // match.
    for (qsizetype i = 0; i + c.block.size() <= lines.size(); ++i) {
        if (lines.mid(i, c.block.size()) == c.block) {
            at = i;
            break;
        }
    }
    if (at < 0)
        qWarning().noquote() << lines.join(QLatin1Char('\n'));
    QVERIFY2(at >= 0, "block not found");
    if (c.blockAtEnd)
        QCOMPARE(at + c.block.size(), lines.size());
    // Checked against whole lines, so a string that appears only inside a longer line does not
    // count.
    for (const QString &line : c.absent)
        QVERIFY2(!lines.contains(line), qPrintable(line));
}

// Catches a name pattern with a wrong field order or separators.
void tst_Report::datedName()
{
    QCOMPARE(reportFileName(true, kTime), QStringLiteral("rep09-12-2025_18.05.07.txt"));
    // Covers zero-padded day and month and midnight, which show up in field-order and padding
    // errors.
    QCOMPARE(reportFileName(true, QDateTime(QDate(2026, 1, 31), QTime(0, 0, 0))),
             QStringLiteral("rep31-01-2026_00.00.00.txt"));
    QCOMPARE(reportFileName(false, kTime), QStringLiteral("report.txt"));
}

// Catches a report written elsewhere, not truncated, or a name not remembered.
void tst_Report::writesReportAndRemembersName()
{
    TDiagnosticsTotals totals = recorders(3, 1);
    FakeView view;
    {
        QFile old(QStringLiteral("report.txt"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        // An oversized old file: if the report were not truncated, trailing 'x' bytes would remain
        // after it and the comparison would fail.
        old.write(QByteArray(20000, 'x'));
    }
    WriteOperabilityReport(view, totals);
    QCOMPARE(view.lastName, QStringLiteral("report.txt"));
    QFile fixed(QStringLiteral("report.txt"));
    QVERIFY(fixed.open(QIODevice::ReadOnly));
    QCOMPARE(fixed.readAll(), operabilityReportText(totals, settings(), kTime, m_clock));

    view.dated = true;
    WriteOperabilityReport(view, totals);
    QCOMPARE(view.lastName, QStringLiteral("rep09-12-2025_18.05.07.txt"));
    // The dated file is looked for in the temporary directory, so it must have been written to the
    // current directory.
    QFile dated(m_dir->filePath(view.lastName));
    QVERIFY(dated.open(QIODevice::ReadOnly));
    QCOMPARE(dated.readAll(), operabilityReportText(totals, settings(), kTime, m_clock));
}

// Catches a failed write reported as success or remembered as the last report.
void tst_Report::failedWriteKeepsLastName_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("message");
    QTest::newRow("read-only report file") << true << "File access denied";
    QTest::newRow("disk full while writing") << false << "Disk full";
}

void tst_Report::failedWriteKeepsLastName()
{
    QFETCH(bool, readOnly);
    QFETCH(QString, message);
    FakeView view;
    // The file is made read-only after writing its content, so the expected refusal comes from its
    // mode alone.
    if (readOnly) {
        QFile file(QStringLiteral("report.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("previous\r\n");
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        // Let the ordinary user reach the file, so that only its mode refuses.
        QVERIFY(QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                         | QFile::ReadOther | QFile::ExeOther));
    } else {
        // Every write to /dev/full fails with a full-disk error, and the report reaches it through
        // a symbolic link named report.txt.
        if (!QFile::exists(QStringLiteral("/dev/full")))
            QSKIP("no /dev/full here");
        QVERIFY(QFile::link(QStringLiteral("/dev/full"), QStringLiteral("report.txt")));
    }

    QString got;
    {
        // Scoped so the filesystem id is restored before the checks below read the file, including
        // when QSKIP returns early.
        std::optional<AsOrdinaryUser> user;
        if (readOnly) {
            user.emplace();
            if (!user->ok())
                QSKIP("cannot act as an ordinary user");
        }
        try {
            WriteOperabilityReport(view, recorders(1, 0));
        } catch (const IoError &e) {
            got = e.message();
        }
    }
    QCOMPARE(got, message);
    // A failed write must leave the remembered name unchanged.
    QCOMPARE(view.lastName, QStringLiteral("old.txt"));
    if (readOnly) {
        QFile file(QStringLiteral("report.txt"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The refused write must not have truncated or changed the existing report.
        QCOMPARE(file.readAll(), QByteArray("previous\r\n"));
    }
}

// Catches an empty name handed to the viewer, a report never handed over, or
// one that no viewer took, or that is gone, and nobody is told of.
void tst_Report::showLastReport_data()
{
    QTest::addColumn<QString>("launcher");  // the body of a stand-in xdg-open; empty: none on the path
    QTest::addColumn<bool>("reportExists");
    QTest::addColumn<QString>("told");  // "<path>" stands for the report's full path
    const QString notShown = QStringLiteral("message|Просмотр отчета|Не удалось передать отчет программе "
                                            "просмотра.\nОтчет записан в файл\n<path>");
    QTest::newRow("handed to the viewer") << "exit 0" << true << QString();
    QTest::newRow("the launcher finds no viewer") << "exit 3" << true << notShown;
    QTest::newRow("no launcher on a minimal system") << QString() << true << notShown;
    QTest::newRow("report deleted since") << "exit 0" << false
                                          << QStringLiteral("message|Просмотр отчета|Файл отчета не найден:\n<path>");
}

void tst_Report::showLastReport()
{
    QFETCH(QString, launcher);
    QFETCH(bool, reportExists);
    QFETCH(QString, told);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("bin"));
    if (!launcher.isEmpty()) {
        // The script records the path it was given in "opened", then runs the case's body, whose
        // exit status tells the caller whether a viewer took the report.
        writeBytes(dir.filePath("bin/xdg-open"), "#!/bin/sh\necho \"$1\" > " + dir.filePath("opened").toUtf8() + "\n"
                                                     + launcher.toUtf8() + "\n");
        // Read and execute for the owner only; the shebang line lets it run as a program.
        QFile::setPermissions(dir.filePath("bin/xdg-open"), QFile::ReadOwner | QFile::ExeOwner);
    }
    const QByteArray path = qgetenv("PATH");
    // PATH then holds only the temporary bin directory, so with an empty launcher no xdg-open can
    // be found.
    qputenv("PATH", QFile::encodeName(dir.filePath("bin")));
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    const QString name = QStringLiteral("rep09-12-2025_18.05.07.txt");
    if (reportExists)
        writeBytes(dir.filePath(name), "report\r\n");
    ScriptedBoxes dialogs;

    // An empty name must hand nothing over and show no message, so the log below may hold at most
    // the message for the real name.
    ShowLastReport(QString());
    ShowLastReport(name);
    QDir::setCurrent(previous);
    // A launcher that gives up does so after the call has returned.
    if (!launcher.isEmpty() && reportExists)
        QTRY_COMPARE(readBytes(dir.filePath("opened")), dir.filePath(name).toUtf8() + "\n");
    // Gives any launch still pending time to run under the temporary PATH before the real one is
    // restored.
    QTest::qWait(100);
    qputenv("PATH", path);

    told.replace(QStringLiteral("<path>"), dir.filePath(name));
    // Polled as well, because a message about a failed launch can arrive only after the launcher
    // exits.
    QTRY_COMPARE(dialogs.log, told.isEmpty() ? QStringList() : QStringList{told});
}

QTEST_GUILESS_MAIN(tst_Report)
#include "tst_report.moc"
