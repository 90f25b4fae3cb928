#pragma once

#include "run/HistoryStore.h"
#include "run/RecorderOutcome.h"
#include "run/Streaks.h"

#include <QHash>

#include <QJsonArray>
#include <QJsonObject>

// The machine-readable form of run results, for monitoring systems; the
// README documents it field by field.

// One recorder: address, outcome, reason, reply, seconds, then "counts" for
// a diagnostics run or "files", "requests" and "errors" for an update.
QJsonObject outcomeToJson(RunJob job, const RecorderOutcome &outcome);
// The whole run: job, started, finished, settings, report, recorders.
QJsonObject runToJson(const RunResults &run);
// Writes the run as indented JSON (UTF-8). False when the file cannot be written.
bool writeRunJson(const QString &path, const RunResults &run, QString *error = nullptr);
// Writes any JSON object as writeRunJson does.
bool writeJsonFile(const QString &path, const QJsonObject &json, QString *error = nullptr);
// The run's JSON with each recorder's "streak" added.
QJsonObject withStreaks(QJsonObject run, const QHash<QString, RecorderStreak> &streaks, const StreakRule &rule);
// The history of some recorders: {"recorders": [{"address", "runs": [...]}]}.
QJsonObject historyToJson(const QList<QPair<QString, QList<HistoryStore::Entry>>> &recorders);
