// zentar-simrecorder: simulated house recorders, on one address or on a whole
// fleet of them, for trying the tool without real recorders. A person can
// point any FTP client or web browser at them too.
#include "tools/SimFleet.h"
#include "tools/SimRecorder.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>
#include <csignal>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A signal handler may only write to a pipe; the event loop does the quitting.
int g_signalPipe[2] = {-1, -1};

// Installed for SIGTERM and SIGINT once the socket pair exists; it only writes one byte and leaves
// the quitting to the notifier on the other end.
void onSignal(int)
{
    const char byte = 1;
    // Written to end 0 while the notifier watches end 1: a socket pair carries bytes both ways, so
    // the byte makes end 1 readable. A failed write is ignored, as a handler could do nothing
    // about it.
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[0], &byte, 1);
}

// A thousand recorders hold two listeners each, and their sessions more.
void raiseDescriptorLimit()
{
    // Raises the soft limit on open descriptors to the hard one. Nothing changes when getrlimit
    // fails or the soft limit already equals the hard one, and a failing setrlimit is passed over.
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// What a "STOR" leaves behind, made wrong on purpose: "flip:OFFSET",
// "truncate:BYTES", "discard" or "refuse-rename". False for another text.
bool applyStoreFault(SimFtpServer &ftp, const QString &fault)
{
    // Worked through: "flip:17" gives kind "flip" and number 17; "discard" has no colon, so number
    // is -1 and ok stays true; "truncate:x" leaves ok false. All text after the first colon is the
    // number, so "flip:1:2" does not parse.
    const QString kind = fault.section(QLatin1Char(':'), 0, 0);
    bool ok = true;
    const qint64 number = fault.contains(QLatin1Char(':')) ? fault.section(QLatin1Char(':'), 1).toLongLong(&ok) : -1;
    // The two numbered faults need a parsed, non-negative number. The other two must match the
    // whole text, so "discard:3" or a bare "flip" ends in false.
    if (kind == QLatin1String("flip") && ok && number >= 0)
        ftp.flipStoredByte(number);
    else if (kind == QLatin1String("truncate") && ok && number >= 0)
        ftp.truncateStore(number);
    else if (fault == QLatin1String("discard"))
        ftp.discardStore(true);
    else if (fault == QLatin1String("refuse-rename"))
        ftp.refuseCommand(QStringLiteral("RNTO"), 553);
    else
        return false;
    return true;
}

// Gives one recorder its login and store fault. The fault's result is ignored because main has
// already checked the text against a probe server.
void configure(SimRecorder &recorder, const QString &user, const QString &password, bool refuseLogin,
               const QString &storeFault)
{
    recorder.ftp().setCredentials(user, password);
    recorder.ftp().refuseLogin(refuseLogin);
    if (!storeFault.isEmpty())
        applyStoreFault(recorder.ftp(), storeFault);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zentar-simrecorder"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Simulated house recorders: FTP on port 21 and \"/cgi-bin/execute\" over HTTP on port 80,\n"
                       "on one address or, with --addresses, on many from one process.\n"
                       "Address lists: single addresses and ranges (127.0.0.10-127.0.0.209), separated by\n"
                       "commas or blanks, or @FILE with one or more a line (# starts a comment)."));
    parser.addHelpOption();
    // value() returns the default when an option is absent, but isSet() is true only for an option
    // actually given, and the --address/--addresses check below relies on that.
    const QCommandLineOption address({QStringLiteral("a"), QStringLiteral("address")},
                                     QStringLiteral("Address to listen on."), QStringLiteral("ip"),
                                     QStringLiteral("127.0.0.1"));
    const QCommandLineOption addresses(QStringLiteral("addresses"),
                                       QStringLiteral("Serve a recorder on every address of the list, each over "
                                                      "the folder <root>/<address>."),
                                       QStringLiteral("list"));
    const QCommandLineOption unreachable(QStringLiteral("unreachable"),
                                         QStringLiteral("Addresses that never answer a connection: a connect waits "
                                                        "for its time-out. They win over --addresses."),
                                         QStringLiteral("list"));
    const QCommandLineOption roundTrip(QStringLiteral("rtt"),
                                       QStringLiteral("Simulated round trip: every reply and every new connection "
                                                      "is held this long."),
                                       QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption root({QStringLiteral("r"), QStringLiteral("root")},
                                  QStringLiteral("Folder that stands for the recorder's file system "
                                                 "(with --addresses: holds one folder per address)."),
                                  QStringLiteral("dir"));
    // Both ports are read only in the single-address branch; the fleet branch never passes ports.
    const QCommandLineOption ftpPort(QStringLiteral("ftp-port"), QStringLiteral("FTP port (one address only)."),
                                     QStringLiteral("port"), QStringLiteral("21"));
    const QCommandLineOption httpPort(QStringLiteral("http-port"), QStringLiteral("HTTP port (one address only)."),
                                      QStringLiteral("port"), QStringLiteral("80"));
    const QCommandLineOption user(QStringLiteral("user"), QStringLiteral("FTP user name."), QStringLiteral("name"),
                                  QStringLiteral("root"));
    const QCommandLineOption password(QStringLiteral("password"), QStringLiteral("FTP password."),
                                      QStringLiteral("text"), QString());
    const QCommandLineOption refuseLogin(QStringLiteral("refuse-login"), QStringLiteral("Refuse every login."));
    const QCommandLineOption storeFault(QStringLiteral("store-fault"),
                                        QStringLiteral("Mangle what every upload leaves behind, still answering "
                                                       "\"226\": flip:OFFSET (that byte inverted), truncate:BYTES "
                                                       "(only so many kept), discard (nothing kept), or refuse-rename "
                                                       "(\"RNTO\" refused)."),
                                        QStringLiteral("fault"));
    const QCommandLineOption logTransfers(QStringLiteral("log-transfers"),
                                          QStringLiteral("Print every finished FTP transfer with its bytes "
                                                         "(\"FTP <address> STOR <path> complete <bytes>\")."));
    const QCommandLineOption sample(QStringLiteral("sample"),
                                    QStringLiteral("Write sample poll tables: healthy or faulty."),
                                    QStringLiteral("kind"));
    parser.addOptions({address, addresses, unreachable, roundTrip, root, ftpPort, httpPort, user, password,
                       refuseLogin, sample, logTransfers, storeFault});
    // Handles --help and rejects unknown options, ending the process before any check below.
    parser.process(app);

    QTextStream err(stderr);
    if (!parser.isSet(root)) {
        err << "zentar-simrecorder: --root is required" << Qt::endl;
        return 2;
    }
    if (parser.isSet(address) && parser.isSet(addresses)) {
        err << "zentar-simrecorder: give --address or --addresses, not both" << Qt::endl;
        return 2;
    }
    bool numberOk = false;
    // An absent --rtt reads as its default "0"; text such as "fast", or a negative number, ends
    // with exit code 2.
    const int roundTripMs = parser.value(roundTrip).toInt(&numberOk);
    if (!numberOk || roundTripMs < 0) {
        err << "zentar-simrecorder: --rtt needs a number of milliseconds" << Qt::endl;
        return 2;
    }
    // A throwaway server tries the fault text, so a bad one is reported with exit code 2 before
    // any listener opens; configure applies it again to each real recorder.
    if (parser.isSet(storeFault)) {
        SimFtpServer probe;
        if (!applyStoreFault(probe, parser.value(storeFault))) {
            err << "zentar-simrecorder: --store-fault: flip:OFFSET, truncate:BYTES, discard or refuse-rename" << Qt::endl;
            return 2;
        }
    }
    // One error text is shared by every parse and add below, and each failure prints it at once.
    QString error;
    QList<QHostAddress> silent;
    if (parser.isSet(unreachable)) {
        // An empty result counts as failure, so a list that names no address is refused as well.
        silent = parseAddressList(parser.value(unreachable), &error);
        if (silent.isEmpty()) {
            err << "zentar-simrecorder: --unreachable: " << error << Qt::endl;
            return 2;
        }
    }
    QList<QHostAddress> many;
    if (parser.isSet(addresses)) {
        many = parseAddressList(parser.value(addresses), &error);
        if (many.isEmpty()) {
            err << "zentar-simrecorder: --addresses: " << error << Qt::endl;
            return 2;
        }
        for (const QHostAddress &host : silent)
            many.removeAll(host);
    }
    // Raised before the fleet opens any listener, so a long list does not run out of descriptors
    // partway.
    raiseDescriptorLimit();

    // Consulted only when --sample is given; any kind but "faulty", a misspelling included, writes
    // healthy tables.
    const bool healthy = parser.value(sample) != QLatin1String("faulty");
    const QString userName = parser.value(user);
    const QString passwordText = parser.value(password);
    // The lone recorder is used only without --addresses. The fleet is built in both cases because
    // it also holds the unreachable addresses.
    SimRecorder recorder;
    SimFleet fleet(parser.value(root));
    fleet.setRoundTrip(roundTripMs);
    for (const QHostAddress &host : silent) {
        if (!fleet.addUnreachable(host, &error)) {
            err << "zentar-simrecorder: " << error << Qt::endl;
            return 1;
        }
    }
    if (parser.isSet(addresses)) {
        for (const QHostAddress &host : many) {
            // A null recorder ends the program with exit code 1 and the error the fleet gave.
            SimRecorder *one = fleet.addRecorder(host, &error);
            if (!one) {
                err << "zentar-simrecorder: " << error << Qt::endl;
                return 1;
            }
            configure(*one, userName, passwordText, parser.isSet(refuseLogin), parser.value(storeFault));
            if (parser.isSet(sample))
                one->writeSampleTables(!healthy);
            // The address is copied into each lambda, so every log line names the recorder it came
            // from.
            const QString name = host.toString();
            QObject::connect(&one->http(), &SimHttpServer::requestReceived, &app, [&err, name](const QString &path) {
                err << "HTTP GET " << name << ' ' << path << Qt::endl;
            });
            // Transfers are logged only on request, and only on this path; the single recorder
            // never prints them.
            if (parser.isSet(logTransfers)) {
                QObject::connect(&one->ftp(), &SimFtpServer::transferFinished, &app,
                                 [&err, name](const QString &line) { err << "FTP " << name << ' ' << line << Qt::endl; });
            }
        }
        // No line end here: the unreachable count and round trip are appended below, and Qt::endl
        // closes the line.
        err << "zentar-simrecorder: serving " << fleet.rootDir() << "/<address> on " << fleet.recorderCount()
            << " addresses";
    } else {
        configure(recorder, userName, passwordText, parser.isSet(refuseLogin), parser.value(storeFault));
        // Here the round trip is set on the recorder itself; on the fleet path it was set once on
        // the fleet, before any recorder was added.
        recorder.setRoundTrip(roundTripMs);
        // Port texts that are not numbers read as 0 through toUShort. A failure to listen exits
        // with 1, unlike the usage errors above, which exit with 2.
        if (!recorder.start(QHostAddress(parser.value(address)), parser.value(root),
                            quint16(parser.value(ftpPort).toUShort()), quint16(parser.value(httpPort).toUShort()))) {
            err << "zentar-simrecorder: cannot listen on " << parser.value(address) << Qt::endl;
            return 1;
        }
        if (parser.isSet(sample))
            recorder.writeSampleTables(!healthy);
        // Unlike the fleet's log lines, these carry no address, since only one recorder serves.
        QObject::connect(&recorder.http(), &SimHttpServer::requestReceived, &app,
                         [&err](const QString &path) { err << "HTTP GET " << path << Qt::endl; });
        err << "zentar-simrecorder: serving " << recorder.rootDir() << " on " << parser.value(address);
    }
    if (!silent.isEmpty())
        err << ", " << silent.size() << " that never answer";
    if (roundTripMs > 0)
        err << ", round trip " << roundTripMs << " ms";
    err << Qt::endl;

    // Handlers are installed only when the socket pair exists; otherwise SIGTERM and SIGINT keep
    // their default action.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) == 0) {
        auto *notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, &app);
        // Any byte arriving on end 1 quits the event loop, so exec returns 0 and main ends.
        QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
        std::signal(SIGTERM, onSignal);
        std::signal(SIGINT, onSignal);
    }
    return app.exec();
}
