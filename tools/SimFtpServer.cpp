/*
 * Simulates an FTP server on Qt sockets, with one SimFtpSession per control connection, all
 * reading the server's Settings live, so faults set later reach sessions already open. Command
 * lines go from readCommands to handle. Replies go through reply and sendRaw into a round-trip
 * queue, then to writeOut, which can hold a reply's last line or trickle bytes one at a time. PASV
 * or PORT prepares a single data connection. RETR, STOR, LIST and NLST start a transfer, which
 * dataReady feeds and finishTransfer ends: it records the outcome, sends the final reply and
 * answers any commands queued meanwhile. The server logs every command line and each transfer
 * outcome.
 */
#include "tools/SimFtpServer.h"

#include "platform/TextCodec.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <limits>
#include <system_error>
#include <utility>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// Bytes buffered without a newline before the session answers 500 and closes.
constexpr qsizetype kMaxCommandLine = 8192;
// One read or write step of a transfer; off Unix also the upload socket's read buffer size.
constexpr qint64 kChunk = 512 * 1024;
// pumpDownload stops queuing once this much is unwritten on the data socket, and bytesWritten
// resumes it.
constexpr qint64 kSendAhead = 2 * 1024 * 1024;
// How long a transfer waits for its data connection before the 425 reply.
constexpr int kDataConnectTimeoutMs = 30000;
// Interval at which a rate-limited transfer checks again whether it may move more bytes.
constexpr int kRateTickMs = 10;

QHostAddress plainAddress(const QHostAddress &address)
{
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return ok ? QHostAddress(v4) : address;
}

QString commaAddress(const QHostAddress &address)
{
    const quint32 a = plainAddress(address).toIPv4Address();
    return QStringLiteral("%1,%2,%3,%4").arg(a >> 24).arg((a >> 16) & 0xFF).arg((a >> 8) & 0xFF).arg(a & 0xFF);
}

} // namespace

// One control connection and whatever data connection it has open.
class SimFtpSession : public QObject
{
public:
    SimFtpSession(SimFtpServer *server, QTcpSocket *ctrl);
    ~SimFtpSession() override;
    void greet();
    void end();

private:
    enum class DataMode { None, Passive, Active };
    enum class Kind { Retr, Stor, List, Nlst };

    // The single transfer a session can have; the same object is reused, and startTransfer resets
    // it for each new one.
    struct Transfer
    {
        bool active = false;
        Kind kind = Kind::Retr;
        QString path;
        QFile file;
        QByteArray listing;
        qint64 listingPos = 0;
        // During a download, the data socket; during an active-mode connect, the socket still
        // connecting; off Unix, the upload socket.
        QTcpSocket *data = nullptr;
        // On Unix, a duplicate of the upload's descriptor, read with recv so that a reset can be
        // told from a close.
        int rawFd = -1;
        QSocketNotifier *rawNotifier = nullptr;
        // Bytes handed to the data socket so far; a download is complete only once written catches
        // up with it.
        qint64 queued = 0;
        // For a download, the bytes the socket reports written; for an upload, the bytes received,
        // stored or not.
        qint64 written = 0;
        bool sourceAtEnd = false;
        // Set when stallAfter is reached; pumpDownload sends nothing more, and the data connection
        // stays open.
        bool stalled = false;
        // A 226 already went out before the data (completionBeforeData), so the end does not send
        // another.
        bool completionSent = false;
        int serial = 0;  // tells a late step of an earlier transfer from this one
        bool dripping = false;    // the final reply is a drip that never ends
        QTimer rateTimer;
        QElapsedTimer rateClock;
        QTimer connectTimer;
    };

    // Read through the server on every call, so a setting changed mid-session applies at once.
    const SimFtpServer::Settings &s() const { return m_server->m_settings; }

    void readCommands();
    void handle(const QByteArray &line);
    // followsData: the reply goes behind a file's data, which already
    // carried the round trip, so it is not held again.
    void reply(int code, const QString &text, bool followsData = false);
    void sendRaw(const QByteArray &bytes, bool followsData = false);
    void writeOut(const QByteArray &bytes);
    void flushDelayed();
    void afterReplies(std::function<void()> then);
    void trickleOne();
    void closeAfterReplies();
    void releaseHeld();
    void startDrip(int code, const QString &verb);
    void dripOne();

    QString resolve(const QString &argument) const;
    QString localPath(const QString &serverPath) const;

    void resetDataPrep();
    void acceptPassive();
    void takeUpData(QTcpSocket *socket, std::function<void(QTcpSocket *)> then);
    void dataArrived();
    void dropArriving();
    void startTransfer(Kind kind, const QString &path);
    void dataReady(QTcpSocket *socket);
    void pumpDownload();
    void downloadClosed();
    void takeOverUpload(QTcpSocket *socket);
    void readUpload();
    // One piece of an upload stored, with the faults asked for; false when
    // that ended the transfer.
    bool storeChunk(QByteArray &chunk);
    void storeEnded();
    void finishTransfer(const QString &outcome, int code, const QString &text, bool delayed);
    void closeTransfer();
    void dropSession(const QString &outcome);
    QByteArray listing(const QString &dir, bool namesOnly) const;
    QString verbName(Kind kind) const;

    SimFtpServer *m_server;
    QTcpSocket *m_ctrl;
    QByteArray m_in;
    // Bytes waiting for trickleOne, which sends one per timer tick.
    QByteArray m_out;
    QTimer m_trickleTimer;
    bool m_holding = false;   // a multi-line reply's last line is held back
    QByteArray m_held;        // what was sent meanwhile, in order
    QTimer m_dripTimer;
    // The cycle of text a drip sends byte by byte, with m_dripPos as the next index into it.
    QByteArray m_dripText;
    qsizetype m_dripPos = 0;
    // Set by closeAfterReplies: sendRaw drops anything new, and the connection closes once the
    // queued, trickled and held bytes are gone.
    bool m_closing = false;
    // Set once by dropSession; handlers check it, since a handler can end the session part way
    // through.
    bool m_ended = false;
    // Command lines that arrived during a transfer, answered by finishTransfer in arrival order.
    QList<QByteArray> m_queued;

    // What the round trip still holds back, in the order it was made.
    struct Outgoing
    {
        // Time on m_clock, in ms, from which the entry may leave.
        qint64 due = 0;
        QByteArray bytes;
        std::function<void()> then;  // a step that waits for the replies before it
    };
    QList<Outgoing> m_delayed;
    QTimer m_delayTimer;
    QElapsedTimer m_clock;
    // The control connection is taken up one round trip after it arrived:
    // nothing leaves before then, the greeting included.
    qint64 m_takenUpMs = 0;
    // A data connection not yet taken up; Qt does not see its descriptor, so
    // nothing of an upload is read before its time.
    int m_arrivingFd = -1;
    // What to do with the data socket rebuilt from m_arrivingFd once its round trip has passed.
    std::function<void(QTcpSocket *)> m_arrived;
    QTimer m_arrivalTimer;

    QString m_userName;
    bool m_userGiven = false;
    bool m_loggedIn = false;
    QString m_cwd = QStringLiteral("/");
    bool m_ascii = true;
    QString m_renameFrom;  // the path "RNFR" named, until "RNTO"

