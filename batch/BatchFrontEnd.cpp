#include "batch/BatchFrontEnd.h"

#include "diagnostics/DiagnosticsRun.h"
#include "diagnostics/Hooks.h"
#include "diagnostics/Report.h"
#include "platform/Dialogs.h"
#include "platform/AppState.h"
#include "platform/StopSignals.h"
#include "platform/Errors.h"
#include "run/HistoryStore.h"
#include "run/MonitorCheck.h"
#include "run/PromTextfile.h"
#include "run/RunJson.h"
#include "batch/BatchOptions.h"
#include "batch/HeadlessView.h"
#include "app/RecorderBook.h"
#include "app/ReportMailer.h"
#include "app/Settings.h"
#include "update/UpdateRun.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextStream>
#include <algorithm>
#include <climits>
#include <optional>
#include <utility>

namespace {

// How long after -t ran out the waits that a stop does not reach are ended.
constexpr qint64 kWaitsEndAfterDeadlineMs = 1000;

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
    // The first box that ended the run or an operation, for a check to give as its reason.
    QString firstError;

    void message(const QString &caption, const QString &text) override
    {
        if (caption == QLatin1String("Error")) {
            shownError = true;
            keep(text);
        }
        m_err(caption + QStringLiteral(": ") + oneLine(text));
    }
    Answer confirm(const QString &, const QString &) override { return Answer::Yes; }
    bool inputBox(const QString &, const QString &, QString &) override { return false; }
    bool openFile(const OpenFileRequest &, QString &) override { return false; }
    bool saveFile(const OpenFileRequest &, QString &) override { return false; }
    void errorBox(const QString &text) override
    {
        keep(errorBoxText(text));
        m_err(oneLine(errorBoxText(text)));
    }
    int execModal(QDialog &) override { return 0; }

private:
    void keep(const QString &text)
    {
        if (firstError.isEmpty())
            firstError = text;
    }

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
        // Not reached, or cut off by the stop: neither served nor failed, as everywhere.
        if (notProcessed(outcome)) {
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

// Each recorder named, with its runs newest first.
using RecorderEntries = QList<QPair<QString, QList<HistoryStore::Entry>>>;

// The history as JSON, each run with the warnings it had.
QJsonObject historyJson(const RecorderEntries &recorders, const QHash<qint64, QStringList> &warnings)
{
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
    return json;
}

// history: the last runs of each recorder, as text or JSON.
int printHistory(const HistoryOptions &options, QTextStream &out, QTextStream &err)
{
    // Looking needs no right to write: the history is neither made nor changed here.
    HistoryStore store(HistoryStore::defaultPath(), HistoryStore::Access::ReadOnly);
    if (!store.exists() && !options.json) {
        out << QStringLiteral("История запусков пуста: нет файла %1").arg(store.path()) << Qt::endl;
        return 0;
    }
    QStringList addresses = options.addresses.isEmpty() ? store.addresses() : options.addresses;
    RecorderEntries recorders;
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
        out << QString::fromUtf8(QJsonDocument(historyJson(recorders, warnings)).toJson(QJsonDocument::Indented));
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

// history --prune: the runs begun more than days days ago leave the history.
int pruneHistory(int days, QTextStream &out, QTextStream &err)
{
    const QString path = HistoryStore::defaultPath();
    // Nothing to prune is no reason to make a history.
    if (!QFileInfo::exists(path)) {
        out << QStringLiteral("Удалено запусков: 0 (истории нет: нет файла %1)").arg(path) << Qt::endl;
        return 0;
    }
    HistoryStore store(path);
    const QDateTime before = historyCutoff(days, QDateTime::currentDateTime());
    const int removed = store.prune(before);
    if (removed < 0) {
        err << "zentar-batch: the history cannot be pruned: " << store.errorString() << Qt::endl;
        return 2;
    }
    out << QStringLiteral("Удалено запусков: %1 (начатых раньше %2)").arg(removed).arg(isoWithOffset(before))
        << Qt::endl;
    return 0;
}

// A check that has nothing to judge by answers UNKNOWN, saying why.
int answerUnknown(QTextStream &out, const QString &why)
{
    out << unknownLine(why) << Qt::endl;
    return int(CheckState::Unknown);
}

// A command line refused: why on standard error, and for a check its UNKNOWN line.
int tellRefusal(const BatchOptions &options, QTextStream &out, StampedLines &line)
{
    line(QStringLiteral("zentar-batch: ") + options.error.first() + QStringLiteral("; try 'zentar-batch --help'"));
    // Lines that point at the fault, stamped alike so that a caret stays under its place.
    for (qsizetype i = 1; i < options.error.size(); ++i)
        line(options.error[i]);
    return options.command == BatchCommand::Check ? answerUnknown(out, options.error.first()) : 2;
}

// Run on a misspelt name, the job would only find no checked recorder.
QString settingsFileProblem(const QString &path)
{
    const QFileInfo file(path);
    if (file.exists() && !file.isDir() && file.isReadable())
        return QString();
    return (file.exists() ? QStringLiteral("cannot read the settings file ") : QStringLiteral("no settings file ")) + path;
}

// --select: the recorders it chooses are checked for this run, the others not.
void selectRecorders(HeadlessView &view, const Selection &selection, RunJob job, StampedLines &line)
{
    StoredSettings &settings = view.settings();
    FailedRecorders failed;
    if (selection.usesFailed()) {
        QStringList addresses;
        for (const StoredRecorder &r : settings.recorders)
            addresses << r.address;
        HistoryStore history(HistoryStore::defaultPath(), HistoryStore::Access::ReadOnly);
        failed = failedRecorders(history, view.settingsFile, addresses, job);
        if (!history.ok())
            line(QStringLiteral("zentar-batch: the history cannot be read for failed: ") + history.errorString());
    }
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

// The settings as this run takes them: the command line's options over the file's.
void applyOptions(HeadlessView &view, const JobOptions &options, StampedLines &line)
{
    view.openReport = options.open;
    view.switchC = options.switchC;
    view.commandEnabled = options.command.has_value();
    view.command = options.command.value_or(QString());
    StoredSettings &settings = view.settings();
    if (options.jobs > 0)
        settings.sessions = options.jobs;
    settings.verify = settings.verify || options.verify;
    settings.skipIdentical = settings.skipIdentical || options.skipIdentical;
    if (options.selection)
        selectRecorders(view, *options.selection, options.job, line);
    if (options.stages)
        settings.stages = *options.stages;
    if (options.maxFailed)
        settings.maxFailed = *options.maxFailed;
    view.resume = options.resume;
    view.retryFailed = options.retryFailed;
    // Told once a run, as the window marks its field.
    if (!historyDaysOf(settings.historyDays))
        line(QStringLiteral("zentar-batch: HISTORYDAYS=%1 of the settings file is no whole number of days from 0 to %2:"
                            " the history keeps every run")
                 .arg(settings.historyDays.trimmed())
                 .arg(kMaxHistoryDays));
}

// What the run tells goes to standard error: each recorder's line as it is
// finished, warnings, and with -v every step and every log line.
void tellOnStandardError(HeadlessView &view, RecorderTally &tally, bool verbose, StampedLines &line)
{
    view.onHistoryWarning = [&line](const QString &text) { line(QStringLiteral("zentar-batch: ") + text); };
    view.onRunWarning = view.onHistoryWarning;
    view.onStatus = [&tally, &line, verbose](int panel, const QString &text) {
        if (panel == 0)
            tally.begin(text);
        else if (verbose && !text.isEmpty())
            line(tally.address() + QStringLiteral(": ") + text);
    };
    // Several recorders at once: each step names its own recorder.
    view.onRecorderStep = [&line, verbose](const QString &address, const QString &text) {
        if (verbose)
            line(address + QStringLiteral(": ") + text);
    };
    view.onLogLine = [&tally, &line, verbose](const QString &text) {
        tally.logLine(text);
        if (verbose)
            line(text);
    };
    view.onRecorderFinished = [&tally](const RecorderOutcome &outcome) { tally.finish(outcome); };
}

// How the run itself ended.
struct RunEnd
{
    int status = 0;
    bool reportWritten = false;
    bool shownError = false;  // an "Error" box: a missing precondition ended the run
    QString why;              // the box that ended it, or the error; empty when none did
};

// A diagnostics run that wrote its report: the settings file remembers it,
// standard output names it.
int tellTheReport(HeadlessView &view, const QString &reportBefore, const QString &settingsPath,
                  QTextStream *reportName, StampedLines &line)
{
    // Only the last report changes in the settings file. A file this user may
    // not replace (a shared /etc one) only loses that memory: the recorders
    // were served and the report is written.
    if (view.lastReportName() != reportBefore) {
        try {
            saveLastReport(settingsPath, view.lastReportName(), view.lastReportPath());
        } catch (const AppError &error) {
            line(QStringLiteral("zentar-batch: the last report is not remembered: ") + error.message());
        }
    }
    if (reportName)
        *reportName << view.lastReportName() << Qt::endl;
    return view.failedRecorders().isEmpty() ? 0 : 1;
}

// The run, with its boxes told on standard error and no hook's output on
// standard output.
RunEnd runWithoutWindow(HeadlessView &view, RunJob job, const QString &settingsPath, QTextStream *reportName,
                        StampedLines &line)
{
    StreamDialogs boxes(line);
    Dialogs *previous = &dialogs();
    setDialogs(&boxes);
    setHookOutputToStandardError(true);
    RunEnd end;
    try {
        if (job == RunJob::Diagnostics) {
            const QString reportBefore = view.lastReportName();
            RunDiagnostics(view);
            end.reportWritten = true;
            if (!boxes.shownError)
                end.status = tellTheReport(view, reportBefore, settingsPath, reportName, line);
        } else {
            RunSoftwareUpdate(view);
            end.status = view.errorLines() > 0 ? 1 : 0;
        }
    } catch (const std::exception &error) {
        // Shown as the window's default error box would show it, on standard error.
        showUnhandledError(error);
        end.status = 2;
    }
    end.shownError = boxes.shownError;
    end.why = boxes.firstError;
    if (end.shownError)
        end.status = 2;
    setHookOutputToStandardError(false);
    setDialogs(previous);
    return end;
}

// «Послать по адресу»: a failed send is told and kept, and fails nothing.
ReportMailing mailTheReport(const HeadlessView &view, StampedLines &line)
{
    const ReportMailing mailing = mailReport(view.settings(), view.lastReportPath(), view.statusText(1));
    if (mailing.warning.isEmpty())
        return mailing;
    line(QStringLiteral("zentar-batch: ") + mailing.warning);
    if (view.lastRun().historyId >= 0) {
        HistoryStore store(view.historyPath());
        if (!store.addWarning(view.lastRun().historyId, mailing.warning))
            line(QStringLiteral("zentar-batch: the history cannot be written: ") + store.errorString());
    }
    return mailing;
}

// The last lines of a job: a stop by its threshold or by a signal, and the summary.
void tellTheEnd(const HeadlessView &view, const RecorderTally &tally, const RunEnd &end, RunJob job, int signal,
                bool timedOut, StampedLines &line)
{
    if (view.runs() > 0 && view.lastRun().staged) {
        const StopReason stop = stopReasonFromKey(view.lastRun().stopReason);
        if (stop == StopReason::Threshold || stop == StopReason::Declined)
            line(QStringLiteral("zentar-batch: задание остановлено: ") + stopReasonWords(stop));
    }
    if (signal != 0)
        line(QStringLiteral("zentar-batch: задание остановлено сигналом %1").arg(stopSignalName(signal)));
    else if (timedOut && view.runs() > 0 && view.lastRun().stopped)
        line(QStringLiteral("zentar-batch: задание остановлено: ") + stopReasonWords(StopReason::Deadline));
    if (end.shownError || !tally.started())
        return;
    // A resumed update: the whole job's totals, both parts together, as upload.log has them.
    if (job == RunJob::Update && view.runs() > 0 && view.lastRun().resumes >= 0) {
        const QStringList totals = view.logLines().filter(QRegularExpression(QStringLiteral("^Итог обновления \\(запуск ")));
        if (!totals.isEmpty())
            line(totals.last());
    }
    QString summary = QStringLiteral("Итог: обслужено %1, не обслужено %2, ").arg(tally.served()).arg(tally.failed());
    if (tally.notReached() > 0)
        summary += QStringLiteral("не обработано %1, ").arg(tally.notReached());
    if (job == RunJob::Update)
        summary += QStringLiteral("ошибок %1").arg(view.errorLines());
    else if (!end.reportWritten)
        summary += QStringLiteral("отчет не записан");
    else
        summary += QStringLiteral("отчет ") + view.lastReportName();
    line(summary);
}

// What a job leaves for what follows it: the JSON, the textfile, a check's verdict.
struct JobResult
{
    int status = 2;                 // the plain job's exit status
    int signal = 0;                 // the signal that stopped the job; 0: none
    QString notStarted;             // why the job did not start; empty when it did
    QString nothingToDo;            // why the job had nothing to serve (no error)
    QString ended;                  // why the run could not go on (an "Error" box, an error); empty when none
    bool timedOut = false;          // -t ran out
    std::optional<RunResults> run;  // the run, once it got as far as its recorders
    QString historyPath;
    ReportMailing mailing;
    // The settings file's checked recorders, before --select chose some.
    QStringList fleet;
};

// The job as the window runs it, without a window: a line for each recorder
// and the summary on standard error, the report's name on reportName (none
// for a check, whose standard output is its status line alone).
JobResult runJob(const JobOptions &options, QTextStream *reportName, StampedLines &line)
{
    JobResult result;
    // From the job's start: the settings and the folder's lock count too.
    const QDeadlineTimer deadline = options.timeoutSeconds > 0
        ? QDeadlineTimer(qint64(options.timeoutSeconds) * 1000)
        : QDeadlineTimer(QDeadlineTimer::Forever);
    const QString path = settingsFilePath({QString(), options.settingsName});
    result.notStarted = settingsFileProblem(path);
    if (!result.notStarted.isEmpty()) {
        line(QStringLiteral("zentar-batch: ") + result.notStarted);
        return result;
    }
    HeadlessView view(loadSettings(path));
    view.settingsFile = QFileInfo(path).absoluteFilePath();
    for (const StoredRecorder &r : view.settings().recorders)
        if (r.checked)
            result.fleet << r.address;
    applyOptions(view, options, line);
    if (options.selection && options.selection->usesFailed()
        && std::none_of(view.settings().recorders.cbegin(), view.settings().recorders.cend(),
                        [](const StoredRecorder &r) { return r.checked; })) {
        // Nothing failed last time: nothing to retry, and nothing wrong.
        result.nothingToDo = QStringLiteral("no recorder to serve: --select %1 chose none")
                                 .arg(options.selection->toString());
        line(QStringLiteral("zentar-batch: ") + result.nothingToDo);
        result.status = 0;
        return result;
    }
    RecorderTally tally(view, line);
    tellOnStandardError(view, tally, options.verbose, line);
    // A signal only marks the job as stopped; the run reads the mark. -t
    // stops it the same way, so that what was done is logged and recorded.
    view.stopCheckReason = StopReason::Signal;
    resetStopSignal();
    view.stopCheck = [&view, &deadline] {
        if (view.stopCheckReason == StopReason::Signal && stopSignal() == 0 && deadline.hasExpired())
            view.stopCheckReason = StopReason::Deadline;
        return stopSignal() != 0 || deadline.hasExpired();
    };
    // A stop takes effect at a transfer's next progress; a recorder that
    // answers nothing would hold the job until its own time-out. A second
    // after the deadline, every such wait ends as when the program ends.
    QTimer endWaits;
    endWaits.setSingleShot(true);
    bool waitsEnded = false;
    QObject::connect(&endWaits, &QTimer::timeout, [&waitsEnded] {
        waitsEnded = true;
        setApplicationEnding(true);
    });
    if (!deadline.isForever())
        endWaits.start(int(std::min<qint64>(deadline.remainingTime() + kWaitsEndAfterDeadlineMs, INT_MAX)));

    const RunEnd end = runWithoutWindow(view, options.job, path, reportName, line);
    endWaits.stop();
    if (waitsEnded)
        setApplicationEnding(false);
    result.ended = end.why;
    result.timedOut = deadline.hasExpired();
    if (options.job == RunJob::Diagnostics && end.reportWritten && !end.shownError && view.runs() > 0)
        result.mailing = mailTheReport(view, line);
    result.signal = stopSignal();
    tellTheEnd(view, tally, end, options.job, result.signal, result.timedOut, line);
    result.status = result.signal != 0 && end.status != 2 ? 128 + result.signal : end.status;
    if (view.runs() > 0)
        result.run = view.lastRun();
    result.historyPath = view.historyPath();
    return result;
}

struct RunStreaks
{
    QHash<QString, RecorderStreak> streaks;
    QDateTime lastSuccess;  // of the job and settings file; invalid: never
    // The fleet's recorders the run left out (--select), as the job's latest
    // run that reached them left them; wholeFleet: it left out none.
    QList<RecorderOutcome> leftOut;
    bool wholeFleet = true;
};

// Streaks come from the history, which now holds this run too.
RunStreaks streaksOf(const JobResult &result, const StreakRule &rule, StampedLines &line)
{
    RunStreaks s;
    const RunResults &run = *result.run;
    HistoryStore store(result.historyPath, HistoryStore::Access::ReadOnly);
    QSet<QString> inRun;
    for (const RecorderOutcome &o : run.recorders)
        inRun.insert(o.address);
    QStringList others;
    for (const QString &address : result.fleet)
        if (!inRun.contains(address))
            others << address;
    s.wholeFleet = others.isEmpty();
    if (!others.isEmpty()) {
        const QHash<QString, HistoryStore::Entry> latest = store.latestEntries(run.settings, others, run.job);
        for (const QString &address : others)
            if (latest.contains(address))
                s.leftOut << latest[address].outcome;
    }
    for (const RecorderOutcome &o : run.recorders + s.leftOut) {
        s.streaks.insert(o.address, readStreak([&](int count) {
            return store.servedRuns(o.address, run.job, run.settings, count);
        }, rule));
    }
    s.lastSuccess = store.lastSuccess(run.job, run.settings, result.fleet);
    if (!store.ok())
        line(QStringLiteral("zentar-batch: the history cannot be read for the streaks: ") + store.errorString());
    return s;
}

// The run's JSON and Prometheus textfile, when asked for. Why the first of
// them could not be written; empty when both were. A scheduler that reads
// either file must not take a missing one for a good run.
QString writeRunFiles(const JobOptions &options, const JobResult &result, const RunStreaks &streaks, StampedLines &line)
{
    QString failure;
    const auto tell = [&](const QString &file, const QString &error) {
        const QString why = QStringLiteral("cannot write %1: %2").arg(file, error);
        line(QStringLiteral("zentar-batch: ") + why);
        if (failure.isEmpty())
            failure = why;
    };
    QString error;
    if (!options.jsonFile.isEmpty()) {
        QJsonObject json = runToJson(*result.run);
        if (options.streaksAsked)
            json = withStreaks(json, streaks.streaks, options.streakRule);
        if (result.mailing.attempted)
            json.insert("mail", mailingToJson(result.mailing));
        if (!writeJsonFile(options.jsonFile, json, &error))
            tell(options.jsonFile, error);
    }
    if (!options.promFile.isEmpty()
        && !writePromTextfile(options.promFile,
                              promFamilies(*result.run, streaks.streaks, options.streakRule, streaks.lastSuccess,
                                           streaks.leftOut, streaks.wholeFleet),
                              &error))
        tell(options.promFile, error);
    return failure;
}

// diagnostics or update: the exit status tells the scheduler how it went.
int runPlainJob(const JobOptions &options, QTextStream &out, StampedLines &line)
{
    const JobResult result = runJob(options, &out, line);
    if (!result.run)
        return result.status;
    const bool streaksWanted = options.streaksAsked || !options.promFile.isEmpty();
    const RunStreaks streaks = streaksWanted ? streaksOf(result, options.streakRule, line) : RunStreaks();
    return writeRunFiles(options, result, streaks, line).isEmpty() ? result.status : 2;
}

// check diagnostics|update: the job, then a monitoring plugin's verdict on it.
int runCheck(const JobOptions &options, const CheckOptions &check, QTextStream &out, StampedLines &line)
{
    const JobResult result = runJob(options, nullptr, line);
    if (!result.notStarted.isEmpty())
        return answerUnknown(out, result.notStarted);
    if (!result.nothingToDo.isEmpty()) {
        out << QStringLiteral("ZENTAR OK - ") << result.nothingToDo << Qt::endl;
        return 0;
    }
    RunStreaks streaks;
    QString notWritten;
    if (result.run) {
        streaks = streaksOf(result, options.streakRule, line);
        notWritten = writeRunFiles(options, result, streaks, line);
    }
    // Could not start, ended by an error, stopped, out of time: nothing to judge by.
    if (result.signal != 0)
        return answerUnknown(out, QStringLiteral("the job was stopped by a signal"));
    if (result.timedOut)
        return answerUnknown(out, QStringLiteral("the check did not end within %1 s").arg(options.timeoutSeconds));
    if (!result.ended.isEmpty())
        return answerUnknown(out, result.ended);
    if (result.status == 2 || !result.run)
        return answerUnknown(out, QStringLiteral("the job could not run; see standard error"));
    // A monitoring system that also reads the files would miss this run.
    if (!notWritten.isEmpty())
        return answerUnknown(out, notWritten);
    const CheckVerdict verdict = judgeRun(*result.run, streaks.streaks, check);
    out << verdict.text();
    out.flush();
    return int(verdict.state);
}

} // namespace

int runBatch(const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    const BatchOptions options = parseBatchOptions(arguments);
    StampedLines line(err);
    if (!options.error.isEmpty())
        return tellRefusal(options, out, line);
    switch (options.command) {
    case BatchCommand::Help:
        out << batchHelpText();
        return 0;
    case BatchCommand::Version:
        out << "zentar-batch " << ZENTAR_VERSION << Qt::endl;
        return 0;
    case BatchCommand::History:
        if (options.history.pruneDays > 0)
            return pruneHistory(options.history.pruneDays, out, err);
        return printHistory(options.history, out, err);
    case BatchCommand::Check:
        return runCheck(options.job, options.check, out, line);
    case BatchCommand::Job:
        return runPlainJob(options.job, out, line);
    }
    return 2;
}
