#include "batch/BatchFrontEnd.h"

#include "diagnostics/DiagnosticsRun.h"
#include "diagnostics/Hooks.h"
#include "diagnostics/Report.h"
#include "platform/Dialogs.h"
#include "platform/StopSignals.h"
#include "platform/Errors.h"
#include "run/HistoryStore.h"
#include "run/MonitorCheck.h"
#include "run/PromTextfile.h"
#include "run/RecorderScheduler.h"
#include "run/RunJson.h"
#include "batch/HeadlessView.h"
#include "app/RecorderBook.h"
#include "app/ReportMailer.h"
#include "app/Settings.h"
#include "update/UpdateRun.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextStream>
#include <optional>
#include <utility>

namespace {

const char kUsage[] =
    "Usage: zentar-batch diagnostics [--open] [-v] [--jobs N] [--json FILE] [--select EXPR] [SETTINGS]\n"
    "       zentar-batch update --yes [-c] [--command TEXT] [-v] [--jobs N] [--json FILE]\n"
    "                    [--verify] [--skip-identical] [--select EXPR]\n"
    "                    [--stages LIST] [--max-failed N] [--resume] [SETTINGS]\n"
    "       zentar-batch history [--json] [--runs N] [ADDRESS...]\n"
    "       zentar-batch check diagnostics|update [-w RANGE] [-c RANGE] [--state-for REASON=STATE]...\n"
    "                    [--hard-after N] [--recover-after M] [JOB OPTIONS] [SETTINGS]\n"
    "       zentar-batch --version\n"
    "\n"
    "Runs a job of the maintenance tool over the recorders checked in the\n"
    "settings file, exactly as the window would, without a window.\n"
    "\n"
    "  diagnostics     fetch the poll tables, write the operability report and\n"
    "                  print its file name on standard output\n"
    "  update          upload the files of the upload list (asks for --yes)\n"
    "  history         print the last runs of each recorder (of the ADDRESSes\n"
    "                  named, else of every recorder in the history)\n"
    "\n"
    "Options:\n"
    "  --yes           confirm the update (the window asks for it)\n"
    "  --open          open the report in the desktop's viewer afterwards\n"
    "  --command TEXT  run TEXT on each recorder after the uploads\n"
    "  -c              start or restart the poll daemon with the switch -c\n"
    "  -v, --verbose   also show every step and every update log line\n"
    "  --jobs N        serve N recorders at once, 1 to 64, for this run (default:\n"
    "                  \"Одновременно:\" of the settings, key SESSIONS of [FTP]); the\n"
    "                  report and upload.log are the same as one at a time\n"
    "  --verify        (update) store each file under a temporary name, read it\n"
    "                  back, compare its SHA-256 with the local file's and only\n"
    "                  then rename it over the old one; a file that differs fails\n"
    "                  (reason mismatch) and leaves the old file in place\n"
    "                  (default: key VERIFY of [OPTIONS])\n"
    "  --skip-identical  (update) do not upload a file the recorder already has\n"
    "                  byte for byte: same size and the same SHA-256 read back\n"
    "                  (default: key SKIPSAME of [OPTIONS])\n"
    "  --json FILE     write the outcome of every recorder to FILE as JSON\n"
    "  --select EXPR   serve the recorders EXPR selects, checked or not: tags,\n"
    "                  address patterns (10.20.*), ranges (10.0.0.1-50), tag:,\n"
    "                  name:, addr:, failed (failed in the last run of this\n"
    "                  settings file), joined by | (or), & (and), ! (not), ( )\n"
    "  --stages LIST   (update) serve the checked recorders in stages, in list\n"
    "                  order: counts or shares, e.g. \"1, 10%, 100%\" (one canary,\n"
    "                  a tenth, the rest); recorders left over form a last stage;\n"
    "                  \"\" for none (default: STAGES of [OPTIONS])\n"
    "  --max-failed N  (update) stop when the failures of a stage reach N (a count\n"
    "                  or a share of the stage, e.g. 2 or 20%): reach, not exceed;\n"
    "                  no later stage is started and its recorders are recorded\n"
    "                  as stopped (default: MAXFAILED of [OPTIONS])\n"
    "  --resume        (update) continue the last stopped or interrupted update of\n"
    "                  this settings file with its stages: serve only the checked\n"
    "                  recorders it did not serve; refused when the upload list or\n"
    "                  a local file changed since\n"
    "  --json          (history) print JSON instead of text\n"
    "  --runs N        (history) the last N runs of each recorder (default 10)\n"
    "  --prom FILE     write the outcome as a Prometheus textfile (node_exporter)\n"
    "  --hard-after N  a recorder is hard down after N failures in a row (adds its\n"
    "                  streaks to --json; check counts hard-down recorders only)\n"
    "  --recover-after M  it is up again after M successes in a row (default 1)\n"
    "  --changes-over N   changes between served and failed over N runs (default 10)\n"
    "  --version       show the version\n"
    "  -h, --help      show this help\n"
    "\n"
    "SETTINGS is the settings file, taken relative to the current directory;\n"
    "without it, zentar.ini in $XDG_CONFIG_HOME/zentar (~/.config/zentar), or on\n"
    "Windows zentar.ini in the current directory.\n"
    "The report and upload.log are written to the current directory.\n"
    "Standard error gets one line per recorder (served, or failed and why)\n"
    "and a summary, each line beginning with the local time.\n"
    "Every run is kept in the history, $XDG_DATA_HOME/zentar/history.sqlite,\n"
    "or on Windows %LOCALAPPDATA%\\zentar\\history.sqlite.\n"
    "SIGINT (Ctrl-C; on Windows also Ctrl-Break), SIGTERM and SIGHUP stop the\n"
    "job: no further recorder is started, transfers in progress are aborted,\n"
    "every recorder already served is logged and recorded, and the report and\n"
    "the JSON are written; a second signal ends the program at once.\n"
    "Exit status: 0 every checked recorder served without an error, 1 some\n"
    "recorder failed or logged an error, 2 the run could not start or ended\n"
    "by an error, 128 + the signal's number (130 for SIGINT, 143 for SIGTERM)\n"
    "the job was stopped by a signal.\n"
    "\n"
    "check runs the job as a monitoring plugin: one status line on standard\n"
    "output, \"ZENTAR OK - ...\" with performance data, and the exit status 0 OK,\n"
    "1 WARNING, 2 CRITICAL, 3 UNKNOWN (bad arguments, unreadable settings, a job\n"
    "that could not start or was stopped).\n"
    "  -w, --warning RANGE   warn when the failed count is outside RANGE (10, 10:,\n"
    "                        ~:10, 10:20, @10:20 inside); RANGE% for the failed share\n"
    "  -c, --critical RANGE  the same for critical; without -w and -c any failure\n"
    "                        is critical\n"
    "  --state-for REASON=ok|warning|critical|unknown\n"
    "                        the state of a failure for that reason (unreachable,\n"
    "                        refused, login, missing, timeout, broken, cancelled,\n"
    "                        interrupted); such failures leave the thresholds alone\n";

// Replies and tables come from the recorders: a control character in them
// must not reach the terminal, where ESC and BEL sequences act. CR and LF
// become blanks, so that each line stays one line; every other C0 control,
// DEL and the C1 controls are shown as the JSON shows them: ESC as
// backslash, "u001b".
QString oneLine(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\r' || u == u'\n')
            shown += QLatin1Char(' ');
        else if (u < 0x20 || (u >= 0x7F && u <= 0x9F))
            shown += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

// Lines on standard error, each beginning with the local time, so that a
// log appended to by every scheduled run can be read.
class StampedLines
{
public:
    explicit StampedLines(QTextStream &err) : m_err(err) {}

    void operator()(const QString &text)
    {
        m_err << QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) << ' ' << oneLine(text)
              << Qt::endl;
    }

private:
    QTextStream &m_err;
};

// Boxes of a run without a window: told on standard error, never waited for.
class StreamDialogs : public Dialogs
{
public:
    explicit StreamDialogs(StampedLines &err) : m_err(err) {}
    // An "Error" box: a run's missing precondition, which ended it.
    bool shownError = false;

