#pragma once

// A network namespace of the benchmark's own, so that ports 21 and 80 of
// hundreds of loopback addresses are free whatever runs on the machine, and
// nothing outside is touched. Children started afterwards share it.

#include <QString>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace privatenet {

inline bool writeProcFile(const char *path, const char *text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const ssize_t size = ssize_t(std::strlen(text));
    const bool ok = ::write(fd, text, size_t(size)) == size;
    ::close(fd);
    return ok;
}

inline QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

// Call before any thread starts (a user namespace demands it). Returns an
// empty string on success, else why the process still shares the machine's
// network.
inline QString enter()
{
    if (::unshare(CLONE_NEWNET) != 0) {
        if (::geteuid() == 0)
            return systemError("unshare(CLONE_NEWNET)");
        // An ordinary user may still be root in a user namespace of its own,
        // where the kernel allows unprivileged ones.
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
            return systemError("unshare(CLONE_NEWUSER | CLONE_NEWNET)");
        char map[64];
        std::snprintf(map, sizeof map, "0 %u 1", unsigned(uid));
        writeProcFile("/proc/self/setgroups", "deny");
        if (!writeProcFile("/proc/self/uid_map", map))
            return systemError("uid_map");
        std::snprintf(map, sizeof map, "0 %u 1", unsigned(gid));
        if (!writeProcFile("/proc/self/gid_map", map))
            return systemError("gid_map");
    }
    // A new namespace's loopback starts down.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return systemError("socket");
    ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags = short(request.ifr_flags | IFF_UP);
        up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    const QString error = up ? QString() : systemError("bringing lo up");
    ::close(fd);
    return error;
}

} // namespace privatenet
