#pragma once

#include <QString>
#include <optional>

// A threshold of a monitoring check, in the range syntax monitoring systems
// share: "10" (alert outside 0..10), "10:" (below 10), "~:10" (above 10),
// "10:20" (outside), "@10:20" (inside); the ends count as inside. A trailing
// "%" puts the range on the failed share instead of the failed count.
struct CheckRange
{
    double start = 0;
    double end = 0;
    bool startInfinite = false;  // "~"
    bool endInfinite = false;    // nothing after ":"
    bool inside = false;         // "@": alert inside the range
    bool percent = false;        // "%": on the failed share, in percent

    // Whether value raises the alert.
    bool alerts(double value) const;
    // The range as the performance data write it (without "%").
    QString text() const;
    bool operator==(const CheckRange &other) const;
};

// Nothing on a text outside the syntax, or a start above the end.
std::optional<CheckRange> parseCheckRange(const QString &text);
