#pragma once

#include <QDeadlineTimer>

// Qt's coarse timers may fire up to 5 % early to land on a whole second of the
// monotonic clock; a one-second wait started just after a whole second shows
// that at its worst. Spins (under a second) until the clock is 10 to 40 ms
// past a whole second.
inline void startJustAfterASecond()
{
    for (;;) {
        const qint64 ms = QDeadlineTimer::current().deadline() % 1000;
        if (ms >= 10 && ms <= 40)
            return;
    }
}
