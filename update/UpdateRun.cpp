#include "update/UpdateRun.h"

#include "platform/Dialogs.h"
#include "platform/Errors.h"
#include "platform/FolderLock.h"
#include "platform/FtpClient.h"
#include "platform/HttpClient.h"
#include "platform/TextCodec.h"
#include "run/HistoryStore.h"
#include "run/HistoryTask.h"
#include "run/LogJournal.h"
#include "run/RecorderScheduler.h"
#include "run/RunFrame.h"
#include "run/RunLedger.h"
#include "run/WorkerRecorderView.h"
#include "update/RecorderCommand.h"
#include "update/ResumePlan.h"
#include "update/UpdateLog.h"
#include "update/UpdateView.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QSet>
#include <QFileInfo>
#include <QThread>
#include <cerrno>
#include <functional>
#include <memory>
#include <vector>

namespace {

const QString kExecute = QStringLiteral("/cgi-bin/execute?");
const QString kRule = QString(55, QLatin1Char('-'));
// A verified upload lands beside its target under this suffix first.
const QString kTemporarySuffix = QStringLiteral(".zentar-tmp");

// A recorder command request and its two possible log lines.
struct CommandRequest
{
    QString kind;  // as the outcome names it
    QString path;
    QString waitingText;  // empty: status panel 1 is left as it is
    QString doneLine;
    QString failedLine;
};

// Packed DOS date and time (local time): only tells that the file exists.
int32_t dosDateTime(const QDateTime &time)
{
    const QDate d = time.date();
    const QTime t = time.time();
    if (d.year() < 1980)
        return (1 << 21) | (1 << 16);
    const quint32 packed = (quint32(d.year() - 1980) << 25) | (quint32(d.month()) << 21)
        | (quint32(d.day()) << 16) | (quint32(t.hour()) << 11) | (quint32(t.minute()) << 5)
        | quint32(t.second() / 2);
    return static_cast<int32_t>(packed);
}

// Measures every upload entry. False (after the "Error" box) when a file is
// missing; throws IoError when one exists but cannot be opened.
bool measureUploads(UpdateView &view)
{
    const bool digests = view.verifyUploads() || view.skipIdentical();
    for (int i = 0; i < view.uploadCount(); ++i) {
        TUploadEntry &entry = view.uploadEntry(i);
        const QFileInfo info(entry.LocalName);
        if (entry.LocalName.isEmpty() || !info.exists() || info.isDir()) {
            dialogs().message(QStringLiteral("Error"), QStringLiteral("Файл для передачи не найден"));
            return false;
        }
        entry.LocalAge = dosDateTime(info.lastModified());
        // Opened for reading only: a file that may be read but not written can still be sent.
        QFile file(entry.LocalName);
        errno = 0;
        if (!file.open(QIODevice::ReadOnly))
            throw IoError(ioErrorMessage(errno ? errno : EIO));
        entry.LocalSize = clampFileSize(file.size());
        entry.LocalSha256.clear();
        if (digests) {
            // Read in pieces: a big file is never held whole.
            QCryptographicHash hash(QCryptographicHash::Sha256);
            errno = 0;
            if (!hash.addData(&file) || file.error() != QFileDevice::NoError)
                throw IoError(ioErrorMessage(errno ? errno : EIO));
            entry.LocalSha256 = hash.result();
        }
    }
    return true;
}

// What the update sends, so that a resume can tell it is the same: a digest
// of the upload list's entries, and each local file's SHA-256 with its name.
struct UploadDigest
{
    QString list;
    QString files;
};

// False (after the "Error" box) when a local file cannot be read.
bool digestUploads(UpdateView &view, UploadDigest &digest)
{
    QCryptographicHash list(QCryptographicHash::Sha256);
    QStringList files;
    for (int i = 0; i < view.uploadCount(); ++i) {
        const TUploadEntry &entry = view.uploadEntry(i);
        for (const QString &part : {entry.LocalName, entry.ServerPath, entry.ServerName,
                                    QString::number(entry.DoChmod ? 1 : 0)})
            list.addData(part.toUtf8().append('\0'));
        QFile file(entry.LocalName);
        QCryptographicHash content(QCryptographicHash::Sha256);
        if (!file.open(QIODevice::ReadOnly) || !content.addData(&file)) {
            dialogs().message(QStringLiteral("Error"), QStringLiteral("Не могу прочитать файл %1").arg(entry.LocalName));
            return false;
        }
        files << QString::fromLatin1(content.result().toHex()) + QLatin1Char(' ') + entry.LocalName;
    }
    digest.list = QString::fromLatin1(list.result().toHex());
    digest.files = files.join(QLatin1Char('\n'));
    return true;
}

// Why the last update of the settings file cannot be resumed now; empty when
// it can.
QString whyNoResume(const std::optional<HistoryStore::UpdateJob> &job, const UploadDigest &digest,
                    const QString &settings, bool retryFailed)
{
    if (!job)
        return QStringLiteral("Обновлений с файлом настроек %1 в истории запусков нет: продолжать нечего").arg(settings);
    // A job that went through may still have failed recorders to retry.
    if (job->ended && !job->stopped && !(retryFailed && !job->failed.isEmpty()))
        return QStringLiteral("Последнее обновление (запуск %1) не было остановлено или прервано: продолжать нечего")
            .arg(job->lastRunId);
    // A run of an older program kept nothing to compare with.
    if (job->uploadList.isEmpty())
        return QStringLiteral("Обновление (запуск %1) записано без сведений о передаваемых файлах: продолжить его нельзя")
            .arg(job->jobId);
    if (job->uploadList != digest.list)
        return QStringLiteral("Список передаваемых файлов изменился после обновления (запуск %1): продолжить его нельзя")
            .arg(job->jobId);
    const QStringList before = job->uploadFiles.split(QLatin1Char('\n'));
    const QStringList now = digest.files.split(QLatin1Char('\n'));
    for (int i = 0; i < now.size(); ++i) {
        if (before.value(i) != now[i])
            return QStringLiteral("Файл %1 изменился после обновления (запуск %2): продолжить его нельзя")
                .arg(now[i].section(QLatin1Char(' '), 1), QString::number(job->jobId));
    }
    return QString();
}

// A recorder served on a worker: the options and the upload list as they
// were when the recorder was dispatched, and its log lines kept until it is
// committed.
class UpdateWorkerView : public WorkerRecorderView, public UpdateRecorderView
{
public:
    UpdateWorkerView(UpdateView &host, int row, RecorderSession &session)
        : WorkerRecorderView(host, row, session)
        , m_checkSize(host.checkSize())
        , m_deleteFirst(host.deleteFirst())
        , m_pollMode(host.pollMode())
        , m_pollSwitchC(host.pollSwitchC())
        , m_verifyUploads(host.verifyUploads())
        , m_skipIdentical(host.skipIdentical())
    {
        for (int i = 0; i < host.uploadCount(); ++i)
            m_uploads.push_back(host.uploadEntry(i));
    }

