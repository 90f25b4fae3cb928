/*
 * Holds, for each port, a listener with backlog 0 and a non-blocking connection to it that is
 * never accepted, so the accept queue stays full. start first releases what an earlier start held,
 * then sets up the ports in order; at the first failure it releases everything and reports the
 * address and reason. Each descriptor enters m_descriptors as soon as it exists, which is how stop
 * closes it. Off Linux start always fails.
 */
#include "tools/SimUnreachableHost.h"

#ifdef Q_OS_LINUX
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_LINUX
// Polled about once per millisecond, so a queue that never fills costs about two seconds or more.
constexpr int kFillWaitMs = 2000;

// For a listening socket the kernel reports the accept queue's length as
// tcpi_unacked.
int acceptQueueLength(int listener)
{
    tcp_info info {};
    socklen_t size = sizeof info;
    // A failed query gives -1, which counts as not full and ends in the did-not-fill reason.
    if (::getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return -1;
    return int(info.tcpi_unacked);
}

QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}
#endif

} // namespace

SimUnreachableHost::~SimUnreachableHost()
{
    stop();
}

bool SimUnreachableHost::start(const QHostAddress &address, const QList<quint16> &ports, QString *error)
{
    stop();
    m_address = address;
    QString reason;
#ifdef Q_OS_LINUX
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    // The loop then breaks before opening any socket.
    if (!ok)
        reason = QStringLiteral("not an IPv4 address");
    sockaddr_in where {};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(v4);
    for (const quint16 port : ports) {
        if (!reason.isEmpty())
            break;
        where.sin_port = htons(port);
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0) {
            reason = systemError("socket");
            break;
        }
        m_descriptors.push_back(listener);
        const int on = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // A backlog of 0 still queues one connection.
        if (::bind(listener, reinterpret_cast<const sockaddr *>(&where), sizeof where) != 0
            || ::listen(listener, 0) != 0) {
            reason = systemError("bind/listen");
            break;
        }
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (filler < 0) {
            reason = systemError("socket");
            break;
        }
        m_descriptors.push_back(filler);
        // For a non-blocking socket EINPROGRESS is the normal outcome; the kernel finishes the
        // handshake into the accept queue without any accept.
        if (::connect(filler, reinterpret_cast<const sockaddr *>(&where), sizeof where) != 0 && errno != EINPROGRESS) {
            reason = systemError("connect");
            break;
        }
        // Waiting here is set-up, not service: nothing else runs yet on this
        // address. The queue must be full before any client comes, or a
        // client's handshake could complete and look like an answer.
        int queued = acceptQueueLength(listener);
        for (int waited = 0; queued < 1 && waited < kFillWaitMs; ++waited) {
            ::poll(nullptr, 0, 1);
            queued = acceptQueueLength(listener);
        }
        // After a failure, stop closes the sockets of earlier ports too.
        if (queued < 1) {
            reason = QStringLiteral("the backlog of port %1 did not fill").arg(port);
            break;
        }
    }
#else
    Q_UNUSED(ports);
    reason = QStringLiteral("not supported on this system");
#endif
    if (reason.isEmpty())
        return true;
    if (error)
        *error = QStringLiteral("%1: %2").arg(address.toString(), reason);
    stop();
    return false;
}

void SimUnreachableHost::stop()
{
#ifdef Q_OS_LINUX
    for (const int fd : m_descriptors)
        ::close(fd);
#endif
    // Cleared so a second stop, or the destructor, closes nothing twice.
    m_descriptors.clear();
}
