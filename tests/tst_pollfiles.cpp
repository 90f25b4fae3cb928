/*
 * Tests ReadDeviceFile and ReadChannelFile by writing fixture tables into a temporary directory
 * and comparing the counts and entry lists they add to a TDiagnosticsTotals. Device fixtures are
 * fixed-width rows whose fields sit under header titles, and a TDeviceColumns passed in keeps the
 * learned title columns from one read to the next. In these expectations a read first adds the
 * recorder's address entry to its lists. It then reads rows after a line starting with "---" and
 * appends a row once per problem it shows. Thresholds arrive as strings: some cases check when
 * their conversion throws ConversionError, and one checks that a failing read throws IoError.
 */
#include "diagnostics/PollFiles.h"
#include "platform/Errors.h"
#include "platform/TextCodec.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Header of the fixtures: "Quality" at 9, "Version" at 17, "Vcc" at 26.
const QByteArray kHeader = "Adr Typ Quality Version  Vcc State";
// Begins with "---", which is what makes a line the separator that starts the rows.
const QByteArray kRule = "-----------------------------------";

// A device row with its fields at the fixture columns.
QByteArray dev(const QByteArray &type, const QByteArray &quality, const QByteArray &version,
               const QByteArray &vcc, const QByteArray &state = "ok")
{
    // Thirty-four columns hold every field, e.g. Vcc "24.5" at 26..29, so the state text appended
    // below starts at column 36, after all fields.
    QByteArray row(34, ' ');
    // Takes 1-based columns to match the header positions; replacing in place keeps the row width
    // when the text fits.
    auto put = [&row](int column, const QByteArray &text) { row.replace(column - 1, text.size(), text); };
    put(1, type);
    put(9, quality);
    put(17, version);
    put(26, vcc);
    return row + ' ' + state;
}

// Every line, the last included, gets the terminator; the CR LF cases pass "\r\n".
QByteArray lines(const QList<QByteArray> &rows, const QByteArray &end = "\n")
{
    QByteArray text;
    for (const QByteArray &row : rows)
        text += row + end;
    return text;
}

QByteArray deviceTable(const QList<QByteArray> &rows, const QByteArray &end = "\n")
{
    // Title, header and separator come first, so the given rows are the ones read after the
    // separator.
    return lines(QList<QByteArray>{"Device poll", kHeader, kRule} + rows, end);
}

// List entries back in file bytes, to compare byte for byte.
QList<QByteArray> bytesOf(const EntryList &entries)
{
    QList<QByteArray> out;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        QByteArray bytes;
        // Each index is appended into a fresh buffer, so every element of the result holds exactly
        // one entry.
        entries.appendBytes(i, bytes);
        out << bytes;
    }
    return out;
}

// Builds the expected list: the address entry first, then each row with one leading space, e.g.
// ("A", {r}) gives {"A", " " + r}; with no rows only the address remains.
QList<QByteArray> entries(const QByteArray &address, const QList<QByteArray> &rows)
{
    QList<QByteArray> out{address};
    for (const QByteArray &row : rows)
        out << ' ' + row;
    return out;
}

// One data row of deviceRows: the file bytes, the expected totals, and the bare rows expected in
// ProblemDevices, OldFirmwareDevices and LowVoltageDevices.
struct DeviceCase
{
    QByteArray table;
    QList<int> counts; // DeviceRows, DeviceErrors, LowQuality, LowVoltage, ExternalFailures, OldFirmware
    // A row shows up once per problem it carries, so the same row may repeat.
    QList<QByteArray> problems;
    QList<QByteArray> firmware;
    QList<QByteArray> voltage;
};

struct ChannelCase
{
    QByteArray table;
    QList<int> counts; // ChannelRows, ChannelErrors, ChannelFailures, ChannelWrong
    QList<QByteArray> problems;
};

} // namespace

// Registers the structs so QTest::addColumn and QFETCH can carry them by value.
Q_DECLARE_METATYPE(DeviceCase)
Q_DECLARE_METATYPE(ChannelCase)

