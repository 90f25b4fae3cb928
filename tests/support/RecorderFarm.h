#pragma once

#include "tools/SimFleet.h"
#include "update/UploadEntry.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>

// Simulated recorders on loopback addresses for one test, each over a folder
// of its own, and a working directory the test runs in (reports, logs and
// fetched tables land there). Everything stops and goes when it is destroyed.
class RecorderFarm
{
public:
    RecorderFarm();
    ~RecorderFarm();

    // Starts a recorder on address (ports 21 and 80) with the user "root",
    // an empty password and the sample poll tables. Fails the test if it cannot listen.
    SimRecorder &add(const QString &address, bool faultyTables = false);
    // An address whose ports 21 and 80 never answer a connection.
    void addUnreachable(const QString &address);
    // A simulated round trip for every recorder, those there and those to come.
    void setRoundTrip(int ms) { m_fleet.setRoundTrip(ms); }
    SimRecorder &recorder(int index) { return m_fleet.recorder(index); }
    QString workDir() const { return m_work.path(); }
    QString file(const QString &name) const { return m_work.filePath(name); }
    QByteArray readWorkFile(const QString &name) const;

private:
    QTemporaryDir m_root;
    QTemporaryDir m_work;
    QString m_previousDir;
    SimFleet m_fleet;
};

// Writes a local file to upload into the farm's "upd" folder and returns its
// entry, bound for /mnt/dos/bin/ under the same name.
TUploadEntry localEntry(const RecorderFarm &farm, const QString &name, const QByteArray &bytes, bool chmod = false);