    void message(const QString &caption, const QString &text) override
    {
        if (caption == QLatin1String("Error"))
            shownError = true;
        m_err(caption + QStringLiteral(": ") + oneLine(text));
    }
    Answer confirm(const QString &, const QString &) override { return Answer::Yes; }
    bool inputBox(const QString &, const QString &, QString &) override { return false; }
    bool openFile(const OpenFileRequest &, QString &) override { return false; }
    bool saveFile(const OpenFileRequest &, QString &) override { return false; }
    void errorBox(const QString &text) override { m_err(oneLine(errorBoxText(text))); }
    int execModal(QDialog &) override { return 0; }

private:
    StampedLines &m_err;
};

// Why a recorder was not served, in words a scheduler's log can be read by:
// the server's own reply when it gave one.
QString reasonText(const RecorderOutcome &outcome, int timeoutSeconds)
{
    // A server that answered "226" and then gave back something else has no reply that says so.
    if (outcome.reason == FailureReason::Mismatch)
        return QStringLiteral("файл на регистраторе не совпал с выгруженным")
            + (outcome.reply.isEmpty() ? QString() : QStringLiteral(": ") + outcome.reply);
    if (!outcome.reply.isEmpty())
        return outcome.reply;
    switch (outcome.reason) {
    case FailureReason::Timeout:
        return QStringLiteral("нет ответа %1 с").arg(timeoutSeconds);
    case FailureReason::Refused:
        return QStringLiteral("соединение отвергнуто");
    case FailureReason::Unreachable:
        return QStringLiteral("адрес недоступен");
    case FailureReason::Cancelled:
        return QStringLiteral("передача отменена");
    case FailureReason::Interrupted:
        return QStringLiteral("программа завершается");
    case FailureReason::Stopped:
        return QStringLiteral("задание остановлено");
    case FailureReason::None:
    case FailureReason::Login:
    case FailureReason::Missing:
    case FailureReason::Broken:
    case FailureReason::Mismatch:
        break;
    }
    return QStringLiteral("соединение разорвано");
}

// One line for each recorder as the run finishes it: served, or failed and
// why. The outcome comes from the run; the update's first error line names
// the step that failed.
class RecorderTally
{
public:
    RecorderTally(HeadlessView &view, StampedLines &line) : m_view(view), m_line(line) {}

