// Peak memory of a diagnostics run over one recorder whose two poll tables
// hold nothing but "Error" rows (100 MB each), beside the size of the report
// it writes. Every row is a problem entry, so the report is about as large as
// the tables; the run's peak resident memory should stay a small multiple of
// the report. The run is measured in a fresh process of its own (this program
// started again with "--run"), which reports its own peak from getrusage.

#include "RecorderThread.h"

#include "diagnostics/DiagnosticsRun.h"
#include "batch/HeadlessView.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/resource.h>

namespace {

constexpr qint64 kTableBytes = 100 * 1000 * 1000;
const char *const kAddress = "127.0.0.190";
constexpr double kTarget = 3.0;

// Writes rows made by row(i) after the header until the file holds kTableBytes.
template <typename Row>
qint64 writeTable(const QString &path, const QByteArray &header, Row row)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return -1;
    QByteArray chunk = header;
    qint64 rows = 0;
    qint64 written = 0;
    while (written + chunk.size() < kTableBytes) {
        chunk += row(++rows);
        if (chunk.size() >= (1 << 20)) {
            if (file.write(chunk) != chunk.size())
                return -1;
            written += chunk.size();
            chunk.clear();
        }
    }
    if (file.write(chunk) != chunk.size())
        return -1;
    return rows;
}

// The child: one diagnostics run as the batch front end starts it.
int runOnce(const QString &workDir)
{
    StoredSettings settings;
    settings.recorders.append({QString::fromLatin1(kAddress), true});
    settings.timeoutText = QStringLiteral("30");
    HeadlessView view(settings);
    QDir::setCurrent(workDir);
    QElapsedTimer clock;
    clock.start();
    RunDiagnostics(view);
    const qint64 ms = clock.elapsed();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%d %lld %lld %lld\n", int(view.failedRecorders().size()), static_cast<long long>(usage.ru_maxrss),
                static_cast<long long>(QFileInfo(view.lastReportName()).size()), static_cast<long long>(ms));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() == 3 && args[1] == QLatin1String("--run"))
        return runOnce(args[2]);

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString rootDir = dir.filePath(QStringLiteral("recorders"));
    const QString workDir = dir.filePath(QStringLiteral("work"));
    QDir().mkpath(workDir);
    RecorderThread recorders;
    if (!recorders.start({QString::fromLatin1(kAddress)}, rootDir)) {
        std::printf("cannot listen on ports 21 and 80 of %s\n", kAddress);
        return 1;
    }
    const QString tables = recorders.root(0) + QStringLiteral("/var/opros/");
    // "Ошибка связи" in Windows-1251 after the marker, as recorders word it.
    const qint64 deviceRows = writeTable(tables + QStringLiteral("opros.out"),
                                         "Adr   Type    Quality Version  Vcc  State\n" + QByteArray(60, '-') + '\n',
                                         [](qint64 i) {
                                             return QByteArray::number(i % 100000).rightJustified(5, '0')
                                                 + " DAT     95      12       24.5 Error \xCE\xF8\xE8\xE1\xEA\xE0 "
                                                   "\xF1\xE2\xFF\xE7\xE8\n";
                                         });
    const qint64 channelRows = writeTable(tables + QStringLiteral("cs.out"),
                                          "  Chan  Device  Param   Value  State\n  " + QByteArray(40, '-') + '\n',
                                          [](qint64 i) {
                                              return "  " + QByteArray::number(i % 100000).rightJustified(5, ' ')
                                                  + "  17  Temperature  21.5  Error\n";
                                          });
    if (deviceRows < 0 || channelRows < 0)
        return 1;
    std::printf("Diagnostics run over one recorder whose \"opros.out\" (%lld rows) and \"cs.out\" (%lld rows)\n"
                "hold %.0f MB each of nothing but \"Error\" rows, in a process of its own:\n",
                static_cast<long long>(deviceRows), static_cast<long long>(channelRows), kTableBytes / 1e6);

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--run"), workDir});
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        std::printf("  the run did not finish\n");
        return 1;
    }
    const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
    if (figures.size() != 4 || figures[0] != "0") {
        std::printf("  the run failed: %s\n", figures.join(' ').constData());
        return 1;
    }
    const double peakMb = figures[1].toDouble() / 1024.0;
    const double reportMb = figures[2].toDouble() / 1024.0 / 1024.0;
    const double ratio = peakMb / reportMb;
    std::printf("  peak RSS %8.1f MiB   report %8.1f MiB   peak / report %.2f (target <= %.1f): %s   (run %.1f s)\n",
                peakMb, reportMb, ratio, kTarget, ratio <= kTarget ? "met" : "NOT met",
                figures[3].toDouble() / 1000.0);
    return ratio <= kTarget ? 0 : 1;
}
