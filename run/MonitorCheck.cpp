/*
 * Turns one run's recorder outcomes into a monitoring-plugin verdict. judgeRun counts served,
 * failed and per-reason recorders, and leaves soft failures and reasons with their own state out
 * of the judged count. It holds that count, or its share, against the warning and critical ranges,
 * then assembles the status line as text, the "|" separator and performance data. The helpers
 * above it shape that line: plain keeps free text to one line with no second separator, value
 * trims numbers and perf builds one datum.
 */
#include "run/MonitorCheck.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

// The text part of the status line: one line, and never the "|" that opens
// the performance data.
QString plain(const QString &text)
{
    // Each "|" becomes "/" and each control character, line breaks included, becomes a blank. So
    // "a|b\nc" gives "a/b c", and a recorder's text can neither open the performance data nor
    // start a second line.
    QString shown;
    for (const QChar c : text)
        shown += c == QLatin1Char('|') ? QLatin1Char('/') : c.unicode() < 0x20 || c.unicode() == 0x7F ? QLatin1Char(' ') : c;
    return shown;
}

QString value(double v)
{
    // Three decimals, with trailing zeros and a dot left bare removed: 2.5 gives "2.500" then
    // "2.5", and 3 gives "3.000" then "3".
    return QString::number(v, 'f', 3).remove(QRegularExpression(QStringLiteral("\\.?0+$")));
}

QString perf(const QString &label, const QString &shown, const QString &warn = QString(),
             const QString &crit = QString(), const QString &max = QString())
{
    // One datum as 'label'=value;warn;crit;min;max, with the minimum always 0; empty thresholds
    // leave their fields empty, as in 'served'=3;;;0;3.
    return QStringLiteral("'%1'=%2;%3;%4;0;%5").arg(label, shown, warn, crit, max);
}

bool failed(const RecorderOutcome &o)
{
    // A stopped recorder was never processed, so it is not a failure here although it is unserved.
    return !o.served && o.reason != FailureReason::Stopped;
}

} // namespace

QString checkStateName(CheckState state)
{
    switch (state) {
    case CheckState::Ok:
        return QStringLiteral("OK");
    case CheckState::Warning:
        return QStringLiteral("WARNING");
    case CheckState::Critical:
        return QStringLiteral("CRITICAL");
    case CheckState::Unknown:
        break;
    }
    // Unknown, and any value outside the listed cases, falls through to "UNKNOWN".
    return QStringLiteral("UNKNOWN");
}

std::optional<CheckState> checkStateFromKey(const QString &key)
{
    for (CheckState s : {CheckState::Ok, CheckState::Warning, CheckState::Critical, CheckState::Unknown}) {
        // Case-insensitive, so "critical" and "Critical" both give Critical; a key matching no
        // name gives nullopt.
        if (key.compare(checkStateName(s), Qt::CaseInsensitive) == 0)
            return s;
    }
    return std::nullopt;
}

CheckState worseState(CheckState a, CheckState b)
{
    const auto rank = [](CheckState s) {
        return s == CheckState::Critical ? 3 : s == CheckState::Warning ? 2 : s == CheckState::Unknown ? 1 : 0;
    };
    // On equal rank a is returned, which is the same state. Example: worseState(Unknown, Warning)
    // is Warning, since UNKNOWN ranks below WARNING.
    return rank(a) >= rank(b) ? a : b;
}

CheckRange defaultCriticalRange()
{
    return *parseCheckRange(QStringLiteral("0"));
}

