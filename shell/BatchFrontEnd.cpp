/*
 * Runs the diagnostics or the update job from the command line on a HeadlessView in place of the
 * window. runBatch parses the arguments, checks the settings file, routes the view's status, log
 * and position callbacks into a RecorderTally that writes one stamped line per recorder, and
 * installs StreamDialogs for the length of the run. The outcome becomes exit status 0, 1 or 2,
 * followed by a summary line; standard output receives only the help, the version or the report's
 * file name.
 */
#include "shell/BatchFrontEnd.h"

#include "diagnostics/DiagnosticsRun.h"
#include "diagnostics/Hooks.h"
#include "diagnostics/Report.h"
#include "platform/Dialogs.h"
#include "shell/HeadlessView.h"
#include "shell/Settings.h"
#include "update/UpdateRun.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTextStream>

namespace {

const char kUsage[] =
    "Usage: zentar-batch diagnostics [--open] [-v] [SETTINGS]\n"
    "       zentar-batch update --yes [-c] [--command TEXT] [-v] [SETTINGS]\n"
    "       zentar-batch --version\n"
    "\n"
    "Runs a job of the maintenance tool over the recorders checked in the\n"
    "settings file, exactly as the window would, without a window.\n"
    "\n"
    "  diagnostics     fetch the poll tables, write the operability report and\n"
    "                  print its file name on standard output\n"
    "  update          upload the files of the upload list (asks for --yes)\n"
    "\n"
    "Options:\n"
    "  --yes           confirm the update (the window asks for it)\n"
    "  --open          open the report in the desktop's viewer afterwards\n"
    "  --command TEXT  run TEXT on each recorder after the uploads\n"
    "  -c              start or restart the poll daemon with the switch -c\n"
    "  -v, --verbose   also show every step and every update log line\n"
    "  --version       show the version\n"
    "  -h, --help      show this help\n"
    "\n"
    "SETTINGS is the settings file, taken relative to the current directory;\n"
    "without it, zentar.ini in $XDG_CONFIG_HOME/zentar (~/.config/zentar).\n"
    "The report and upload.log are written to the current directory.\n"
    "Standard error gets one line per recorder (served, or failed and why)\n"
    "and a summary, each line beginning with the local time.\n"
    "Exit status: 0 every checked recorder served without an error, 1 some\n"
    "recorder failed or logged an error, 2 the run could not start or ended\n"
    "by an error.\n";

// Lines on standard error, each beginning with the local time, so that a
// log appended to by every scheduled run can be read.
class StampedLines
{
public:
    explicit StampedLines(QTextStream &err) : m_err(err) {}

    void operator()(const QString &text)
    {
        // Local time, to the second, ahead of every line.
        m_err << QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) << ' ' << text
              << Qt::endl;
    }

private:
    QTextStream &m_err;
};

