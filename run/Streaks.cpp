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
        s.hardChanged = s.hard != wasHard;
    }
    const qsizetype from = std::max<qsizetype>(1, served.size() - std::max(1, rule.changesOver) + 1);
    for (qsizetype i = from; i < served.size(); ++i)
        s.changes += served[i] != served[i - 1] ? 1 : 0;
    return s;
}
