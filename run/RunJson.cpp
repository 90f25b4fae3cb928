/*
 * Turns a run's results, and each recorder's stored history, into JSON objects and writes them to
 * disk. outcomeToJson builds one recorder's entry. runToJson collects those entries into the run's
 * document, and historyToJson reuses them for each stored entry, swapping the address for the
 * run's own fields. withStreaks adds a streak block to a run object that is already built,
 * matching recorders by address. writeJsonFile writes any of these objects in one piece through
 * QSaveFile.
 */
#include "run/RunJson.h"

#include <QJsonDocument>
#include <QSaveFile>

namespace {

QJsonValue textOrNull(const QString &text)
{
    // An empty text becomes JSON null rather than an empty string.
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QJsonValue timeOrNull(const QDateTime &time)
{
    // An invalid QDateTime becomes null; only a valid one is formatted with its offset.
    return time.isValid() ? QJsonValue(isoWithOffset(time)) : QJsonValue(QJsonValue::Null);
}

QJsonObject countsToJson(const DiagnosticsCounts &c)
{
    return QJsonObject{{"deviceRows", c.deviceRows},
                       {"deviceErrors", c.deviceErrors},
                       {"lowQuality", c.lowQuality},
                       {"lowVoltage", c.lowVoltage},
                       {"externalFailures", c.externalFailures},
                       {"oldFirmware", c.oldFirmware},
                       {"channelRows", c.channelRows},
                       {"channelErrors", c.channelErrors},
                       {"channelFailures", c.channelFailures},
                       {"channelWrong", c.channelWrong}};
}

} // namespace

QJsonObject outcomeToJson(RunJob job, const RecorderOutcome &o)
{
    // The nested choice tests served first, so a served recorder is "ok" whatever its reason; only
    // an unserved one is split into "stopped" and "failed". Seconds are rounded to three decimals:
    // 1.23456 s gives qRound64(1234.56) = 1235, written as 1.235.
    QJsonObject json{{"address", o.address},
                     // A recorder a stopped job never got through is neither served nor failed.
                     {"outcome", o.served ? "ok" : o.reason == FailureReason::Stopped ? "stopped" : "failed"},
                     {"reason", textOrNull(reasonKey(o.reason))},
                     {"reply", textOrNull(o.reply)},
                     // Milliseconds are all the clock tells.
                     {"seconds", qRound64(o.seconds * 1000) / 1000.0}};
    // A diagnostics entry carries only its counts; every other job carries files, requests and
    // errors instead.
    if (job == RunJob::Diagnostics) {
        json.insert("counts", countsToJson(o.counts));
    } else {
        QJsonArray files;
        for (const FileOutcome &f : o.files) {
            QJsonObject file{{"name", f.name}, {"result", fileResultKey(f.result)}};
            // Only what was read back has a digest; plain uploads stay as they were.
            if (!f.sha256.isEmpty())
                file.insert("sha256", f.sha256);
            files.append(file);
        }
        QJsonArray requests;
        for (const RequestOutcome &r : o.requests)
            requests.append(QJsonObject{{"request", r.kind}, {"path", r.path}, {"result", r.done ? "done" : "failed"}});
        json.insert("files", files);
        json.insert("requests", requests);
        json.insert("errors", o.errors);
    }
    return json;
}

QJsonObject runToJson(const RunResults &run)
{
    QJsonArray recorders;
    for (const RecorderOutcome &o : run.recorders) {
        // A resumes value below 0 means the run is no resume; with that and no stages the stage
        // field is left out.
        QJsonObject json = outcomeToJson(run.job, o);
        // Only a staged run or a resume says more, so that a plain run's JSON stays as it was.
        if (run.staged || run.resumes >= 0)
            json.insert("stage", o.stage);
        recorders.append(json);
    }
    QJsonObject json{{"job", jobKey(run.job)},
                     {"started", timeOrNull(run.started)},
                     {"finished", timeOrNull(run.finished)},
                     {"settings", run.settings},
                     {"report", textOrNull(run.report)},
                     {"stopped", run.stopped},
                     {"recorders", recorders}};
    // The stage fields go in under the same condition as each recorder's "stage", so the two
    // always appear together.
    if (run.staged || run.resumes >= 0) {
        json.insert("stages", run.stages);
        json.insert("maxFailed", textOrNull(run.maxFailed));
        json.insert("stopReason", textOrNull(run.stopReason));
        // resumes is null unless the run is a resume, even when the run is staged.
        json.insert("resumes", run.resumes >= 0 ? QJsonValue(run.resumes) : QJsonValue(QJsonValue::Null));
    }
    return json;
}

bool writeRunJson(const QString &path, const RunResults &run, QString *error)
{
    return writeJsonFile(path, runToJson(run), error);
}

QJsonObject withStreaks(QJsonObject run, const QHash<QString, RecorderStreak> &streaks, const StreakRule &rule)
{
    // toArray and toObject hand back copies, so each recorder is changed and stored back into the
    // array, and the array into run.
    QJsonArray recorders = run.value("recorders").toArray();
    for (qsizetype i = 0; i < recorders.size(); ++i) {
        QJsonObject recorder = recorders[i].toObject();
        // An address missing from streaks gets a default RecorderStreak from QHash::value, so
        // every recorder gets a streak block.
        const RecorderStreak s = streaks.value(recorder.value("address").toString());
        QJsonObject streak{{"failures", s.failures}, {"successes", s.successes}, {"changes", s.changes},
                           {"changesOver", rule.changesOver}};
        // The hard fields appear only when the rule has a positive hardAfter.
        if (rule.hardAfter > 0) {
            streak.insert("hard", s.hard);
            streak.insert("hardChanged", s.hardChanged);
        }
        recorder.insert("streak", streak);
        recorders[i] = recorder;
    }
    run.insert("recorders", recorders);
    return run;
}

bool writeJsonFile(const QString &path, const QJsonObject &json, QString *error)
{
    // Written whole or not at all: a monitor never reads half a file.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(json).toJson(QJsonDocument::Indented));
        // If open or commit fails, nothing replaces the file at path; the save file's error text
        // goes to error when one is asked for.
        if (file.commit())
            return true;
    }
    if (error)
        *error = file.errorString();
    return false;
}

QJsonObject historyToJson(const QList<QPair<QString, QList<HistoryStore::Entry>>> &recorders)
{
    QJsonArray list;
    for (const auto &[address, entries] : recorders) {
        QJsonArray runs;
        for (const HistoryStore::Entry &e : entries) {
            QJsonObject json = outcomeToJson(e.job, e.outcome);
            // The address is dropped here because it already appears once on the enclosing object.
            json.remove("address");
            json.insert("run", e.runId);
            json.insert("job", jobKey(e.job));
            json.insert("started", timeOrNull(e.started));
            json.insert("finished", timeOrNull(e.finished));
            json.insert("settings", e.settings);
            json.insert("report", textOrNull(e.report));
            // Only a recorder of a staged run has a stage.
            if (e.outcome.stage > 0)
                json.insert("stage", e.outcome.stage);
            runs.append(json);
        }
        list.append(QJsonObject{{"address", address}, {"runs", runs}});
    }
    return QJsonObject{{"recorders", list}};
}