QString oneLine(QString text)
{
    // Carriage returns and line feeds become blanks, so one message never spans several stamped
    // lines.
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

// Boxes of a run without a window: told on standard error, never waited for.
class StreamDialogs : public Dialogs
{
public:
    explicit StreamDialogs(StampedLines &err) : m_err(err) {}
    // An "Error" box: a run's missing precondition, which ended it.
    bool shownError = false;

    void message(const QString &caption, const QString &text) override
    {
        // Only the exact caption "Error" sets the flag; runBatch turns it into status 2 and drops
        // the summary.
        if (caption == QLatin1String("Error"))
            shownError = true;
        m_err(caption + QStringLiteral(": ") + oneLine(text));
    }
    // Every question is taken as yes: parse refuses the update without --yes, which stands in for
    // the window's confirmation. Input and file boxes report a cancel, and a modal dialog returns
    // 0.
    Answer confirm(const QString &, const QString &) override { return Answer::Yes; }
    bool inputBox(const QString &, const QString &, QString &) override { return false; }
    bool openFile(const OpenFileRequest &, QString &) override { return false; }
    // Written through errorBoxText on one line; unlike message, it never sets shownError.
    void errorBox(const QString &text) override { m_err(oneLine(errorBoxText(text))); }
    int execModal(QDialog &) override { return 0; }

private:
    StampedLines &m_err;
};

// Why a request failed, in words a scheduler's log can be read by.
QString failureText(const NetFailure &failure, int timeoutSeconds)
{
    // None gives an empty text; NoAnswer names the timeout given in seconds, and Other shows the
    // reply when there is one.
    switch (failure.kind) {
    case NetFailure::Kind::None:
        break;
    case NetFailure::Kind::Reply:
        return failure.reply;
    case NetFailure::Kind::NoAnswer:
        return QStringLiteral("нет ответа %1 с").arg(timeoutSeconds);
    case NetFailure::Kind::Refused:
        return QStringLiteral("соединение отвергнуто");
    case NetFailure::Kind::Unreachable:
        return QStringLiteral("адрес недоступен");
    case NetFailure::Kind::Lost:
        return QStringLiteral("соединение разорвано");
    case NetFailure::Kind::Other:
        return failure.reply.isEmpty() ? QStringLiteral("сбой обмена")
                                       : QStringLiteral("неожиданный ответ: ") + failure.reply;
    }
    return QString();
}

// The update run's error lines that follow a failed FTP operation; every
// other error line follows a command request to the recorder's web server.
bool isFtpErrorLine(const QString &line)
{
    // Each prefix begins with the blank that the log's " ERROR: " lines begin with.
    static const QString ftpLines[] = {QStringLiteral(" ERROR: Не могу подключиться к "),
                                       QStringLiteral(" ERROR: Не могу удалить файл"),
                                       QStringLiteral(" ERROR: Не могу выгрузить файл")};
    for (const QString &start : ftpLines) {
        if (line.startsWith(start))
            return true;
    }
    return false;
}

// Follows the run recorder by recorder and writes one line for each as it is
// finished: served, or failed and why.
class RecorderTally
{
public:
    RecorderTally(HeadlessView &view, StampedLines &line) : m_view(view), m_line(line) {}

    QString address() const { return m_address; }
    bool started() const { return m_started; }
    int served() const { return m_served; }
    int failed() const { return m_failed; }

    // Status panel 0: the recorder now in work (or the end of the run).
    void begin(const QString &address)
    {
        // The count of failed recorders is kept so that finish can tell whether this recorder
        // added one; the reason and the error flag start over.
        m_started = true;
        m_address = address;
        m_failedBefore = int(m_view.failedRecorders().size());
        m_why.clear();
        m_error = false;
    }

    void logLine(const QString &text)
    {
        // Lines not beginning with " ERROR: " are ignored, and so is every error after the first,
        // until begin clears the flag.
        if (m_error || !text.startsWith(QLatin1String(" ERROR: ")))
            return;
        // The first error of a recorder says why it was not served.
        m_error = true;
        // The line's prefix picks which client's last failure explains it.
        const NetFailure failure = isFtpErrorLine(text) ? m_view.ftp().lastFailure() : m_view.http().lastFailure();
        // mid(8) drops the eight characters of " ERROR: ".
        m_why = text.mid(8) + QStringLiteral(": ") + failureText(failure, timeout());
    }

    void finish(int position)
    {
        // m_position starts at 0, so only positions from 1 up count, each once and in rising
        // order.
        if (position <= m_position)
            return;  // an unchecked row
        m_position = position;
        const bool failedNow = int(m_view.failedRecorders().size()) > m_failedBefore;
        // A new entry in failedRecorders replaces any reason taken from a log line with the FTP
        // client's last failure.
        if (failedNow)
            m_why = failureText(m_view.ftp().lastFailure(), timeout());
        // Either a new failed entry or an error line makes the recorder not served.
        if (failedNow || m_error) {
            ++m_failed;
            m_line(m_address + QStringLiteral(": не обслужен: ") + oneLine(m_why));
        } else {
            ++m_served;
            m_line(m_address + QStringLiteral(": обслужен"));
        }
    }

private:
    // Text that is no number gives 0 seconds.
    int timeout() const { return m_view.ftpTimeoutText().toInt(); }

    HeadlessView &m_view;
    StampedLines &m_line;
    QString m_address;
    QString m_why;
    bool m_started = false;
    bool m_error = false;
    int m_failedBefore = 0;
    int m_position = 0;
    int m_served = 0;
    int m_failed = 0;
};

struct BatchOptions
{
    QString job;
    QString settingsName;
    bool yes = false;
    bool open = false;
    bool switchC = false;
    // Kept apart from command, so --command with an empty text still counts as given.
    bool commandGiven = false;
    QString command;
    bool help = false;
    bool version = false;
    bool verbose = false;
    QString error;
};

// arguments[0], the program name, is skipped. A lone "-" is a positional argument; the first
// positional is the job, the second the settings file, a third is an error. The loop returns at
// its first error, before any later --help is seen.
BatchOptions parse(const QStringList &arguments)
{
    BatchOptions o;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            o.help = true;
        } else if (a == QLatin1String("--version")) {
            o.version = true;
        } else if (a == QLatin1String("-v") || a == QLatin1String("--verbose")) {
            o.verbose = true;
        } else if (a == QLatin1String("--yes")) {
            o.yes = true;
        } else if (a == QLatin1String("--open")) {
            o.open = true;
        } else if (a == QLatin1String("-c")) {
            o.switchC = true;
        } else if (a == QLatin1String("--command")) {
            if (++i >= arguments.size()) {
                o.error = QStringLiteral("--command needs a text");
                return o;
            }
            o.commandGiven = true;
            o.command = arguments[i];
        } else if (a.startsWith(QLatin1String("--command="))) {
            o.commandGiven = true;
            // mid(10) drops the ten characters of "--command=".
            o.command = a.mid(10);
        } else if (a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            o.error = QStringLiteral("unknown option %1").arg(a);
            return o;
        } else if (o.job.isEmpty()) {
            o.job = a;
        } else if (o.settingsName.isEmpty()) {
            o.settingsName = a;
        } else {
            o.error = QStringLiteral("unexpected argument %1").arg(a);
            return o;
        }
    }
    // Help and version skip the job checks, so "zentar-batch --help" needs no job.
    if (o.help || o.version)
        return o;
    // The checks run in order, a known job, then --yes for the update, then no update options for
    // diagnostics, and only the first failing one is reported.
    if (o.job != QLatin1String("diagnostics") && o.job != QLatin1String("update"))
        o.error = o.job.isEmpty() ? QStringLiteral("no job given") : QStringLiteral("unknown job %1").arg(o.job);
    else if (o.job == QLatin1String("update") && !o.yes)
        o.error = QStringLiteral("the update writes to the recorders: confirm it with --yes");
    else if (o.job == QLatin1String("diagnostics") && (o.commandGiven || o.switchC))
        o.error = QStringLiteral("--command and -c belong to the update");
    return o;
}

} // namespace

