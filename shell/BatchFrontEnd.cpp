#include "shell/BatchFrontEnd.h"

#include "diagnostics/DiagnosticsRun.h"
#include "diagnostics/Hooks.h"
#include "diagnostics/Report.h"
#include "platform/Dialogs.h"
#include "shell/HeadlessView.h"
#include "run/HistoryStore.h"
#include "run/RecorderScheduler.h"
#include "run/RunJson.h"
#include "shell/Settings.h"
#include "update/UpdateRun.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QTextStream>

namespace {

const char kUsage[] =
    "Usage: zentar-batch diagnostics [--open] [--jobs N] [--json FILE] [SETTINGS]\n"
    "       zentar-batch update --yes [-c] [--command TEXT] [--jobs N] [--json FILE] [SETTINGS]\n"
    "       zentar-batch history [--json] [--runs N] [ADDRESS...]\n"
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
    "  --jobs N        serve N recorders at once, 1 to 64, for this run (default:\n"
    "                  \"Одновременно:\" of the settings, key SESSIONS of [FTP]); the\n"
    "                  report and upload.log are the same as one at a time\n"
    "  --json FILE     write the outcome of every recorder to FILE as JSON\n"
    "  --json          (history) print JSON instead of text\n"
    "  --runs N        (history) the last N runs of each recorder (default 10)\n"
    "  -h, --help      show this help\n"
    "\n"
    "SETTINGS is the settings file (default zentar.ini in the configuration\n"
    "folder); the report and upload.log are written to the current directory.\n"
    "Every run is kept in the history, $XDG_DATA_HOME/zentar/history.sqlite.\n"
    "Progress goes to standard error, one line per step, each naming its recorder.\n"
    "Exit status: 0 every checked recorder served without an error, 1 some\n"
    "recorder failed or logged an error, 2 the run could not start or ended\n"
    "by an error.\n";

// Boxes of a run without a window: told on standard error, never waited for.
class StreamDialogs : public Dialogs
{
public:
    explicit StreamDialogs(QTextStream &err) : m_err(err) {}
    bool shownMessage = false;

    void message(const QString &caption, const QString &text) override
    {
        shownMessage = true;
        m_err << caption << ": " << text << Qt::endl;
    }
    Answer confirm(const QString &, const QString &) override { return Answer::Yes; }
    bool inputBox(const QString &, const QString &, QString &) override { return false; }
    bool openFile(const OpenFileRequest &, QString &) override { return false; }
    bool saveFile(const OpenFileRequest &, QString &) override { return false; }
    void errorBox(const QString &text) override { m_err << errorBoxText(text) << Qt::endl; }
    int execModal(QDialog &) override { return 0; }

private:
    QTextStream &m_err;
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
    QString jsonFile;
    int jobs = 0;       // recorders at once; 0: as the settings say
    bool json = false;  // history: print JSON
    int runs = 10;
    QStringList addresses;
    bool help = false;
    QString error;
};

// The first argument that is no option (and no option's value) names the job.
QString jobOf(const QStringList &arguments)
{
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        if (a == QLatin1String("--command") || a == QLatin1String("--runs") || a == QLatin1String("--jobs"))
            ++i;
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
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            o.help = true;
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
    if (history) {
        if (o.yes || o.open || o.switchC || o.commandGiven)
            o.error = QStringLiteral("history takes only --json, --runs and addresses");
        return o;
    }
    if (!o.help && o.job != QLatin1String("diagnostics") && o.job != QLatin1String("update"))
        o.error = o.job.isEmpty() ? QStringLiteral("no job given") : QStringLiteral("unknown job %1").arg(o.job);
    else if (o.job == QLatin1String("update") && !o.yes && !o.help)
        o.error = QStringLiteral("the update writes to the recorders: confirm it with --yes");
    else if (o.job == QLatin1String("diagnostics") && (o.commandGiven || o.switchC))
        o.error = QStringLiteral("--command and -c belong to the update");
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
                            QLatin1String(o.served ? "ok    " : "failed"))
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
        for (const FileOutcome &f : o.files) {
            uploaded += f.result == FileResult::Uploaded ? 1 : 0;
            skipped += f.result == FileResult::Skipped ? 1 : 0;
        }
        line += QStringLiteral("файлов выгружено %1, пропущено %2, ошибок %3").arg(uploaded).arg(skipped).arg(o.errors);
    }
    if (!e.finished.isValid())
        line += QStringLiteral(" (запуск не завершен)");
    return line.trimmed().prepend(QStringLiteral("  "));
}

