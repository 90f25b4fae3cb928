#pragma once

#include "app/Settings.h"

#include <QJsonObject>
#include <QString>

// «Послать по адресу»: a diagnostics run's report goes by mail to the address
// beside it, through the mail server of [MAIL]; the window and the batch send
// it alike. A failed send is a warning and never fails the run.
struct ReportMailing
{
    bool attempted = false;  // checked, an address, a mail server, a report
    QString to;
    QString warning;         // empty when sent; else in the operator's words, with the reason
};

// Sends the report file (as the bytes it is) with the summary line as the
// body, when the settings ask for it.
ReportMailing mailReport(const StoredSettings &settings, const QString &reportPath, const QString &summary);
// The attempt for the JSON: {"to", "sent", "error"}.
QJsonObject mailingToJson(const ReportMailing &mailing);