    QString address() const { return m_address; }
    bool started() const { return m_started; }
    int served() const { return m_served; }
    int failed() const { return m_failed; }
    int notReached() const { return m_notReached; }

    // Status panel 0: the recorder now in work (or the end of the run).
    void begin(const QString &address)
    {
        m_started = true;
        m_address = address;
        m_failedStep.clear();
    }

    void logLine(const QString &text)
    {
        if (m_failedStep.isEmpty() && text.startsWith(QLatin1String(" ERROR: ")))
            m_failedStep = text.mid(8);
    }

    void finish(const RecorderOutcome &outcome)
    {
        // Several at once, a recorder's log lines and its outcome come
        // together, with no panel 0 of its own before them.
        const QString failedStep = std::exchange(m_failedStep, QString());
        // Not reached, or cut off before it did anything that failed: neither served nor failed.
        if (outcome.reason == FailureReason::Stopped && outcome.errors == 0) {
            ++m_notReached;
            m_line(outcome.address + QStringLiteral(": не обработан: задание остановлено"));
            return;
        }
        if (outcome.served) {
            ++m_served;
            m_line(outcome.address + QStringLiteral(": обслужен"));
            return;
        }
        ++m_failed;
        QString why = reasonText(outcome, m_view.ftpTimeoutText().toInt());
        // A mismatch's line says all there is; only a server's refusal adds to it.
        if (!failedStep.isEmpty() && outcome.reason == FailureReason::Mismatch)
            why = failedStep + (outcome.reply.isEmpty() ? QString() : QStringLiteral(": ") + outcome.reply);
        else if (!failedStep.isEmpty())
            why = failedStep + QStringLiteral(": ") + why;
        m_line(outcome.address + QStringLiteral(": не обслужен: ") + oneLine(why));
    }

private:
    HeadlessView &m_view;
    StampedLines &m_line;
    QString m_address;
    QString m_failedStep;
    bool m_started = false;
    int m_served = 0;
    int m_failed = 0;
    int m_notReached = 0;
};

struct BatchOptions
{
    QString job;
    QString settingsName;
    bool yes = false;
    bool open = false;
    bool switchC = false;
    bool commandGiven = false;
    QString command;
    bool help = false;
    bool version = false;
    bool verbose = false;
    QString jsonFile;
    int jobs = 0;       // recorders at once; 0: as the settings say
    bool verify = false;         // on for this run, whatever the settings say
    bool skipIdentical = false;  // likewise
    std::optional<QString> stages;     // as the settings say when not given
    std::optional<QString> maxFailed;
    bool resume = false;
    bool json = false;  // history: print JSON
    int runs = 10;
    bool selectGiven = false;
    QString select;     // --select: the recorders to serve, whatever their check marks
    QStringList addresses;
    QString error;
    // Monitoring.
    bool check = false;  // zentar-batch check JOB: a monitoring plugin
    CheckOptions checkOptions;
    QString promFile;
    StreakRule streakRule;
    bool streaksAsked = false;  // --hard-after, --recover-after or --changes-over
};

// Options that take a value, apart or after "=".
bool takesValue(const QString &a, bool check)
{
    static const QStringList names{"--command", "--runs", "--jobs", "--select", "--stages", "--max-failed", "-w", "--warning", "--critical",
                                   "--state-for", "--hard-after", "--recover-after", "--changes-over", "--prom"};
    return names.contains(a) || (check && a == QLatin1String("-c"));
}

bool isCheck(const QStringList &arguments)
{
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        if (takesValue(a, false))
            ++i;
        else if (!a.startsWith(QLatin1Char('-')) || a.size() == 1)
            return a == QLatin1String("check");
    }
    return false;
}

