/*
 * Mails a diagnostics report file with the summary line as subject and body, and returns what
 * happened instead of throwing. Missing settings or no report leave the attempt unmade; after
 * that, each failure goes through one lambda that fills the warning. The failures are a log-in
 * without encryption, an unreadable report or an error text from sendMail. mailingToJson turns the
 * result into the JSON fields.
 */
#include "app/ReportMailer.h"

#include "platform/MailSender.h"

#include <QFile>
#include <QFileInfo>
#include <QHostInfo>

ReportMailing mailReport(const StoredSettings &s, const QString &reportPath, const QString &summary)
{
    ReportMailing mailing;
    mailing.to = s.email.trimmed();
    // Returned with to filled in and attempted false; the warning stays empty.
    if (!s.sendEmail || mailing.to.isEmpty() || s.mailHost.trimmed().isEmpty() || reportPath.isEmpty())
        return mailing;
    mailing.attempted = true;
    // Returns a copy of mailing with the warning set, so each failure is a single return.
    const auto failed = [&](const QString &why) {
        mailing.warning = QStringLiteral("Отчет не отправлен на адрес %1: %2").arg(mailing.to, why);
        return mailing;
    };
    // A password in the clear is anyone's on the way; the operator lifts this
    // by hand, for a server on the same trusted network.
    if (!s.mailLogin.isEmpty() && s.mailSecurity == 0 && !s.mailPlainLogin)
        return failed(QStringLiteral("вход без шифрования запрещен (включите TLS или PLAINLOGIN=1)"));
    QFile report(reportPath);
    if (!report.open(QIODevice::ReadOnly))
        return failed(report.errorString());
    MailServer server;
    server.host = s.mailHost.trimmed();
    server.port = s.mailPort;
    // 2 is Tls, 1 is StartTls and anything else is None; loadSettings already bounds the value to
    // 0–2.
    server.security = s.mailSecurity == 2 ? MailSecurity::Tls
                    : s.mailSecurity == 1 ? MailSecurity::StartTls
                                          : MailSecurity::None;
    server.login = s.mailLogin;
    server.password = s.mailPassword;
    server.caFile = s.mailCaFile;
    bool ok = false;
    const int timeout = s.timeoutText.toInt(&ok);
    // The FTP time-out text is reused: "15" gives 15, while "0" or "abc" gives 30.
    server.timeoutSeconds = ok && timeout > 0 ? timeout : 30;
    MailMessage message;
    // Example: no FROM and login "ops" (no @) gives zentar@ followed by the local host name.
    message.from = !s.mailFrom.trimmed().isEmpty() ? s.mailFrom.trimmed()
                 : s.mailLogin.contains(QLatin1Char('@')) ? s.mailLogin
                                                          : QStringLiteral("zentar@") + QHostInfo::localHostName();
    message.to = QStringList{mailing.to};
    message.subject = summary;
    message.body = summary + QStringLiteral("\r\n");
    message.attachmentName = QFileInfo(reportPath).fileName();
    message.attachment = report.readAll();
    message.attachmentCharset = "windows-1251";
    const QString error = sendMail(server, message);
    if (!error.isEmpty())
        return failed(error);
    return mailing;
}

QJsonObject mailingToJson(const ReportMailing &m)
{
    // error is JSON null when the warning is empty, else the warning text.
    return QJsonObject{{"to", m.to},
                       {"sent", m.warning.isEmpty()},
                       {"error", m.warning.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(m.warning)}};
}
