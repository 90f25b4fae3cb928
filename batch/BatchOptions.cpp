/*
 * Turns the zentar-batch command line into a BatchOptions and checks every value before anything
 * runs. The line is parsed twice: commandOf reads it with the Command option set only to learn
 * whether the first positional word is check, history or a job, then parseBatchOptions reads it
 * again with that command's own option set, so -c and --json get the meaning that command gives
 * them. Help and version are answered before any fault, a Qt parse fault is refused with Qt's
 * text, and otherwise readHistory or readJob fills the command's part. Every reader stops at its
 * first fault, and the fault reaches the caller only through o.error.
 */
#include "batch/BatchOptions.h"

#include "app/Settings.h"
#include "run/RecorderScheduler.h"
#include "run/Stages.h"

#include <QCommandLineParser>
#include <climits>

namespace {

// Qt lays out a help text of its own from the options; this one is laid out
// by hand and is what --help prints.
const char kUsage[] =
    "Usage: zentar-batch diagnostics [--open] [-v] [--jobs N] [--json FILE] [--select EXPR] [SETTINGS]\n"
    "       zentar-batch update --yes [-c] [--command TEXT] [-v] [--jobs N] [--json FILE]\n"
    "                    [--verify] [--skip-identical] [--select EXPR]\n"
    "                    [--stages LIST] [--max-failed N] [--resume [--retry-failed]] [SETTINGS]\n"
    "       zentar-batch history [--json] [--runs N] [ADDRESS...]\n"
    "       zentar-batch history --prune DAYS\n"
    "       zentar-batch check diagnostics|update [-w RANGE] [-c RANGE] [--state-for REASON=STATE]...\n"
    "                    [--hard-after N] [--recover-after M] [-t SECONDS] [JOB OPTIONS] [SETTINGS]\n"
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
    "  history --prune DAYS  remove from the history the runs begun more than\n"
    "                  DAYS days ago (1 to 36500), with all their rows, in short\n"
    "                  steps that let other programs use the history in between;\n"
    "                  the runs of the latest update of each settings file stay\n"
    "                  (--resume needs them); prints how many runs went\n"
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
    "                  name:, addr:, failed (its latest outcome of this job and\n"
    "                  settings file is a failure; failed:diagnostics and\n"
    "                  failed:update for one job's), joined by | (or), & (and),\n"
    "                  ! (not), ( ); a failed that chooses none ends at once, 0\n"
    "  --stages LIST   (update) serve the checked recorders in stages, in list\n"
    "                  order: counts or shares, e.g. \"1, 10%, 100%\" (one canary,\n"
    "                  a tenth, the rest); recorders left over form a last stage;\n"
    "                  \"\" for none (default: STAGES of [OPTIONS])\n"
    "  --max-failed N  (update) stop when the failures of a stage reach N (a count\n"
    "                  or a share of the stage, e.g. 2 or 20%): reach, not exceed;\n"
    "                  no further recorder is started, the job is one stage without\n"
    "                  --stages, and those not reached are recorded as stopped\n"
    "                  (default: MAXFAILED of [OPTIONS])\n"
    "  --resume        (update) continue the last stopped or interrupted update of\n"
    "                  this settings file with its stages: serve only the job's own\n"
    "                  recorders that it never reached, each in its stage; refused\n"
    "                  when the upload list or a local file changed since, or a\n"
    "                  recorder of the job left the list or their order changed\n"
    "  --retry-failed  (with --resume) serve again the job's recorders that failed\n"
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
    "or on Windows %LOCALAPPDATA%\\zentar\\history.sqlite; with HISTORYDAYS=N in\n"
    "[OPTIONS] of the settings file, runs begun more than N days ago leave it at\n"
    "the end of a run (none or 0: every run is kept).\n"
    "SIGINT (Ctrl-C; on Windows also Ctrl-Break), SIGTERM and SIGHUP stop the\n"
    "job: no further recorder is started, transfers in progress are aborted,\n"
    "every recorder already served is logged and recorded, and the report and\n"
    "the JSON are written; a second signal ends the program at once.\n"
    "Exit status: 0 every checked recorder served without an error, 1 some\n"
    "recorder failed or logged an error, 2 the run could not start or ended\n"
    "by an error or its --json or --prom file could not be written, 128 + the\n"
    "signal's number (130 for SIGINT, 143 for SIGTERM) the job was stopped by a\n"
    "signal.\n"
    "\n"
    "check runs the job as a monitoring plugin: a status line on standard\n"
    "output, \"ZENTAR OK - ...\" with the first few failed recorders and the\n"
    "performance data, then every failed recorder on a line of its own; the exit\n"
    "status 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN (\"ZENTAR UNKNOWN - \" and the\n"
    "reason: bad arguments, unreadable settings, a folder in use, a job that could\n"
    "not start, was stopped or ran out of time, a --json or --prom file not written).\n"
    "  -w, --warning RANGE   warn when the failed count is outside RANGE (10, 10:,\n"
    "                        ~:10, 10:20, @10:20 inside); RANGE% for the failed share\n"
    "  -c, --critical RANGE  the same for critical; without -w and -c any failure\n"
    "                        is critical\n"
    "  --state-for REASON=ok|warning|critical|unknown\n"
    "                        the state of a failure for that reason (unreachable,\n"
    "                        refused, login, missing, timeout, broken, cancelled,\n"
    "                        interrupted); such failures leave the thresholds alone\n"
    "  -t, --timeout SECONDS the job is stopped after SECONDS as by SIGTERM (what\n"
    "                        was done is logged and recorded; a recorder that does\n"
    "                        not answer is given up a second later) and the check\n"
    "                        is UNKNOWN\n";

// Which options a command line is read with. The update's -c is a switch,
// a check's -c its critical range; history's --json is a switch, a job's
// names a file. Finding the command reads -c and --json as switches, so that
// the first word that is neither an option nor an option's value names it.
enum class Reading { Command, Job, Check, History };

// A switch that takes no value. The names hold every spelling, e.g. {"v", "verbose"}, and each one
// finds the same option in isSet and values.
QCommandLineOption flag(const QStringList &names)
{
    return QCommandLineOption(names);
}

// An option that takes a value. The description is left empty and valueName would only show in
// Qt's generated help, which is never printed because kUsage is printed instead.
QCommandLineOption valued(const QStringList &names, const QString &valueName)
{
    return QCommandLineOption(names, QString(), valueName);
}

// Builds the option set for one reading. In the Command reading it is the union of all the others,
// with clashing names kept in one form only: -c and --json as switches and critical by its long
// name alone, so that no name is added twice.
void addOptions(QCommandLineParser &parser, Reading reading)
{
    // --runs belongs to history, and jobs have always taken it too (and ignored it).
    QList<QCommandLineOption> options{flag({"h", "help"}), flag({"version"}), valued({"runs"}, "N")};
    if (reading == Reading::Command || reading == Reading::History)
        options << flag({"json"});
    else
        options << valued({"json"}, "FILE");
    // The Command reading knows --prune too, so that in "--prune 30 history" the 30 is taken as
    // the option's value rather than as the command word.
    if (reading == Reading::Command || reading == Reading::History)
        options << valued({"prune"}, "DAYS");
    // A check runs a job, so it takes the job options as well; history gets none of them, and for
    // example --yes after history is a parse fault.
    if (reading != Reading::History) {
        options << flag({"v", "verbose"}) << flag({"yes"}) << flag({"open"}) << flag({"verify"})
                << flag({"skip-identical"}) << flag({"resume"}) << flag({"retry-failed"}) << valued({"command"}, "TEXT") << valued({"jobs"}, "N")
                << valued({"select"}, "EXPR") << valued({"stages"}, "LIST") << valued({"max-failed"}, "N")
                << valued({"prom"}, "FILE") << valued({"hard-after"}, "N") << valued({"recover-after"}, "M")
                << valued({"changes-over"}, "N");
    }
    // -c is a switch only for the update's job line; a check reads it as its critical range below.
    if (reading == Reading::Command || reading == Reading::Job)
        options << flag({"c"});
    if (reading == Reading::Command || reading == Reading::Check) {
        options << valued({"w", "warning"}, "RANGE")
                << valued(reading == Reading::Check ? QStringList{"c", "critical"} : QStringList{"critical"}, "RANGE")
                << valued({"state-for"}, "REASON=STATE") << valued({"t", "timeout"}, "SECONDS");
    }
    parser.addOptions(options);
}

// Only decides which option set the real parse uses. Any word other than check or history, an
// empty one included, yields Job, and readJob then names the job or refuses it.
BatchCommand commandOf(const QStringList &arguments)
{
    QCommandLineParser parser;
    addOptions(parser, Reading::Command);
    // A fault is told when the command reads its own options.
    parser.parse(arguments);
    // value(0) is an empty string when there is no positional word, and that falls through to Job.
    const QString first = parser.positionalArguments().value(0);
    if (first == QLatin1String("check"))
        return BatchCommand::Check;
    if (first == QLatin1String("history"))
        return BatchCommand::History;
    return BatchCommand::Job;
}

// Help and Version never come from commandOf; like Job, they would map to the Job reading.
Reading readingOf(BatchCommand command)
{
    return command == BatchCommand::Check ? Reading::Check
        : command == BatchCommand::History ? Reading::History
                                           : Reading::Job;
}

// Replaces any earlier error with this single line and returns false, so a reader can end with
// return refuse(...).
bool refuse(BatchOptions &o, const QString &why)
{
    o.error = QStringList{why};
    return false;
}

// A whole number from minimum to maximum, or nothing.
std::optional<int> wholeNumber(const QString &text, int minimum, int maximum = INT_MAX)
{
    // toInt fails on empty text, on non-digits and on numbers too large for int, e.g. "3x" or
    // "99999999999"; "0" fails the minimum of 1 that most callers pass.
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < minimum || value > maximum)
        return std::nullopt;
    return value;
}

