#pragma once

#include <QList>

#include <functional>

// How a recorder has fared over its recent runs of one job and one settings
// file: the streak it is on, how often it flipped, and whether it counts as
// really down (hard) rather than failing once in a while (soft), as
// monitoring systems tell a lasting outage from a blip.
struct StreakRule
{
    int hardAfter = 0;     // failures in a row that make it hard down; 0: no hard state
    int recoverAfter = 1;  // successes in a row that clear the hard state
    int changesOver = 10;  // runs over which changes are counted
};

struct RecorderStreak
{
    int failures = 0;    // failed runs in a row, up to the latest
    int successes = 0;   // served runs in a row, up to the latest
    int changes = 0;     // flips between served and failed over the last changesOver runs
    int runs = 0;        // runs known
    bool hard = false;   // really down
    bool hardChanged = false;  // the latest run moved it into or out of the hard state
};

// The streak after the runs given, oldest first, each true when served.
RecorderStreak streakOf(const QList<bool> &servedOldestFirst, const StreakRule &rule);

// How many of the latest runs a streak is read from first: enough for the
// hard state to settle as it did run by run.
int streakDepth(const StreakRule &rule);
// The streak from the latest runs, oldest first, that latestRuns(count) gives
// (at most count of them). A streak that fills what was read is read on to its
// start, so that "in a row" never stops at the depth, whoever asks.
RecorderStreak readStreak(const std::function<QList<bool>(int count)> &latestRuns, const StreakRule &rule);
