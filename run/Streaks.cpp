/*
 * Derives a recorder's streak from its run outcomes: streakOf walks them oldest first, and
 * readStreak asks a callback for the latest runs, doubling the count while the streak spans all of
 * them.
 */
#include "run/Streaks.h"

#include <algorithm>

RecorderStreak streakOf(const QList<bool> &served, const StreakRule &rule)
{
    RecorderStreak s;
    s.runs = int(served.size());
    const int recoverAfter = std::max(1, rule.recoverAfter);
    for (qsizetype i = 0; i < served.size(); ++i) {
        const bool wasHard = s.hard;
        if (served[i]) {
            ++s.successes;
            s.failures = 0;
            if (s.hard && s.successes >= recoverAfter)
                s.hard = false;
        } else {
            ++s.failures;
            s.successes = 0;
            if (rule.hardAfter > 0 && s.failures >= rule.hardAfter)
                s.hard = true;
        }
        // Set anew for each run, so it tells only whether the latest run crossed the hard
        // boundary.
        s.hardChanged = s.hard != wasHard;
    }
    // Flips are counted between neighbours inside the last changesOver runs: with 10 over 25 runs,
    // from is 16, and runs 15 to 24 give 9 pairs.
    const qsizetype from = std::max<qsizetype>(1, served.size() - std::max(1, rule.changesOver) + 1);
    for (qsizetype i = from; i < served.size(); ++i)
        s.changes += served[i] != served[i - 1] ? 1 : 0;
    return s;
}

int streakDepth(const StreakRule &rule)
{
    return std::max(rule.changesOver, 4 * (rule.hardAfter + rule.recoverAfter)) + 50;
}

RecorderStreak readStreak(const std::function<QList<bool>(int count)> &latestRuns, const StreakRule &rule)
{
    // Years of nightly runs are far below this; it only keeps the doubling finite.
    constexpr int kDeepest = 1 << 24;
    int depth = streakDepth(rule);
    for (;;) {
        const QList<bool> runs = latestRuns(depth);
        const RecorderStreak s = streakOf(runs, rule);
        const bool filled = s.failures == runs.size() || s.successes == runs.size();
        // Reading stops when the history ran out, the streak broke inside what was read, or the
        // cap was reached; otherwise the depth doubles, from 60 under the default rule.
        if (runs.size() < depth || !filled || depth >= kDeepest)
            return s;
        depth = depth > kDeepest / 2 ? kDeepest : depth * 2;
    }
}