// An option given more than once has each of its values checked; the last one counts.

bool readRuns(const QCommandLineParser &parser, BatchOptions &o)
{
    // Every value is checked, not only the last one: "--runs 0 --runs 5" is refused even though
    // the last value alone would do.
    for (const QString &text : parser.values("runs")) {
        const std::optional<int> runs = wholeNumber(text, 1);
        if (!runs)
            return refuse(o, QStringLiteral("--runs needs a whole number above 0"));
        o.history.runs = *runs;
    }
    return true;
}

bool readHistory(const QCommandLineParser &parser, const QStringList &words, BatchOptions &o)
{
    // In the History reading --json is a switch. words[0] is "history" itself, so the addresses
    // start at words[1].
    o.history.json = parser.isSet("json");
    o.history.addresses = words.mid(1);
    // Each DAYS is checked from 1 up to kMaxHistoryDays, and the last valid one is kept.
    for (const QString &text : parser.values("prune")) {
        const std::optional<int> days = wholeNumber(text, 1, kMaxHistoryDays);
        if (!days)
            return refuse(o, QStringLiteral("--prune needs a whole number of days from 1 to %1").arg(kMaxHistoryDays));
        o.history.pruneDays = *days;
    }
    // pruneDays above 0 can only come from --prune, since its minimum is 1. A prune prints only a
    // count, so an address, --json or --runs given with it is refused.
    if (o.history.pruneDays > 0) {
        if (!o.history.addresses.isEmpty())
            return refuse(o, QStringLiteral("--prune takes runs out of the whole history: give no ADDRESS"));
        if (o.history.json || parser.isSet("runs"))
            return refuse(o, QStringLiteral("--prune prints a count only: give no --json or --runs"));
    }
    // --runs is read last; when --prune was given, any --runs has already been refused above.
    return readRuns(parser, o);
}