int printHistory(const BatchOptions &options, QTextStream &out, QTextStream &err)
{
    HistoryStore store;
    QStringList addresses = options.addresses.isEmpty() ? store.addresses() : options.addresses;
    QList<QPair<QString, QList<HistoryStore::Entry>>> recorders;
    for (const QString &address : addresses)
        recorders.append({address, store.entriesOf(address, options.runs)});
    if (!store.ok()) {
        err << "zentar-batch: the history cannot be read: " << store.errorString() << Qt::endl;
        return 2;
    }
    if (options.json) {
        out << QString::fromUtf8(QJsonDocument(historyToJson(recorders)).toJson(QJsonDocument::Indented));
        out.flush();
        return 0;
    }
    for (const auto &[address, entries] : recorders) {
        out << address << Qt::endl;
        if (entries.isEmpty())
            out << QStringLiteral("  нет записей") << Qt::endl;
        for (const HistoryStore::Entry &e : entries)
            out << entryText(e) << Qt::endl;
    }
    return 0;
}

} // namespace

int runBatch(const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    const BatchOptions options = parse(arguments);
    if (options.help) {
        out << kUsage;
        return 0;
    }
    if (!options.error.isEmpty()) {
        err << "zentar-batch: " << options.error << Qt::endl << "Try 'zentar-batch --help'." << Qt::endl;
        return 2;
    }

    if (options.job == QLatin1String("history"))
        return printHistory(options, out, err);

    const QString name = options.settingsName.isEmpty() ? QStringLiteral("zentar.ini") : options.settingsName;
    const QString path = resolveSettingsPath(name);
    HeadlessView view(loadSettings(path));
    view.openReport = options.open;
    view.switchC = options.switchC;
    view.commandEnabled = options.commandGiven;
    view.command = options.command;
    view.settingsFile = QFileInfo(path).absoluteFilePath();
    if (options.jobs > 0)
        view.settings().sessions = options.jobs;
    view.onHistoryWarning = [&](const QString &text) { err << "zentar-batch: " << text << Qt::endl; };

    QString recorder;
    view.onStatus = [&](int panel, const QString &text) {
        if (panel == 0) {
            recorder = text;
        } else if (!text.isEmpty()) {
            err << recorder << ": " << text << Qt::endl;
        }
    };
    view.onRecorderStep = [&](const QString &address, const QString &text) {
        err << address << ": " << text << Qt::endl;
    };
    view.onLogLine = [&](const QString &line) { err << line << Qt::endl; };

    StreamDialogs boxes(err);
    Dialogs *previous = &dialogs();
    setDialogs(&boxes);
    // Standard output carries the report's name and nothing else.
    setHookOutputToStandardError(true);
    const QString reportBefore = view.lastReportName();
    int status = 0;
    try {
        if (options.job == QLatin1String("diagnostics")) {
            RunDiagnostics(view);
            if (boxes.shownMessage) {
                status = 2;
            } else {
                // Only the last report's name changes in the settings file.
                if (view.lastReportName() != reportBefore)
                    saveLastReport(path, view.lastReportName());
                out << view.lastReportName() << Qt::endl;
                status = view.failedRecorders().isEmpty() ? 0 : 1;
            }
        } else {
            RunSoftwareUpdate(view);
            status = boxes.shownMessage ? 2 : (view.errorLines() > 0 ? 1 : 0);
        }
    } catch (const std::exception &error) {
        // Shown as the window's default error box would show it, on standard error.
        showUnhandledError(error);
        status = 2;
    }
    setHookOutputToStandardError(false);
    setDialogs(previous);
    if (!options.jsonFile.isEmpty() && view.runs() > 0) {
        QString error;
        if (!writeRunJson(options.jsonFile, view.lastRun(), &error)) {
            err << "zentar-batch: cannot write " << options.jsonFile << ": " << error << Qt::endl;
            status = 2;
        }
    }
    return status;
}
