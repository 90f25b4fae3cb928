#include "platform/HttpClient.h"

#include "platform/BlockingWait.h"
#include "platform/HttpReplyReader.h"
#include "platform/TextCodec.h"

#include <QPointer>
#include <QNetworkProxy>
#include <QTcpSocket>

namespace {

constexpr qint64 kSocketBuffer = 64 * 1024;

bool hasLineBreakOrNul(const QString &text)
{
    for (const QChar c : text) {
        if (c == u'\r' || c == u'\n' || c == u'\0')
            return true;
    }
    return false;
}

NetFailure explain(BlockingWait::Result result, const HttpReplyReader &reader, QAbstractSocket::SocketError error,
                   bool connected)
{
    NetFailure failure;
    // A status below 400 did not fail: what failed came after it (a cut
    // reply, a time-out), so it is no reply to keep with the failure.
    if (reader.status() <= 0 || reader.status() >= 400)
        failure.reply = fromWin1251(reader.statusLine());
    if (result == BlockingWait::Result::TimedOut && !connected)
        failure.kind = NetFailure::Kind::Unreachable;
    else if (result == BlockingWait::Result::TimedOut)
        failure.kind = NetFailure::Kind::NoAnswer;
    else if (reader.status() >= 400)
        failure.kind = NetFailure::Kind::Reply;
    else if (error == QAbstractSocket::ConnectionRefusedError)
        failure.kind = NetFailure::Kind::Refused;
    else if (error == QAbstractSocket::HostNotFoundError || error == QAbstractSocket::NetworkError)
        failure.kind = NetFailure::Kind::Unreachable;
    else if (error != QAbstractSocket::UnknownSocketError && reader.status() == 0)
        failure.kind = NetFailure::Kind::Lost;
    else
        failure.kind = NetFailure::Kind::Other;
    return failure;
}

} // namespace

class HttpClient::Private
{
public:
    quint16 port = 80;
    int timeoutSeconds = 0;
    int lastStatus = 0;
    NetFailure lastFailure;
    bool busy = false;
};

HttpClient::HttpClient(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
}

HttpClient::~HttpClient() = default;

void HttpClient::setPort(quint16 port)
{
    d->port = port;
}

void HttpClient::setTimeout(int seconds)
{
    d->timeoutSeconds = seconds;
}

int HttpClient::lastStatus() const
{
    return d->lastStatus;
}

NetFailure HttpClient::lastFailure() const
{
    return d->lastFailure;
}

bool HttpClient::get(const QString &host, const QString &path)
{
    // An operator action handled during the wait below may ask for another
    // request; one at a time, so that one is refused.
    if (d->busy)
        return false;
    d->lastStatus = 0;
    d->lastFailure = NetFailure();
    d->lastFailure.kind = NetFailure::Kind::Other;
    // A line break would let the text write header lines of its own.
    if (host.isEmpty() || hasLineBreakOrNul(host) || hasLineBreakOrNul(path))
        return false;

    // Everything of the exchange lives in this frame, so the client may even
    // be destroyed by something handled during the wait.
    QPointer<HttpClient> self(this);
    d->busy = true;
    try {
        const QByteArray request = "GET " + toWin1251(path) + " HTTP/1.0\r\n"
            "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
            "User-Agent: Mozilla/3.0 (compatible)\r\n"
            "Host: " + toWin1251(host) + "\r\n"
            "\r\n";

        BlockingWait wait(d->timeoutSeconds, false);
        HttpReplyReader reader;
        QTcpSocket socket;
        // Recorders are reached directly; no proxy is asked, as the request has none.
        socket.setProxy(QNetworkProxy::NoProxy);
        socket.setReadBufferSize(kSocketBuffer);

        auto readAvailable = [&] {
            char buffer[16 * 1024];
            while (!reader.decided() && socket.bytesAvailable() > 0) {
                const qint64 n = socket.read(buffer, sizeof buffer);
                if (n <= 0)
                    break;
                wait.progress();
                reader.feed(buffer, n);
            }
            if (reader.decided())
                wait.finish(reader.state() == HttpReplyReader::State::Complete && reader.status() < 400);
        };
        auto endOfStream = [&] {
            readAvailable();
            reader.closed();
            wait.finish(reader.state() == HttpReplyReader::State::Complete && reader.status() < 400);
        };

        bool connected = false;
        QObject::connect(&socket, &QTcpSocket::connected, &socket, [&] {
            connected = true;
            socket.write(request);
        });
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket, readAvailable);
        QObject::connect(&socket, &QTcpSocket::disconnected, &socket, endOfStream);
        QAbstractSocket::SocketError socketError = QAbstractSocket::UnknownSocketError;
        QObject::connect(&socket, &QTcpSocket::errorOccurred, &socket,
                         [&](QAbstractSocket::SocketError error) {
                             socketError = error;
                             if (error == QAbstractSocket::RemoteHostClosedError) {
                                 endOfStream();
                                 return;
                             }
                             // Refused, unresolvable, reset mid-reply: whatever
                             // came so far decides, and an unfinished reply fails.
                             readAvailable();
                             wait.finish(false);
                         });

        socket.connectToHost(host, d->port);
        const BlockingWait::Result result = wait.exec();

        socket.disconnect();
        socket.abort();
        if (!self)
            return false;
        d->lastStatus = reader.status();
        d->busy = false;
        const bool done = result == BlockingWait::Result::Done;
        d->lastFailure = done ? NetFailure() : explain(result, reader, socketError, connected);
        return done;
    } catch (...) {
        // A failed request is a result, never an error that leaves the run.
        if (self)
            d->busy = false;
        return false;
    }
}
