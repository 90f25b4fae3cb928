/*
 * Builds the operability report from a run's totals and writes it. reportLines composes each line
 * in order and hands it, already in Windows-1251, to a sink. operabilityReportText collects the
 * lines with CR LF into one buffer, while WriteOperabilityReport streams them into an unbuffered
 * file in the current directory, named by reportFileName. The time stamp comes from a ReportClock:
 * the one passed to setReportClock, or one built once from the system locale. ShowLastReport hands
 * the report to the shell and falls back to a box naming its full path.
 */
#include "diagnostics/Report.h"

#include "diagnostics/DiagnosticsView.h"
#include "platform/Dialogs.h"
#include "platform/Errors.h"
#include "platform/Shell.h"
#include "platform/TextCodec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <cerrno>
#include <cmath>

namespace {

const ReportClock *g_clock = nullptr;

// A clock passed to setReportClock must stay alive while it is set. Without one, the system clock
// is built on first use and kept, so later locale changes are not seen.
const ReportClock &currentClock()
{
    if (g_clock)
        return *g_clock;
    static const ReportClock system = systemReportClock();
    return system;
}

QString twoDigits(int value)
{
    // Pads to at least two digits: 5 gives "05", while 123 stays "123".
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

QString fourDigits(int value)
{
    return QStringLiteral("%1").arg(value, 4, 10, QLatin1Char('0'));
}

// The run of characters between the hour and the minutes of a time format,
// quoted literals and blanks left out; ":" when there is none.
QString timeSeparatorOf(const QString &format)
{
    // The scan skips to the first hour letter and past the whole run of them, then gathers
    // unquoted characters up to an unquoted "m". Example: "HH:mm:ss" gives ":" and "h.mm" gives
    // "."; "H 'h' mm" gathers two blanks, which trim to nothing, so the result is ":".
    qsizetype i = 0;
    const qsizetype n = format.size();
    while (i < n && format[i] != QLatin1Char('h') && format[i] != QLatin1Char('H'))
        ++i;
    while (i < n && (format[i] == QLatin1Char('h') || format[i] == QLatin1Char('H')))
        ++i;
    QString separator;
    bool quoted = false;
    // Inside quotes an "m" does not stop the loop. With no unquoted "m" after the hour, everything
    // to the end is gathered; with no hour letter at all, the result is ":".
    for (; i < n && (quoted || format[i] != QLatin1Char('m')); ++i) {
        if (format[i] == QLatin1Char('\'')) {
            quoted = !quoted;
            continue;
        }
        if (!quoted)
            separator += format[i];
    }
    separator = separator.trimmed();
    return separator.isEmpty() ? QStringLiteral(":") : separator;
}

QString timeStamp(const QDateTime &time, const ReportClock &clock)
{
    const QDate date = time.date();
    const QTime clockTime = time.time();
    // Example: day 5 and month 3 give "05-03-", the year is padded to four digits, and 9:05:07
    // with separator "." gives "09.05.07".
    const QString &sep = clock.timeSeparator;
    return twoDigits(date.day()) + QLatin1Char('-') + twoDigits(date.month()) + QLatin1Char('-')
        + fourDigits(date.year()) + QLatin1Char(' ') + clock.weekdayName(date.dayOfWeek())
        + QLatin1Char(' ') + twoDigits(clockTime.hour()) + sep + twoDigits(clockTime.minute()) + sep
        + twoDigits(clockTime.second());
}

// c * 100 / t in floating point, a half going to the even neighbour: that is
// what nearbyint does under the default rounding mode, which nothing here changes.
QString percentage(int32_t count, int32_t total)
{
    // Example: 1 of 8 is 12.5 and prints 12, while 3 of 8 is 37.5 and prints 38.
    const double exact = double(count) * 100.0 / double(total);
    return QString::number(static_cast<qint64>(std::nearbyint(exact)));
}

// Where the report's lines go, one at a time, each in Windows-1251 without its
// line end: a report of any length is never held whole.
using LineSink = std::function<void(const QByteArray &)>;

class ReportLines
{
public:
    explicit ReportLines(const LineSink &sink) : m_sink(sink) {}
    void add(const QString &line) { m_sink(toWin1251(line)); }
    void add(const QString &label, int32_t count, int32_t total)
    {
        add(label + QString::number(count) + QStringLiteral(" (") + percentage(count, total)
            + QStringLiteral("%)"));
    }
    void addItems(const QStringList &items, const QString &prefix)
    {
        for (const QString &item : items)
            add(prefix + item);
    }
    void addItems(const EntryList &items, const QString &prefix)
    {
        // Row entries bring their own leading blank, so with the prefix " " an address line starts
        // with one blank and a problem row with two.
        const QByteArray start = toWin1251(prefix);
        QByteArray line;
        for (qsizetype i = 0; i < items.size(); ++i) {
            line = start;
            items.appendBytes(i, line);
            m_sink(line);
        }
    }
    // Sixty-nine dashes, narrower than the 80-star frame.
    void separator() { add(QString(69, QLatin1Char('-'))); }
    void empty() { m_sink(QByteArray()); }

private:
    // A reference: the sink must outlive this object, which reportLines ensures by keeping both
    // inside one call.
    const LineSink &m_sink;
};

void reportLines(const TDiagnosticsTotals &t, const ReportSettings &settings, const QDateTime &time,
                 const ReportClock &clock, const LineSink &sink)
{
    ReportLines r(sink);
    const QString frame(80, QLatin1Char('*'));
    r.add(frame);
    r.add(QStringLiteral("* ОТЧЕТ по работоспособности системы ЗЕНТАР") + QString(36, QLatin1Char(' '))
          + QLatin1Char('*'));
    r.add(frame);
    r.add(QStringLiteral(" Время формирования: ") + timeStamp(time, clock));
    r.empty();
    r.separator();

    r.add(QStringLiteral("Домовые регистраторы:"));
    r.add(QStringLiteral(" Всего: ") + QString::number(t.RecordersTotal));
    // A percentage is written only when its total is above zero, so percentage never divides by
    // zero.
    if (t.RecordersTotal > 0)
        r.add(QStringLiteral(" Неисправно/нет связи: "), t.RecordersFailed, t.RecordersTotal);
    if (t.RecordersFailed > 0) {
        r.add(QStringLiteral(" Список неисправных:"));
        r.addItems(t.FailedRecorders, QStringLiteral("  "));
    }
    r.empty();
    r.separator();

    // A section that is switched off is replaced by a single line, and none of its counts or lists
    // are written.
    if (!settings.devicesOn) {
        r.add(QStringLiteral("Обработка списка устройств отключена"));
    } else {
        r.add(QStringLiteral("Устройства сети ЦУЛ-17:"));
        r.add(QStringLiteral(" Всего: ") + QString::number(t.DeviceRows));
        if (t.DeviceRows > 0) {
            r.add(QStringLiteral(" Неисправно: "), t.DeviceErrors, t.DeviceRows);
            r.add(QStringLiteral(" Низкое качество связи (0<X<") + settings.levelText + QStringLiteral("): "),
                  t.LowQuality, t.DeviceRows);
            r.add(QStringLiteral(" Низкое напряжение питания (0<X<") + settings.vminText
                      + QStringLiteral("): "),
                  t.LowVoltage, t.DeviceRows);
            r.add(QStringLiteral(" Неисправно внешнего оборудования: "), t.ExternalFailures, t.DeviceRows);
            r.add(QStringLiteral(" Старые версии прошивок: "), t.OldFirmware, t.DeviceRows);
        }
        r.empty();
        r.separator();
        r.add(QStringLiteral("Список проблеммного оборудования:"));
        r.addItems(t.ProblemDevices, QStringLiteral(" "));
        // Written whenever a device table was read, even with nothing outdated:
        // the list then holds the addresses alone.
        if (!t.OldFirmwareDevices.isEmpty()) {
            r.empty();
            r.separator();
            r.add(QStringLiteral("Старые версии прошивок:"));
            r.addItems(t.OldFirmwareDevices, QStringLiteral(" "));
        }
        // Unlike the firmware list, this one is written only when some device has low voltage,
        // although it also holds the addresses.
        if (t.LowVoltage > 0) {
            r.empty();
            r.separator();
            r.add(QStringLiteral("Низкое напряжение питания:"));
            r.addItems(t.LowVoltageDevices, QStringLiteral(" "));
        }
    }

    r.empty();
    r.separator();

    if (!settings.channelsOn) {
        r.add(QStringLiteral("Обработка данных каналов отключена"));
    } else {
        r.add(QStringLiteral("Информационные каналы TEKVAL:"));
        r.add(QStringLiteral(" Всего: ") + QString::number(t.ChannelRows));
        if (t.ChannelRows > 0) {
            r.add(QStringLiteral(" Нет данных, по причине неиспр. оборудования ЦУЛ-17: "), t.ChannelErrors,
                  t.ChannelRows);
            r.add(QStringLiteral(" Нет данных, по причине неиспр. внешнего оборудования: "), t.ChannelFailures,
                  t.ChannelRows);
            r.add(QStringLiteral(" Некорректные данные (внешнее оборудование): "), t.ChannelWrong,
                  t.ChannelRows);
        }
        r.empty();
        r.separator();
        r.add(QStringLiteral("Список проблеммных каналов:"));
        r.addItems(t.ProblemChannels, QStringLiteral(" "));
    }
}

int errnoOf(const QFile &file)
{
    // errno is zeroed just before open and close, and a value set since then is taken as their
    // cause. Otherwise the Qt error is mapped to EACCES for permissions and to EIO for anything
    // else.
    if (errno != 0)
        return errno;
    return file.error() == QFileDevice::PermissionsError ? EACCES : EIO;
}

} // namespace

ReportClock systemReportClock()
{
    ReportClock clock;
    clock.now = [] { return QDateTime::currentDateTime(); };
    // The nominative name, as Windows' regional settings give it: "вторник"
    // in lower case for Russian, "tiistai" rather than the inflected
    // "tiistaina" for Finnish.
    clock.weekdayName = [](int dayOfWeek) {
        return QLocale::system().standaloneDayName(dayOfWeek, QLocale::LongFormat);
    };
    // Read once here from the system's long time format, not on each stamp.
    clock.timeSeparator = timeSeparatorOf(QLocale::system().timeFormat(QLocale::LongFormat));
    return clock;
}

void setReportClock(const ReportClock *clock)
{
    g_clock = clock;
}

QString reportFileName(bool dated, const QDateTime &time)
{
    // Example: a dated report at 09:05:07 on day 1 of month 2 is named "rep01-02-" plus the year
    // plus "_09.05.07.txt". Undated runs reuse the one name, so each run replaces report.txt.
    if (!dated)
        return QStringLiteral("report.txt");
    const QDate date = time.date();
    const QTime clockTime = time.time();
    return QStringLiteral("rep") + twoDigits(date.day()) + QLatin1Char('-') + twoDigits(date.month())
        + QLatin1Char('-') + fourDigits(date.year()) + QLatin1Char('_') + twoDigits(clockTime.hour())
        + QLatin1Char('.') + twoDigits(clockTime.minute()) + QLatin1Char('.')
        + twoDigits(clockTime.second()) + QStringLiteral(".txt");
}

QByteArray operabilityReportText(const TDiagnosticsTotals &totals, const ReportSettings &settings,
                                 const QDateTime &time, const ReportClock &clock)
{
    QByteArray text;
    // Each line, the last one included, is followed by CR LF.
    reportLines(totals, settings, time, clock, [&text](const QByteArray &line) {
        text.append(line);
        text.append("\r\n", 2);
    });
    return text;
}

void WriteOperabilityReport(DiagnosticsView &view, const TDiagnosticsTotals &totals)
{
    const ReportClock &clock = currentClock();
    // The time is read once, so the file name and the stamp inside the report agree.
    const QDateTime time = clock.now();

    // The settings are read from the view when the report is written, so the printed thresholds
    // are the texts as they stand at that moment.
    ReportSettings settings;
    settings.dated = view.datedReportName();
    settings.devicesOn = view.devicesOn();
    settings.channelsOn = view.channelsOn();
    settings.levelText = view.qualityThresholdText();
    settings.vminText = view.minVoltageText();

    const QString name = reportFileName(settings.dated, time);

    // Unbuffered: each line reaches the file as it is written, so what was
    // written before a failure stays there.
    QFile file(name);
    errno = 0;
    // Truncate replaces an existing file of the same name.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw IoError(ioErrorMessage(errnoOf(file)));
    LineWriter writer(file);
    reportLines(totals, settings, time, clock, [&writer](const QByteArray &line) { writer.writeRawLine(line); });
    errno = 0;
    file.close();
    // The error state after close is checked, so a failure while closing throws before the name is
    // stored.
    if (file.error() != QFileDevice::NoError)
        throw IoError(ioErrorMessage(errnoOf(file)));

    // Only a report written and closed completely becomes the last report.
    view.setLastReportName(name);
}

void ShowLastReport(const QString &lastReportName)
{
    if (lastReportName.isEmpty())
        return;
    // A report nobody sees is as good as none: say where it is.
    const QFileInfo report(QDir::current(), lastReportName);
    const QString path = report.absoluteFilePath();
    const auto notShown = [path] {
        dialogs().message(reportViewCaption(),
                          QStringLiteral("Не удалось передать отчет программе просмотра.\nОтчет записан в файл\n") + path);
    };
    // notShown is handed to openDocument too; when that call returns false, whether the file
    // exists decides which box is shown.
    if (shell().openDocument(lastReportName, notShown))
        return;
    // An existing file means no viewer could be started; a missing one gets its own message with
    // the path it was looked for at.
    if (report.exists())
        notShown();
    else
        dialogs().message(reportViewCaption(), QStringLiteral("Файл отчета не найден:\n") + path);
}

QString reportViewCaption()
{
    return QStringLiteral("Просмотр отчета");
}
