#include "platform/MailSender.h"

#include "platform/AppState.h"

#include <QEventLoop>
#include <QLocale>
#include <QRandomGenerator>
#include <QThread>

#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// The whole send may take this many time-outs: enough for a slow link to
// carry a report, short enough that no server holds a run for long.
constexpr long kWholeSendTimeouts = 3;

// Base64 in lines of 76 characters, as MIME asks.
QByteArray base64Lines(const QByteArray &bytes)
{
    const QByteArray encoded = bytes.toBase64();
    QByteArray out;
    for (qsizetype i = 0; i < encoded.size(); i += 76)
        out += encoded.mid(i, 76) + "\r\n";
    return out;
}

// A header word outside ASCII, as RFC 2047 writes it.
QByteArray headerText(const QString &text)
{
    bool ascii = true;
    for (const QChar c : text)
        ascii = ascii && c.unicode() >= 0x20 && c.unicode() < 0x7F;
    if (ascii)
        return text.toLatin1();
    return "=?UTF-8?B?" + text.toUtf8().toBase64() + "?=";
}

// A quoted file name: no quote, backslash or line end may break it.
QByteArray fileNameParameter(const QString &name)
{
    QString safe;
    for (const QChar c : name)
        safe += c == QLatin1Char('"') || c == QLatin1Char('\\') || c.unicode() < 0x20 ? QLatin1Char('_') : c;
    return '"' + headerText(safe) + '"';
}

struct Upload
{
    QByteArray bytes;
    qsizetype sent = 0;
};

size_t readMessage(char *buffer, size_t size, size_t count, void *user)
{
    Upload *upload = static_cast<Upload *>(user);
    const size_t n = std::min(size * count, size_t(upload->bytes.size() - upload->sent));
    std::memcpy(buffer, upload->bytes.constData() + upload->sent, n);
    upload->sent += qsizetype(n);
    return n;
}

// libcurl calls this at least once a second even while the server is silent,
// so the whole-send bound and the application's end reach a stuck
// conversation here, whatever phase it is in.
int progress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto *deadline = static_cast<const std::chrono::steady_clock::time_point *>(user);
    return applicationEnding() || std::chrono::steady_clock::now() >= *deadline ? 1 : 0;
}

// Blocks this thread for the whole conversation.
QString sendNow(const MailServer &server, const QByteArray &from, const QList<QByteArray> &to, const QByteArray &text)
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL *curl = curl_easy_init();
    if (!curl)
        return QStringLiteral("libcurl could not start");
    char error[CURL_ERROR_SIZE] = {0};
    const QByteArray url = QByteArray(server.security == MailSecurity::Tls ? "smtps://" : "smtp://")
        + server.host.toUtf8() + ':' + QByteArray::number(server.effectivePort());
    const QByteArray login = server.login.toUtf8();
    const QByteArray password = server.password.toUtf8();
    const QByteArray caFile = server.caFile.toLocal8Bit();
    curl_slist *recipients = nullptr;
    for (const QByteArray &address : to)
        recipients = curl_slist_append(recipients, ('<' + address + '>').constData());
    Upload upload{text, 0};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USE_SSL,
                     long(server.security == MailSecurity::None ? CURLUSESSL_NONE : CURLUSESSL_ALL));
    if (!caFile.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.constData());
    if (!login.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, login.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
    }
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, ('<' + from + '>').constData());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readMessage);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(text.size()));
    // The time-out counts a silent server, as the FTP waits do: the connection
    // with its TLS handshake and greeting, each command's reply (libcurl's own
    // default there is two minutes, whatever the setting), the message itself.
    const long seconds = std::max(1, server.timeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, seconds);
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, seconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, seconds);
    // And the whole send, against a server that answers just often enough to
    // keep each of those alive.
    const long wholeSeconds = seconds * kWholeSendTimeouts;
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, wholeSeconds);
    const auto start = std::chrono::steady_clock::now();
    auto deadline = start + std::chrono::seconds(wholeSeconds);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &deadline);
    const CURLcode result = curl_easy_perform(curl);
    const bool late = result == CURLE_OPERATION_TIMEDOUT || (result == CURLE_ABORTED_BY_CALLBACK && !applicationEnding());
    // libcurl rounds its clock to the millisecond and may stop a hair early.
    const bool wholeSpent = std::chrono::steady_clock::now() - start
        >= std::chrono::seconds(wholeSeconds) - std::chrono::milliseconds(100);
    // The clean-up says QUIT and waits for the answer: a server that has
    // stopped answering would cost one more time-out there.
    if (late)
        deadline = start;
    curl_slist_free_all(recipients);
    curl_easy_cleanup(curl);
    if (result == CURLE_OK)
        return QString();
    if (late && wholeSpent)
        return QStringLiteral("отправка не уложилась в %1 с").arg(wholeSeconds);
    if (late)
        return QStringLiteral("почтовый сервер не ответил за %1 с").arg(seconds);
    const QString detail = QString::fromUtf8(error).trimmed();
    return detail.isEmpty() ? QString::fromUtf8(curl_easy_strerror(result)) : detail;
}

} // namespace

int MailServer::effectivePort() const
{
    if (port > 0)
        return port;
    return security == MailSecurity::Tls ? 465 : security == MailSecurity::StartTls ? 587 : 25;
}

QByteArray composeMail(const MailMessage &m)
{
    const QByteArray boundary = "----zentar-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    QByteArray to;
    for (const QString &address : m.to)
        to += (to.isEmpty() ? "" : ", ") + address.toUtf8();
    const QDateTime date = m.date.isValid() ? m.date : QDateTime::currentDateTime();
    QByteArray text;
    text += "From: " + m.from.toUtf8() + "\r\n";
    text += "To: " + to + "\r\n";
    text += "Subject: " + headerText(m.subject) + "\r\n";
    const int offset = date.offsetFromUtc() / 60;
    text += "Date: " + QLocale::c().toString(date, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss ")).toLatin1()
        + (offset < 0 ? '-' : '+') + QByteArray::number(std::abs(offset) / 60 * 100 + std::abs(offset) % 60).rightJustified(4, '0')
        + "\r\n";
    text += "MIME-Version: 1.0\r\n";
    text += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    text += "--" + boundary + "\r\n";
    text += "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    text += base64Lines(m.body.toUtf8());
    if (!m.attachmentName.isEmpty()) {
        text += "--" + boundary + "\r\n";
        text += "Content-Type: text/plain";
        if (!m.attachmentCharset.isEmpty())
            text += "; charset=" + m.attachmentCharset;
        text += "; name=" + fileNameParameter(m.attachmentName) + "\r\n";
        text += "Content-Disposition: attachment; filename=" + fileNameParameter(m.attachmentName) + "\r\n";
        text += "Content-Transfer-Encoding: base64\r\n\r\n";
        text += base64Lines(m.attachment);
    }
    text += "--" + boundary + "--\r\n";
    return text;
}

QString sendMail(const MailServer &server, const MailMessage &message)
{
    if (server.host.isEmpty())
        return QStringLiteral("no mail server");
    const QByteArray text = composeMail(message);
    QList<QByteArray> to;
    for (const QString &address : message.to)
        to << address.toUtf8();
    QString error;
    QThread *thread = QThread::create([&] { error = sendNow(server, message.from.toUtf8(), to, text); });
    QEventLoop loop;
    QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    // libcurl ends the conversation within the time-out; this loop only
    // keeps the window's events flowing meanwhile.
    if (!thread->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    thread->wait();
    delete thread;
    return error;
}
