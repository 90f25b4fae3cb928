#pragma once

// Programs run as the benchmark's children, with their wall time and peak
// resident set taken from wait4(): QProcess reaps its children itself and
// gives no resource usage.

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

struct ChildRun
{
    bool started = false;
    int exitCode = -1;        // -1: did not exit normally
    qint64 wallNs = 0;
    long peakRssKb = 0;       // the largest of the child and the children it waited for
};

struct ChildCommand
{
    QString program;          // a path, or a name looked up in PATH
    QStringList arguments;
    QString workingDir;       // empty: the benchmark's own
    QString stdinFile;        // empty: /dev/null
    QString stdoutFile;       // empty: /dev/null
    QString stderrFile;       // empty: /dev/null
};

namespace childrun {

// Everything the child needs is prepared before fork(): after it, in a
// process with threads, only async-signal-safe calls are allowed.
inline pid_t start(const ChildCommand &command)
{
    std::vector<QByteArray> words;
    words.push_back(command.program.toLocal8Bit());
    for (const QString &argument : command.arguments)
        words.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const QByteArray dir = command.workingDir.toLocal8Bit();
    const QByteArray in = command.stdinFile.isEmpty() ? QByteArray("/dev/null") : command.stdinFile.toLocal8Bit();
    const QByteArray out = command.stdoutFile.isEmpty() ? QByteArray("/dev/null") : command.stdoutFile.toLocal8Bit();
    const QByteArray err = command.stderrFile.isEmpty() ? QByteArray("/dev/null") : command.stderrFile.toLocal8Bit();

    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    // Should the benchmark die (a closed pipe, ^C), its servers go with it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (!dir.isEmpty() && ::chdir(dir.constData()) != 0)
        ::_exit(127);
    const int fdIn = ::open(in.constData(), O_RDONLY);
    const int fdOut = ::open(out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int fdErr = ::open(err.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fdIn < 0 || fdOut < 0 || fdErr < 0 || ::dup2(fdIn, 0) < 0 || ::dup2(fdOut, 1) < 0 || ::dup2(fdErr, 2) < 0)
        ::_exit(127);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

inline ChildRun wait(pid_t pid, const QElapsedTimer &clock)
{
    ChildRun run;
    run.started = pid > 0;
    if (!run.started)
        return run;
    int status = 0;
    rusage usage {};
    while (::wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR)
            return run;
    }
    run.wallNs = clock.nsecsElapsed();
    run.peakRssKb = usage.ru_maxrss;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

} // namespace childrun

inline ChildRun runChild(const ChildCommand &command)
{
    QElapsedTimer clock;
    clock.start();
    return childrun::wait(childrun::start(command), clock);
}

// A child left running (a server); stop() ends it and reaps it.
class BackgroundChild
{
public:
    explicit BackgroundChild(const ChildCommand &command) : m_pid(childrun::start(command)) {}
    ~BackgroundChild() { stop(); }
    BackgroundChild(const BackgroundChild &) = delete;
    BackgroundChild &operator=(const BackgroundChild &) = delete;

    bool running()
    {
        if (m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) != 0)
            m_pid = -1;  // gone, and reaped: its number may be reused
        return m_pid > 0;
    }
    void stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }

private:
    pid_t m_pid;
};