    DataMode m_mode = DataMode::None;
    QTcpServer *m_passive = nullptr;
    // A passive data connection that came before RETR, STOR, LIST or NLST; startTransfer uses it
    // at once.
    QTcpSocket *m_earlyData = nullptr;
    QHostAddress m_activeAddress;
    quint16 m_activePort = 0;
    Transfer m_x;
};

SimFtpSession::SimFtpSession(SimFtpServer *server, QTcpSocket *ctrl)
    : QObject(server)
    , m_server(server)
    , m_ctrl(ctrl)
{
    // The control socket becomes the session's child, so it is destroyed with the session; low
    // delay keeps small replies from being held back to be coalesced.
    m_ctrl->setParent(this);
    m_ctrl->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(m_ctrl, &QTcpSocket::readyRead, this, &SimFtpSession::readCommands);
    connect(m_ctrl, &QTcpSocket::disconnected, this, [this] { dropSession(QStringLiteral("aborted")); });
    m_trickleTimer.setInterval(1);
    connect(&m_trickleTimer, &QTimer::timeout, this, &SimFtpSession::trickleOne);
    m_clock.start();
    // With a round trip of 50 ms, nothing is sent before 50 ms on the session clock.
    m_takenUpMs = s().roundTripMs;
    m_delayTimer.setSingleShot(true);
    m_delayTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_delayTimer, &QTimer::timeout, this, &SimFtpSession::flushDelayed);
    m_arrivalTimer.setSingleShot(true);
    m_arrivalTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_arrivalTimer, &QTimer::timeout, this, &SimFtpSession::dataArrived);
    connect(&m_dripTimer, &QTimer::timeout, this, &SimFtpSession::dripOne);
    m_x.rateTimer.setSingleShot(true);
    // The rate timer resumes whichever side is paced: the raw notifier is re-enabled for a Unix
    // upload, the socket is read for other uploads, and otherwise the download is pumped.
    connect(&m_x.rateTimer, &QTimer::timeout, this, [this] {
        if (m_x.rawNotifier) {
            m_x.rawNotifier->setEnabled(true);
            readUpload();
        } else if (m_x.kind == Kind::Stor) {
            readUpload();
        } else {
            pumpDownload();
        }
    });
    m_x.connectTimer.setSingleShot(true);
    connect(&m_x.connectTimer, &QTimer::timeout, this, [this] {
        finishTransfer(QStringLiteral("no-data-connection"), 425, QStringLiteral("Failed to establish connection."), false);
    });
}

SimFtpSession::~SimFtpSession()
{
    // Releases the data socket, raw descriptor and file of a transfer still open.
    closeTransfer();
}

void SimFtpSession::greet()
{
    // CONNECT faults: a stalled greeting sends nothing at all, a dripped one never finishes, and a
    // refused one sends the given code, with 421 also closing the connection.
    if (s().stalled.contains(QStringLiteral("CONNECT")))
        return;
    if (s().drip.contains(QStringLiteral("CONNECT"))) {
        startDrip(220, QStringLiteral("CONNECT"));
        return;
    }
    const int code = s().refused.value(QStringLiteral("CONNECT"), 0);
    if (code != 0) {
        reply(code, QStringLiteral("Service not available."));
        if (code == 421)
            closeAfterReplies();
        return;
    }
    if (s().multilineGreeting) {
        // Only "220 Ready." ends this reply; the lines that start with digits or another code, but
        // have no dash after "220", test that a client waits for the final "220 " line.
        sendRaw("220-----------------------------------------\r\n"
                "220-Welcome to the house recorder\r\n"
                "123 lines may begin with digits\r\n"
                "221 and with another code\r\n"
                "220-\r\n"
                "220 Ready.\r\n");
        return;
    }
    reply(220, QStringLiteral("(SimFtp) Ready."));
}

void SimFtpSession::end()
{
    dropSession(QStringLiteral("aborted"));
}

void SimFtpSession::dropSession(const QString &outcome)
{
    // Ends the session at most once, whether from a client's disconnect, a dropped transfer or the
    // server's close.
    if (m_ended)
        return;
    m_ended = true;
    // A transfer cut off here is still recorded, with this outcome and the bytes moved so far.
    if (m_x.active)
        m_server->recordTransfer(QStringLiteral("%1 %2 %3 %4").arg(verbName(m_x.kind), m_x.path, outcome).arg(m_x.written));
    m_x.active = false;
    closeTransfer();
    resetDataPrep();
    m_trickleTimer.stop();
    m_delayTimer.stop();
    m_delayed.clear();
    m_dripTimer.stop();
    // Signals are disconnected before the abort, so the socket's disconnected signal cannot call
    // back into this session.
    disconnect(m_ctrl, nullptr, this, nullptr);
    m_ctrl->abort();
    m_server->sessionEnded(this);
    // Deleted later, because this often runs inside one of the session's own slots.
    deleteLater();
}

void SimFtpSession::readCommands()
{
    if (m_ended)
        return;
    m_in += m_ctrl->readAll();
    for (;;) {
        const qsizetype end = m_in.indexOf('\n');
        if (end < 0)
            break;
        QByteArray line = m_in.left(end);
        m_in.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        // Every line is logged as it arrives, decoded from Windows-1251, whether it is answered
        // now or queued.
        m_server->record(fromWin1251(line));
        const QByteArray verb = line.left(line.indexOf(' ')).toUpper();
        // Like real servers, one command at a time: what comes during a
        // transfer waits for its end, except an abort.
        if ((m_x.active || !m_queued.isEmpty()) && verb != "ABOR")
            m_queued.append(line);
        else
            handle(line);
        // handle can end the session, and then nothing of this object may be touched.
        if (m_ended)
            return;
    }
    // What remains here has no newline yet; past 8192 bytes, the session answers 500 and closes
    // instead of buffering more.
    if (m_in.size() > kMaxCommandLine) {
        m_in.clear();
        reply(500, QStringLiteral("Command line too long."));
        closeAfterReplies();
    }
}

void SimFtpSession::sendRaw(const QByteArray &bytes, bool followsData)
{
    // After QUIT or a 421, further replies are dropped, while those already queued still go out.
    if (m_ended || m_closing)
        return;
    const int roundTrip = s().roundTripMs;
    // A reply that follows data goes straight out only when nothing is waiting; otherwise it joins
    // the queue with no added delay, still behind earlier replies.
    if (roundTrip > 0 && !(followsData && m_delayed.isEmpty())) {
        // Nothing may leave before the connection is taken up. With a 50 ms round trip, a greeting
        // made at 0 ms is due at 100 ms: taken up at 50, plus 50.
        const qint64 from = qMax(m_clock.elapsed(), m_takenUpMs);
        m_delayed.append({from + (followsData ? 0 : roundTrip), bytes, {}});
        if (!m_delayTimer.isActive())
            m_delayTimer.start(int(qMax<qint64>(0, m_delayed.first().due - m_clock.elapsed())));
        return;
    }
    writeOut(bytes);
}

void SimFtpSession::writeOut(const QByteArray &bytes)
{
    // While a held last line waits, everything else queues behind it, so order is kept.
    if (m_holding) {
        m_held += bytes;
        return;
    }
    if (s().trickle) {
        m_out += bytes;
        if (!m_trickleTimer.isActive())
            m_trickleTimer.start();
        return;
    }
    m_ctrl->write(bytes);
    m_ctrl->flush();
}

