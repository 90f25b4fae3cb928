#include "run/RunFrame.h"

#include "platform/Dialogs.h"
#include "platform/FolderLock.h"
#include "platform/FtpClient.h"
#include "platform/HttpClient.h"
#include "platform/Numbers.h"
#include "run/RecorderScheduler.h"
#include "run/RunLedger.h"

#include <QDir>

#include <limits>

namespace {

// Long enough for a run that is writing its report and log to let go; short
// enough that a second run started by mistake says so at once.
constexpr int kFolderWaitMs = 3000;

// A run that was killed leaves its fetch folders behind; only a run that owns
// the directory may know that nobody else uses them.
void removeLeftFetchFolders()
{
    QDir current = QDir::current();
    const QString pattern = fetchFolderTemplate().replace(QStringLiteral("XXXXXX"), QStringLiteral("*"));
    for (const QString &name : current.entryList({pattern}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
        QDir(current.filePath(name)).removeRecursively();
}

} // namespace

QString fetchFolderTemplate()
{
    return QStringLiteral(".zentar-fetch-XXXXXX");
}

int beginRun(RunView &view, FolderLock &folder)
{
    int checked = 0;
    const int rows = view.rowCount();
    for (int row = 0; row < rows; ++row) {
        if (view.rowChecked(row))
            ++checked;
    }
    if (checked == 0) {
        dialogs().message(QStringLiteral("Error"),
                          QStringLiteral("Нет выделенных адресов домовых регистраторов"));
        return 0;
    }
    // The local copies, reports and upload.log of two runs in one directory
    // would mix: one run owns it.
    const QString current = QDir::currentPath();
    switch (folder.take(current, kFolderWaitMs)) {
    case FolderLock::Result::Held:
        dialogs().message(QStringLiteral("Error"),
                          QStringLiteral("Папка %1 занята другим запуском программы. Дождитесь его окончания "
                                         "или запустите программу из другой папки.")
                              .arg(QDir::toNativeSeparators(current)));
        return 0;
    case FolderLock::Result::Taken:
        removeLeftFetchFolders();
        break;
    case FolderLock::Result::NoLock:
        // A directory that takes no new file: the run goes on as it always
        // did, and fails where it has to write.
        break;
    }
    view.setJobProgress(checked, 0);
    return checked;
}

int configureFtp(RecorderView &view, const QString &host)
{
    FtpClient &ftp = view.ftp();
    ftp.setUserName(view.ftpUser());
    ftp.setPassword(view.ftpPassword());
    ftp.setPassive(view.ftpPassive());
    const int timeout = strToInt(view.ftpTimeoutText());
    ftp.setTimeout(timeout);
    ftp.setHostName(host);
    return timeout;
}

QString sessionConnectedText()
{
    return QStringLiteral("Подключен");
}

QString sessionClosedText()
{
    return QStringLiteral("Соединение FTP завершено...");
}

void endWalk(RunView &view, RunLedger &ledger, const RecorderWalk &walk)
{
    int position = walk.reached;
    for (int i = 0; i < walk.notReached.size(); ++i)
        ledger.recorderNotReached(position++, view.rowText(walk.notReached[i]), walk.notReachedStages.value(i));
    if (walk.stopped)
        ledger.setStopped();
    if (walk.stopped && (ledger.results().staged || ledger.results().resumes >= 0))
        ledger.plan().stopReason = stopReasonKey(walk.stopReason);
    if (walk.error)
        std::rethrow_exception(walk.error);
}

void finishRun(RunView &view)
{
    view.setStatusText(0, QStringLiteral("Готово"));
    view.setStatusText(1, QString());
}

int32_t clampFileSize(qint64 size)
{
    if (size > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (size < 0)
        return 0;
    return static_cast<int32_t>(size);
}

namespace {

// The kinds both clients share; a server's refusal is told apart by the caller.
FailureReason reasonOf(NetFailure::Kind kind)
{
    switch (kind) {
    case NetFailure::Kind::NoAnswer:
        return FailureReason::Timeout;
    case NetFailure::Kind::Refused:
        return FailureReason::Refused;
    case NetFailure::Kind::Unreachable:
        return FailureReason::Unreachable;
    case NetFailure::Kind::Cancelled:
        return FailureReason::Cancelled;
    case NetFailure::Kind::Ending:
        return FailureReason::Interrupted;
    case NetFailure::Kind::None:
    case NetFailure::Kind::Reply:
    case NetFailure::Kind::Lost:
    case NetFailure::Kind::Other:
        break;
    }
    return FailureReason::Broken;
}

void takeReply(const NetFailure &failure, RecorderOutcome &outcome)
{
    // Only a reply that tells why counts; a positive one before a cut does not.
    if (failure.kind == NetFailure::Kind::Reply || failure.kind == NetFailure::Kind::Other)
        outcome.reply = failure.reply;
}

} // namespace

void noteFtpFailure(const FtpClient &ftp, bool loggingIn, RecorderOutcome &outcome)
{
    const NetFailure failure = ftp.lastFailure();
    outcome.reason = reasonOf(failure.kind);
    if (failure.kind == NetFailure::Kind::Reply) {
        const int code = failure.reply.left(3).toInt();
        if (loggingIn)
            // 421 turns the whole session away (at the greeting, as a rule).
            outcome.reason = code == 421 ? FailureReason::Refused : FailureReason::Login;
        else
            // A name the server will not take: a directory or file that is not there or not allowed.
            outcome.reason = code / 100 == 5 ? FailureReason::Missing : FailureReason::Broken;
    }
    takeReply(failure, outcome);
}

void noteHttpFailure(const HttpClient &http, RecorderOutcome &outcome)
{
    const NetFailure failure = http.lastFailure();
    // A status of 400 or above: the script or what it was to run was refused.
    outcome.reason = failure.kind == NetFailure::Kind::Reply ? FailureReason::Missing : reasonOf(failure.kind);
    takeReply(failure, outcome);
}