int runBatch(const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    StampedLines line(err);
    const BatchOptions options = parse(arguments);
    // Help wins over version, and either over an error, as with "--help -x".
    if (options.help) {
        out << kUsage;
        return 0;
    }
    if (options.version) {
        out << "zentar-batch " << ZENTAR_VERSION << Qt::endl;
        return 0;
    }
    if (!options.error.isEmpty()) {
        line(QStringLiteral("zentar-batch: ") + options.error + QStringLiteral("; try 'zentar-batch --help'"));
        return 2;
    }

    const QString path = settingsFilePath({QString(), options.settingsName});
    // Run on a misspelt name, the job would only find no checked recorder.
    const QFileInfo settingsFile(path);
    // A directory or an unreadable file is refused as well as a missing one; the message tells a
    // file that exists apart from one that does not.
    if (!settingsFile.exists() || settingsFile.isDir() || !settingsFile.isReadable()) {
        line(QStringLiteral("zentar-batch: ")
             + (settingsFile.exists() ? QStringLiteral("cannot read the settings file ")
                                      : QStringLiteral("no settings file "))
             + path);
        return 2;
    }

    HeadlessView view(loadSettings(path));
    view.openReport = options.open;
    view.switchC = options.switchC;
    view.commandEnabled = options.commandGiven;
    view.command = options.command;
    const bool diagnostics = options.job == QLatin1String("diagnostics");

    RecorderTally tally(view, line);
    // Panel 0 starts a recorder in the tally; other panels' non-empty texts are written only with
    // -v, after the current address.
    view.onStatus = [&](int panel, const QString &text) {
        if (panel == 0)
            tally.begin(text);
        else if (options.verbose && !text.isEmpty())
            line(tally.address() + QStringLiteral(": ") + text);
    };
    view.onLogLine = [&](const QString &text) {
        // Every log line reaches the tally, with or without -v, so failures are found either way.
        tally.logLine(text);
        if (options.verbose)
            line(text);
    };
    view.onJobPosition = [&](int position) { tally.finish(position); };

    StreamDialogs boxes(line);
    // The previous dialogs are restored after the catch, so a thrown std::exception does not leave
    // the stack-local StreamDialogs installed.
    Dialogs *previous = &dialogs();
    setDialogs(&boxes);
    // Standard output carries the report's name and nothing else.
    setHookOutputToStandardError(true);
    // Compared after the run, so the settings file is written only when the report name changed.
    const QString reportBefore = view.lastReportName();
    int status = 0;
    bool reportWritten = false;
    try {
        if (diagnostics) {
            RunDiagnostics(view);
            reportWritten = true;
            if (!boxes.shownError) {
                // Only the last report's name changes in the settings file.
                if (view.lastReportName() != reportBefore)
                    saveLastReport(path, view.lastReportName());
                out << view.lastReportName() << Qt::endl;
                // Any failed recorder gives 1, though the report was written.
                status = view.failedRecorders().isEmpty() ? 0 : 1;
            }
        } else {
            RunSoftwareUpdate(view);
            // The update's status rests on the count of error lines alone.
            status = view.errorLines() > 0 ? 1 : 0;
        }
        // An Error box outranks both, giving 2.
        if (boxes.shownError)
            status = 2;
    } catch (const std::exception &error) {
        // Shown as the window's default error box would show it, on standard error.
        showUnhandledError(error);
        // reportWritten stays false when RunDiagnostics threw, which the summary then reports.
        status = 2;
    }
    setHookOutputToStandardError(false);
    setDialogs(previous);

    // No summary follows an Error box or a run in which no recorder began; the update adds its
    // error count, diagnostics the report name or that none was written.
    if (!boxes.shownError && tally.started()) {
        QString summary = QStringLiteral("Итог: обслужено %1, не обслужено %2, ").arg(tally.served()).arg(tally.failed());
        if (!diagnostics)
            summary += QStringLiteral("ошибок %1").arg(view.errorLines());
        else if (!reportWritten)
            summary += QStringLiteral("отчет не записан");
        else
            summary += QStringLiteral("отчет ") + view.lastReportName();
        line(summary);
    }
    return status;
}
