/*
 * Reads, writes and applies the threshold ranges declared in CheckRange.h. parseCheckRange strips
 * a leading "@" and a trailing "%", splits the rest at its first colon and reads each bound with
 * number(). text() writes a range back in the same syntax, and alerts() applies it to a measured
 * value.
 */
#include "run/CheckRange.h"

#include <QLocale>

namespace {

// A number as the ranges write it: an optional sign, digits, an optional
// fraction after ".". Nothing else (no blanks, no exponent, no "inf").
std::optional<double> number(QStringView text)
{
    qsizetype i = 0;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    const qsizetype digitsFrom = i;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9')
        ++i;
    const qsizetype whole = i - digitsFrom;
    qsizetype fraction = 0;
    if (i < text.size() && text[i] == u'.') {
        ++i;
        const qsizetype from = i;
        while (i < text.size() && text[i] >= u'0' && text[i] <= u'9')
            ++i;
        fraction = i - from;
        if (fraction == 0)
            return std::nullopt;
    }
    if (whole == 0 || i != text.size())
        return std::nullopt;
    bool ok = false;
    const double value = text.toString().toDouble(&ok);
    if (!ok || !qIsFinite(value))
        return std::nullopt;
    return value;
}

// Never in exponent form, which the range syntax has not.
QString numberText(double value)
{
    return QString::number(value, 'f', QLocale::FloatingPointShortest);
}

} // namespace

bool CheckRange::alerts(double value) const
{
    const bool below = !startInfinite && value < start;
    const bool above = !endInfinite && value > end;
    const bool outside = below || above;
    // On 10:20 the value 25 is above and alerts; "@" flips the answer, so 15 alerts and 25 does
    // not. Both ends count as inside, so 10 and 20 never alert without "@".
    return inside ? !outside : outside;
}

QString CheckRange::text() const
{
    QString t = inside ? QStringLiteral("@") : QString();
    // A start of 0 is left out, so 0..10 is written "10". Before an open end it is kept, because
    // "0:" would otherwise be written as nothing.
    if (startInfinite)
        t += QStringLiteral("~:");
    else if (start != 0 || endInfinite)
        t += numberText(start) + QLatin1Char(':');
    if (!endInfinite)
        t += numberText(end);
    return t;
}

bool CheckRange::operator==(const CheckRange &o) const
{
    return start == o.start && end == o.end && startInfinite == o.startInfinite && endInfinite == o.endInfinite
        && inside == o.inside && percent == o.percent;
}

std::optional<CheckRange> parseCheckRange(const QString &text)
{
    QStringView rest(text);
    CheckRange range;
    if (rest.startsWith(u'@')) {
        range.inside = true;
        rest = rest.mid(1);
    }
    if (rest.endsWith(u'%')) {
        range.percent = true;
        rest.chop(1);
    }
    // Only the first colon splits: "1:2:3" leaves "2:3" as the end, which number() refuses.
    const qsizetype colon = rest.indexOf(u':');
    QStringView endText = rest;
    if (colon >= 0) {
        const QStringView startText = rest.left(colon);
        endText = rest.mid(colon + 1);
        if (startText == u"~") {
            range.startInfinite = true;
        } else if (!startText.isEmpty()) {
            const auto start = number(startText);
            if (!start)
                return std::nullopt;
            range.start = *start;
        } else if (endText.isEmpty()) {
            return std::nullopt;  // ":" alone names no bound
        }
        if (endText.isEmpty())
            range.endInfinite = true;
    }
    if (!range.endInfinite) {
        const auto end = number(endText);
        if (!end)
            return std::nullopt;
        range.end = *end;
    }
    // "-5" has no colon, so it means 0 down to -5 and is refused here. An infinite bound is never
    // compared.
    if (!range.startInfinite && !range.endInfinite && range.start > range.end)
        return std::nullopt;
    return range;
}