void SimFtpSession::flushDelayed()
{
    // Entries leave only from the front, so an entry with an earlier due still waits behind the
    // one before it; steps stored with then run in the same order.
    while (!m_ended && !m_delayed.isEmpty() && m_delayed.first().due <= m_clock.elapsed()) {
        const Outgoing item = m_delayed.takeFirst();
        if (item.then)
            item.then();
        else
            writeOut(item.bytes);
    }
    if (m_ended)
        return;
    if (!m_delayed.isEmpty())
        m_delayTimer.start(int(qMax<qint64>(0, m_delayed.first().due - m_clock.elapsed())));
    else if (m_closing && m_out.isEmpty() && !m_holding)
        m_ctrl->disconnectFromHost();
}

// Runs then at once if no reply is waiting; otherwise it is queued with the last entry's due, so
// it runs right after that reply leaves.
void SimFtpSession::afterReplies(std::function<void()> then)
{
    if (m_delayed.isEmpty())
        then();
    else
        m_delayed.append({m_delayed.last().due, {}, std::move(then)});
}

// Sends one byte per tick of the 1 ms timer, and closes a closing session after the last byte if
// nothing is still queued.
void SimFtpSession::trickleOne()
{
    if (m_out.isEmpty()) {
        m_trickleTimer.stop();
        return;
    }
    m_ctrl->write(m_out.left(1));
    m_ctrl->flush();
    m_out.remove(0, 1);
    if (m_out.isEmpty()) {
        m_trickleTimer.stop();
        if (m_closing && m_delayed.isEmpty())
            m_ctrl->disconnectFromHost();
    }
}

void SimFtpSession::reply(int code, const QString &text, bool followsData)
{
    // The text is sent in Windows-1251. With multi-line replies, code 230 and "Login successful."
    // become "230-Login successful." followed by "230 Login successful.".
    const QByteArray number = QByteArray::number(code);
    const QByteArray body = toWin1251(text);
    if (!s().multilineReplies) {
        sendRaw(number + ' ' + body + "\r\n", followsData);
        return;
    }
    const QByteArray first = number + '-' + body + "\r\n";
    const QByteArray last = number + ' ' + body + "\r\n";
    // With no delay, or while a line is already held, both lines go as one piece.
    if (s().lastLineDelayMs <= 0 || m_holding) {
        sendRaw(first + last, followsData);
        return;
    }
    sendRaw(first, followsData);
    // The last line is held from the moment the first one leaves.
    afterReplies([this, last] {
        // If another line is still held, this one queues behind it and is released with it.
        if (m_holding) {
            m_held += last;
            return;
        }
        m_holding = true;
        m_held = last;
        QTimer::singleShot(s().lastLineDelayMs, this, &SimFtpSession::releaseHeld);
    });
}

void SimFtpSession::releaseHeld()
{
    if (!m_holding || m_ended)
        return;
    m_holding = false;
    // Held bytes go straight to the socket, past the trickle, in the order they were made.
    const QByteArray bytes = std::exchange(m_held, QByteArray());
    // Written even when the session is closing: a QUIT's "221" is held too.
    m_ctrl->write(bytes);
    m_ctrl->flush();
    if (m_closing && m_delayed.isEmpty())
        m_ctrl->disconnectFromHost();
}

void SimFtpSession::closeAfterReplies()
{
    if (m_closing)
        return;
    m_closing = true;
    // Closes now only if nothing is pending; otherwise flushDelayed, trickleOne or releaseHeld
    // closes the connection when their last bytes leave.
    if (m_out.isEmpty() && !m_holding && m_delayed.isEmpty())
        m_ctrl->disconnectFromHost();
}

void SimFtpSession::startDrip(int code, const QString &verb)
{
    // Sends "226-", then repeats "Please wait.\r\n226-" one byte per interval. Each line ends in a
    // dash, so the reply never completes and the client keeps waiting.
    const QByteArray number = QByteArray::number(code);
    sendRaw(number + '-');
    m_dripText = "Please wait.\r\n" + number + '-';
    m_dripPos = 0;
    const int interval = s().drip.value(verb);
    // The drip starts only once its opening "code-" has left through the round trip.
    afterReplies([this, interval] { m_dripTimer.start(interval); });
}

void SimFtpSession::dripOne()
{
    if (m_ended)
        return;
    // Written straight to the socket, past the round trip and the trickle; m_dripped counts each
    // byte.
    m_ctrl->write(m_dripText.mid(m_dripPos, 1));
    m_ctrl->flush();
    m_dripPos = (m_dripPos + 1) % m_dripText.size();
    ++m_server->m_dripped;
}

