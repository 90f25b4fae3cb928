/*
 * Converts run enums to and from their stable text keys, compares and subtracts diagnostics
 * counters, and formats times with the local UTC offset. Reason lookups walk kFailureReasons, so
 * None gives empty text and an unknown key gives None. The count operators walk kCountFields, so a
 * count listed there is compared and subtracted with no change here.
 */
#include "run/RecorderOutcome.h"

QString jobKey(RunJob job)
{
    return job == RunJob::Update ? QStringLiteral("update") : QStringLiteral("diagnostics");
}

std::optional<RunJob> jobFromKey(const QString &key)
{
    if (key == QLatin1String("diagnostics"))
        return RunJob::Diagnostics;
    if (key == QLatin1String("update"))
        return RunJob::Update;
    // An unknown or empty key gives no job rather than a default one.
    return std::nullopt;
}

QString reasonKey(FailureReason reason)
{
    for (const FailureReasonName &r : kFailureReasons)
        if (r.reason == reason)
            return QLatin1String(r.key);
    return QString();
}

FailureReason reasonFromKey(const QString &key)
{
    for (const FailureReasonName &r : kFailureReasons)
        if (key == QLatin1String(r.key))
            return r.reason;
    return FailureReason::None;
}

QString reasonWords(FailureReason reason)
{
    for (const FailureReasonName &r : kFailureReasons)
        if (r.reason == reason)
            return QString::fromUtf8(r.words);
    return QString();
}

bool DiagnosticsCounts::operator==(const DiagnosticsCounts &other) const
{
    for (int DiagnosticsCounts::*field : kCountFields)
        if (this->*field != other.*field)
            return false;
    return true;
}

DiagnosticsCounts DiagnosticsCounts::operator-(const DiagnosticsCounts &other) const
{
    DiagnosticsCounts difference;
    for (int DiagnosticsCounts::*field : kCountFields)
        difference.*field = this->*field - other.*field;
    return difference;
}

QString fileResultKey(FileResult result)
{
    switch (result) {
    case FileResult::Uploaded:
        return QStringLiteral("uploaded");
    case FileResult::Skipped:
        return QStringLiteral("skipped");
    case FileResult::Verified:
        return QStringLiteral("verified");
    case FileResult::Mismatch:
        return QStringLiteral("mismatch");
    case FileResult::Identical:
        return QStringLiteral("identical");
    case FileResult::Failed:
        // Failed falls through to the shared return below, as does any value outside the listed
        // cases.
        break;
    }
    return QStringLiteral("failed");
}

FileResult fileResultFromKey(const QString &key)
{
    // Failed is left out because it is the fallback for a key that matches none of these.
    for (FileResult result : {FileResult::Uploaded, FileResult::Skipped, FileResult::Verified, FileResult::Mismatch,
                              FileResult::Identical})
        if (key == fileResultKey(result))
            return result;
    return FileResult::Failed;
}

QString isoWithOffset(const QDateTime &time)
{
    const QDateTime local = time.toLocalTime();
    const int offset = local.offsetFromUtc();
    // The offset is in seconds and its sign is taken apart: -12600 gives 210 minutes, written
    // "-03:30".
    const int minutes = qAbs(offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
        + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        + QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}
