#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// A staged run: the checked recorders, in list order, go in stages, and a
// stage starts only once the one before it has ended with its failures below
// the threshold. Both are operator's text ("1, 10%, 100%", "2" or "20%"), in
// the settings file and on the command line.

// One stage or a threshold: a count of recorders, or a share (1 to 100 %).
struct StageAmount
{
    bool share = false;
    int value = 0;

    bool operator==(const StageAmount &other) const { return share == other.share && value == other.value; }
    QString text() const;
    // Of total recorders: the count, or the share rounded up (at least 1).
    int of(int total) const;
};

struct StagePlan
{
    QList<StageAmount> stages;  // empty: no stages, one walk over the list
    std::optional<StageAmount> maxFailed;  // empty: no threshold

    bool staged() const { return !stages.isEmpty() || maxFailed.has_value(); }

    // Stage sizes over checked recorders: each stage as written, cut to what
    // is left; a stage that finds none left is dropped, and recorders left
    // after the last one form a stage of their own. They always sum to checked.
    QList<int> sizes(int checked) const;
    // Failures that stop the job after a stage of that size; 0: never.
    int failureLimit(int stageSize) const;
};

// The largest count a stage or a threshold may name.
constexpr int kMaxStageCount = 100000;

// Strict parsers: std::nullopt with a message in Russian that says what is
// wrong and where. Empty text (or blanks only) is no stages / no threshold.
std::optional<QList<StageAmount>> parseStages(const QString &text, QString *error);
std::optional<std::optional<StageAmount>> parseMaxFailed(const QString &text, QString *error);
// The text the parsers read back to the same value.
QString stagesText(const QList<StageAmount> &stages);
QString maxFailedText(const std::optional<StageAmount> &maxFailed);

// How a staged job was stopped, as keys of the JSON and the history.
// Deadline: a check's -t ran out.
enum class StopReason { None, Threshold, Declined, Operator, Signal, Error, Deadline };
QString stopReasonKey(StopReason reason);  // "threshold", "declined", "operator", "signal", "error", "deadline"; empty for None
StopReason stopReasonFromKey(const QString &key);
QString stopReasonWords(StopReason reason);

// What the operator is told between two stages.
struct StageEnd
{
    int stage = 0;      // 1-based: the stage that ended
    int stages = 0;     // how many there are
    int served = 0;
    int failed = 0;
    int limit = 0;      // failures that stop the job; 0: no threshold
    int nextStage = 0;  // the stage that would start next (a resume may pass one by)
    int nextSize = 0;   // its recorders to serve
    QStringList failures;  // "address: why" of each failed recorder, in list order
};