// The first argument that is no option (and no option's value) names the job.
QString jobOf(const QStringList &arguments)
{
    const bool check = isCheck(arguments);
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        if (takesValue(a, check))
            ++i;
        else if (check && a == QLatin1String("check"))
            continue;
        else if (!a.startsWith(QLatin1Char('-')) || a.size() == 1)
            return a;
    }
    return QString();
}

// The value of arguments[i], an option written "--name VALUE" or
// "--name=VALUE"; i moves past a value given apart.
QString optionValue(const QStringList &arguments, int &i)
{
    const QString &a = arguments[i];
    const qsizetype equals = a.indexOf(QLatin1Char('='));
    if (equals >= 0)
        return a.mid(equals + 1);
    return ++i < arguments.size() ? arguments[i] : QString();
}

BatchOptions parse(const QStringList &arguments)
{
    BatchOptions o;
    const bool history = jobOf(arguments) == QLatin1String("history");
    o.check = isCheck(arguments);
    const auto named = [&](const QString &a, const QString &name) {
        return a == name || a.startsWith(name + QLatin1Char('='));
    };
    const auto wholeAbove = [&](int &i, int minimum, int &value, const QString &name) {
        bool ok = false;
        value = optionValue(arguments, i).toInt(&ok);
        if (!ok || value < minimum)
            o.error = QStringLiteral("%1 needs a whole number of at least %2").arg(name).arg(minimum);
        return o.error.isEmpty();
    };
    bool checkSeen = false;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        if (o.check && !checkSeen && a == QLatin1String("check")) {
            checkSeen = true;
        } else if (o.check && (named(a, "-w") || named(a, "--warning") || named(a, "-c") || named(a, "--critical"))) {
            const QString text = optionValue(arguments, i);
            const std::optional<CheckRange> range = parseCheckRange(text);
            if (!range) {
                o.error = QStringLiteral("%1 needs a range (10, 10:, ~:10, 10:20, @10:20, or one of them with %), not '%2'")
                              .arg(a.section(QLatin1Char('='), 0, 0), text);
                return o;
            }
            (a.startsWith(QLatin1String("-w")) || a.startsWith(QLatin1String("--w")) ? o.checkOptions.warning
                                                                                     : o.checkOptions.critical) = range;
        } else if (o.check && named(a, "--state-for")) {
            const QString text = optionValue(arguments, i);
            const FailureReason reason = reasonFromKey(text.section(QLatin1Char('='), 0, 0));
            const std::optional<CheckState> state = checkStateFromKey(text.section(QLatin1Char('='), 1));
            if (reason == FailureReason::None || reason == FailureReason::Stopped || !state
                || !text.contains(QLatin1Char('='))) {
                o.error = QStringLiteral("--state-for needs REASON=ok|warning|critical|unknown, not '%1'").arg(text);
                return o;
            }
            o.checkOptions.stateFor.insert(reason, *state);
        } else if (!history && named(a, "--hard-after")) {
            if (!wholeAbove(i, 1, o.streakRule.hardAfter, QStringLiteral("--hard-after")))
                return o;
            o.streaksAsked = true;
        } else if (!history && named(a, "--recover-after")) {
            if (!wholeAbove(i, 1, o.streakRule.recoverAfter, QStringLiteral("--recover-after")))
                return o;
            o.streaksAsked = true;
        } else if (!history && named(a, "--changes-over")) {
            if (!wholeAbove(i, 2, o.streakRule.changesOver, QStringLiteral("--changes-over")))
                return o;
            o.streaksAsked = true;
        } else if (!history && named(a, "--prom")) {
            o.promFile = optionValue(arguments, i);
            if (o.promFile.isEmpty()) {
                o.error = QStringLiteral("--prom needs a file name");
                return o;
            }
        } else if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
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
        } else if (a == QLatin1String("--verify")) {
            o.verify = true;
        } else if (a == QLatin1String("--skip-identical")) {
            o.skipIdentical = true;
        } else if (a == QLatin1String("--command")) {
            if (++i >= arguments.size()) {
                o.error = QStringLiteral("--command needs a text");
                return o;
            }
            o.commandGiven = true;
            o.command = arguments[i];
        } else if (a.startsWith(QLatin1String("--command="))) {
            o.commandGiven = true;
            o.command = a.mid(10);
        } else if (a == QLatin1String("--json") && history) {
            o.json = true;
        } else if (a == QLatin1String("--json")) {
            if (++i >= arguments.size() || arguments[i].isEmpty()) {
                o.error = QStringLiteral("--json needs a file name");
                return o;
            }
            o.jsonFile = arguments[i];
        } else if (a.startsWith(QLatin1String("--json=")) && a.size() > 7 && !history) {
            o.jsonFile = a.mid(7);
        } else if (a == QLatin1String("--runs") || a.startsWith(QLatin1String("--runs="))) {
            bool ok = false;
            o.runs = optionValue(arguments, i).toInt(&ok);
            if (!ok || o.runs < 1) {
                o.error = QStringLiteral("--runs needs a whole number above 0");
                return o;
            }
        } else if ((a == QLatin1String("--jobs") || a.startsWith(QLatin1String("--jobs="))) && !history) {
            bool ok = false;
            o.jobs = optionValue(arguments, i).toInt(&ok);
            if (!ok || o.jobs < 1 || o.jobs > RecorderScheduler::kMaxSessions) {
                o.error = QStringLiteral("--jobs needs a whole number from 1 to %1").arg(RecorderScheduler::kMaxSessions);
                return o;
            }
        } else if ((a == QLatin1String("--select") || a.startsWith(QLatin1String("--select="))) && !history) {
            if (a == QLatin1String("--select") && i + 1 >= arguments.size()) {
                o.error = QStringLiteral("--select needs an expression");
                return o;
            }
            o.selectGiven = true;
            o.select = optionValue(arguments, i);
        } else if ((a == QLatin1String("--stages") || a.startsWith(QLatin1String("--stages="))) && !history) {
            if (a == QLatin1String("--stages") && i + 1 >= arguments.size()) {
                o.error = QStringLiteral("--stages needs a list, e.g. \"1, 10%, 100%\"");
                return o;
            }
            o.stages = optionValue(arguments, i);
            QString why;
            if (!parseStages(*o.stages, &why)) {
                o.error = QStringLiteral("--stages: ") + why;
                return o;
            }
        } else if ((a == QLatin1String("--max-failed") || a.startsWith(QLatin1String("--max-failed="))) && !history) {
            if (a == QLatin1String("--max-failed") && i + 1 >= arguments.size()) {
                o.error = QStringLiteral("--max-failed needs a count or a share, e.g. 2 or 20%");
                return o;
            }
            o.maxFailed = optionValue(arguments, i);
            QString why;
            if (!parseMaxFailed(*o.maxFailed, &why)) {
                o.error = QStringLiteral("--max-failed: ") + why;
                return o;
            }
        } else if (a == QLatin1String("--resume") && !history) {
            o.resume = true;
        } else if (a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            o.error = QStringLiteral("unknown option %1").arg(a);
            return o;
        } else if (o.job.isEmpty()) {
            o.job = a;
        } else if (history) {
            o.addresses << a;
        } else if (o.settingsName.isEmpty()) {
            o.settingsName = a;
        } else {
            o.error = QStringLiteral("unexpected argument %1").arg(a);
            return o;
        }
    }
    if (o.help || o.version)
        return o;
    o.checkOptions.hardAfter = o.streakRule.hardAfter;
    if (history) {
        if (o.yes || o.open || o.switchC || o.commandGiven || o.verbose || o.verify || o.skipIdentical)
            o.error = QStringLiteral("history takes only --json, --runs and addresses");
        return o;
    }
    if (o.job != QLatin1String("diagnostics") && o.job != QLatin1String("update"))
        o.error = o.job.isEmpty() ? QStringLiteral("no job given") : QStringLiteral("unknown job %1").arg(o.job);
    else if (o.job == QLatin1String("update") && !o.yes)
        o.error = QStringLiteral("the update writes to the recorders: confirm it with --yes");
    else if (o.job == QLatin1String("diagnostics") && (o.commandGiven || o.switchC))
        o.error = QStringLiteral("--command and -c belong to the update");
    else if (o.job == QLatin1String("diagnostics") && (o.verify || o.skipIdentical))
        o.error = QStringLiteral("--verify and --skip-identical belong to the update");
    else if (o.job == QLatin1String("diagnostics") && (o.stages || o.maxFailed || o.resume))
        o.error = QStringLiteral("--stages, --max-failed and --resume belong to the update");
    else if (o.resume && (o.stages || o.maxFailed))
        o.error = QStringLiteral("--resume keeps the stages of the update it continues: give no --stages or --max-failed");
    return o;
}

