#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <vector>

// An address that never answers a connection, as a switched-off recorder on a
// real network. Loopback refuses a port nobody listens on at once, so each
// port gets a listener with a one-place backlog held full by a connection of
// our own, which is never accepted: the kernel drops every further SYN and a
// client's connect waits for its own time-out. No firewall needed.
class SimUnreachableHost
{
public:
    SimUnreachableHost() = default;
    ~SimUnreachableHost();
    SimUnreachableHost(const SimUnreachableHost &) = delete;
    SimUnreachableHost &operator=(const SimUnreachableHost &) = delete;

    // IPv4 only. False, with the reason in *error, when a port cannot be
    // taken or its backlog does not fill.
    bool start(const QHostAddress &address, const QList<quint16> &ports = {21, 80}, QString *error = nullptr);
    void stop();
    QHostAddress address() const { return m_address; }

private:
    QHostAddress m_address;
    std::vector<int> m_descriptors;
};