    bool checkSize() const override { return m_checkSize; }
    bool deleteFirst() const override { return m_deleteFirst; }
    int pollMode() const override { return m_pollMode; }
    bool pollSwitchC() const override { return m_pollSwitchC; }
    bool verifyUploads() const override { return m_verifyUploads; }
    bool skipIdentical() const override { return m_skipIdentical; }
    int uploadCount() const override { return int(m_uploads.size()); }
    TUploadEntry &uploadEntry(int index) override { return m_uploads.at(size_t(index)); }
    void logLine(const QString &line) override
    {
        m_lines << line;
        if (onLine)
            onLine(line);
    }
    HttpClient &http() override { return session().http(); }

    const QStringList &lines() const { return m_lines; }
    // Each line as it is made, on the worker thread.
    std::function<void(const QString &line)> onLine;

private:
    bool m_checkSize;
    bool m_deleteFirst;
    int m_pollMode;
    bool m_pollSwitchC;
    bool m_verifyUploads;
    bool m_skipIdentical;
    std::vector<TUploadEntry> m_uploads;
    QStringList m_lines;
};

class RecorderUpdate;

// One update run: the command line as sent and the outcomes, which only the
// main thread touches, in list order.
class UpdateRun
{
public:
    explicit UpdateRun(UpdateView &view)
        : m_view(view)
        , m_ledger(view, RunJob::Update)
        , m_journal(updateLogName())
    {
    }
    void run();

private:
    friend class RecorderUpdate;
    void log(const QString &line) { LogUpdate(m_view, line); }
    // The stages, the threshold and (for a resume) the recorders served
    // already; false, having said why, when the run is not to start.
    bool prepareStages(StagedWalk &staged);
    // What a killed run sent without knowing its outcome goes to that run's history too.
    void recordUnsettled(const QList<LogJournal::Unsettled> &unsettled);
    // A resumed job: the whole job's outcome in one line, both parts together.
    void logJobTotals();