QString countsText(const DiagnosticsCounts &c)
{
    return QStringLiteral("устройства %1 (с неполадками %2), каналы %3 (с неполадками %4)")
        .arg(c.deviceRows)
        .arg(c.problemDevices)
        .arg(c.channelRows)
        .arg(c.problemChannels());
}

QString entryText(const HistoryStore::Entry &e)
{
    const RecorderOutcome &o = e.outcome;
    QString line = QStringLiteral("  %1  %2  %3  %4 s  ")
                       .arg(isoWithOffset(e.started), jobKey(e.job).leftJustified(11),
                            QLatin1String(o.served                              ? "ok     "
                                          : o.reason == FailureReason::Stopped ? "stopped"
                                                                               : "failed "))
                       .arg(o.seconds, 0, 'f', 1);
    if (!o.served && o.reason != FailureReason::None) {
        line += reasonKey(o.reason);
        if (!o.reply.isEmpty())
            line += QStringLiteral(": ") + o.reply;
        line += QStringLiteral("; ");
    }
    if (e.job == RunJob::Diagnostics) {
        if (o.served)
            line += countsText(o.counts);
    } else {
        int uploaded = 0;
        int skipped = 0;
        int verified = 0;
        int identical = 0;
        for (const FileOutcome &f : o.files) {
            uploaded += f.result == FileResult::Uploaded || f.result == FileResult::Verified ? 1 : 0;
            skipped += f.result == FileResult::Skipped ? 1 : 0;
            verified += f.result == FileResult::Verified ? 1 : 0;
            identical += f.result == FileResult::Identical ? 1 : 0;
        }
        line += QStringLiteral("файлов выгружено %1").arg(uploaded);
        if (verified > 0)
            line += QStringLiteral(" (проверено %1)").arg(verified);
        line += QStringLiteral(", пропущено %1").arg(skipped);
        if (identical > 0)
            line += QStringLiteral(", совпадали %1").arg(identical);
        line += QStringLiteral(", ошибок %1").arg(o.errors);
    }
    if (!e.finished.isValid())
        line += QStringLiteral(" (запуск не завершен)");
    return line.trimmed().prepend(QStringLiteral("  "));
}