CheckVerdict judgeRun(const RunResults &run, const QHash<QString, RecorderStreak> &streaks, const CheckOptions &options)
{
    const int total = int(run.recorders.size());
    int served = 0;
    int failedCount = 0;
    int judged = 0;  // the failures the thresholds look at
    int hardDown = 0;
    QHash<FailureReason, int> byReason;
    CheckState state = CheckState::Ok;
    QStringList named;
    for (const RecorderOutcome &o : run.recorders) {
        // A recorder with no streak entry gets a default-constructed streak.
        const RecorderStreak streak = streaks.value(o.address);
        // Counts every recorder that is hard down, served or not, and only when hard-down tracking
        // is on.
        if (options.hardAfter > 0 && streak.hard)
            ++hardDown;
        if (o.served)
            ++served;
        // Each reason's own count, 'stopped' (not processed) too.
        else
            ++byReason[o.reason];
        // Served and stopped recorders go no further: only failures are named and judged.
        if (!failed(o))
            continue;
        ++failedCount;
        QString text = o.address + QLatin1Char(' ') + reasonKey(o.reason);
        if (streak.failures > 1)
            text += QStringLiteral(" (%1 in a row)").arg(streak.failures);
        if (options.hardAfter > 0)
            text += streak.hard ? QStringLiteral(" hard") : QStringLiteral(" soft");
        named << text;
        // A soft failure, a blip, pages nobody.
        if (options.hardAfter > 0 && !streak.hard)
            continue;
        // A reason with its own state raises the state directly and stays out of judged; every
        // other failure counts toward the thresholds. Example: if stateFor maps a reason to
        // WARNING, two such failures give at least WARNING, yet judged stays 0.
        const auto own = options.stateFor.constFind(o.reason);
        if (own != options.stateFor.cend())
            state = worseState(state, *own);
        else
            ++judged;
    }
    const double share = total > 0 ? 100.0 * failedCount / total : 0;
    const double judgedShare = total > 0 ? 100.0 * judged / total : 0;
    std::optional<CheckRange> warning = options.warning;
    std::optional<CheckRange> critical = options.critical;
    // With neither range given, the default critical range is used.
    if (!warning && !critical)
        critical = defaultCriticalRange();
    const auto alerts = [&](const std::optional<CheckRange> &r) {
        // A percent range is held against judgedShare, a count range against judged: 2 judged of 8
        // recorders gives 25 for a percent range and 2 otherwise.
        return r && r->alerts(r->percent ? judgedShare : judged);
    };
    // Critical is tried first and warning only when critical did not alert, so at most one
    // threshold state is added.
    if (alerts(critical))
        state = worseState(state, CheckState::Critical);
    else if (alerts(warning))
        state = worseState(state, CheckState::Warning);
    // Stopping adds UNKNOWN, which never overrides a WARNING or CRITICAL already reached.
    if (run.stopped)
        state = worseState(state, CheckState::Unknown);

    QString text = jobKey(run.job) + QStringLiteral(": ");
    if (failedCount == 0) {
        text += QStringLiteral("%1 of %2 recorders served").arg(served).arg(total);
    } else {
        // Only the first kFailuresOnStatusLine names go on the status line: with 7 failures, 5
        // names are followed by ", …", and all seven stay in details.
        text += QStringLiteral("%1 of %2 recorders failed: %3")
                    .arg(failedCount)
                    .arg(total)
                    .arg(named.mid(0, kFailuresOnStatusLine).join(QStringLiteral(", ")));
        if (named.size() > kFailuresOnStatusLine)
            text += QStringLiteral(", \u2026");
    }
    if (run.stopped)
        text += QStringLiteral("; the job was stopped");

    const auto thresholds = [](const std::optional<CheckRange> &r, bool percent) {
        // A range shows only in the datum of its own kind: a count range on 'failed' and 'judged',
        // a percent range on the share data, and empty elsewhere.
        return r && r->percent == percent ? r->text() : QString();
    };
    const QString all = QString::number(total);
    QStringList data;
    // The duration is 0 when either time is invalid.
    data << perf(QStringLiteral("served"), QString::number(served), {}, {}, all)
         << perf(QStringLiteral("failed"), QString::number(failedCount), thresholds(warning, false),
                 thresholds(critical, false), all)
         << perf(QStringLiteral("failed share"), value(share) + QLatin1Char('%'), thresholds(warning, true),
                 thresholds(critical, true), QStringLiteral("100"))
         << perf(QStringLiteral("duration"),
                 value(run.started.isValid() && run.finished.isValid() ? run.started.msecsTo(run.finished) / 1000.0 : 0)
                     + QLatin1Char('s'));
    // One datum per known reason, 0 for reasons no recorder had, so the set of data is the same
    // from run to run.
    for (const FailureReasonName &r : kFailureReasons)
        data << perf(QLatin1String(r.key), QString::number(byReason.value(r.reason)), {}, {}, all);
    if (options.hardAfter > 0)
        data << perf(QStringLiteral("hard down"), QString::number(hardDown), {}, {}, all);
    // What the thresholds were held against, when it is not the failed count.
    if (options.hardAfter > 0 || !options.stateFor.isEmpty()) {
        data << perf(QStringLiteral("judged"), QString::number(judged), thresholds(warning, false),
                     thresholds(critical, false), all)
             << perf(QStringLiteral("judged share"), value(judgedShare) + QLatin1Char('%'), thresholds(warning, true),
                     thresholds(critical, true), QStringLiteral("100"));
    }
    CheckVerdict verdict;
    verdict.state = state;
    // The text goes through plain, so only the separator written here opens the performance data.
    verdict.line = QStringLiteral("ZENTAR %1 - %2 | %3").arg(checkStateName(state), plain(text), data.join(QLatin1Char(' ')));
    for (const QString &one : std::as_const(named))
        verdict.details << plain(one);
    return verdict;
}

QString CheckVerdict::text() const
{
    // Each part ends in a line break, the status line first.
    QString all = line + QLatin1Char('\n');
    for (const QString &one : details)
        all += one + QLatin1Char('\n');
    return all;
}

QString unknownLine(const QString &why)
{
    return QStringLiteral("ZENTAR UNKNOWN - %1").arg(plain(why));
}