// With cwd "/a/b", the argument "../c/./d" gives "/a/c/d". A ".." at the root stays at "/", and an
// empty argument gives the current directory.
QString SimFtpSession::resolve(const QString &argument) const
{
    const QString path = argument.startsWith(QLatin1Char('/')) ? argument : m_cwd + QLatin1Char('/') + argument;
    QStringList parts;
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    return QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

// With no root set, this returns an empty path, which the callers answer as a failure (550 or
// 553).
QString SimFtpSession::localPath(const QString &serverPath) const
{
    if (s().root.isEmpty())
        return QString();
    return s().root + serverPath;
}

QString SimFtpSession::verbName(Kind kind) const
{
    switch (kind) {
    case Kind::Retr: return QStringLiteral("RETR");
    case Kind::Stor: return QStringLiteral("STOR");
    case Kind::List: return QStringLiteral("LIST");
    case Kind::Nlst: return QStringLiteral("NLST");
    }
    return QString();
}

void SimFtpSession::handle(const QByteArray &line)
{
    // The verb is compared uppercase. The argument is everything after the first space, decoded
    // from Windows-1251, and keeps any inner spaces.
    const qsizetype space = line.indexOf(' ');
    const QString verb = QString::fromLatin1(space < 0 ? line : line.left(space)).toUpper();
    const QString argument = space < 0 ? QString() : fromWin1251(line.mid(space + 1));

    // A stalled verb gets no reply at all.
    if (s().stalled.contains(verb))
        return;
    // RETR and STOR are left out here: for them, startTransfer sets the drip to stand in for the
    // transfer's final 226.
    if (s().drip.contains(verb) && verb != QLatin1String("RETR") && verb != QLatin1String("STOR")) {
        // The code the verb's reply would have; the text never gets that far.
        static const QHash<QString, int> codes{{QStringLiteral("USER"), 331}, {QStringLiteral("PASS"), 230},
                                               {QStringLiteral("QUIT"), 221}, {QStringLiteral("SIZE"), 213},
                                               {QStringLiteral("PASV"), 227}, {QStringLiteral("TYPE"), 200},
                                               {QStringLiteral("PORT"), 200}};
        startDrip(codes.value(verb, 250), verb);
        return;
    }
    // A refused verb gets the set code instead of its normal handling, before the login check. A
    // refused USER with 230, or PASS with 230 or 202, still logs in; a USER with 331 records the
    // name for a later PASS; and 421 closes.
    if (s().refused.contains(verb)) {
        const int code = s().refused.value(verb);
        reply(code, code < 400 ? QStringLiteral("As you wish.") : QStringLiteral("Refused."));
        if ((verb == QLatin1String("USER") && code == 230)
            || (verb == QLatin1String("PASS") && (code == 230 || code == 202)))
            m_loggedIn = true;
        if (verb == QLatin1String("USER") && code == 331) {
            m_userGiven = true;
            m_userName = argument;
        }
        if (code == 421)
            closeAfterReplies();
        return;
    }

    if (verb == QLatin1String("USER")) {
        m_userName = argument;
        m_userGiven = true;
        m_loggedIn = false;
        // With that setting, the configured user gets 230 straight after USER, unless logins are
        // refused.
        if (s().userWithoutPassword && !s().refuseLogin && argument == s().user) {
            m_loggedIn = true;
            reply(230, QStringLiteral("Login successful."));
        } else {
            reply(331, QStringLiteral("Please specify the password."));
        }
        return;
    }
    if (verb == QLatin1String("PASS")) {
        // A PASS needs a USER first. A failed PASS leaves the user given, so another PASS can
        // retry.
        if (!m_userGiven) {
            reply(503, QStringLiteral("Login with USER first."));
            return;
        }
        if (s().refuseLogin || m_userName != s().user || argument != s().password) {
            reply(530, QStringLiteral("Login incorrect."));
            return;
        }
        m_loggedIn = true;
        reply(230, QStringLiteral("Login successful."));
        return;
    }
    if (verb == QLatin1String("QUIT")) {
        reply(221, QStringLiteral("Goodbye."));
        closeAfterReplies();
        return;
    }
    if (verb == QLatin1String("SYST")) {
        reply(215, QStringLiteral("UNIX Type: L8"));
        return;
    }
    if (verb == QLatin1String("NOOP")) {
        reply(200, QStringLiteral("NOOP ok."));
        return;
    }
    if (verb == QLatin1String("FEAT")) {
        sendRaw("211-Features:\r\n EPSV\r\n PASV\r\n SIZE\r\n211 End\r\n");
        return;
    }
    if (verb == QLatin1String("ABOR")) {
        // An abort during a transfer gets two replies: 426 for the transfer, then 226 for the ABOR
        // itself.
        if (m_x.active) {
            finishTransfer(QStringLiteral("aborted"), 426, QStringLiteral("Connection closed; transfer aborted."), false);
            reply(226, QStringLiteral("ABOR successful."));
        } else {
            reply(225, QStringLiteral("No transfer to ABOR."));
        }
        return;
    }
    // All the commands below need a login; those above work without one.
    if (!m_loggedIn) {
        reply(530, QStringLiteral("Please login with USER and PASS."));
        return;
    }
    if (verb == QLatin1String("PWD") || verb == QLatin1String("XPWD")) {
        reply(257, QLatin1Char('"') + m_cwd + QStringLiteral("\" is the current directory"));
        return;
    }
    if (verb == QLatin1String("CWD") || verb == QLatin1String("CDUP")) {
        // CDUP is treated as CWD "..", and the target must exist as a folder on disk under the
        // root.
        const QString target = resolve(verb == QLatin1String("CDUP") ? QStringLiteral("..") : argument);
        const QString local = localPath(target);
        if (!local.isEmpty() && QFileInfo(local).isDir()) {
            m_cwd = target;
            reply(250, QStringLiteral("Directory successfully changed."));
        } else {
            reply(550, QStringLiteral("Failed to change directory."));
        }
        return;
    }
    if (verb == QLatin1String("TYPE")) {
        const QString type = argument.trimmed().toUpper();
        // Only "I" and "L 8" switch to binary, and only "A" and "A N" to ASCII; ASCII is the start
        // value.
        if (type == QLatin1String("I") || type == QLatin1String("L 8")) {
            m_ascii = false;
            reply(200, QStringLiteral("Switching to Binary mode."));
        } else if (type == QLatin1String("A") || type == QLatin1String("A N")) {
            m_ascii = true;
            reply(200, QStringLiteral("Switching to ASCII mode."));
        } else {
            reply(504, QStringLiteral("Bad TYPE command."));
        }
        return;
    }
    if (verb == QLatin1String("SIZE")) {
        // Off by default; with the setting on, SIZE works only after TYPE I.
        if (s().sizeRefusedInAscii && m_ascii) {
            reply(550, QStringLiteral("SIZE not allowed in ASCII mode"));
            return;
        }
        const QFileInfo info(localPath(resolve(argument)));
        if (!s().root.isEmpty() && info.isFile())
            reply(213, QString::number(info.size()));
        else
            reply(550, QStringLiteral("Could not get file size."));
        return;
    }
    if (verb == QLatin1String("DELE")) {
        const QString local = localPath(resolve(argument));
        if (!local.isEmpty() && QFileInfo(local).isFile() && QFile::remove(local))
            reply(250, QStringLiteral("Delete operation successful."));
        else
            reply(550, QStringLiteral("Delete operation failed."));
        return;
    }
    if (verb == QLatin1String("RNFR")) {
        const QString path = resolve(argument);
        const QString local = localPath(path);
        m_renameFrom.clear();
        if (!local.isEmpty() && QFileInfo::exists(local)) {
            m_renameFrom = path;
            reply(350, QStringLiteral("Ready for RNTO."));
        } else {
            reply(550, QStringLiteral("RNFR command failed."));
        }
        return;
    }
    if (verb == QLatin1String("RNTO")) {
        // The RNFR path is used up by this RNTO, whether the rename succeeds or not.
        const QString from = std::exchange(m_renameFrom, QString());
        if (from.isEmpty()) {
            reply(503, QStringLiteral("RNFR required first."));
            return;
        }
        const QString to = localPath(resolve(argument));
        // As rename(2) does on the recorder: an existing file, a running
        // program too, is replaced in one step.
        std::error_code error;
        // Both names go through QFile::encodeName, the local file system's encoding of the names.
        if (!to.isEmpty())
            std::filesystem::rename(std::filesystem::path(QFile::encodeName(localPath(from)).toStdString()),
                                    std::filesystem::path(QFile::encodeName(to).toStdString()), error);
        if (to.isEmpty() || error)
            reply(550, QStringLiteral("Rename failed."));
        else
            reply(250, QStringLiteral("Rename successful."));
        return;
    }
    if (verb == QLatin1String("PASV") || verb == QLatin1String("EPSV")) {
        // Each PASV or EPSV drops the previous listener or waiting connection and listens on a
        // fresh free port of the control connection's own address.
        resetDataPrep();
        m_passive = new QTcpServer(this);
        connect(m_passive, &QTcpServer::newConnection, this, &SimFtpSession::acceptPassive);
        if (!m_passive->listen(m_ctrl->localAddress(), 0)) {
            resetDataPrep();
            reply(425, QStringLiteral("Cannot open passive connection."));
            return;
        }
        m_mode = DataMode::Passive;
        const quint16 port = m_passive->serverPort();
        if (verb == QLatin1String("EPSV")) {
            reply(229, QStringLiteral("Entering Extended Passive Mode (|||%1|)").arg(port));
            return;
        }
        // A set pattern replaces the whole line, code included. {h} becomes the address and {p}
        // the port: port 50000 becomes "195,80", since 195 × 256 + 80 = 50000.
        QString text = s().passiveReply.isEmpty() ? QStringLiteral("227 Entering Passive Mode ({h},{p}).")
                                                  : s().passiveReply;
        text.replace(QStringLiteral("{h}"), commaAddress(m_ctrl->localAddress()));
        text.replace(QStringLiteral("{p}"), QStringLiteral("%1,%2").arg(port >> 8).arg(port & 0xFF));
        // Line ends become CRLF, so a pattern of several lines goes out as several lines.
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
        sendRaw(toWin1251(text) + "\r\n");
        return;
    }
    if (verb == QLatin1String("PORT")) {
        resetDataPrep();
        const QStringList parts = argument.trimmed().split(QLatin1Char(','));
        bool ok = parts.size() == 6;
        quint32 numbers[6] = {};
        for (int i = 0; ok && i < 6; ++i) {
            numbers[i] = parts[i].trimmed().toUInt(&ok);
            ok = ok && numbers[i] <= 255;
        }
        const QHostAddress address(quint32((numbers[0] << 24) | (numbers[1] << 16) | (numbers[2] << 8) | numbers[3]));
        // As real servers do: data goes only to the client's own address.
        if (!ok || address != plainAddress(m_ctrl->peerAddress())) {
            reply(500, QStringLiteral("Illegal PORT command."));
            return;
        }
        m_mode = DataMode::Active;
        m_activeAddress = address;
        m_activePort = quint16(numbers[4] * 256 + numbers[5]);
        reply(200, QStringLiteral("PORT command successful. Consider using PASV."));
        return;
    }
    if (verb == QLatin1String("RETR") || verb == QLatin1String("STOR")) {
        const QString path = resolve(argument);
        const QString local = localPath(path);
        const bool upload = verb == QLatin1String("STOR");
        // STOR needs an existing parent folder and a target that is not a folder, or it gets 553;
        // RETR needs a regular file, or it gets 550.
        if (local.isEmpty() || (upload ? !QFileInfo(QFileInfo(local).path()).isDir() || QFileInfo(local).isDir()
                                       : !QFileInfo(local).isFile())) {
            reply(upload ? 553 : 550, upload ? QStringLiteral("Could not create file.") : QStringLiteral("Failed to open file."));
            return;
        }
        startTransfer(upload ? Kind::Stor : Kind::Retr, path);
        return;
    }
    if (verb == QLatin1String("LIST") || verb == QLatin1String("NLST")) {
        QString target = argument.trimmed();
        // An argument starting with "-", such as "-la", is taken as options and lists the current
        // directory.
        if (target.startsWith(QLatin1Char('-')))
            target.clear();
        const QString path = resolve(target);
        const QString local = localPath(path);
        if (local.isEmpty() || !QFileInfo::exists(local)) {
            reply(550, QStringLiteral("Failed to open directory."));
            return;
        }
        startTransfer(verb == QLatin1String("LIST") ? Kind::List : Kind::Nlst, path);
        return;
    }
    reply(502, QStringLiteral("Command not implemented."));
}

QByteArray SimFtpSession::listing(const QString &dir, bool namesOnly) const
{
    // For a file, only that file is listed. For a folder, its entries are listed by name, hidden
    // ones included.
    const QFileInfo info(localPath(dir));
    QFileInfoList entries;
    if (info.isDir())
        entries = QDir(info.filePath()).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    else
        entries.append(info);
    QByteArray out;
    const QLocale c = QLocale::c();
    for (const QFileInfo &entry : entries) {
        if (!namesOnly) {
            // Lines are in the form of ls -l: a link count of 1, owner and group 0, the size
            // right-aligned in 12 columns (4096 for folders), and a date in the C locale so month
            // names are English.
            out += entry.isDir() ? "drwxr-xr-x" : "-rw-r--r--";
            out += "    1 0        0        ";
            out += QByteArray::number(entry.isDir() ? 4096 : entry.size()).rightJustified(12, ' ');
            out += ' ';
            out += c.toString(entry.lastModified(), QStringLiteral("MMM dd HH:mm")).toLatin1();
            out += ' ';
        }
        out += toWin1251(entry.fileName());
        out += "\r\n";
    }
    return out;
}

// Cancels whatever PASV or PORT prepared, so a data connection never carries over to a later
// command.
void SimFtpSession::resetDataPrep()
{
    dropArriving();
    if (m_passive) {
        m_passive->close();
        // Deleted later, because this can run inside the listener's own signal.
        m_passive->deleteLater();
        m_passive = nullptr;
    }
    if (m_earlyData) {
        m_earlyData->abort();
        m_earlyData->deleteLater();
        m_earlyData = nullptr;
    }
    m_mode = DataMode::None;
}

void SimFtpSession::acceptPassive()
{
    while (m_passive && m_passive->hasPendingConnections()) {
        QTcpSocket *socket = m_passive->nextPendingConnection();
        // A connection from another address than the control peer is refused, and so is one that
        // comes while another is already arriving, waiting or carrying a transfer.
        if (plainAddress(socket->peerAddress()) != plainAddress(m_ctrl->peerAddress())
            || m_earlyData || m_arrivingFd >= 0 || (m_x.active && m_x.data)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setParent(this);
        // The listener closes after the first connection it accepts, so each PASV serves one data
        // connection.
        m_passive->close();
        takeUpData(socket, [this](QTcpSocket *data) {
            // If a transfer is waiting for this connection, it starts now; otherwise the
            // connection is kept for the next transfer command.
            if (m_x.active && m_x.connectTimer.isActive()) {
                m_x.connectTimer.stop();
                dataReady(data);
            } else {
                m_earlyData = data;
            }
        });
    }
}

void SimFtpSession::takeUpData(QTcpSocket *socket, std::function<void(QTcpSocket *)> then)
{
    const int roundTrip = s().roundTripMs;
#ifdef Q_OS_UNIX
    // On Unix with a round trip, the connection lives on in a duplicate descriptor that Qt does
    // not watch, so nothing is read from it until the round trip has passed.
    if (roundTrip > 0) {
        // Only one connection can be arriving at a time; a newer one replaces it, and the old
        // descriptor is closed.
        dropArriving();
        disconnect(socket, nullptr, this, nullptr);
        m_arrivingFd = ::dup(int(socket->socketDescriptor()));
        socket->abort();
        socket->deleteLater();
        if (m_arrivingFd < 0)
            return;
        m_arrived = std::move(then);
        m_arrivalTimer.start(roundTrip);
        return;
    }
#endif
    then(socket);
}

void SimFtpSession::dataArrived()
{
    // The fields are cleared first, so a later dropArriving cannot close the descriptor the new
    // socket now owns.
    const int fd = std::exchange(m_arrivingFd, -1);
    const std::function<void(QTcpSocket *)> then = std::exchange(m_arrived, nullptr);
    if (fd < 0 || !then)
        return;
    auto *socket = new QTcpSocket(this);
    // If Qt cannot take the descriptor, it is closed here, so it is not left open.
    if (!socket->setSocketDescriptor(fd)) {
#ifdef Q_OS_UNIX
        ::close(fd);
#endif
        delete socket;
        return;
    }
    then(socket);
}

void SimFtpSession::dropArriving()
{
    m_arrivalTimer.stop();
    m_arrived = nullptr;
#ifdef Q_OS_UNIX
    if (m_arrivingFd >= 0)
        ::close(m_arrivingFd);
#endif
    m_arrivingFd = -1;
}

void SimFtpSession::startTransfer(Kind kind, const QString &path)
{
    // A transfer without PASV or PORT before it gets 425, and nothing is opened.
    if (m_mode == DataMode::None) {
        reply(425, QStringLiteral("Use PORT or PASV first."));
        return;
    }
    m_x.active = true;
    // A step queued for the previous transfer checks this serial and gives up when it no longer
    // matches.
    ++m_x.serial;
    m_x.kind = kind;
    m_x.path = path;
    m_x.queued = m_x.written = 0;
    m_x.listingPos = 0;
    m_x.sourceAtEnd = m_x.stalled = m_x.completionSent = false;
    m_x.dripping = s().drip.contains(verbName(kind));
    const QString local = localPath(path);
    if (kind == Kind::List || kind == Kind::Nlst) {
        m_x.listing = listing(path, kind == Kind::Nlst);
    } else {
        m_x.file.setFileName(local);
        // STOR truncates an existing file, so an upload always starts from zero bytes.
        const bool opened = kind == Kind::Stor ? m_x.file.open(QIODevice::WriteOnly | QIODevice::Truncate)
                                               : m_x.file.open(QIODevice::ReadOnly);
        if (!opened) {
            m_x.active = false;
            resetDataPrep();
            reply(kind == Kind::Stor ? 553 : 550, QStringLiteral("Could not open file."));
            return;
        }
    }
    const DataMode mode = m_mode;
    // The prepared mode is used up: each PASV or PORT serves one transfer.
    m_mode = DataMode::None;
    if (mode == DataMode::Passive) {
        QTcpSocket *early = m_earlyData;
        m_earlyData = nullptr;
        if (early) {
            dataReady(early);
        } else {
            // Like most servers, "150" only once the client has connected.
            m_x.connectTimer.start(kDataConnectTimeoutMs);
        }
        return;
    }
    auto *socket = new QTcpSocket(this);
    // Held while connecting, so closeTransfer can abort the socket and the error handler knows it
    // is still the pending one.
    m_x.data = socket;
    connect(socket, &QTcpSocket::connected, this, [this, socket] {
        m_x.connectTimer.stop();
        m_x.data = nullptr;
        takeUpData(socket, [this](QTcpSocket *data) { dataReady(data); });
    });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] {
        // An error after the connection is made, or from a socket no longer pending, is not a
        // failed connect.
        if (socket->state() == QAbstractSocket::ConnectedState || m_x.data != socket)
            return;
        finishTransfer(QStringLiteral("no-data-connection"), 425, QStringLiteral("Failed to establish connection."), false);
    });
    m_x.connectTimer.start(kDataConnectTimeoutMs);
    // The connection leaves from the control connection's local address, so the client sees data
    // coming from the address it talks to.
    socket->bind(plainAddress(m_ctrl->localAddress()));
    socket->connectToHost(m_activeAddress, m_activePort);
}