    UpdateView &m_view;
    FolderLock m_folder;  // the current directory, ours until the run is over
    QString m_encodedCommand;
    bool m_commandOn = false;
    RunLedger m_ledger;
    // Lines of recorders served ahead of their turn, durable until upload.log has them.
    LogJournal m_journal;
    // A resume: what it serves, and the job it continues.
    std::optional<ResumePlan> m_resume;
    HistoryStore::UpdateJob m_job;
};

// One recorder of an update: served by serve(), its log lines (when they
// waited on a worker) and its outcome committed by commit().
class RecorderUpdate : public RecorderTaskWithView<UpdateRecorderView, UpdateWorkerView>
{
public:
    RecorderUpdate(UpdateRun &run, int row, RecorderSession *session)
        : RecorderTaskWithView(run.m_view, row, session)
        , m_run(run)
        , m_ftp(m_recorder.ftp())
        , m_http(m_recorder.http())
    {
        m_outcome.address = m_recorder.rowText(row);
        if (m_worker) {
            m_worker->onLine = [this](const QString &line) {
                m_run.m_journal.append(position(), logLineBytes(line));
            };
        }
    }

    void started() override
    {
        m_outcome.stage = stage();
        m_run.m_ledger.recorderStarted(position(), m_outcome.address, stage());
    }
    // One the stop cut off counts towards no threshold: the job's doing, not the recorder's.
    bool failed() const override { return !m_outcome.served && !notProcessed(m_outcome); }
    QString failureText() const override
    {
        return m_outcome.address + QStringLiteral(": ") + reasonWords(m_outcome.reason)
            + (m_outcome.reply.isEmpty() ? QString() : QStringLiteral(": ") + m_outcome.reply);
    }
    void serve() override;
    void served() override;
    void commit() override;

private:
    void uploadEntry(const TUploadEntry &entry);
    bool sameOnRecorder(const TUploadEntry &entry);
    void verifyAndSwap(const TUploadEntry &entry, const QString &temporary);
    void removeTemporary(const QString &temporary);
    void request(const CommandRequest &req);
    // Journalled before a request or an upload goes out, until its outcome is known.
    void sending(const QString &line);
    void changeDirectory(const TUploadEntry &entry);
    QString pollPath(const QString &action) const;
    void log(const QString &line) { m_recorder.logLine(line); }
    // An " ERROR: " line for the recorder; the first one gives its reason.
    void logFtpError(const QString &line, bool loggingIn = false);
    void logHttpError(const QString &line);
    // An " ERROR: " line for a file read back otherwise than it was sent.
    void logMismatch(const QString &line, const QString &reply);

