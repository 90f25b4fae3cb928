/*
 * Puts an FTP and an HTTP server on one address over a single root folder, and maps recorder paths
 * onto files under it for setting up and checking tests. start must come first: it fixes m_root,
 * which localPath and every file helper build on.
 */
#include "tools/SimRecorder.h"

#include "tools/SampleTables.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

SimRecorder::SimRecorder(QObject *parent)
    : QObject(parent)
{
}

bool SimRecorder::start(const QHostAddress &address, const QString &rootDir, quint16 ftpPort, quint16 httpPort)
{
    // Resolved against the current folder once, here.
    m_root = QDir(rootDir).absolutePath();
    QDir().mkpath(m_root);
    m_ftp.setRoot(m_root);
    if (!m_ftp.listen(address, ftpPort))
        return false;
    // A failed HTTP listen closes the FTP server, so start leaves neither listening.
    if (!m_http.listen(address, httpPort)) {
        m_ftp.close();
        return false;
    }
    return true;
}

void SimRecorder::setRoundTrip(int ms)
{
    m_ftp.setRoundTrip(ms);
    m_http.setRoundTrip(ms);
}

void SimRecorder::stop()
{
    m_ftp.close();
    m_http.close();
}

QString SimRecorder::localPath(const QString &serverPath) const
{
    // Example: root "/tmp/r" and "/var/opros/opros.out" give "/tmp/r//var/opros/opros.out",
    // cleaned to "/tmp/r/var/opros/opros.out".
    return QDir::cleanPath(m_root + QLatin1Char('/') + serverPath);
}

bool SimRecorder::writeFile(const QString &serverPath, const QByteArray &bytes)
{
    const QString path = localPath(serverPath);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A short write counts as failure.
    return file.write(bytes) == bytes.size();
}

QByteArray SimRecorder::readFile(const QString &serverPath) const
{
    QFile file(localPath(serverPath));
    // A missing or unreadable file reads as empty, the same as an empty file.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool SimRecorder::hasFile(const QString &serverPath) const
{
    return QFileInfo(localPath(serverPath)).isFile();
}

void SimRecorder::writeSampleTables(bool faulty)
{
    writeFile(QStringLiteral("/var/opros/opros.out"), sampleDeviceTable(faulty));
    writeFile(QStringLiteral("/var/opros/cs.out"), sampleChannelTable(faulty));
    // Only an empty folder is made here.
    QDir().mkpath(localPath(QStringLiteral("/mnt/dos/bin")));
}