int printHistory(const BatchOptions &options, QTextStream &out, QTextStream &err)
{
    // Looking needs no right to write: the history is neither made nor changed here.
    HistoryStore store(HistoryStore::defaultPath(), HistoryStore::Access::ReadOnly);
    if (!store.exists() && !options.json) {
        out << QStringLiteral("История запусков пуста: нет файла %1").arg(store.path()) << Qt::endl;
        return 0;
    }
    QStringList addresses = options.addresses.isEmpty() ? store.addresses() : options.addresses;
    QList<QPair<QString, QList<HistoryStore::Entry>>> recorders;
    for (const QString &address : addresses)
        recorders.append({address, store.entriesOf(address, options.runs)});
    if (!store.ok()) {
        err << "zentar-batch: the history cannot be read: " << store.errorString() << Qt::endl;
        return 2;
    }
    // Warnings that did not fail a run (a report not mailed), with each run that had them.
    QHash<qint64, QStringList> warnings;
    for (const auto &[address, entries] : recorders) {
        for (const HistoryStore::Entry &e : entries) {
            if (!warnings.contains(e.runId))
                warnings.insert(e.runId, store.warnings(e.runId));
        }
    }
    if (options.json) {
        QJsonObject json = historyToJson(recorders);
        QJsonArray list = json.value("recorders").toArray();
        for (qsizetype i = 0; i < list.size(); ++i) {
            QJsonObject recorder = list[i].toObject();
            QJsonArray runs = recorder.value("runs").toArray();
            for (qsizetype j = 0; j < runs.size(); ++j) {
                QJsonObject run = runs[j].toObject();
                const QStringList these = warnings.value(run.value("run").toInteger());
                if (!these.isEmpty())
                    run.insert("warnings", QJsonArray::fromStringList(these));
                runs[j] = run;
            }
            recorder.insert("runs", runs);
            list[i] = recorder;
        }
        json.insert("recorders", list);
        out << QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Indented));
        out.flush();
        return 0;
    }
    for (const auto &[address, entries] : recorders) {
        out << oneLine(address) << Qt::endl;
        if (entries.isEmpty())
            out << QStringLiteral("  нет записей") << Qt::endl;
        for (const HistoryStore::Entry &e : entries) {
            out << oneLine(entryText(e)) << Qt::endl;
            for (const QString &warning : warnings.value(e.runId))
                out << QStringLiteral("    ") << oneLine(warning) << Qt::endl;
        }
    }
    return 0;
}

} // namespace