    UpdateRun &m_run;
    FtpClient &m_ftp;
    HttpClient &m_http;
    RecorderOutcome m_outcome;
};

void UpdateRun::run()
{
    m_commandOn = m_view.commandOn();
    if (m_commandOn)
        m_encodedCommand = QString(m_view.commandText()).replace(QLatin1Char(' '), QStringLiteral("%20"));
    if (beginRun(m_view, m_folder) == 0)
        return;
    if (!measureUploads(m_view))
        return;
    StagedWalk staged;
    if (!prepareStages(staged))
        return;
    const bool staging = staged.plan.staged() || m_ledger.results().resumes >= 0;

    m_ledger.start();
    // What a killed run served but could not log goes in before this run's lines.
    QString journalError;
    QList<LogJournal::Unsettled> unsettled;
    const int recovered = LogJournal::recover(updateLogName(), &journalError, &unsettled);
    recordUnsettled(unsettled);
    if (recovered < 0)
        m_view.runWarning(QStringLiteral("Строки прерванного запуска не дописаны в %1: %2").arg(updateLogName(), journalError));
    else if (recovered > 0)
        m_view.runWarning(QStringLiteral("В %1 дописаны строки прерванного запуска: %2").arg(updateLogName()).arg(recovered));
    log(kRule);
    log(QStringLiteral("Начало работы"));
    log(kRule);
    if (m_resume) {
        log(QStringLiteral("Продолжение обновления (запуск %1), уже обслужено регистраторов: %2")
                .arg(m_ledger.results().resumes)
                .arg(m_resume->served));
        if (m_resume->failed > 0 && m_resume->retryFailed)
            log(QStringLiteral("Неудачные в прошлых частях повторяются: %1").arg(m_resume->failed));
        else if (m_resume->failed > 0)
            log(QStringLiteral("Неудачные в прошлых частях не повторяются: %1").arg(m_resume->failed));
    }

    const RecorderWalk walk = RecorderScheduler(m_view).run([this](int row, RecorderSession *session) {
        return std::make_unique<RecorderUpdate>(*this, row, session);
    }, staging ? &staged : nullptr);
    m_journal.close();
    if (walk.stopped && !walk.error)
        log(QStringLiteral("Задание остановлено, не обработано регистраторов: %1").arg(walk.notReached.size()));
    if (m_resume && !walk.error)
        logJobTotals();
    endWalk(m_view, m_ledger, walk);
    finishRun(m_view);
    m_ledger.finish();
}

bool UpdateRun::prepareStages(StagedWalk &staged)
{
    UploadDigest digest;
    if (!digestUploads(m_view, digest))
        return false;
    RunResults &plan = m_ledger.plan();
    plan.uploadList = digest.list;
    plan.uploadFiles = digest.files;
    QString stages = m_view.stagesSetting();
    QString maxFailed = m_view.maxFailedSetting();
    if (m_view.resumeRequested()) {
        const QString settings = m_view.settingsPath();
        const QString path = m_view.historyPath();
        std::optional<HistoryStore::UpdateJob> job;
        if (!path.isEmpty()) {
            struct Read
            {
                std::optional<HistoryStore::UpdateJob> job;
                QString error;
            };
            const Read read = HistoryTask::await(path, HistoryStore::Access::ReadOnly, [settings](HistoryStore &history) {
                Read r;
                r.job = history.lastUpdate(settings);
                r.error = history.errorString();
                return r;
            });
            if (!read.error.isEmpty()) {
                dialogs().message(QStringLiteral("Error"),
                                  QStringLiteral("История запусков не прочитана (%1): %2").arg(path, read.error));
                return false;
            }
            job = read.job;
        }
        const QString why = whyNoResume(job, digest, settings, m_view.retryFailedRequested());
        if (!why.isEmpty()) {
            dialogs().message(QStringLiteral("Error"), why);
            return false;
        }
        QStringList list;
        for (int row = 0; row < m_view.rowCount(); ++row)
            list << m_view.rowText(row);
        m_resume = planResume(*job, list, m_view.retryFailedRequested());
        if (!m_resume->refusal.isEmpty()) {
            dialogs().message(QStringLiteral("Error"), m_resume->refusal);
            return false;
        }
        m_job = *job;
        // The job keeps the stages it began with, and its recorders.
        stages = job->stages;
        maxFailed = job->maxFailed;
        staged.rows = m_resume->rows;
        staged.sizes = m_resume->stageSizes;
        plan.resumes = job->jobId;
        m_view.setJobProgress(int(m_resume->rows.size()), 0);
    }
    QString error;
    const auto parsedStages = parseStages(stages, &error);
    const auto parsedLimit = parsedStages ? parseMaxFailed(maxFailed, &error) : std::nullopt;
    if (!parsedStages || !parsedLimit) {
        dialogs().message(QStringLiteral("Error"), error);
        return false;
    }
    staged.plan.stages = *parsedStages;
    staged.plan.maxFailed = *parsedLimit;
    plan.staged = staged.plan.staged();
    if (!m_resume) {
        // What this job sets out to serve, kept for its resume: the rows checked now, in their stages.
        QList<JobMember> members;
        for (int row = 0; row < m_view.rowCount(); ++row) {
            if (m_view.rowChecked(row))
                members.append({m_view.rowText(row), 0});
        }
        if (plan.staged) {
            int index = 0;
            const QList<int> sizes = staged.plan.sizes(int(members.size()));
            for (int stage = 0; stage < sizes.size(); ++stage) {
                for (int i = 0; i < sizes[stage]; ++i)
                    members[index++].stage = stage + 1;
            }
        }
        m_ledger.setMembers(members);
    }
    plan.stages = stagesText(staged.plan.stages);
    plan.maxFailed = maxFailedText(staged.plan.maxFailed);
    if (plan.staged) {
        staged.stageStarted = [this](int stage, int stages, int size) {
            log(QStringLiteral("Этап %1 из %2: регистраторов %3").arg(stage).arg(stages).arg(size));
        };
        staged.stageEnded = [this](const StageEnd &end, StopReason stop) {
            QString line = QStringLiteral("Этап %1 из %2 окончен: обслужено %3, неудачно %4")
                               .arg(end.stage)
                               .arg(end.stages)
                               .arg(end.served)
                               .arg(end.failed);
            // Reached between two stages, or within one (no further recorder started).
            if (stop == StopReason::Threshold && end.nextStage > 0)
                line += QStringLiteral(", порог неудач %1 достигнут, следующие этапы не начаты").arg(end.limit);
            else if (stop == StopReason::Threshold)
                line += QStringLiteral(", порог неудач %1 достигнут, задание остановлено").arg(end.limit);
            else if (stop == StopReason::Declined)
                line += QStringLiteral(", следующий этап отменен оператором");
            log(line);
        };
    }
    return true;
}

void UpdateRun::recordUnsettled(const QList<LogJournal::Unsettled> &unsettled)
{
    const QString path = m_view.historyPath();
    if (unsettled.isEmpty() || path.isEmpty())
        return;
    const QString error = HistoryTask::await(path, HistoryStore::Access::ReadWrite, [unsettled](HistoryStore &history) {
        for (const LogJournal::Unsettled &sent : unsettled) {
            if (sent.runId >= 0)
                history.addWarning(sent.runId, sent.address + QStringLiteral(":") + fromWin1251(sent.line));
        }
        return history.errorString();
    });
    if (!error.isEmpty())
        m_view.historyWarning(QStringLiteral("История запусков не записана (%1): %2").arg(path, error));
}

void UpdateRun::logJobTotals()
{
    // This part's outcome where it served the recorder, else the parts' before.
    QSet<QString> served(m_job.served.cbegin(), m_job.served.cend());
    QSet<QString> failed(m_job.failed.cbegin(), m_job.failed.cend());
    for (const RecorderOutcome &o : m_ledger.results().recorders) {
        if (o.served) {
            served.insert(o.address);
            failed.remove(o.address);
        } else if (o.reason != FailureReason::Stopped) {
            failed.insert(o.address);
        }
    }
    int ok = 0;
    int bad = 0;
    for (const JobMember &member : m_job.members) {
        if (served.contains(member.address))
            ++ok;
        else if (failed.contains(member.address))
            ++bad;
    }
    const int members = int(m_job.members.size());
    log(QStringLiteral("Итог обновления (запуск %1): обслужено %2 из %3, неудачно %4, не обработано %5")
            .arg(m_job.jobId)
            .arg(ok)
            .arg(members)
            .arg(bad)
            .arg(members - ok - bad));
}

void RecorderUpdate::logFtpError(const QString &line, bool loggingIn)
{
    if (m_outcome.errors++ == 0)
        noteFtpFailure(m_ftp, loggingIn, m_outcome);
    log(line);
}

void RecorderUpdate::logMismatch(const QString &line, const QString &reply)
{
    if (m_outcome.errors++ == 0) {
        m_outcome.reason = FailureReason::Mismatch;
        m_outcome.reply = reply;
    }
    log(line);
}

void RecorderUpdate::logHttpError(const QString &line)
{
    if (m_outcome.errors++ == 0)
        noteHttpFailure(m_http, m_outcome);
    log(line);
}

void RecorderUpdate::serve()
{
    m_recorder.setStatusText(0, m_recorder.rowText(m_row));
    log(QStringLiteral("Обработка ") + m_recorder.rowText(m_row));
    const int timeout = configureFtp(m_recorder, m_recorder.rowText(m_row));
    // The web server gets the same patience as the FTP server, so a hung one cannot hold the run.
    m_http.setTimeout(timeout);

    m_recorder.setStatusText(1, QStringLiteral("Попытка соединения..."));
    if (!m_ftp.connectAndLogin()) {
        logFtpError(QStringLiteral(" ERROR: Не могу подключиться к ") + m_recorder.rowText(m_row), true);
    } else {
        m_ftp.typeBinary();
        if (m_recorder.pollMode() == 2) {
            request({QStringLiteral("stop"), pollPath(QStringLiteral("stop")), QStringLiteral("Попытка остановки опроса..."),
                     QStringLiteral(" INFO: Опрос остановлен"),
                     QStringLiteral(" ERROR: Не могу остановить программу опроса")});
        }
        for (int i = 0; i < m_recorder.uploadCount(); ++i)
            uploadEntry(m_recorder.uploadEntry(i));
        // The operator's command is for the files uploaded; after «Стоп» they may not be.
        if (m_run.m_commandOn && m_recorder.jobStopping()) {
            log(QStringLiteral(" ERROR: Команда не выполнена: задание остановлено"));
        } else if (m_run.m_commandOn) {
            // A fixed pause for the recorder to settle; the thread that serves
            // the recorder (the window's, one at a time) is deliberately not serviced.
            QThread::msleep(1000);
            request({QStringLiteral("command"), kExecute + m_run.m_encodedCommand, QString(),
                     QStringLiteral(" INFO: Команда выполнена"),
                     QStringLiteral(" ERROR: Не могу выполнить команду: ") + m_run.m_encodedCommand});
        }
        const int mode = m_recorder.pollMode();
        if (mode == 2) {
            request({QStringLiteral("start"), pollPath(QStringLiteral("start")), QStringLiteral("Ожидание ответа на запрос..."),
                     QStringLiteral(" INFO: Опрос запущен"),
                     QStringLiteral(" ERROR: Не могу запустить программу опроса")});
        } else if (mode == 1) {
            request({QStringLiteral("restart"), pollPath(QStringLiteral("restart")), QStringLiteral("Ожидание ответа на запрос..."),
                     QStringLiteral(" INFO: Опрос перезагружен"),
                     QStringLiteral(" ERROR: Не могу перезапустить программу опроса")});
        }
    }
    m_recorder.setStatusText(1, QStringLiteral("Отключение..."));
    m_ftp.quit();
    m_outcome.served = m_outcome.errors == 0;
}

void RecorderUpdate::served()
{
    m_outcome.seconds = servedSeconds();
    if (serveFailed()) {
        // An error (a log that cannot be written) cut the recorder's work short.
        m_outcome.served = false;
        if (m_outcome.reason == FailureReason::None)
            m_outcome.reason = FailureReason::Stopped;
    } else if (m_outcome.reason == FailureReason::Cancelled && jobStopping()) {
        m_outcome.reason = FailureReason::Stopped;
    }
    m_run.m_ledger.recorderServed(position(), m_outcome);
}

void RecorderUpdate::commit()
{
    // Lines that waited on a worker go out now, each recorder's together and
    // in list order, as far as the log takes them; the journal keeps the rest
    // for the next run.
    std::exception_ptr error;
    if (m_worker) {
        int written = 0;
        try {
            for (const QString &line : m_worker->lines()) {
                m_run.log(line);
                ++written;
            }
        } catch (...) {
            error = std::current_exception();
        }
        m_run.m_journal.written(position(), written);
    }
    m_run.m_ledger.recorderFinished(position(), m_outcome);
    if (error)
        std::rethrow_exception(error);
}

void RecorderUpdate::changeDirectory(const TUploadEntry &entry)
{
    // Its failure goes unnoticed: the next command works in the current directory.
    m_recorder.setStatusText(1, QStringLiteral("Меняю текущий каталог..."));
    m_ftp.setHostDirName(entry.ServerPath);
    m_ftp.changeDirectory();
}

// With the identical skip: the recorder's copy has the local file's size
// and, read back, its SHA-256.
bool RecorderUpdate::sameOnRecorder(const TUploadEntry &entry)
{
    m_recorder.setStatusText(1, QStringLiteral("Сравниваю файл ") + entry.ServerName + QStringLiteral(" ..."));
    m_recorder.setCurrentFileSize(entry.LocalSize);
    m_ftp.setHostFileName(entry.ServerName);
    return m_ftp.getDigest() && m_ftp.digestResult() == entry.LocalSha256;
}

void RecorderUpdate::uploadEntry(const TUploadEntry &entry)
{
    const bool verify = m_recorder.verifyUploads();
    const bool skipIdentical = m_recorder.skipIdentical();
    if (m_recorder.checkSize() || skipIdentical) {
        changeDirectory(entry);
        m_recorder.setStatusText(1, QStringLiteral("Определяю размер файла..."));
        m_ftp.setHostFileName(entry.ServerName);
        if (m_ftp.size() && m_ftp.sizeResult() == entry.LocalSize) {
            // The same size alone is no proof once the content may be compared.
            if (!skipIdentical) {
                log(QStringLiteral(" INFO: Файл ") + entry.ServerName + QStringLiteral(" загружать не надо"));
                m_outcome.files << FileOutcome{entry.ServerName, FileResult::Skipped, QString()};
                return;
            }
            if (sameOnRecorder(entry)) {
                log(QStringLiteral(" INFO: Файл ") + entry.ServerName
                    + QStringLiteral(" совпадает с загружаемым, загружать не надо"));
                m_outcome.files << FileOutcome{entry.ServerName, FileResult::Identical,
                                               QString::fromLatin1(entry.LocalSha256.toHex())};
                return;
            }
        }
    }
    // A verified upload replaces the old file only once the new one is proven:
    // deleting it first would leave none when the upload fails.
    if (m_recorder.deleteFirst() && !verify) {
        changeDirectory(entry);
        m_recorder.setStatusText(1, QStringLiteral("Удаляю файл..."));
        m_ftp.setHostFileName(entry.ServerName);
        if (!m_ftp.deleteFile())
            logFtpError(QStringLiteral(" ERROR: Не могу удалить файл"));
    }
    changeDirectory(entry);
    m_ftp.setLocalFileName(entry.LocalName);
    m_recorder.setStatusText(1, QStringLiteral("Запись файла ") + entry.ServerName + QStringLiteral(" ..."));
    m_recorder.setCurrentFileSize(entry.LocalSize);
    const QString stored = verify ? entry.ServerName + kTemporarySuffix : entry.ServerName;
    m_ftp.setHostFileName(stored);
    sending(QStringLiteral(" ERROR: Файл %1 передавался, итог неизвестен: запуск прерван").arg(entry.ServerName));
    const bool put = m_ftp.put();
    m_run.m_journal.settled(position());
    // After «Стоп» the line names the file and why; otherwise it is the usual one.
    const bool stopped = !put && m_recorder.jobStopping();
    if (!put) {
        m_outcome.files << FileOutcome{entry.ServerName, FileResult::Failed, QString()};
        logFtpError(stopped ? QStringLiteral(" ERROR: Не могу выгрузить файл %1: задание остановлено").arg(entry.ServerName)
                            : QStringLiteral(" ERROR: Не могу выгрузить файл"));
        // A temporary the server never opened for this upload is not ours
        // (another program's, or left read-only on purpose): it stays.
        if (verify && m_ftp.transferBegun())
            removeTemporary(stored);
    } else if (!verify) {
        m_outcome.files << FileOutcome{entry.ServerName, FileResult::Uploaded, QString()};
        log(QStringLiteral(" INFO: Файл ") + entry.ServerName + QStringLiteral(" выгружен"));
    } else {
        log(QStringLiteral(" INFO: Файл ") + entry.ServerName + QStringLiteral(" выгружен"));
        verifyAndSwap(entry, stored);
    }

    // No chmod for a file the stop kept from the recorder.
    if (entry.DoChmod && !stopped) {
        // The target as one argument, whatever blanks or shell characters its name holds.
        request({QStringLiteral("chmod"), executeRequest(QStringLiteral("/bin/chmod a+x ") + shellWord(entry.ServerPath + entry.ServerName)),
                 QStringLiteral("Ожидание ответа на запрос chmod..."), QStringLiteral(" INFO: chmod выполнен"),
                 QStringLiteral(" ERROR: Не могу выполнить chmod")});
    }
}

// The stored file read back and hashed as it arrives; only when it is what
// was sent does it take the target's name, in one step, so the target never
// holds a part of a file and a failed file leaves the old one in place.
void RecorderUpdate::verifyAndSwap(const TUploadEntry &entry, const QString &temporary)
{
    const QString name = entry.ServerName;
    m_recorder.setStatusText(1, QStringLiteral("Проверка файла ") + name + QStringLiteral(" ..."));
    m_recorder.setCurrentFileSize(entry.LocalSize);
    m_ftp.setHostFileName(temporary);
    if (!m_ftp.getDigest()) {
        const NetFailure failure = m_ftp.lastFailure();
        if (failure.kind == NetFailure::Kind::Reply) {
            // The server refuses the file it has just acknowledged: it does not hold what was sent.
            m_outcome.files << FileOutcome{name, FileResult::Mismatch, QString()};
            logMismatch(QStringLiteral(" ERROR: Файл ") + name
                            + QStringLiteral(" не совпадает с выгруженным: сервер не отдает его"),
                        failure.reply);
        } else {
            m_outcome.files << FileOutcome{name, FileResult::Failed, QString()};
            logFtpError(QStringLiteral(" ERROR: Не могу прочитать файл ") + name + QStringLiteral(" для проверки"));
        }
        removeTemporary(temporary);
        return;
    }
    if (m_ftp.digestResult() != entry.LocalSha256) {
        m_outcome.files << FileOutcome{name, FileResult::Mismatch, QString()};
        logMismatch(QStringLiteral(" ERROR: Файл %1 не совпадает с выгруженным: прочитано байт %2 из %3")
                        .arg(name)
                        .arg(m_ftp.digestBytes())
                        .arg(entry.LocalSize),
                    QString());
        removeTemporary(temporary);
        return;
    }
    m_recorder.setStatusText(1, QStringLiteral("Замена файла ") + name + QStringLiteral(" ..."));
    m_ftp.setHostFileName(temporary);
    if (!m_ftp.rename(name)) {
        m_outcome.files << FileOutcome{name, FileResult::Failed, QString()};
        logFtpError(QStringLiteral(" ERROR: Не могу заменить файл ") + name);
        removeTemporary(temporary);
        return;
    }
    m_outcome.files << FileOutcome{name, FileResult::Verified, QString::fromLatin1(entry.LocalSha256.toHex())};
    log(QStringLiteral(" INFO: Файл ") + name + QStringLiteral(" проверен: SHA-256 совпадает"));
}

void RecorderUpdate::removeTemporary(const QString &temporary)
{
    // What it gives does not matter: the file has failed already, and a
    // temporary left behind is overwritten by the next upload.
    m_recorder.setStatusText(1, QStringLiteral("Удаляю временный файл..."));
    m_ftp.setHostFileName(temporary);
    m_ftp.deleteFile();
}

QString RecorderUpdate::pollPath(const QString &action) const
{
    QString path = kExecute + QStringLiteral("/mnt/dos/bin/opd%20") + action;
    if (action != QLatin1String("stop") && m_recorder.pollSwitchC())
        path += QStringLiteral("%20-c");
    return path;
}

void RecorderUpdate::sending(const QString &line)
{
    m_run.m_journal.sending(position(), m_run.m_ledger.results().historyId, m_outcome.address, logLineBytes(line));
}

void RecorderUpdate::request(const CommandRequest &req)
{
    if (!req.waitingText.isEmpty())
        m_recorder.setStatusText(1, req.waitingText);
    // A kill before the answer must not leave a request (a stopped poll daemon) untold.
    sending(QStringLiteral(" ERROR: Запрос %1 отправлен, ответ не получен: запуск прерван").arg(req.path));
    const bool done = m_http.get(m_recorder.rowText(m_row), req.path);
    m_run.m_journal.settled(position());
    m_outcome.requests << RequestOutcome{req.kind, req.path, done};
    if (done)
        log(req.doneLine);
    else
        logHttpError(req.failedLine);
}

} // namespace

void RunSoftwareUpdate(UpdateView &view)
{
    UpdateRun(view).run();
}