void SimFtpSession::dataReady(QTcpSocket *socket)
{
    // The handlers of the socket's earlier role (arrival or connect) are removed before this
    // role's are attached.
    disconnect(socket, nullptr, this, nullptr);
    const bool upload = m_x.kind == Kind::Stor;
    if (upload) {
        reply(150, QStringLiteral("Ok to send data."));
        if (m_x.dripping)
            startDrip(226, verbName(m_x.kind));
        takeOverUpload(socket);
        return;
    }
    if (m_x.kind == Kind::Retr)
        reply(150, QStringLiteral("Opening BINARY mode data connection for %1 (%2 bytes).")
                       .arg(QFileInfo(m_x.path).fileName()).arg(m_x.file.size()));
    else
        reply(150, QStringLiteral("Here comes the directory listing."));
    if (m_x.dripping)
        startDrip(226, verbName(m_x.kind));
    // With completionBeforeData, the 226 goes out right after the 150, before any data;
    // finishTransfer then does not send it again.
    if (s().completionBeforeData && !m_x.dripping) {
        m_x.completionSent = true;
        reply(226, QStringLiteral("Transfer complete."));
    }
    m_x.data = socket;
    connect(socket, &QTcpSocket::bytesWritten, this, [this](qint64 bytes) {
        m_x.written += bytes;
        pumpDownload();
    });
    connect(socket, &QTcpSocket::disconnected, this, &SimFtpSession::downloadClosed);
    connect(socket, &QTcpSocket::errorOccurred, this, [this] {
        // The client went away before the end: the transfer failed.
        if (!m_x.sourceAtEnd || (m_x.data && m_x.data->bytesToWrite() > 0))
            finishTransfer(QStringLiteral("aborted"), 426, QStringLiteral("Failure writing network stream."), false);
    });
    // The data leaves with the "150".
    afterReplies([this, serial = m_x.serial] {
        // Data starts only once the 150 has left, and rateClock starts then, so the rate counts
        // from the first byte sent.
        if (serial != m_x.serial)
            return;
        m_x.rateClock.start();
        pumpDownload();
    });
}

