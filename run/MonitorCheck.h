#pragma once

#include "run/CheckRange.h"
#include "run/RecorderOutcome.h"
#include "run/Streaks.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

// A run judged as a monitoring plugin judges: one state, one status line
// with performance data, in the form monitoring systems of the Nagios kind read.

enum class CheckState { Ok = 0, Warning = 1, Critical = 2, Unknown = 3 };

QString checkStateName(CheckState state);                       // "OK", "WARNING"...
std::optional<CheckState> checkStateFromKey(const QString &key); // "ok", "warning"...
// The worse of two: CRITICAL, then WARNING, then UNKNOWN, then OK.
CheckState worseState(CheckState a, CheckState b);

struct CheckOptions
{
    std::optional<CheckRange> warning;
    std::optional<CheckRange> critical;
    // A reason's own state; its failures then leave the thresholds alone.
    QHash<FailureReason, CheckState> stateFor;
    // From 1 on, only recorders hard down (so many failures in a row) count.
    int hardAfter = 0;
};

// Without -w and -c any failure is critical, as the run's own exit status
// calls any failure a failure.
CheckRange defaultCriticalRange();

// Failed recorders the status line names; the rest are in the long output.
constexpr int kFailuresOnStatusLine = 5;

struct CheckVerdict
{
    CheckState state = CheckState::Unknown;
    // The status line, "ZENTAR OK - ... | 'served'=3;;;0;3 ...": short, so
    // that the performance data come early whatever the fleet's size.
    QString line;
    // The plugin's long output: every failed recorder, one a line.
    QStringList details;
    // The line and the details, as standard output gets them.
    QString text() const;
};

CheckVerdict judgeRun(const RunResults &run, const QHash<QString, RecorderStreak> &streaks, const CheckOptions &options);
// The line of a check that could not judge (bad arguments, unreadable settings).
QString unknownLine(const QString &why);