// Reads the three streak options from a table of name, minimum and pointer to the StreakRule
// member that each one sets. The minimum appears in the message as well, e.g. "--changes-over
// needs a whole number of at least 2".
bool readStreakRule(const QCommandLineParser &parser, BatchOptions &o)
{
    const struct
    {
        const char *name;
        int minimum;
        int StreakRule::*field;
    } numbers[] = {{"hard-after", 1, &StreakRule::hardAfter},
                   {"recover-after", 1, &StreakRule::recoverAfter},
                   {"changes-over", 2, &StreakRule::changesOver}};
    for (const auto &number : numbers) {
        for (const QString &text : parser.values(number.name)) {
            const std::optional<int> value = wholeNumber(text, number.minimum);
            if (!value) {
                return refuse(o, QStringLiteral("--%1 needs a whole number of at least %2")
                                     .arg(QLatin1String(number.name))
                                     .arg(number.minimum));
            }
            // Writes the member through the pointer. streaksAsked turns on as soon as any of the
            // three options is given, even when its value equals the default.
            o.job.streakRule.*number.field = *value;
            o.job.streaksAsked = true;
        }
    }
    return true;
}

// The values that a job reads and the run would only find wrong later.
bool readJobValues(const QCommandLineParser &parser, BatchOptions &o)
{
    JobOptions &job = o.job;
    for (const QString &text : parser.values("jobs")) {
        // Bounded by RecorderScheduler::kMaxSessions. 0 stays the default and means the count the
        // settings file gives.
        const std::optional<int> jobs = wholeNumber(text, 1, RecorderScheduler::kMaxSessions);
        if (!jobs)
            return refuse(o, QStringLiteral("--jobs needs a whole number from 1 to %1").arg(RecorderScheduler::kMaxSessions));
        job.jobs = *jobs;
    }
    for (const QString &text : parser.values("select")) {
        Selection::Error error;
        // Parsed for every value given; only an expression that fails stops the reading, and the
        // last valid one is kept.
        job.selection = Selection::parse(text, &error);
        if (!job.selection->isValid()) {
            // The expression and a caret under the fault follow, each a line of its own.
            o.error = Selection::describe(text, error).split(QLatin1Char('\n'));
            o.error.first().prepend(QStringLiteral("--select: "));
            return false;
        }
    }
    for (const QString &text : parser.values("stages")) {
        QString why;
        // parseStages only checks the text here. The text as given is stored, not what was parsed,
        // and an empty string still makes stages set.
        if (!parseStages(text, &why))
            return refuse(o, QStringLiteral("--stages: ") + why);
        job.stages = text;
    }
    for (const QString &text : parser.values("max-failed")) {
        QString why;
        if (!parseMaxFailed(text, &why))
            return refuse(o, QStringLiteral("--max-failed: ") + why);
        job.maxFailed = text;
    }
    // An empty file name is refused because an empty jsonFile or promFile stands for no file at
    // all, so "--json ''" would otherwise quietly drop the output.
    const auto readFile = [&](const QString &name, QString &file) {
        for (const QString &text : parser.values(name)) {
            if (text.isEmpty())
                return refuse(o, QStringLiteral("--%1 needs a file name").arg(name));
            file = text;
        }
        return true;
    };
    // Here --json is the FILE form, since only the Job and Check readings reach this point.
    if (!readFile(QStringLiteral("json"), job.jsonFile) || !readFile(QStringLiteral("prom"), job.promFile))
        return false;
    // value returns the last TEXT given. Even an empty TEXT sets command, so it still counts as
    // given when the diagnostics job refuses --command.
    if (parser.isSet("command"))
        job.command = parser.value("command");
    // --runs is checked for jobs too, although they do not use it.
    return readStreakRule(parser, o) && readRuns(parser, o);
}