void SimFtpSession::pumpDownload()
{
    // A stalled transfer, or one whose source is used up, sends nothing more here.
    if (!m_x.active || !m_x.data || m_x.sourceAtEnd || m_x.stalled)
        return;
    qint64 budget = std::numeric_limits<qint64>::max();
    // With dropAfter at 1000, at most 1000 bytes are queued; once all are written, the session is
    // dropped without a final reply and recorded as "dropped".
    if (s().dropAfter >= 0) {
        budget = s().dropAfter - m_x.queued;
        if (budget <= 0) {
            // Everything queued is with the kernel, which still delivers it
            // after the close; no reply is sent.
            if (m_x.written >= m_x.queued)
                dropSession(QStringLiteral("dropped"));
            return;
        }
    }
    if (s().stallAfter >= 0) {
        budget = qMin(budget, s().stallAfter - m_x.queued);
        if (budget <= 0) {
            m_x.stalled = true;
            return;
        }
    }
    // The rate allows rate × elapsed / 1000 − queued bytes: at 100000 B/s after 250 ms, 25000
    // minus those already queued. The timer is re-armed on each pass so sending resumes even
    // without bytesWritten.
    if (s().sendRate > 0) {
        const qint64 allowed = s().sendRate * m_x.rateClock.elapsed() / 1000 - m_x.queued;
        if (allowed <= 0) {
            if (!m_x.rateTimer.isActive())
                m_x.rateTimer.start(kRateTickMs);
            return;
        }
        budget = qMin(budget, allowed);
        m_x.rateTimer.start(kRateTickMs);
    }
    QByteArray chunk;
    while (budget > 0 && m_x.data->bytesToWrite() < kSendAhead) {
        const qint64 want = qMin(budget, kChunk);
        if (m_x.kind == Kind::Retr) {
            chunk.resize(want);
            const qint64 n = m_x.file.read(chunk.data(), want);
            chunk.resize(qMax<qint64>(n, 0));
        } else {
            chunk = m_x.listing.mid(m_x.listingPos, want);
            m_x.listingPos += chunk.size();
        }
        // An empty read means the file or listing is used up, and closing the data connection
        // marks the end. The final reply comes from downloadClosed once the close is seen.
        if (chunk.isEmpty()) {
            m_x.sourceAtEnd = true;
            m_x.rateTimer.stop();
            m_x.data->disconnectFromHost();
            return;
        }
        m_x.data->write(chunk);
        m_x.queued += chunk.size();
        budget -= chunk.size();
    }
}

