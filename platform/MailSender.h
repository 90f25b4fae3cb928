#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

// Sending a message by SMTP, through libcurl: its SMTP, STARTTLS, TLS and
// AUTH are well kept and tested against many servers, and it builds for
// Windows on the system's own TLS (Schannel), so no protocol or TLS code of
// our own stands between the report and the mail server.

enum class MailSecurity {
    None,      // plain SMTP
    StartTls,  // plain SMTP upgraded by STARTTLS, required
    Tls        // TLS from the first byte (SMTPS)
};

struct MailServer
{
    QString host;
    int port = 0;  // 0: the usual port of the security (25, 587, 465)
    MailSecurity security = MailSecurity::None;
    QString login;  // empty: no AUTH
    QString password;
    QString caFile;  // certificates to trust besides the system's (a site's own authority)
    int timeoutSeconds = 30;

    int effectivePort() const;
};

struct MailMessage
{
    QString from;
    QStringList to;
    QString subject;
    QString body;  // plain text
    QString attachmentName;
    QByteArray attachment;           // sent as the bytes it is
    QByteArray attachmentCharset;    // of a text attachment, e.g. "windows-1251"
    QDateTime date;
};

// The message as RFC 5322 text with MIME parts, CR LF line ends: the body in
// UTF-8, the attachment in base64.
QByteArray composeMail(const MailMessage &message);

// Sends the composed message; empty on success, else what went wrong (with
// the server's reply when it gave one). The send runs on a thread of its own
// while the caller's event loop goes on, so a window stays alive; it ends
// within the time-out, or at once when the application is ending.
QString sendMail(const MailServer &server, const MailMessage &message);
