/*
 * Accepts TCP connections, collects each one's bytes until the empty line that ends the header,
 * records that header and its request-line path, then answers with an HTTP/1.0 reply and closes.
 * Control runs acceptConnections, takeUp (after any round-trip wait), readRequest on each
 * readyRead, answer, then sendReply, which writes in one piece or one byte per trickle tick.
 * m_pending holds only connections still sending their header, so leaving it is what makes later
 * bytes on a connection go ignored.
 */
#include "tools/SimHttpServer.h"

#include "platform/TextCodec.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

namespace {

// A client that never ends its header must not grow the buffer without end.
constexpr qsizetype kMaxRequest = 64 * 1024;

// The end of the header (just past the empty line), LF or CR LF line ends; -1 when not yet.
qsizetype headerEnd(const QByteArray &bytes)
{
    // Each LF is checked for a second line end right after it. Example: "GET / HTTP/1.0\r\n\r\n"
    // has its first LF at 15 and CR LF at 16 and 17, so the result is 18, the whole buffer.
    qsizetype from = 0;
    while (true) {
        const qsizetype lf = bytes.indexOf('\n', from);
        if (lf < 0)
            return -1;
        if (lf + 1 < bytes.size() && bytes[lf + 1] == '\n')
            return lf + 2;
        if (lf + 2 < bytes.size() && bytes[lf + 1] == '\r' && bytes[lf + 2] == '\n')
            return lf + 3;
        from = lf + 1;
    }
}

// "GET <path> HTTP/1.0": the path may hold blanks, so it runs to the last blank.
QByteArray pathOf(const QByteArray &header)
{
    // The header always holds an LF, since headerEnd found one.
    QByteArray line = header.left(header.indexOf('\n'));
    if (line.endsWith('\r'))
        line.chop(1);
    const qsizetype first = line.indexOf(' ');
    if (first < 0)
        return {};
    // Example: "GET /a b.txt HTTP/1.0" has blanks at 3, 6 and 12; the tail after 12 starts with
    // "HTTP/", so the path is the 8 bytes "/a b.txt". "GET /x" has no version and gives "/x".
    const qsizetype last = line.lastIndexOf(' ');
    if (last > first && line.mid(last + 1).startsWith("HTTP/"))
        return line.mid(first + 1, last - first - 1);
    return line.mid(first + 1);
}

// Codes not listed get "Status", in both the status line and the body.
QByteArray reasonOf(int code)
{
    switch (code) {
    case 200: return "OK";
    case 204: return "No Content";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

SimHttpServer::SimHttpServer(QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &SimHttpServer::acceptConnections);
}

SimHttpServer::~SimHttpServer()
{
    close();
    // The connections are the listener's children: let them go while the
    // request lists they update still exist.
    delete m_server;
}

bool SimHttpServer::listen(const QHostAddress &address, quint16 port)
{
    return m_server->listen(address, port);
}

void SimHttpServer::close()
{
    m_server->close();
    // Each socket is cut off from this object's slots before abort, so its signals reach neither
    // readRequest nor the m_pending lambdas.
    const auto connections = m_connections;
    m_connections.clear();
    for (const QPointer<QTcpSocket> &socket : connections) {
        if (socket) {
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
        }
    }
}

bool SimHttpServer::isListening() const
{
    return m_server->isListening();
}

QString SimHttpServer::errorString() const
{
    return m_server->errorString();
}

QList<QByteArray> SimHttpServer::rawRequests() const
{
    return m_rawRequests;
}

QStringList SimHttpServer::requestPaths() const
{
    return m_paths;
}

int SimHttpServer::connectionCount() const
{
    return m_connectionCount;
}

void SimHttpServer::clearRequests()
{
    m_rawRequests.clear();
    m_paths.clear();
    m_connectionCount = 0;
}

void SimHttpServer::setStatus(int code)
{
    m_status = code;
}

void SimHttpServer::setStatusFor(const QString &pathPrefix, int code)
{
    m_statusFor.insert(pathPrefix, code);
}

void SimHttpServer::setNeverAnswer(bool never)
{
    m_neverAnswer = never;
}

void SimHttpServer::setRawReply(const QByteArray &bytes)
{
    m_rawReply = bytes;
}

void SimHttpServer::clearRawReply()
{
    m_rawReply.reset();
}

void SimHttpServer::setReplyDelay(int ms)
{
    m_replyDelayMs = ms;
}

void SimHttpServer::setTrickle(int intervalMs)
{
    m_trickleMs = intervalMs;
}

void SimHttpServer::setRoundTrip(int ms)
{
    m_roundTripMs = qMax(ms, 0);
}

void SimHttpServer::acceptConnections()
{
    // Drained in a loop, since one newConnection signal can stand for several waiting connections.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        ++m_connectionCount;
        // Sockets already deleted leave null pointers behind; pruning them keeps the list from
        // growing with every connection.
        m_connections.removeAll(nullptr);
        m_connections.append(socket);
        m_pending.insert(socket, QByteArray());
        // Keeps a deleted socket's address from staying a key in m_pending.
        connect(socket, &QObject::destroyed, this, [this, socket] { m_pending.remove(socket); });
        // The timer has the socket as context, so it never fires for a socket already destroyed.
        if (m_roundTripMs > 0) {
            // What the client sends meanwhile waits in the socket's buffer.
            QTimer::singleShot(m_roundTripMs, Qt::PreciseTimer, socket, [this, socket] { takeUp(socket); });
        } else {
            takeUp(socket);
        }
    }
}

void SimHttpServer::takeUp(QTcpSocket *socket)
{
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // Reads at once whatever arrived while the connection waited, since the readyRead for those
    // bytes came before this slot was connected.
    readRequest(socket);
    // Gone while it waited: disconnected() has been and will not come again.
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
}

void SimHttpServer::readRequest(QTcpSocket *socket)
{
    const QByteArray arrived = socket->readAll();
    // Once the header is complete, whatever else the client sends is dropped.
    auto pending = m_pending.find(socket);
    // Absent when the header was already taken or the buffer overflowed: the bytes just read are
    // thrown away.
    if (pending == m_pending.end())
        return;
    pending->append(arrived);
    const qsizetype end = headerEnd(*pending);
    if (end < 0) {
        // Checked after appending, so one large chunk can take the buffer past 64 KiB before the
        // connection is aborted.
        if (pending->size() > kMaxRequest) {
            m_pending.erase(pending);
            socket->abort();
        }
        return;
    }
    // Anything after the empty line, such as a body, goes with the erased buffer.
    const QByteArray header = pending->left(end);
    m_pending.erase(pending);

    const QString path = fromWin1251(pathOf(header));
    m_rawRequests.append(header);
    m_paths.append(path);
    emit requestReceived(path);
    // With never-answer on, the connection stays open and nothing is written.
    if (!m_neverAnswer)
        answer(socket, path);
}

void SimHttpServer::answer(QTcpSocket *socket, const QString &path)
{
    // A raw reply overrides every status setting; the reply is built now, so later setting changes
    // do not alter it.
    const QByteArray reply = m_rawReply ? *m_rawReply : replyFor(path);
    // The two delays add up: a reply delay of 100 and a round trip of 50 send the reply 150 ms
    // after the header was read.
    const int delay = m_replyDelayMs + m_roundTripMs;
    if (delay > 0)
        QTimer::singleShot(delay, Qt::PreciseTimer, socket, [this, socket, reply] { sendReply(socket, reply); });
    else
        sendReply(socket, reply);
}

QByteArray SimHttpServer::replyFor(const QString &path) const
{
    // Precedence rises down the method: default 404, 200 for the execute path, setStatus, then the
    // longest matching prefix. Example: with "/cgi-bin/" at 403 and "/cgi-bin/execute" at 500,
    // "/cgi-bin/execute?x" gets 500.
    int code = 404;
    if (path == QLatin1String("/cgi-bin/execute") || path.startsWith(QLatin1String("/cgi-bin/execute?")))
        code = 200;
    if (m_status)
        code = *m_status;
    qsizetype longest = -1;
    for (auto it = m_statusFor.cbegin(); it != m_statusFor.cend(); ++it) {
        if (path.startsWith(it.key()) && it.key().size() > longest) {
            longest = it.key().size();
            code = it.value();
        }
    }
    // For 404 the body is "Not Found\r\n", so Content-Length is 11.
    const QByteArray body = reasonOf(code) + "\r\n";
    return "HTTP/1.0 " + QByteArray::number(code) + ' ' + reasonOf(code) + "\r\n"
           "Content-Type: text/plain\r\n"
           "Content-Length: " + QByteArray::number(body.size()) + "\r\n"
           "\r\n" + body;
}

void SimHttpServer::sendReply(QTcpSocket *socket, const QByteArray &reply)
{
    // A delayed reply may find the client already gone.
    if (socket->state() != QAbstractSocket::ConnectedState)
        return;
    // An empty raw reply writes nothing and just closes; disconnectFromHost lets written bytes go
    // out before the close.
    if (m_trickleMs <= 0 || reply.isEmpty()) {
        socket->write(reply);
        socket->disconnectFromHost();
        return;
    }
    // The timer is the socket's child and dies with it; the counter is shared because the slot's
    // captures cannot change. The first byte leaves one interval after start: 20 ms ticks put the
    // last of a 60-byte reply about 1.2 s later.
    auto *timer = new QTimer(socket);
    auto sent = std::make_shared<qsizetype>(0);
    connect(timer, &QTimer::timeout, socket, [socket, timer, reply, sent] {
        if (socket->state() != QAbstractSocket::ConnectedState) {
            timer->stop();
            return;
        }
        socket->write(reply.mid(*sent, 1));
        socket->flush();
        if (++*sent >= reply.size()) {
            timer->stop();
            socket->disconnectFromHost();
        }
    });
    timer->start(m_trickleMs);
}
