#include "platform/BlockingWait.h"

#include "platform/AppState.h"

#include <limits>

BlockingWait::BlockingWait(int timeoutSeconds, bool failOnEnding)
    : m_timeoutMs(timeoutSeconds > 0 ? qint64(timeoutSeconds) * 1000 : 0)
    , m_failOnEnding(failOnEnding)
{
    m_timer.setSingleShot(true);
    // Qt's default coarse timer may fire up to 5 % early.
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, &m_loop, [this] {
        if (!m_deadline.hasExpired()) {
            waitForTheRest();
            return;
        }
        m_timedOut = true;
        m_loop.quit();
    });
    // The ending mark is a plain flag; look at it often enough that a closed
    // window ends an FTP wait without a noticeable delay.
    m_endingPoll.setInterval(50);
    QObject::connect(&m_endingPoll, &QTimer::timeout, &m_loop, [this] {
        if (m_failOnEnding && applicationEnding())
            m_loop.quit();
    });
}

void BlockingWait::finish(bool ok)
{
    if (m_finished)
        return;
    m_finished = true;
    m_ok = ok;
    m_loop.quit();
}

void BlockingWait::progress()
{
    if (m_timeoutMs > 0 && !m_timedOut)
        restartInactivity();
}

void BlockingWait::restartInactivity()
{
    m_deadline.setRemainingTime(m_timeoutMs, Qt::PreciseTimer);
    waitForTheRest();
}

// A QTimer holds at most INT_MAX milliseconds (under 25 days); a longer
// time-out is waited out in pieces until the deadline has passed.
void BlockingWait::waitForTheRest()
{
    const qint64 restMs = (m_deadline.remainingTimeNSecs() + 999999) / 1000000;
    m_timer.start(int(qBound(qint64(0), restMs, qint64(std::numeric_limits<int>::max()))));
}

void BlockingWait::resume()
{
    m_finished = false;
    m_ok = false;
}

BlockingWait::Result BlockingWait::exec()
{
    if (m_failOnEnding && applicationEnding())
        return Result::Ending;
    if (m_finished)
        return m_ok ? Result::Done : Result::Failed;
    if (m_timedOut)
        return Result::TimedOut;
    // The timer is armed once, by the first exec(), and keeps running across
    // resumed steps; progress() restarts it.
    if (m_timeoutMs > 0 && !m_started)
        restartInactivity();
    m_started = true;
    m_endingPoll.start();
    // One exec(): it returns on finish, time-out or the ending mark. Any other
    // return (after QCoreApplication::exit() every exec() returns at once) ends
    // the wait as ending instead of spinning.
    m_loop.exec();
    m_endingPoll.stop();
    if (m_finished) {
        if (!m_ok)
            m_timer.stop();
        return m_ok ? Result::Done : Result::Failed;
    }
    m_timer.stop();
    if (m_timedOut)
        return Result::TimedOut;
    return Result::Ending;
}