class tst_PollFiles : public QObject
{
    Q_OBJECT
private slots:
    // QtTest calls init before every test function and every data row, so each run writes into an
    // empty directory.
    void init();
    void deviceRows_data();
    void deviceRows();
    void columnsCarriedAcrossTables();
    void thresholdsConvertedOnlyWhenNeeded_data();
    void thresholdsConvertedOnlyWhenNeeded();
    void channelRows_data();
    void channelRows();
    void missingFilesLeaveAddressEntriesOnly();
    void readErrorIsReported();

private:
    // Writes the bytes under the given name in the current temporary directory and returns the
    // full path.
    QString write(const QString &name, const QByteArray &bytes);
    // Replacing it in init destroys the previous QTemporaryDir, which removes that directory and
    // its files.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_PollFiles::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

QString tst_PollFiles::write(const QString &name, const QByteArray &bytes)
{
    const QString path = m_dir->filePath(name);
    QFile file(path);
    // A short write counts as a failure; qFatal aborts the whole test program, not only the
    // current test.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write the fixture %s", qPrintable(path));
    return path;
}

// Catches misread fields, wrong marker rules or order, altered rows, rows read past the table.
void tst_PollFiles::deviceRows_data()
{
    QTest::addColumn<DeviceCase>("c");

    // Quality 50 is below 90, so only this row reaches ProblemDevices; 002 RPX at version 7 with
    // 23.5 V goes to the firmware and voltage lists but not to ProblemDevices.
    const QByteArray low = dev("001 DAT", "50", "12", "24.5");
    QTest::newRow("fields at learned columns")
        << DeviceCase{deviceTable({low, dev("002 RPX", "95", "7", "23.5"), dev("003 DAT", "95", "12", "24.5")}),
                      {3, 0, 1, 1, 0, 1},
                      {low},
                      {dev("002 RPX", "95", "7", "23.5")},
                      {dev("002 RPX", "95", "7", "23.5")}};

    // 89 and "+12" parse, are above 0 and below 90, giving 2; 90 equals the level; 0 and -5 are
    // not above 0; "x9" and the empty field are no numbers.
    const QByteArray q89 = dev("001 DAT", "89", "", "");
    QTest::newRow("quality against threshold")
        << DeviceCase{deviceTable({q89, dev("002", "90", "", ""), dev("003", "0", "", ""), dev("004", "-5", "", ""),
                                   dev("005", "x9", "", ""), dev("006", "", "", ""), dev("007", "+12", "", "")}),
                      {7, 0, 2, 0, 0, 0},
                      {q89, dev("007", "+12", "", "")},
                      {},
                      {}};

    // 23.5 and 2e1 (20.0) are below 24.0, giving 2; 24.0 is equal; 0.0 and -1.0 are not counted;
    // "24,0" and "n/a" do not parse.
    const QByteArray v235 = dev("001", "", "", "23.5");
    QTest::newRow("voltage against minimum")
        << DeviceCase{deviceTable({dev("002", "", "", "0.0"), dev("003", "", "", "-1.0"), v235,
                                   dev("004", "", "", "24.0"), dev("005", "", "", "24,0"), dev("006", "", "", "n/a"),
                                   dev("007", "", "", "2e1")}),
                      {7, 0, 0, 2, 0, 0},
                      {},
                      {},
                      {v235, dev("007", "", "", "2e1")}};

    // Expected old: TSQ at 0, MOLT at 5 and a type naming both RPX and MOLT at 8; the other five
    // rows are not.
    const QByteArray tsq0 = dev("001 TSQ", "", "0", "");
    const QByteArray molt5 = dev("002 MOLT", "", "5", "");
    const QByteArray both8 = dev("RPX MOLT", "", "8", "");
    QTest::newRow("firmware rules")
        << DeviceCase{deviceTable({tsq0, dev("003 TSQ", "", "3", ""), dev("004 RPX", "", "9", ""),
                                   dev("005 RPX", "", "4", ""), dev("006 MOLT", "", "7.1", ""), molt5, both8,
                                   dev("007 DAT", "", "6", "")}),
                      {8, 0, 0, 0, 0, 3},
                      {},
                      {tsq0, molt5, both8},
                      {}};

    // Counts traced: Error in failErr and err gives 2; Failur in failErr and failLow gives 2;
    // quality 10 is low only for failLow, since Error rows skip it; failErr also has 12.0 V and
    // RPX version 6.
    const QByteArray failErr = dev("001 RPX", "10", "6", "12.0", "Failur Error");
    const QByteArray failLow = dev("002", "10", "", "", "Failur");
    const QByteArray err = dev("003", "10", "", "", "Error");
    QTest::newRow("markers in order, Error replaces quality")
        << DeviceCase{deviceTable({failErr, failLow, err}),
                      {3, 2, 1, 1, 2, 1},
                      {failErr, failErr, failLow, failLow, err},
                      {failErr},
                      {failErr}};

    // The empty line counts as a row with no problem, giving 2 rows; "---" ends the table, so the
    // later Error row and "more" are not read.
    const QByteArray e1 = dev("001", "", "", "", "Error");
    QTest::newRow("empty line counts, second separator ends")
        << DeviceCase{deviceTable({e1, "", "---", dev("002", "10", "", "", "Error"), "more"}),
                      {2, 1, 0, 0, 0, 0},
                      {e1},
                      {},
                      {}};

    // crRow has Error and 23.0 V, and 002 has quality 20; the expected entries carry no CR, so the
    // line end is stripped.
    const QByteArray crRow = dev("001", "10", "", "23.0", "Error");
    QTest::newRow("CR LF line ends")
        << DeviceCase{deviceTable({crRow, dev("002", "20", "", "")}, "\r\n"),
                      {2, 1, 1, 1, 0, 0},
                      {crRow, dev("002", "20", "", "")},
                      {},
                      {crRow}};

    // Without a line starting with "---" nothing is read, not even the Error row.
    QTest::newRow("no separator")
        << DeviceCase{lines({kHeader, dev("001", "10", "", "", "Error Failur")}), {0, 0, 0, 0, 0, 0}, {}, {}, {}};

    // Dashes after a space do not start the device table.
    QTest::newRow("indented dashes are no separator")
        << DeviceCase{lines({kHeader, " ---", dev("001", "10", "", "", "Error")}), {0, 0, 0, 0, 0, 0}, {}, {}, {}};

    // Leading spaces, trailing "  \t" and non-ASCII bytes must all survive in the entry; Error is
    // still found.
    const QByteArray cyr = "  " + dev("001", "", "", "", "\xCE\xF8\xE8\xE1\xEA\xE0 Error \x98\xB9\xFF") + "  \t";
    QTest::newRow("row kept byte for byte, untrimmed")
        << DeviceCase{deviceTable({cyr}), {1, 1, 0, 0, 0, 0}, {cyr}, {}, {}};

    const QByteArray all = dev("001 RPX", "50", "7", "23.5");
    // With the first titles used, quality 50, RPX version 7 and 23.5 V are all read: one count
    // each.
    QTest::newRow("a title twice in one header line: the first sets the column")
        << DeviceCase{lines({"Device poll", kHeader + " Quality Version Vcc", kRule, all}),
                      {1, 0, 1, 1, 0, 1},
                      {all},
                      {all},
                      {all}};

    const QByteArray quality0 = "50  Error";
    // Quality comes from characters 1 to 3: "50 DAT" gives 50 (low), "9999" gives 999, "-7 DAT" is
    // not above 0, and quality0 has Error, so its 50 is not compared.
    QTest::newRow("header without Quality reads characters 1 to 3")
        << DeviceCase{lines({"Typ     Version  Vcc", "---", "50 DAT", "9999", "-7 DAT", quality0}),
                      {4, 1, 1, 0, 0, 0},
                      {"50 DAT", quality0},
                      {},
                      {}};
}

void tst_PollFiles::deviceRows()
{
    QFETCH(DeviceCase, c);
    const QString path = write(QStringLiteral("opros.out"), c.table);
    TDiagnosticsTotals totals;
    TDeviceColumns columns;
    ReadDeviceFile(path, QStringLiteral("10.0.0.11"), columns, QStringLiteral("90"), QStringLiteral("24.0"), totals);

    const QList<int> counts{totals.DeviceRows, totals.DeviceErrors, totals.LowQuality,
                            totals.LowVoltage, totals.ExternalFailures, totals.OldFirmware};
    QCOMPARE(counts, c.counts);
    QCOMPARE(bytesOf(totals.ProblemDevices), entries("10.0.0.11", c.problems));
    QStringList texts;
    for (const QByteArray &entry : entries("10.0.0.11", c.problems))
        texts << fromWin1251(entry);
    // toStringList decodes entries as Windows-1251, so it must match fromWin1251 of the expected
    // bytes.
    QCOMPARE(totals.ProblemDevices.toStringList(), texts);
    QCOMPARE(bytesOf(totals.OldFirmwareDevices), entries("10.0.0.11", c.firmware));
    QCOMPARE(bytesOf(totals.LowVoltageDevices), entries("10.0.0.11", c.voltage));
    // A device read leaves the channel totals untouched.
    QCOMPARE(totals.ChannelRows, 0);
    QVERIFY(totals.ProblemChannels.isEmpty());
}

// Catches columns reset per table, or learned from the first titled header line, not the last.
void tst_PollFiles::columnsCarriedAcrossTables()
{
    // One totals and one columns object serve all three reads, so counts and learned columns
    // accumulate.
    TDiagnosticsTotals totals;
    TDeviceColumns columns;

    // The last header line with "Quality" decides; the separator line may carry titles.
    const QString first = write(QStringLiteral("a.out"),
                                lines({"Quality", kHeader, kRule, dev("001", "50", "", "")}));
    // The lone "Quality" line comes before kHeader, so kHeader's later positions are kept.
    ReadDeviceFile(first, QStringLiteral("A"), columns, QStringLiteral("90"), QStringLiteral("24.0"), totals);
    QCOMPARE(columns.QualityColumn, 9);
    QCOMPARE(columns.VersionColumn, 17);
    QCOMPARE(columns.VccColumn, 26);

    // No titles: the columns of the earlier table stay in force.
    const QByteArray tsq = dev("002 TSQ", "50", "1", "20.0");
    // No titles here: quality 50 at 9, TSQ version 1 at 17 and 20.0 V at 26 each add one to the
    // totals of the first file.
    const QString second = write(QStringLiteral("b.out"), lines({"plain header", "---", tsq}));
    ReadDeviceFile(second, QStringLiteral("B"), columns, QStringLiteral("90"), QStringLiteral("24.0"), totals);
    QCOMPARE(totals.LowQuality, 2);
    QCOMPARE(totals.OldFirmware, 1);
    QCOMPARE(totals.LowVoltage, 1);

    // Only "Vcc" moves; it is found in the separator line itself.
    const QString third = write(QStringLiteral("c.out"), lines({"---Vcc", "xyz20.0 DAT"}));
    // "---Vcc" is both separator and header, moving Vcc to 4 so "20.0" is read there.
    ReadDeviceFile(third, QStringLiteral("C"), columns, QStringLiteral("90"), QStringLiteral("24.0"), totals);
    QCOMPARE(columns.QualityColumn, 9);
    QCOMPARE(columns.VersionColumn, 17);
    QCOMPARE(columns.VccColumn, 4);
    QCOMPARE(totals.LowVoltage, 2);
    QCOMPARE(totals.LowQuality, 2); // "DAT" at 9..11 is no number
    QCOMPARE(totals.DeviceRows, 3);
    // Voltage and firmware problems go only to their own lists, so file C adds its address and no
    // row.
    QCOMPARE(bytesOf(totals.ProblemDevices),
             (QList<QByteArray>{"A", ' ' + dev("001", "50", "", ""), "B", ' ' + tsq, "C"}));
}

// Catches thresholds converted eagerly (failing needlessly) or never (hiding a bad setting).
void tst_PollFiles::thresholdsConvertedOnlyWhenNeeded_data()
{
    QTest::addColumn<QString>("level");
    QTest::addColumn<QString>("vmin");
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("rowsCounted");

    // Qualities 0, -3 and "x" are never above 0, and the 50 row carries Error, so "abc" is never
    // converted and all four rows count.
    const QByteArray noQuality = deviceTable({dev("001", "0", "", ""), dev("002", "-3", "", ""),
                                              dev("003", "x", "", ""), dev("004", "50", "", "", "Error")});
    QTest::newRow("bad level, no quality above 0") << "abc" << "24.0" << noQuality << QString() << 4;
    // Row 002 (95) needs the level, so the throw comes after two rows are counted and row 003 is
    // never read.
    QTest::newRow("bad level, a quality above 0")
        << "abc" << "24.0" << deviceTable({dev("001", "0", "", ""), dev("002", "95", "", ""), dev("003", "5", "", "")})
        << "'abc' is not a valid integer value" << 2;
    const QByteArray noVoltage = deviceTable({dev("001", "", "", ""), dev("002", "", "", "n/a")});
    QTest::newRow("bad minimum, no voltage parses") << "90" << "24,0" << noVoltage << QString() << 2;
    // 0.0 parses, so the minimum is converted and fails, though 0.0 is never counted as low.
    QTest::newRow("bad minimum, a voltage of 0.0 parses")
        << "90" << "24,0" << deviceTable({dev("001", "", "", ""), dev("002", "", "", "0.0")})
        << "'24,0' is not a valid floating point value" << 2;
}

void tst_PollFiles::thresholdsConvertedOnlyWhenNeeded()
{
    QFETCH(QString, level);
    QFETCH(QString, vmin);
    QFETCH(QByteArray, table);
    QFETCH(QString, error);
    QFETCH(int, rowsCounted);
    const QString path = write(QStringLiteral("opros.out"), table);
    TDiagnosticsTotals totals;
    TDeviceColumns columns;
    // Stays empty when nothing throws, matching the QString() of the passing rows.
    QString got;
    try {
        ReadDeviceFile(path, QStringLiteral("10.0.0.11"), columns, level, vmin, totals);
    } catch (const ConversionError &e) {
        got = e.message();
    }
    QCOMPARE(got, error);
    // Rows counted before the throw remain in the totals.
    QCOMPARE(totals.DeviceRows, rowsCounted);
}

// Catches untrimmed channel rows, blank lines counted, "---" taken as an end, markers merged.
void tst_PollFiles::channelRows_data()
{
    QTest::addColumn<ChannelCase>("c");

    // Trimming lets "  ---------" act as the separator; whitespace-only lines are skipped and not
    // counted, leaving 2 rows with one Wrong.
    QTest::newRow("rows trimmed, blank lines skipped")
        << ChannelCase{"  Chan  State\n\n  ---------\n   12 Wrong data  \n\t \n\n 13 ok\n",
                       {2, 0, 0, 1},
                       {"12 Wrong data"}};
    // Only the first dashed line separates; "-----" after it is counted as a row.
    QTest::newRow("second separator is a row")
        << ChannelCase{"Chan State\n---\n1 Error\n-----\n2 Failur\n", {3, 1, 1, 0}, {"1 Error", "2 Failur"}};
    // One row with three markers adds one to each count and appears three times.
    QTest::newRow("every marker of a row counts")
        << ChannelCase{"h\n---\n5 Failur Error Wrong\n", {1, 1, 1, 1},
                       {"5 Failur Error Wrong", "5 Failur Error Wrong", "5 Failur Error Wrong"}};
    // The blank CR LF line is skipped, so 2 rows.
    QTest::newRow("CR LF line ends")
        << ChannelCase{"h\r\n---\r\n1 Error\r\n\r\n2 ok\r\n", {2, 1, 0, 0}, {"1 Error"}};
    QTest::newRow("no separator") << ChannelCase{"h\n1 Error\n2 Wrong\n", {0, 0, 0, 0}, {}};
    // Only the surrounding space is trimmed; the non-ASCII bytes stay as written.
    QTest::newRow("Cyrillic row byte for byte")
        << ChannelCase{"h\n---\n \xCA\xE0\xED\xE0\xEB 7 Wrong \x98\xA0\n", {1, 0, 0, 1},
                       {"\xCA\xE0\xED\xE0\xEB 7 Wrong \x98\xA0"}};
    // Lower-case or upper-case forms match no marker.
    QTest::newRow("marker case matters") << ChannelCase{"h\n---\n1 error WRONG failure\n", {1, 0, 0, 0}, {}};
}

void tst_PollFiles::channelRows()
{
    QFETCH(ChannelCase, c);
    const QString path = write(QStringLiteral("cs.out"), c.table);
    TDiagnosticsTotals totals;
    // Channel reads take no thresholds or columns.
    ReadChannelFile(path, QStringLiteral("10.0.0.13"), totals);
    const QList<int> counts{totals.ChannelRows, totals.ChannelErrors, totals.ChannelFailures, totals.ChannelWrong};
    QCOMPARE(counts, c.counts);
    QCOMPARE(bytesOf(totals.ProblemChannels), entries("10.0.0.13", c.problems));
    // A channel read leaves the device totals untouched.
    QCOMPARE(totals.DeviceRows, 0);
    QVERIFY(totals.ProblemDevices.isEmpty());
}

// Catches a missing table that throws or counts, and a clean recorder left without address entries.
void tst_PollFiles::missingFilesLeaveAddressEntriesOnly()
{
    TDiagnosticsTotals totals;
    TDeviceColumns columns;
    const QString clean = write(QStringLiteral("opros.out"), deviceTable({dev("001", "95", "12", "24.5")}));
    const QString cleanChannels = write(QStringLiteral("cs.out"), "h\n---\n1 ok\n");
    ReadDeviceFile(clean, QStringLiteral("10.0.0.1"), columns, QStringLiteral("90"), QStringLiteral("24.0"), totals);
    ReadChannelFile(cleanChannels, QStringLiteral("10.0.0.1"), totals);
    const QString missing = m_dir->filePath(QStringLiteral("absent.out"));
    // The absent file with "bad" thresholds throws nothing, since no row asks for a conversion.
    ReadDeviceFile(missing, QStringLiteral("10.0.0.2"), columns, QStringLiteral("bad"), QStringLiteral("bad"), totals);
    ReadChannelFile(missing, QStringLiteral("10.0.0.2"), totals);

    const QStringList addresses{QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.2")};
    // A clean recorder and a missing file both leave just their address in each list.
    QCOMPARE(totals.ProblemDevices.toStringList(), addresses);
    QCOMPARE(totals.OldFirmwareDevices.toStringList(), addresses);
    QCOMPARE(totals.LowVoltageDevices.toStringList(), addresses);
    QCOMPARE(totals.ProblemChannels.toStringList(), addresses);
    // Only the two clean files counted rows.
    QCOMPARE(totals.DeviceRows, 1);
    QCOMPARE(totals.ChannelRows, 1);
}

// Catches a read failure taken for the end of the table.
void tst_PollFiles::readErrorIsReported()
{
    // Reading /proc/self/mem at offset 0 fails: nothing is mapped there.
    const QString unreadable = QStringLiteral("/proc/self/mem");
    QFile probe(unreadable);
    char byte;
    // The test needs a file that opens but whose read returns -1; otherwise it is skipped.
    if (!probe.open(QIODevice::ReadOnly) || probe.read(&byte, 1) >= 0)
        QSKIP("no file here fails on reading");
    probe.close();

    TDiagnosticsTotals totals;
    TDeviceColumns columns;
    // A failed read must throw IoError, not pass for the end of the table.
    QVERIFY_THROWS_EXCEPTION(IoError, ReadDeviceFile(unreadable, QStringLiteral("10.0.0.1"), columns,
                                                     QStringLiteral("90"), QStringLiteral("24.0"), totals));
    QVERIFY_THROWS_EXCEPTION(IoError, ReadChannelFile(unreadable, QStringLiteral("10.0.0.1"), totals));
    // The address entry is added before the read fails.
    QCOMPARE(totals.ProblemDevices.toStringList(), QStringList{QStringLiteral("10.0.0.1")});
    QCOMPARE(totals.ProblemChannels.toStringList(), QStringList{QStringLiteral("10.0.0.1")});
}

// Builds main with a QCoreApplication, as these tests need no GUI.
QTEST_GUILESS_MAIN(tst_PollFiles)
#include "tst_pollfiles.moc"