void SimFtpSession::downloadClosed()
{
    if (!m_x.active)
        return;
    // The transfer counts as complete only if the whole source was queued and all of it was
    // written; the 226 then follows the data and is not held again for the round trip.
    if (m_x.sourceAtEnd && m_x.written == m_x.queued)
        finishTransfer(QStringLiteral("complete"), 226, QStringLiteral("Transfer complete."), true);
    else
        finishTransfer(QStringLiteral("aborted"), 426, QStringLiteral("Failure writing network stream."), false);
}

// Uploads are read from the descriptor itself: only there does a reset (an
// aborted upload) differ from a plain close (the end of the file).
void SimFtpSession::takeOverUpload(QTcpSocket *socket)
{
#ifdef Q_OS_UNIX
    // The duplicate keeps the connection open after the Qt socket is aborted. From here on, only
    // the notifier drives readUpload.
    m_x.rawFd = ::dup(int(socket->socketDescriptor()));
    if (m_x.rawFd < 0) {
        socket->abort();
        socket->deleteLater();
        finishTransfer(QStringLiteral("aborted"), 426, QStringLiteral("Failure reading network stream."), false);
        return;
    }
    socket->abort();
    socket->deleteLater();
    m_x.rateClock.start();
    m_x.rawNotifier = new QSocketNotifier(m_x.rawFd, QSocketNotifier::Read, this);
    connect(m_x.rawNotifier, &QSocketNotifier::activated, this, &SimFtpSession::readUpload);
#else
    // Elsewhere the socket itself is read: an aborted upload then reads as
    // one that ended, as Qt tells a reset from a close no more than that.
    m_x.data = socket;
    socket->setReadBufferSize(kChunk);
    m_x.rateClock.start();
    connect(socket, &QTcpSocket::readyRead, this, &SimFtpSession::readUpload);
    connect(socket, &QTcpSocket::disconnected, this, &SimFtpSession::readUpload);
#endif
    // Called once at once for bytes that came before the takeover; after that, the notifier or the
    // socket's signals call it.
    readUpload();
}

void SimFtpSession::readUpload()
{
    for (;;) {
#ifdef Q_OS_UNIX
        if (!m_x.active || m_x.rawFd < 0)
            return;
#else
        if (!m_x.active || !m_x.data)
            return;
#endif
        qint64 want = kChunk;
        if (s().receiveRate > 0) {
            const qint64 allowed = s().receiveRate * m_x.rateClock.elapsed() / 1000 - m_x.written;
            // With receiveRate at 100000 B/s, 250 ms after the takeover up to 25000 bytes in total
            // may have been received.
            if (allowed <= 0) {
                // Leave the bytes in the kernel until the rate allows more.
                if (m_x.rawNotifier)
                    m_x.rawNotifier->setEnabled(false);
                m_x.rateTimer.start(kRateTickMs);
                return;
            }
            want = qMin(want, allowed);
        }
#ifdef Q_OS_UNIX
        QByteArray chunk(want, Qt::Uninitialized);
        const ssize_t n = ::recv(m_x.rawFd, chunk.data(), size_t(want), 0);
        if (n > 0) {
            chunk.truncate(n);
            if (!storeChunk(chunk))
                return;
            continue;
        }
        // recv returning 0 is the peer's orderly close, which is the end of the file; an error
        // other than EAGAIN or EINTR aborts the transfer with 426.
        if (n == 0) {
            storeEnded();
            return;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return;
        if (errno == EINTR)
            continue;
        finishTransfer(QStringLiteral("aborted"), 426, QStringLiteral("Failure reading network stream."), false);
        return;
#else
        QByteArray chunk = m_x.data->read(want);
        if (!chunk.isEmpty()) {
            if (!storeChunk(chunk))
                return;
            continue;
        }
        // An empty read is the end only once the socket is no longer connected; otherwise more
        // data is still to come.
        if (m_x.data->state() != QAbstractSocket::ConnectedState)
            storeEnded();
        return;
#endif
    }
}

bool SimFtpSession::storeChunk(QByteArray &chunk)
{
    const qint64 n = chunk.size();
    // With flipAt at 100, the byte at offset 100 of the whole upload is inverted bit by bit, in
    // whichever chunk holds it.
    if (s().flipAt >= m_x.written && s().flipAt < m_x.written + n)
        chunk[qsizetype(s().flipAt - m_x.written)] = char(~chunk[qsizetype(s().flipAt - m_x.written)]);
    qint64 keep = n;
    // keepBytes at 1000, with 800 bytes written and a chunk of 500, stores 200; the rest is
    // counted as received but not stored.
    if (s().keepBytes >= 0)
        keep = qBound<qint64>(0, s().keepBytes - m_x.written, n);
    if (s().discardStore)
        keep = 0;
    if (keep > 0 && m_x.file.write(chunk.constData(), keep) != keep) {
        finishTransfer(QStringLiteral("aborted"), 451, QStringLiteral("Failure writing to local file."), false);
        return false;
    }
    // written counts every byte received, so later chunks compare flipAt and keepBytes against the
    // whole upload.
    m_x.written += n;
    if (s().dropAfter >= 0 && m_x.written >= s().dropAfter) {
        dropSession(QStringLiteral("dropped"));
        return false;
    }
    return true;
}

void SimFtpSession::storeEnded()
{
    m_x.file.close();
    // A discarded store also removes the file, so nothing is left under the root.
    if (s().discardStore)
        m_x.file.remove();
    finishTransfer(QStringLiteral("complete"), 226, QStringLiteral("Transfer complete."), true);
}

void SimFtpSession::closeTransfer()
{
    // Each handle is reset once released, so this can run again, as dropSession and the destructor
    // do; it does not change m_x.active.
    m_x.rateTimer.stop();
    m_x.connectTimer.stop();
    if (m_x.data) {
        disconnect(m_x.data, nullptr, this, nullptr);
        m_x.data->abort();
        m_x.data->deleteLater();
        m_x.data = nullptr;
    }
    if (m_x.rawNotifier) {
        m_x.rawNotifier->setEnabled(false);
        m_x.rawNotifier->deleteLater();
        m_x.rawNotifier = nullptr;
    }
#ifdef Q_OS_UNIX
    if (m_x.rawFd >= 0)
        ::close(m_x.rawFd);
#endif
    m_x.rawFd = -1;
    if (m_x.file.isOpen())
        m_x.file.close();
    m_x.listing.clear();
}

void SimFtpSession::finishTransfer(const QString &outcome, int code, const QString &text, bool delayed)
{
    // The active flag lets only the first ending of a transfer count, whether it is an abort, a
    // drop or a completion.
    if (!m_x.active)
        return;
    m_x.active = false;
    // Recorded as verb, server path, outcome and bytes, for example "RETR /a.bin complete
    // 1048576".
    m_server->recordTransfer(QStringLiteral("%1 %2 %3 %4").arg(verbName(m_x.kind), m_x.path, outcome).arg(m_x.written));
    // No final reply is sent if the 226 already went out early, or if a drip stands in for it.
    const bool sentAlready = (m_x.completionSent && code == 226) || m_x.dripping;
    const bool followsData = delayed && m_x.kind != Kind::Stor;
    closeTransfer();
    if (!sentAlready) {
        // The completion delay applies only to a completed transfer; a negative delay leaves its
        // reply unsent.
        const int delay = delayed ? s().completionDelayMs : 0;
        if (delay == 0) {
            reply(code, text, followsData);
        } else if (delay > 0) {
            // The QPointer lets the timer find out whether the session was deleted in the
            // meantime.
            QPointer<SimFtpSession> self(this);
            // Tests measure waits against this silence: never shorter than asked.
            QTimer::singleShot(delay, Qt::PreciseTimer, this, [self, code, text, followsData] {
                if (self && !self->m_ended)
                    self->reply(code, text, followsData);
            });
        }
    }
    // Commands that came during the transfer are answered now, in order.
    while (!m_x.active && !m_queued.isEmpty() && !m_ended)
        handle(m_queued.takeFirst());
}

// ---------------------------------------------------------------------------

SimFtpServer::SimFtpServer(QObject *parent)
    : QObject(parent)
{
    // Each pending connection becomes a session and is greeted at once; with a round trip, sendRaw
    // holds the greeting back.
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            auto *session = new SimFtpSession(this, socket);
            m_sessions.append(session);
            session->greet();
        }
    });
}

