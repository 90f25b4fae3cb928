/*
 * Builds the test's recorder farm on top of SimFleet. The constructor remembers the current
 * directory and then moves into the work folder. The destructor stops the fleet before moving
 * back. add() and addUnreachable() end the whole test program through qFatal when the fleet cannot
 * take an address. localEntry writes a file to upload under the work folder's "upd" and describes
 * it as an upload entry.
 */
#include "support/RecorderFarm.h"

#include <QFile>
#include <QtTest>

RecorderFarm::RecorderFarm()
    : m_previousDir(QDir::currentPath())
    , m_fleet(m_root.path())
{
    // From here on, relative names such as "z.ini" or "report.txt" in the tests resolve inside the
    // temporary work folder.
    QDir::setCurrent(m_work.path());
}

RecorderFarm::~RecorderFarm()
{
    // The fleet is stopped before the directory goes back, while every folder it serves still
    // exists.
    m_fleet.stop();
    QDir::setCurrent(m_previousDir);
}

SimRecorder &RecorderFarm::add(const QString &address, bool faultyTables)
{
    QString error;
    SimRecorder *recorder = m_fleet.addRecorder(QHostAddress(address), &error);
    if (!recorder)
        qFatal("cannot start a simulated recorder: %s", qPrintable(error));
    recorder->ftp().setCredentials(QStringLiteral("root"), QString());
    recorder->writeSampleTables(faultyTables);
    return *recorder;
}

void RecorderFarm::addUnreachable(const QString &address)
{
    QString error;
    if (!m_fleet.addUnreachable(QHostAddress(address), &error))
        qFatal("cannot make an unreachable address: %s", qPrintable(error));
}

QByteArray RecorderFarm::readWorkFile(const QString &name) const
{
    QFile f(file(name));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

TUploadEntry localEntry(const RecorderFarm &farm, const QString &name, const QByteArray &bytes, bool chmod)
{
    // mkpath also succeeds when "upd" already exists, so several entries can share the folder.
    QDir().mkpath(farm.file("upd"));
    QFile f(farm.file("upd/" + name));
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    TUploadEntry e;
    e.LocalName = f.fileName();
    e.ServerPath = QStringLiteral("/mnt/dos/bin/");
    e.ServerName = name;
    e.DoChmod = chmod;
    return e;
}