bool readCheckValues(const QCommandLineParser &parser, BatchOptions &o)
{
    // Named by their letters, whichever spelling was given.
    const auto readRange = [&](const QString &name, const QString &letter, std::optional<CheckRange> &range) {
        for (const QString &text : parser.values(name)) {
            range = parseCheckRange(text);
            if (!range) {
                return refuse(o, QStringLiteral("%1 needs a range (10, 10:, ~:10, 10:20, @10:20, or one of them with %), "
                                                "not '%2'")
                                     .arg(letter, text));
            }
        }
        return true;
    };
    if (!readRange(QStringLiteral("warning"), QStringLiteral("-w"), o.check.warning)
        || !readRange(QStringLiteral("critical"), QStringLiteral("-c"), o.check.critical))
        return false;
    for (const QString &text : parser.values("state-for")) {
        // The key before the first '=' names the reason and the rest names the state. For example
        // "timeout=critical" maps timeout to critical, while "timeout" alone or "stopped=ok" is
        // refused. The '=' test catches text where reasonFromKey would get the whole text.
        const FailureReason reason = reasonFromKey(text.section(QLatin1Char('='), 0, 0));
        const std::optional<CheckState> state = checkStateFromKey(text.section(QLatin1Char('='), 1));
        if (reason == FailureReason::None || reason == FailureReason::Stopped || !state
            || !text.contains(QLatin1Char('=')))
            return refuse(o, QStringLiteral("--state-for needs REASON=ok|warning|critical|unknown, not '%1'").arg(text));
        o.check.stateFor.insert(reason, *state);
    }
    for (const QString &text : parser.values("timeout")) {
        // Counted in milliseconds by the timer that ends the waits.
        const std::optional<int> seconds = wholeNumber(text, 1, INT_MAX / 1000);
        if (!seconds)
            return refuse(o, QStringLiteral("-t needs a whole number of seconds from 1 to %1, not '%2'")
                                 .arg(INT_MAX / 1000)
                                 .arg(text));
        o.job.timeoutSeconds = *seconds;
    }
    // This needs readStreakRule to have run first; readJob ensures that by calling readJobValues
    // before readCheckValues.
    o.check.hardAfter = o.job.streakRule.hardAfter;
    return true;
}

