// The threshold ranges of the check agree with a reference of their syntax,
// written apart from the parser as one regular expression:
//   [@] [ (~ | number)? : ] number? [%]    number: [+-]digits[.digits]
// matched against the whole text ("$" would let a final line end through),
// with a bound on at least one side (a lone ":" is none), and no start above
// the end. A range read alerts exactly for the values outside it
// (inside it with "@"), ends included; the text the performance data
// write for it reads back as the same range.

#include "FuzzSupport.h"

#include "run/CheckRange.h"

#include <QRegularExpression>
#include <QString>
#include <cmath>
#include <limits>

namespace {

struct Reference
{
    bool valid = false;
    bool inside = false;
    bool percent = false;
    double start = 0;
    double end = std::numeric_limits<double>::infinity();
    bool startInfinite = false;
};

Reference reference(const QString &text)
{
    static const QRegularExpression syntax(
        QStringLiteral("^(@)?(?:(~|[+-]?[0-9]+(?:\\.[0-9]+)?)?(:))?([+-]?[0-9]+(?:\\.[0-9]+)?)?(%)?\\z"));
    Reference r;
    const QRegularExpressionMatch m = syntax.match(text);
    if (!m.hasMatch())
        return r;
    const bool colon = m.capturedLength(3) > 0;
    const QString start = m.captured(2);
    const QString end = m.captured(4);
    if (!colon && end.isEmpty())
        return r;
    if (colon && start.isEmpty() && end.isEmpty())
        return r;
    r.inside = m.capturedLength(1) > 0;
    r.percent = m.capturedLength(5) > 0;
    r.startInfinite = start == QLatin1String("~");
    if (!start.isEmpty() && !r.startInfinite)
        r.start = start.toDouble();
    if (!end.isEmpty())
        r.end = end.toDouble();
    if (!std::isfinite(r.start) || std::isnan(r.end) || (!end.isEmpty() && !std::isfinite(r.end)))
        return r;
    r.valid = r.startInfinite || r.start <= r.end;
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromLatin1(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<CheckRange> range = parseCheckRange(text);
    const Reference expected = reference(text);
    FUZZ_CHECK(range.has_value() == expected.valid);
    if (!range)
        return 0;
    FUZZ_CHECK(range->inside == expected.inside && range->percent == expected.percent);
    FUZZ_CHECK(range->startInfinite == expected.startInfinite);
    for (double v : {expected.start, expected.end, expected.start - 1, expected.end + 1, expected.start - 0.5,
                     (expected.start + expected.end) / 2, -1e300, 1e300, 0.0}) {
        if (std::isnan(v) || std::isinf(v))
            continue;
        const bool within = (expected.startInfinite || v >= expected.start) && v <= expected.end;
        FUZZ_CHECK(range->alerts(v) == (expected.inside ? within : !within));
    }
    const std::optional<CheckRange> again = parseCheckRange(range->text() + (range->percent ? "%" : ""));
    FUZZ_CHECK(again && *again == *range);
    return 0;
}
