#include "platform/Shell.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// The desktop's opener is replaced by a script on PATH that notes what it was given.
class tst_DesktopShell : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void handsTheTargetToTheOpener_data();
    void handsTheTargetToTheOpener();

private:
    QTemporaryDir m_dir;
    QByteArray m_oldPath;
    QString m_oldCurrent;
};

void tst_DesktopShell::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("bin")));
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("work")));
    const QString opener = m_dir.filePath(QStringLiteral("bin/xdg-open"));
    writeBytes(opener, "#!/bin/sh\nprintf '%s|' \"$@\" >> '" + QFile::encodeName(m_dir.filePath("opened"))
                           + "'\necho >> '" + QFile::encodeName(m_dir.filePath("opened")) + "'\n");
    QVERIFY(QFile::setPermissions(opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    m_oldPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(m_dir.filePath(QStringLiteral("bin"))) + ':' + m_oldPath);
    m_oldCurrent = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir.filePath(QStringLiteral("work"))));
    writeBytes(QStringLiteral("report.txt"), "report");
    writeBytes(QStringLiteral("rep 12-12.txt"), "report");
}

void tst_DesktopShell::cleanupTestCase()
{
    qputenv("PATH", m_oldPath);
    QDir::setCurrent(m_oldCurrent);
}

// Catches a document looked up outside the current directory, split at a
// blank, or handed over when it does not exist; and an address altered.
void tst_DesktopShell::handsTheTargetToTheOpener_data()
{
    QTest::addColumn<bool>("document");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("opened"); // "<work>" stands for the current directory; empty: nothing
    QTest::newRow("report in the current directory") << true << "report.txt" << "<work>/report.txt|";
    QTest::newRow("name with a blank") << true << "rep 12-12.txt" << "<work>/rep 12-12.txt|";
    QTest::newRow("missing report") << true << "absent.txt" << "";
    QTest::newRow("web address") << false << "http://zentar-service.example/?a=1&b=2"
                                 << "http://zentar-service.example/?a=1&b=2|";
}

void tst_DesktopShell::handsTheTargetToTheOpener()
{
    QFETCH(bool, document);
    QFETCH(QString, target);
    QFETCH(QString, opened);
    opened.replace(QLatin1String("<work>"), QDir::currentPath());
    const QString log = m_dir.filePath(QStringLiteral("opened"));
    QFile::remove(log);

    if (document)
        shell().openDocument(target, {});
    else
        shell().openUrl(target);

    if (opened.isEmpty()) {
        // The opener is not waited for: give a wrong start the time to show.
        QTest::qWait(500);
        QVERIFY(!QFile::exists(log));
    } else {
        QTRY_COMPARE(QString::fromUtf8(readBytes(log)), opened + QLatin1Char('\n'));
    }
}

QTEST_GUILESS_MAIN(tst_DesktopShell)
#include "tst_desktopshell.moc"