// words: the job, then the settings file.
bool readJob(const QCommandLineParser &parser, const QStringList &words, BatchOptions &o)
{
    const bool check = o.command == BatchCommand::Check;
    // The values are read before the job is named, so a bad --jobs is reported even when the job
    // word is also wrong.
    if (!readJobValues(parser, o) || (check && !readCheckValues(parser, o)))
        return false;
    // A check arrives here with its "check" word already removed, so at most the job and the
    // settings file remain.
    if (words.size() > 2)
        return refuse(o, QStringLiteral("unexpected argument %1").arg(words[2]));
    JobOptions &job = o.job;
    const QString name = words.value(0);
    job.settingsName = words.value(1);
    // Any name other than update is taken as Diagnostics for now; a wrong name is refused just
    // below, before the job is used.
    job.job = name == QLatin1String("update") ? RunJob::Update : RunJob::Diagnostics;
    job.open = parser.isSet("open");
    // In the Check reading "c" names the critical range, so isSet("c") would be true for "-c 5";
    // the !check guard keeps switchC off there.
    job.switchC = !check && parser.isSet("c");
    job.verbose = parser.isSet("verbose");
    job.verify = parser.isSet("verify");
    job.skipIdentical = parser.isSet("skip-identical");
    job.resume = parser.isSet("resume");
    job.retryFailed = parser.isSet("retry-failed");
    const bool diagnostics = job.job == RunJob::Diagnostics;
    if (name != QLatin1String("diagnostics") && name != QLatin1String("update"))
        return refuse(o, name.isEmpty() ? QStringLiteral("no job given") : QStringLiteral("unknown job %1").arg(name));
    if (!diagnostics && !parser.isSet("yes"))
        return refuse(o, QStringLiteral("the update writes to the recorders: confirm it with --yes"));
    // The update-only options are refused for diagnostics. stages and maxFailed count as given
    // whenever they are set, even to an empty text.
    if (diagnostics && (job.command || job.switchC))
        return refuse(o, QStringLiteral("--command and -c belong to the update"));
    if (diagnostics && (job.verify || job.skipIdentical))
        return refuse(o, QStringLiteral("--verify and --skip-identical belong to the update"));
    if (diagnostics && (job.stages || job.maxFailed || job.resume))
        return refuse(o, QStringLiteral("--stages, --max-failed and --resume belong to the update"));
    if (job.retryFailed && !job.resume)
        return refuse(o, QStringLiteral("--retry-failed belongs to --resume"));
    // A resumed update takes its stages and its failure limit from the stored run, so new ones are
    // refused.
    if (job.resume && (job.stages || job.maxFailed))
        return refuse(o, QStringLiteral("--resume keeps the stages of the update it continues: give no --stages or "
                                        "--max-failed"));
    return true;
}

} // namespace

BatchOptions parseBatchOptions(const QStringList &arguments)
{
    BatchOptions o;
    o.command = commandOf(arguments);
    QCommandLineParser parser;
    addOptions(parser, readingOf(o.command));
    // The parse result is kept but looked at only after help and version, so "--help" wins over
    // other faults on the line.
    const bool parsed = parser.parse(arguments);
    // Asked for help, the rest of the line is not looked at.
    if (parser.isSet("help")) {
        o.command = BatchCommand::Help;
        return o;
    }
    if (parser.isSet("version")) {
        o.command = BatchCommand::Version;
        return o;
    }
    if (!parsed) {
        // Qt's own sentence (translated with the rest of Qt); a hint follows it.
        QString why = parser.errorText();
        // Qt's message ends in a full stop, which is dropped so that the hint can follow on the
        // same line.
        if (why.endsWith(QLatin1Char('.')))
            why.chop(1);
        refuse(o, why);
        return o;
    }
    QStringList words = parser.positionalArguments();
    // A check's first positional word is "check" itself. It is removed so that words start with
    // the job name, as readJob expects; history keeps its word and skips it with mid(1).
    if (o.command == BatchCommand::Check)
        words.removeFirst();
    // The readers' return values are dropped: a refused line is known only by a non-empty o.error,
    // while o.command is kept so that a refused check can still answer as a plugin.
    if (o.command == BatchCommand::History)
        readHistory(parser, words, o);
    else
        readJob(parser, words, o);
    return o;
}

const char *batchHelpText()
{
    // The array is static, so the pointer stays valid for the whole program.
    return kUsage;
}
