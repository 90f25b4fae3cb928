/*
 * Reads and writes the operator's stage list and failure threshold and turns them into recorder
 * counts. parseAmount reads one item, a count or a share; parseStages applies it to each
 * comma-separated item and parseMaxFailed to the whole text, and the text functions write out what
 * the parsers read back. StagePlan::sizes and failureLimit apply StageAmount::of to the checked
 * recorders or to one stage's size. Stop reasons map both ways to JSON keys and one way to Russian
 * words.
 */
#include "run/Stages.h"

#include <QStringList>

namespace {

// One item: digits, or digits and "%"; blanks around it are allowed.
std::optional<StageAmount> parseAmount(const QString &item, bool allowShare, QString *what)
{
    QString text = item.trimmed();
    StageAmount amount;
    // The sign is cut before the digits are read and the rest trimmed again, so "10 %" is a share
    // of 10.
    if (text.endsWith(QLatin1Char('%'))) {
        amount.share = true;
        text.chop(1);
        text = text.trimmed();
    }
    // An empty item, as between the commas of "1,,2" or a lone "%", is refused.
    if (text.isEmpty()) {
        *what = QStringLiteral("пусто");
        return std::nullopt;
    }
    // Digits only: no sign, no hexadecimal, no fraction.
    qint64 value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            *what = QStringLiteral("«%1» не целое число").arg(item.trimmed());
            return std::nullopt;
        }
        // The value is capped at kMaxStageCount + 1 as digits arrive, so a digit string of any
        // length cannot overflow and still lands out of range: "99999999999999999999" stops at
        // 100001 and is refused.
        value = qMin<qint64>(value * 10 + (c.unicode() - '0'), qint64(kMaxStageCount) + 1);
    }
    if (amount.share && (!allowShare || value < 1 || value > 100)) {
        *what = QStringLiteral("доля «%1» вне пределов 1%..100%").arg(item.trimmed());
        return std::nullopt;
    }
    if (!amount.share && (value < 1 || value > kMaxStageCount)) {
        *what = QStringLiteral("число «%1» вне пределов 1..%2").arg(item.trimmed()).arg(kMaxStageCount);
        return std::nullopt;
    }
    amount.value = int(value);
    return amount;
}

} // namespace

QString StageAmount::text() const
{
    return share ? QStringLiteral("%1%").arg(value) : QString::number(value);
}

// A count comes back as written, even above total, and sizes cuts it; a share rounds up: 10% of 25
// is (250 + 99) / 100 = 3, and of 0 recorders it is still 1.
int StageAmount::of(int total) const
{
    if (!share)
        return value;
    // Rounded up, so that a small share of a small fleet is still one recorder.
    return qMax(1, int((qint64(total) * value + 99) / 100));
}

// Shares are taken of all checked recorders, not of those left. "1, 10%, 100%" over 25: 1; 10% of
// 25 is 3; 100% is 25, cut to the 21 left, giving [1, 3, 21]. "2" over 5 adds the remainder: [2,
// 3]. Over 0 the list stays empty.
QList<int> StagePlan::sizes(int checked) const
{
    QList<int> sizes;
    int left = checked;
    for (const StageAmount &stage : stages) {
        const int size = qMin(left, stage.of(checked));
        if (size <= 0)
            break;
        sizes << size;
        left -= size;
    }
    if (left > 0)
        sizes << left;
    return sizes;
}

int StagePlan::failureLimit(int stageSize) const
{
    // Rounded up like a stage: 20% after a stage of 3 is (60 + 99) / 100 = 1 failure.
    return maxFailed ? maxFailed->of(stageSize) : 0;
}

std::optional<QList<StageAmount>> parseStages(const QString &text, QString *error)
{
    QList<StageAmount> stages;
    if (text.trimmed().isEmpty())
        return stages;
    // Empty parts are kept, so a trailing comma yields an empty item and an error naming its
    // 1-based stage.
    const QStringList items = text.split(QLatin1Char(','));
    for (int i = 0; i < items.size(); ++i) {
        QString what;
        const std::optional<StageAmount> amount = parseAmount(items[i], true, &what);
        if (!amount) {
            if (error)
                *error = QStringLiteral("Этапы: этап %1: %2 (пример: 1, 10%, 100%)").arg(i + 1).arg(what);
            return std::nullopt;
        }
        stages << *amount;
    }
    return stages;
}

std::optional<std::optional<StageAmount>> parseMaxFailed(const QString &text, QString *error)
{
    // The outer optional tells success, the inner one whether there is a threshold: blank text
    // succeeds with no threshold.
    if (text.trimmed().isEmpty())
        return std::optional<StageAmount>();
    QString what;
    const std::optional<StageAmount> amount = parseAmount(text, true, &what);
    if (!amount) {
        if (error)
            *error = QStringLiteral("Порог неудач: %1 (пример: 2 или 20%)").arg(what);
        return std::nullopt;
    }
    return amount;
}

QString stagesText(const QList<StageAmount> &stages)
{
    QStringList items;
    for (const StageAmount &stage : stages)
        items << stage.text();
    return items.join(QStringLiteral(", "));
}

QString maxFailedText(const std::optional<StageAmount> &maxFailed)
{
    return maxFailed ? maxFailed->text() : QString();
}

QString stopReasonKey(StopReason reason)
{
    switch (reason) {
    case StopReason::None:
        break;
    case StopReason::Threshold:
        return QStringLiteral("threshold");
    case StopReason::Declined:
        return QStringLiteral("declined");
    case StopReason::Operator:
        return QStringLiteral("operator");
    case StopReason::Signal:
        return QStringLiteral("signal");
    case StopReason::Error:
        return QStringLiteral("error");
    case StopReason::Deadline:
        return QStringLiteral("deadline");
    }
    return QString();
}

// An unknown or empty key gives None.
StopReason stopReasonFromKey(const QString &key)
{
    for (StopReason reason : {StopReason::Threshold, StopReason::Declined, StopReason::Operator, StopReason::Signal,
                              StopReason::Error, StopReason::Deadline}) {
        if (stopReasonKey(reason) == key)
            return reason;
    }
    return StopReason::None;
}

QString stopReasonWords(StopReason reason)
{
    switch (reason) {
    case StopReason::None:
        break;
    case StopReason::Threshold:
        return QStringLiteral("достигнут порог неудач");
    case StopReason::Declined:
        return QStringLiteral("оператор отказался от следующего этапа");
    case StopReason::Operator:
        return QStringLiteral("остановлено оператором");
    case StopReason::Signal:
        return QStringLiteral("остановлено сигналом");
    case StopReason::Error:
        return QStringLiteral("остановлено ошибкой");
    case StopReason::Deadline:
        return QStringLiteral("истекло время проверки");
    }
    return QString();
}