int runBatch(const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    StampedLines line(err);
    const BatchOptions options = parse(arguments);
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
        if (options.check) {
            out << unknownLine(options.error) << Qt::endl;
            return int(CheckState::Unknown);
        }
        return 2;
    }
    if (options.job == QLatin1String("history"))
        return printHistory(options, out, err);

    Selection selection;
    if (options.selectGiven) {
        Selection::Error error;
        selection = Selection::parse(options.select, &error);
        if (!selection.isValid()) {
            // The expression and a caret under the fault, each line stamped alike so they stay aligned.
            const QStringList lines = Selection::describe(options.select, error).split(QLatin1Char('\n'));
            line(QStringLiteral("zentar-batch: --select: ") + lines.value(0));
            for (int i = 1; i < lines.size(); ++i)
                line(lines[i]);
            return 2;
        }
    }

    const QString path = settingsFilePath({QString(), options.settingsName});
    // Run on a misspelt name, the job would only find no checked recorder.
    const QFileInfo settingsFile(path);
    if (!settingsFile.exists() || settingsFile.isDir() || !settingsFile.isReadable()) {
        const QString why = (settingsFile.exists() ? QStringLiteral("cannot read the settings file ")
                                                   : QStringLiteral("no settings file "))
            + path;
        line(QStringLiteral("zentar-batch: ") + why);
        if (options.check) {
            out << unknownLine(why) << Qt::endl;
            return int(CheckState::Unknown);
        }
        return 2;
    }

    HeadlessView view(loadSettings(path));
    view.openReport = options.open;
    view.switchC = options.switchC;
    view.commandEnabled = options.commandGiven;
    view.command = options.command;
    view.settingsFile = settingsFile.absoluteFilePath();
    if (options.jobs > 0)
        view.settings().sessions = options.jobs;
    view.settings().verify = view.settings().verify || options.verify;
    view.settings().skipIdentical = view.settings().skipIdentical || options.skipIdentical;
    if (options.selectGiven) {
        QSet<QString> failed;
        if (selection.usesFailed()) {
            HistoryStore history(HistoryStore::defaultPath(), HistoryStore::Access::ReadOnly);
            failed = failedInLastRun(history, view.settingsFile);
        }
        StoredSettings &settings = view.settings();
        const RecorderBookState book{settings.recorders, settings.labels};
        const QList<int> rows = selectRows(selection, selectionSubjects(book, failed));
        for (int i = 0; i < settings.recorders.size(); ++i)
            settings.recorders[i].checked = false;
        for (const int row : rows)
            settings.recorders[row].checked = true;
        line(QStringLiteral("Выбрано регистраторов: %1 из %2 (--select %3)")
                 .arg(rows.size())
                 .arg(settings.recorders.size())
                 .arg(selection.toString()));
    }
    if (options.stages)
        view.settings().stages = *options.stages;
    if (options.maxFailed)
        view.settings().maxFailed = *options.maxFailed;
    view.resume = options.resume;
    view.stopCheckReason = StopReason::Signal;
    view.onHistoryWarning = [&](const QString &text) { line(QStringLiteral("zentar-batch: ") + text); };
    view.onRunWarning = view.onHistoryWarning;
    // A signal only marks the job as stopped; the run reads the mark.
    resetStopSignal();
    view.stopCheck = [] { return stopSignal() != 0; };
    const bool diagnostics = options.job == QLatin1String("diagnostics");

    RecorderTally tally(view, line);
    view.onStatus = [&](int panel, const QString &text) {
        if (panel == 0)
            tally.begin(text);
        else if (options.verbose && !text.isEmpty())
            line(tally.address() + QStringLiteral(": ") + text);
    };
    // Several recorders at once: each step names its own recorder.
    view.onRecorderStep = [&](const QString &address, const QString &text) {
        if (options.verbose)
            line(address + QStringLiteral(": ") + text);
    };
    view.onLogLine = [&](const QString &text) {
        tally.logLine(text);
        if (options.verbose)
            line(text);
    };
    view.onRecorderFinished = [&](const RecorderOutcome &outcome) { tally.finish(outcome); };

    StreamDialogs boxes(line);
    Dialogs *previous = &dialogs();
    setDialogs(&boxes);
    // Standard output carries the report's name and nothing else.
    setHookOutputToStandardError(true);
    const QString reportBefore = view.lastReportName();
    int status = 0;
    bool reportWritten = false;
    try {
        if (diagnostics) {
            RunDiagnostics(view);
            reportWritten = true;
            if (!boxes.shownError) {
                // Only the last report changes in the settings file. A file
                // this user may not replace (a shared /etc one) only loses
                // that memory: the recorders were served and the report is written.
                if (view.lastReportName() != reportBefore) {
                    try {
                        saveLastReport(path, view.lastReportName(), view.lastReportPath());
                    } catch (const AppError &error) {
                        line(QStringLiteral("zentar-batch: the last report is not remembered: ") + error.message());
                    }
                }
                // A monitoring plugin's standard output is its status line alone.
                if (!options.check)
                    out << view.lastReportName() << Qt::endl;
                status = view.failedRecorders().isEmpty() ? 0 : 1;
            }
        } else {
            RunSoftwareUpdate(view);
            status = view.errorLines() > 0 ? 1 : 0;
        }
        if (boxes.shownError)
            status = 2;
    } catch (const std::exception &error) {
        // Shown as the window's default error box would show it, on standard error.
        showUnhandledError(error);
        status = 2;
    }
    setHookOutputToStandardError(false);
    setDialogs(previous);

    // «Послать по адресу»: a failed send is told and kept, and fails nothing.
    ReportMailing mailing;
    if (diagnostics && reportWritten && !boxes.shownError && view.runs() > 0) {
        mailing = mailReport(view.settings(), view.lastReportPath(), view.statusText(1));
        if (!mailing.warning.isEmpty()) {
            line(QStringLiteral("zentar-batch: ") + mailing.warning);
            if (view.lastRun().historyId >= 0) {
                HistoryStore store(view.historyPath());
                if (!store.addWarning(view.lastRun().historyId, mailing.warning))
                    line(QStringLiteral("zentar-batch: the history cannot be written: ") + store.errorString());
            }
        }
    }

    // A staged update that its threshold stopped says so; a signal says so below.
    if (view.runs() > 0 && view.lastRun().staged) {
        const StopReason stop = stopReasonFromKey(view.lastRun().stopReason);
        if (stop == StopReason::Threshold || stop == StopReason::Declined)
            line(QStringLiteral("zentar-batch: задание остановлено: ") + stopReasonWords(stop));
    }
    const int signal = stopSignal();
    if (signal != 0) {
        line(QStringLiteral("zentar-batch: задание остановлено сигналом %1").arg(stopSignalName(signal)));
        if (status != 2)
            status = 128 + signal;
    }
    if (!boxes.shownError && tally.started()) {
        QString summary = QStringLiteral("Итог: обслужено %1, не обслужено %2, ").arg(tally.served()).arg(tally.failed());
        if (tally.notReached() > 0)
            summary += QStringLiteral("не обработано %1, ").arg(tally.notReached());
        if (!diagnostics)
            summary += QStringLiteral("ошибок %1").arg(view.errorLines());
        else if (!reportWritten)
            summary += QStringLiteral("отчет не записан");
        else
            summary += QStringLiteral("отчет ") + view.lastReportName();
        line(summary);
    }
    // Streaks come from the history, which now holds this run too.
    QHash<QString, RecorderStreak> streaks;
    QDateTime lastSuccess;
    const bool monitored = options.check || !options.promFile.isEmpty() || options.streaksAsked;
    if (monitored && view.runs() > 0) {
        const RunResults &run = view.lastRun();
        HistoryStore store(view.historyPath(), HistoryStore::Access::ReadOnly);
        // Enough runs back for the hard state to settle as it did run by run.
        const int depth = std::max(options.streakRule.changesOver, 4 * (options.streakRule.hardAfter
                                                                        + options.streakRule.recoverAfter)) + 50;
        for (const RecorderOutcome &o : run.recorders)
            streaks.insert(o.address, streakOf(store.servedRuns(o.address, run.job, run.settings, depth),
                                               options.streakRule));
        lastSuccess = store.lastSuccess(run.job, run.settings);
        if (!store.ok())
            line(QStringLiteral("zentar-batch: the history cannot be read for the streaks: ") + store.errorString());
    }
    if (!options.jsonFile.isEmpty() && view.runs() > 0) {
        QString error;
        QJsonObject json = runToJson(view.lastRun());
        if (options.streaksAsked)
            json = withStreaks(json, streaks, options.streakRule);
        if (mailing.attempted)
            json.insert("mail", mailingToJson(mailing));
        if (!writeJsonFile(options.jsonFile, json, &error)) {
            line(QStringLiteral("zentar-batch: cannot write %1: %2").arg(options.jsonFile, error));
            status = options.check ? status : 2;
        }
    }
    if (!options.promFile.isEmpty() && view.runs() > 0) {
        QString error;
        const RunResults &run = view.lastRun();
        if (!writePromTextfile(options.promFile, promFamilies(run, streaks, options.streakRule, lastSuccess), &error))
            line(QStringLiteral("zentar-batch: cannot write %1: %2").arg(options.promFile, error));
    }
    if (options.check) {
        // Could not start, ended by an error, stopped: nothing to judge by.
        if (status == 2 || signal != 0 || view.runs() == 0) {
            out << unknownLine(signal != 0 ? QStringLiteral("the job was stopped by a signal")
                                           : QStringLiteral("the job could not run; see standard error"))
                << Qt::endl;
            return int(CheckState::Unknown);
        }
        const CheckVerdict verdict = judgeRun(view.lastRun(), streaks, options.checkOptions);
        out << verdict.line << Qt::endl;
        return int(verdict.state);
    }
    return status;
}
