/*
 * Records a stop request in an atomic flag that the job polls through stopSignal(), without acting
 * on it in the handler. On POSIX each stop signal gets a one-shot sigaction handler; on Windows
 * the console handler claims only the first event. resetStopSignal() clears the flag and installs
 * the handlers again, since SA_RESETHAND has removed the ones whose signal already came.
 */
#include "platform/StopSignals.h"

#include <atomic>
#include <csignal>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <signal.h>
#endif

namespace {

// Lock-free, so the handler may set it.
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler needs a lock-free flag");

#ifdef Q_OS_WIN
BOOL WINAPI consoleHandler(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        // exchange stores the new signal and returns the old one, so only the first event returns
        // TRUE; a later one still updates the flag but returns FALSE, leaving the event to the
        // next handler.
        return g_signal.exchange(SIGINT) == 0;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        return g_signal.exchange(SIGTERM) == 0;
    default:
        return FALSE;
    }
}
#else
void handler(int signal)
{
    // Each signal number is caught once, so a SIGTERM after a SIGINT still lands here and
    // overwrites the flag with the later signal.
    g_signal.store(signal);
}

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
#endif

} // namespace

void installStopSignals()
{
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(consoleHandler, TRUE);
#else
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // The handler gives way to the default after one signal: a second Ctrl-C ends the program.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    for (int signal : kStopSignals)
        sigaction(signal, &action, nullptr);
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

int stopSignal()
{
    return g_signal.load();
}

QString stopSignalName(int signal)
{
    switch (signal) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
#ifndef Q_OS_WIN
    case SIGHUP:
        return QStringLiteral("SIGHUP");
#endif
    default:
        return QStringLiteral("signal %1").arg(signal);
    }
}

void resetStopSignal()
{
    g_signal.store(0);
    installStopSignals();
}
