#pragma once

#include "run/RecorderOutcome.h"
#include "run/Streaks.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

// The run's outcome as a Prometheus textfile, for node_exporter's textfile
// collector: metric families with HELP and TYPE, base units, no time stamps,
// replaced whole so that the collector never reads half a file.

struct PromSample
{
    QString name;
    QList<QPair<QString, QString>> labels;
    double value = 0;
    bool operator==(const PromSample &other) const;
};

struct PromFamily
{
    QString name;
    QString help;
    QString type;  // "gauge", "counter", "untyped"...
    QList<PromSample> samples;
    bool operator==(const PromFamily &other) const;
};

// The families in the text exposition format.
QByteArray promText(const QList<PromFamily> &families);
// Reads the text exposition format back, strictly: HELP and TYPE at most once
// and before the family's samples, a family's samples together, names and
// escapes as the format has them, every line ended by LF, and no time stamps
// (a textfile must not carry them). Nothing, and the first fault in error,
// when the text breaks a rule.
std::optional<QList<PromFamily>> parsePromText(const QByteArray &text, QString *error = nullptr);
// Writes a temporary file in the same folder, then renames it into place.
bool writePromTextfile(const QString &path, const QList<PromFamily> &families, QString *error = nullptr);

// The label that names the job on every series. Not "job": a Prometheus
// scrape sets a job of its own and would rename ours to exported_job.
inline constexpr char kPromJobLabel[] = "zentar_job";

// The families of one run, describing the whole fleet of its settings file:
// the job's times, each recorder's state, reasons, streaks and counts.
// leftOut: the fleet's recorders that the run did not set out to serve (the
// others of a --select run), each as the job's latest run that reached it
// left it. wholeFleet: the run set out to serve every checked recorder of
// the settings file; only such a run, with every recorder served, is a
// success. lastSuccess is the end of the latest success in the history, for
// when this run is none. HELP and TYPE texts never change with the options:
// node_exporter reads both jobs' files side by side and drops families
// whose texts differ.
QList<PromFamily> promFamilies(const RunResults &run, const QHash<QString, RecorderStreak> &streaks,
                               const StreakRule &rule, const QDateTime &lastSuccess,
                               const QList<RecorderOutcome> &leftOut = {}, bool wholeFleet = true);