SimFtpServer::~SimFtpServer()
{
    close();
}

bool SimFtpServer::listen(const QHostAddress &address, quint16 port)
{
    // The previous listener is closed first, so listening again moves the server, while open
    // sessions keep running.
    m_server.close();
    return m_server.listen(address, port);
}

void SimFtpServer::close()
{
    m_server.close();
    // A copy is walked, because end() removes each session from m_sessions through sessionEnded;
    // the QPointer skips sessions already deleted.
    const QList<QPointer<SimFtpSession>> sessions = m_sessions;
    for (const QPointer<SimFtpSession> &session : sessions)
        if (session)
            session->end();
    m_sessions.clear();
}

bool SimFtpServer::isListening() const { return m_server.isListening(); }
QHostAddress SimFtpServer::serverAddress() const { return m_server.serverAddress(); }
quint16 SimFtpServer::serverPort() const { return m_server.serverPort(); }

int SimFtpServer::sessionCount() const
{
    int n = 0;
    // Only sessions not yet deleted are counted.
    for (const QPointer<SimFtpSession> &session : m_sessions)
        n += session ? 1 : 0;
    return n;
}

void SimFtpServer::setRoot(const QString &dir)
{
    // The root is made absolute and has no trailing slash, so joining it with a server path such
    // as "/a" gives one separator.
    QString root = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
    if (root.endsWith(QLatin1Char('/')))
        root.chop(1);
    m_settings.root = root;
}

QString SimFtpServer::root() const { return m_settings.root; }

void SimFtpServer::setCredentials(const QString &user, const QString &password)
{
    m_settings.user = user;
    m_settings.password = password;
}

QStringList SimFtpServer::commands() const { return m_commands; }
void SimFtpServer::clearCommands() { m_commands.clear(); }
QStringList SimFtpServer::transfers() const { return m_transfers; }
void SimFtpServer::clearTransfers() { m_transfers.clear(); }

void SimFtpServer::refuseCommand(const QString &verb, int code)
{
    // Code 0 lifts the refusal. Verbs are stored uppercase because handle compares them uppercase.
    if (code == 0)
        m_settings.refused.remove(verb.toUpper());
    else
        m_settings.refused.insert(verb.toUpper(), code);
}

void SimFtpServer::refuseLogin(bool refuse) { m_settings.refuseLogin = refuse; }
void SimFtpServer::stallOn(const QString &verb) { m_settings.stalled.insert(verb.toUpper()); }
void SimFtpServer::dropDuringTransfer(qint64 afterBytes) { m_settings.dropAfter = afterBytes; }
void SimFtpServer::stallTransferAfter(qint64 bytes) { m_settings.stallAfter = bytes; }
// A negative rate becomes 0, which means no pacing.
void SimFtpServer::setSendRate(qint64 bytesPerSecond) { m_settings.sendRate = qMax<qint64>(bytesPerSecond, 0); }
void SimFtpServer::setReceiveRate(qint64 bytesPerSecond) { m_settings.receiveRate = qMax<qint64>(bytesPerSecond, 0); }
void SimFtpServer::trickleReplies(bool on) { m_settings.trickle = on; }
void SimFtpServer::multilineGreeting(bool on) { m_settings.multilineGreeting = on; }
void SimFtpServer::multilineReplies(bool on) { m_settings.multilineReplies = on; }
void SimFtpServer::sizeRefusedInAscii(bool on) { m_settings.sizeRefusedInAscii = on; }
void SimFtpServer::acceptUserWithoutPassword(bool on) { m_settings.userWithoutPassword = on; }
void SimFtpServer::setPassiveReply(const QString &pattern) { m_settings.passiveReply = pattern; }
void SimFtpServer::completionBeforeData(bool on) { m_settings.completionBeforeData = on; }
void SimFtpServer::delayCompletion(int ms) { m_settings.completionDelayMs = ms; }
// A session reads m_takenUpMs only when it starts, so a new round trip moves that moment only for
// later connections.
void SimFtpServer::setRoundTrip(int ms) { m_settings.roundTripMs = qMax(ms, 0); }
void SimFtpServer::delayLastLine(int ms) { m_settings.lastLineDelayMs = ms; }
qint64 SimFtpServer::drippedBytes() const { return m_dripped; }

void SimFtpServer::dripReply(const QString &verb, int intervalMs)
{
    // An interval of 0 or less stops dripping for that verb.
    if (intervalMs <= 0)
        m_settings.drip.remove(verb.toUpper());
    else
        m_settings.drip.insert(verb.toUpper(), intervalMs);
}

void SimFtpServer::flipStoredByte(qint64 offset)
{
    m_settings.flipAt = offset;
}

void SimFtpServer::truncateStore(qint64 keepBytes)
{
    m_settings.keepBytes = keepBytes;
}

void SimFtpServer::discardStore(bool on)
{
    m_settings.discardStore = on;
}

void SimFtpServer::clearFaults()
{
    // Every fault goes back to its default; only the root, the credentials and the round trip are
    // kept. Open sessions see the change at once.
    Settings fresh;
    fresh.root = m_settings.root;
    fresh.user = m_settings.user;
    fresh.password = m_settings.password;
    fresh.roundTripMs = m_settings.roundTripMs;
    m_settings = fresh;
}

void SimFtpServer::record(const QString &line)
{
    // Called for each control line, before it is answered or queued.
    m_commands.append(line);
    emit commandReceived(line);
}

void SimFtpServer::recordTransfer(const QString &line)
{
    m_transfers.append(line);
    emit transferFinished(line);
}

void SimFtpServer::sessionEnded(SimFtpSession *session)
{
    // Called by dropSession, so the list holds only sessions still running.
    m_sessions.removeAll(session);
}
