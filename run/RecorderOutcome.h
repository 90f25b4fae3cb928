#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <iterator>
#include <optional>

// What became of each recorder in a run, as the run fills it: the records the
// results window, the history and the JSON output are built from.

enum class RunJob { Diagnostics, Update };

// Why a recorder was not served. The keys are part of the JSON output and the
// history, so they never change.
// Stopped: the job was stopped, or ended by an error, before this recorder was
// through; such a recorder is neither served nor failed.
// Mismatch: a file read back after its upload was not what was sent.
enum class FailureReason { None, Unreachable, Refused, Login, Missing, Timeout, Broken, Cancelled, Interrupted, Stopped,
                           Mismatch };
// The last reason of the enum: a reason added goes after it, and this moves along.
inline constexpr FailureReason kLastFailureReason = FailureReason::Mismatch;

// Every reason but None, with its key and the operator's words for it. The
// JSON, the check's performance data, the textfile and the history all take
// their keys from here, so that no output leaves a reason out.
struct FailureReasonName
{
    FailureReason reason;
    const char *key;
    const char *words;
};
inline constexpr FailureReasonName kFailureReasons[] = {
    {FailureReason::Unreachable, "unreachable", "Нет связи: соединение не установлено за время ожидания"},
    {FailureReason::Refused, "refused", "Соединение отвергнуто"},
    {FailureReason::Login, "login", "Логин или пароль не приняты"},
    {FailureReason::Missing, "missing", "Каталог или файл не найден"},
    {FailureReason::Timeout, "timeout", "Нет ответа"},
    {FailureReason::Broken, "broken", "Передача или ответ оборваны"},
    {FailureReason::Cancelled, "cancelled", "Отменено оператором"},
    {FailureReason::Interrupted, "interrupted", "Прервано закрытием окна"},
    {FailureReason::Stopped, "stopped", "Не обработан: задание остановлено"},
    {FailureReason::Mismatch, "mismatch", "Файл на регистраторе не совпал с отправленным"},
};

namespace detail {
constexpr bool everyReasonListed()
{
    // In the enum's order, None left out: a reason left out of the list
    // breaks the build.
    for (size_t i = 0; i < std::size(kFailureReasons); ++i)
        if (kFailureReasons[i].reason != FailureReason(int(i) + 1))
            return false;
    return std::size(kFailureReasons) == size_t(kLastFailureReason);
}
} // namespace detail
static_assert(detail::everyReasonListed(), "a failure reason without its key");

QString jobKey(RunJob job);                      // "diagnostics", "update"
std::optional<RunJob> jobFromKey(const QString &key);
QString reasonKey(FailureReason reason);         // "unreachable"...; empty for None
FailureReason reasonFromKey(const QString &key); // None for an unknown key
QString reasonWords(FailureReason reason);       // the operator's words for it

// One recorder's share of the diagnostics counters.
struct DiagnosticsCounts
{
    int deviceRows = 0;
    int deviceErrors = 0;
    int lowQuality = 0;
    int lowVoltage = 0;
    int externalFailures = 0;
    int oldFirmware = 0;
    int channelRows = 0;
    int channelErrors = 0;
    int channelFailures = 0;
    int channelWrong = 0;
    // Device rows with at least one problem (a row with two problems counts once).
    int problemDevices = 0;

    // Channel rows with a problem, each hit counted.
    int problemChannels() const { return channelErrors + channelFailures + channelWrong; }
    bool operator==(const DiagnosticsCounts &other) const;
    // Each count less the other's.
    DiagnosticsCounts operator-(const DiagnosticsCounts &other) const;
};

// Every count in a fixed order, for code that treats them alike (the history's columns).
inline constexpr int DiagnosticsCounts::*kCountFields[] = {
    &DiagnosticsCounts::deviceRows,      &DiagnosticsCounts::deviceErrors,  &DiagnosticsCounts::lowQuality,
    &DiagnosticsCounts::lowVoltage,      &DiagnosticsCounts::externalFailures, &DiagnosticsCounts::oldFirmware,
    &DiagnosticsCounts::channelRows,     &DiagnosticsCounts::channelErrors, &DiagnosticsCounts::channelFailures,
    &DiagnosticsCounts::channelWrong,    &DiagnosticsCounts::problemDevices};

// Verified: uploaded, read back the same and put in place; Mismatch: read
// back otherwise; Identical: already on the recorder, byte for byte.
enum class FileResult { Uploaded, Skipped, Failed, Verified, Mismatch, Identical };
// "uploaded", "skipped", "failed", "verified", "mismatch", "identical"
QString fileResultKey(FileResult result);
FileResult fileResultFromKey(const QString &key); // Failed for an unknown key

struct FileOutcome
{
    QString name;  // the name on the recorder
    FileResult result = FileResult::Failed;
    QString sha256;  // hex digest of what was found on the recorder (verified, identical); else empty
};

// One recorder command request of an update.
struct RequestOutcome
{
    QString kind;  // "stop", "chmod", "command", "start", "restart"
    QString path;
    bool done = false;
};

struct RecorderOutcome
{
    QString address;
    bool served = false;
    FailureReason reason = FailureReason::None;
    QString reply;        // the server's reply to the failed step, when it gave one
    double seconds = 0;
    DiagnosticsCounts counts;        // diagnostics
    QList<FileOutcome> files;        // update
    QList<RequestOutcome> requests;  // update
    int errors = 0;                  // update: " ERROR: " lines logged for it
    int stage = 0;                   // a staged run: the recorder's stage, from 1; 0 otherwise
};

// A recorder the stopped job never got through (never reached, or cut off by
// the stop): «не обработан» everywhere, neither served nor failed.
inline bool notProcessed(const RecorderOutcome &o)
{
    return !o.served && o.reason == FailureReason::Stopped;
}

// One run as a whole: told to the run host when it ends, written as JSON.
struct RunResults
{
    RunJob job = RunJob::Diagnostics;
    QDateTime started;
    QDateTime finished;
    QString settings;  // path of the settings file, empty when none
    QString report;    // the report written, empty when none
    QList<RecorderOutcome> recorders;
    qint64 historyId = -1;  // the run's row in the history, -1 when not kept
    // The job was stopped (by the operator, a signal, the window closing or an
    // error) before it reached every checked recorder.
    bool stopped = false;
    // A staged run (stages or a failure threshold set): the stages and the
    // threshold as the operator wrote them, and why it stopped.
    bool staged = false;
    QString stages;
    QString maxFailed;
    QString stopReason;  // a StopReason key, empty when it was not stopped
    // An update: the history id of the job this run continues (-1: none), and
    // what the upload list was: a digest of its entries, and each local
    // file's SHA-256 with its name ("<hex> <name>" lines).
    qint64 resumes = -1;
    QString uploadList;
    QString uploadFiles;
};

// ISO 8601 with the local offset, "2025-03-01T06:30:00+03:00".
QString isoWithOffset(const QDateTime &time);
