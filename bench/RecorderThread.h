#pragma once

// Simulated recorders for the run benchmarks. They live on a thread of their
// own: the client under test waits in nested event loops, and if the servers
// shared its thread every wait would also pay for the server's work.

#include "tools/SimFleet.h"

#include <QDir>
#include <QHostAddress>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <memory>
#include <vector>

class RecorderThread
{
public:
    RecorderThread()
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
    }

    ~RecorderThread()
    {
        onServerThread([this] { m_fleet.reset(); });
        m_thread.quit();
        m_thread.wait();
    }

    RecorderThread(const RecorderThread &) = delete;
    RecorderThread &operator=(const RecorderThread &) = delete;

    // One recorder per address (ports 21 and 80, user "root", no password),
    // each over its own folder rootDir/<address>, with a simulated round trip
    // of roundTripMs. False if one cannot listen.
    bool start(const QStringList &addresses, const QString &rootDir, int roundTripMs = 0)
    {
        bool ok = true;
        onServerThread([&] {
            if (!m_fleet)
                m_fleet = std::make_unique<SimFleet>(rootDir);
            m_fleet->setRoundTrip(roundTripMs);
            for (const QString &address : addresses) {
                SimRecorder *recorder = m_fleet->addRecorder(QHostAddress(address));
                if (!recorder) {
                    ok = false;
                    return;
                }
                m_roots << recorder->rootDir();
            }
        });
        return ok;
    }

    // Addresses that never answer a connection. False if one cannot be set up.
    bool addUnreachable(const QStringList &addresses)
    {
        for (const QString &address : addresses) {
            m_unreachable.push_back(std::make_unique<SimUnreachableHost>());
            if (!m_unreachable.back()->start(QHostAddress(address)))
                return false;
        }
        return true;
    }

    // The local folder that stands for recorder i's file system.
    QString root(int i) const { return m_roots.at(i); }

    // Runs work on the server thread and waits for it.
    template <typename Work>
    void onServerThread(Work &&work)
    {
        QMetaObject::invokeMethod(&m_context, std::forward<Work>(work), Qt::BlockingQueuedConnection);
    }

private:
    QThread m_thread;
    QObject m_context;
    std::unique_ptr<SimFleet> m_fleet;
    std::vector<std::unique_ptr<SimUnreachableHost>> m_unreachable;
    QStringList m_roots;
};
