#pragma once

#include "tools/SimRecorder.h"
#include "tools/SimUnreachableHost.h"

#include <QHostAddress>
#include <QList>
#include <QString>
#include <memory>
#include <vector>

// Many simulated recorders in one process and thread, event driven: recorders
// that answer, each over a folder of its own (<root>/<address>), and
// addresses that never answer. Enough for a fleet of a thousand without a
// process per recorder.
class SimFleet
{
public:
    explicit SimFleet(const QString &rootDir);
    ~SimFleet();
    SimFleet(const SimFleet &) = delete;
    SimFleet &operator=(const SimFleet &) = delete;

    // A recorder on ports 21 and 80 of address, user "root" and no password
    // unless changed, with the fleet's round trip. Null, with the reason in
    // *error, when it cannot listen.
    SimRecorder *addRecorder(const QHostAddress &address, QString *error = nullptr);
    bool addUnreachable(const QHostAddress &address, QString *error = nullptr);
    // Every recorder, those there and those to come.
    void setRoundTrip(int ms);
    void stop();

    QString rootDir() const { return m_root; }
    int recorderCount() const { return int(m_recorders.size()); }
    SimRecorder &recorder(int index) { return *m_recorders.at(size_t(index)); }
    int unreachableCount() const { return int(m_unreachable.size()); }

private:
    QString m_root;
    int m_roundTripMs = 0;
    std::vector<std::unique_ptr<SimRecorder>> m_recorders;
    std::vector<std::unique_ptr<SimUnreachableHost>> m_unreachable;
};

// Addresses written as single addresses and inclusive IPv4 ranges
// ("127.0.0.10-127.0.0.209"), separated by commas or blanks; "@FILE" reads
// them from a file, one or more a line, "#" starting a comment. In the order
// given. Empty, with the reason in *error, on a bad item, a backward or huge
// range, or an address given twice.
QList<QHostAddress> parseAddressList(const QString &text, QString *error = nullptr);
