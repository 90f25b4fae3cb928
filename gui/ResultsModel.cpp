/*
 * Turns one run's recorder outcomes into a Qt table model. Each Row carries the outcome, the
 * previous outcome and the streak. setRun replaces the whole table, and setHistory refills the
 * same rows in place once the history has been read. plainColumn maps the view's columns onto the
 * layout without a stage column, so value, data and headerData share one numbering. changeOf
 * compares a row with its previous run, and its result drives the change column's text, its sort
 * key and each row's background colour.
 */
#include "gui/ResultsModel.h"

#include <QBrush>
#include <QColor>

namespace {

// The columns of each job after the five shared ones (address, outcome, the
// change since the last run, reason, seconds).
// Long titles take two lines ("\n"), so the table fits beside the main window.
const char *const kDiagnosticsHeaders[] = {"Устройств",      "С\nнеполадками",  "Неисправны",  "Плохая\nсвязь",
                                           "Низкое\nU",      "Внешние\nотказы", "Старая\nпрошивка", "Каналов",
                                           "Каналы с\nнеполадками", "Каналы:\nError", "Каналы:\nFailur",
                                           "Каналы:\nWrong"};
// Seven titles, in the same order as the seven values updateValue returns.
const char *const kUpdateHeaders[] = {"Выгружено", "Не надо\nвыгружать", "Не\nвыгружено", "Запросы\nс ошибкой",
                                      "Ошибок", "Выгружено\nи проверено", "Уже\nсовпадали"};
// Job columns start at plain column 5, so column 5 reads index 0 of the job's header and value
// arrays.
constexpr int kShared = 5;
constexpr int kChangeColumn = 2;
constexpr int kSecondsColumn = 4;

// The order of values must match kDiagnosticsHeaders; i is column - kShared, which is 0..11 for
// the columns columnCount gives a diagnostics run.
int diagnosticsValue(const DiagnosticsCounts &c, int i)
{
    const int values[] = {c.deviceRows,       c.problemDevices, c.deviceErrors, c.lowQuality,
                          c.lowVoltage,       c.externalFailures, c.oldFirmware, c.channelRows,
                          c.problemChannels(), c.channelErrors,   c.channelFailures, c.channelWrong};
    return values[i];
}

int updateValue(const RecorderOutcome &o, int i)
{
    // Uploaded, skipped by size, failed, verified (also uploaded), identical.
    int counts[5] = {0, 0, 0, 0, 0};
    for (const FileOutcome &f : o.files) {
        switch (f.result) {
        case FileResult::Verified:
            ++counts[3];
            // A verified file was uploaded as well, so it falls through and also adds to the
            // uploaded count. Example: files Verified, Uploaded and Skipped give uploaded 2,
            // skipped 1, verified 1.
            [[fallthrough]];
        case FileResult::Uploaded:
            ++counts[0];
            break;
        case FileResult::Skipped:
            ++counts[1];
            break;
        case FileResult::Identical:
            ++counts[4];
            break;
        case FileResult::Failed:
        case FileResult::Mismatch:
            ++counts[2];
            break;
        }
    }
    // Each request that is not done counts as one failed request.
    int failedRequests = 0;
    for (const RequestOutcome &r : o.requests)
        failedRequests += r.done ? 0 : 1;
    const int values[] = {counts[0], counts[1], counts[2], failedRequests, o.errors, counts[3], counts[4]};
    return values[i];
}

// What the operator weighs, each as a column shows it: devices and channels
// with problems, or error lines.
struct Trouble
{
    QString words;
    int delta = 0;
};

// Update runs weigh only error lines; diagnostics runs weigh problem devices and problem channels
// separately. Example: problem devices going from 3 to 5 gives the delta +2.
QList<Trouble> troubleChanges(RunJob job, const RecorderOutcome &now, const RecorderOutcome &before)
{
    if (job != RunJob::Diagnostics)
        return {{QStringLiteral("ошибок"), now.errors - before.errors}};
    return {{QStringLiteral("неполадок"), now.counts.problemDevices - before.counts.problemDevices},
            {QStringLiteral("каналов"), now.counts.problemChannels() - before.counts.problemChannels()}};
}

QString signedNumber(int n)
{
    // Callers pass only non-zero deltas, so 2 gives "+2" and -3 gives "-3".
    return n > 0 ? QStringLiteral("+%1").arg(n) : QStringLiteral("-%1").arg(-n);
}

// Dotted IPv4 addresses in numeric order, before any other text.
QString addressSortKey(const QString &address)
{
    const QStringList parts = address.trimmed().split(QLatin1Char('.'));
    QString key = QStringLiteral("0");
    bool numeric = parts.size() == 4;
    for (int i = 0; numeric && i < 4; ++i) {
        bool ok = false;
        const uint part = parts[i].toUInt(&ok);
        numeric = ok && part <= 255 && !parts[i].isEmpty() && parts[i].size() <= 3;
        key += QStringLiteral("%1").arg(part, 3, 10, QLatin1Char('0'));
    }
    return numeric ? key : QStringLiteral("1") + address;
}

} // namespace

ResultsModel::ResultsModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

void ResultsModel::setRun(RunJob job, const QList<Row> &rows, bool staged)
{
    // The model is reset rather than updated, because the job and the staged flag change the
    // column count.
    beginResetModel();
    m_job = job;
    m_staged = staged;
    m_rows = rows;
    endResetModel();
}

void ResultsModel::setHistory(const QList<Row> &rows)
{
    // dataChanged assumes the same rows in the same order, so a list of another length, or an
    // empty table, is ignored.
    if (rows.size() != m_rows.size() || m_rows.isEmpty())
        return;
    m_rows = rows;
    emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

ResultsModel::Change ResultsModel::changeOf(RunJob job, const Row &row)
{
    // The checks run in this order: not processed, then no previous run, then changes in served
    // state. Trouble deltas are compared only when both runs were served.
    if (notProcessed(row.outcome))
        return Change::NotProcessed;
    if (!row.previous)
        return Change::FirstRun;
    const bool was = row.previous->served;
    const bool is = row.outcome.served;
    if (was && !is)
        return Change::NewlyFailed;
    if (!was && !is)
        return Change::StillFailed;
    if (!was && is)
        return Change::Recovered;
    bool up = false;
    bool down = false;
    for (const Trouble &t : troubleChanges(job, row.outcome, *row.previous)) {
        up = up || t.delta > 0;
        down = down || t.delta < 0;
    }
    // Any rise wins over any fall. Example: problem devices +1 and problem channels -2 give
    // ProblemsUp.
    return up ? Change::ProblemsUp : down ? Change::ProblemsDown : Change::Same;
}

QString ResultsModel::changeText(RunJob job, const Row &row)
{
    switch (changeOf(job, row)) {
    case Change::NotProcessed:
        return QStringLiteral("не обработан");
    case Change::FirstRun:
        return QStringLiteral("первый запуск");
    case Change::NewlyFailed:
        return QStringLiteral("новый сбой");
    case Change::StillFailed:
        return QStringLiteral("снова неудачно");
    case Change::Recovered:
        return QStringLiteral("восстановлен");
    case Change::ProblemsUp:
    // Both cases list every non-zero delta, for example "неполадок +1, каналов -2".
    case Change::ProblemsDown: {
        QStringList parts;
        for (const Trouble &t : troubleChanges(job, row.outcome, *row.previous))
            if (t.delta != 0)
                parts << t.words + QLatin1Char(' ') + signedNumber(t.delta);
        return parts.join(QStringLiteral(", "));
    }
    case Change::Same:
        break;
    }
    return QStringLiteral("без изменений");
}

int ResultsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ResultsModel::columnCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    const int own = m_job == RunJob::Diagnostics ? int(std::size(kDiagnosticsHeaders)) : int(std::size(kUpdateHeaders));
    // Diagnostics gives 5 + 12 + 1 = 18 columns, or 19 when staged; updates give 5 + 7 + 1 = 13.
    return kShared + own + (m_staged ? 1 : 0) + 1;  // the streak last
}

int ResultsModel::plainColumn(int column) const
{
    if (!m_staged || column == 0)
        return column;
    // When staged, view column 1 is the stage column (-1) and later columns shift down by one; for
    // example, view column 2 is the outcome column, plain 1.
    return column == 1 ? -1 : column - 1;
}

QVariant ResultsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    section = plainColumn(section);
    if (section < 0)
        return QStringLiteral("Этап");
    const char *const shared[] = {"Адрес", "Итог", "С прошлого\nзапуска", "Причина", "Время, с"};
    if (section < kShared)
        return QString::fromUtf8(shared[section]);
    // The streak column is compared in plain numbering, because section has already been mapped.
    if (section == plainColumn(streakColumn()))
        return QStringLiteral("Подряд");
    const int i = section - kShared;
    return QString::fromUtf8(m_job == RunJob::Diagnostics ? kDiagnosticsHeaders[i] : kUpdateHeaders[i]);
}

QVariant ResultsModel::value(const Row &row, int column) const
{
    const RecorderOutcome &o = row.outcome;
    switch (column) {
    case 0:
        return o.address;
    case 1:
        return o.served ? QStringLiteral("обслужен")
             : notProcessed(o) ? QStringLiteral("не обработан")
                               : QStringLiteral("неудачно");
    case kChangeColumn:
        // A row that was not processed shows its change at once, since that needs no history.
        return row.historyPending && !notProcessed(o) ? QStringLiteral("…") : changeText(m_job, row);
    case 3:
        return o.reply.isEmpty() ? reasonWords(o.reason) : reasonWords(o.reason) + QStringLiteral(": ") + o.reply;
    case kSecondsColumn:
        return QString::number(o.seconds, 'f', 1);
    default:
        break;
    }
    if (column == plainColumn(streakColumn())) {
        if (row.historyPending)
            return QStringLiteral("…");
        if (!row.streak)
            return QString();
        const RecorderStreak &s = *row.streak;
        // The failure count is shown while failures are running; otherwise the success count.
        QString text = s.failures > 0 ? QStringLiteral("неудачно %1").arg(s.failures)
                                      : QStringLiteral("обслужен %1").arg(s.successes);
        if (s.hard)
            text += QStringLiteral(", отказ");
        if (s.changes > 0)
            text += QStringLiteral(", смен %1").arg(s.changes);
        return text;
    }
    // A failed recorder has no counts to show.
    if (m_job == RunJob::Diagnostics && !o.served)
        return QString();
    const int i = column - kShared;
    return m_job == RunJob::Diagnostics ? diagnosticsValue(o.counts, i) : updateValue(o, i);
}

QVariant ResultsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return QVariant();
    const Row &row = m_rows.at(index.row());
    const int column = plainColumn(index.column());
    if (column < 0) {
        // The stage column: its number, sorting stage by stage in the run's order.
        if (role == Qt::DisplayRole)
            return row.outcome.stage;
        // The stage times 10,000,000, plus the position. Example: stage 2, position 5 gives
        // 20000005, so rows stay grouped by stage and in run order as long as positions stay below
        // ten million.
        if (role == SortRole)
            return qint64(row.outcome.stage) * 10000000 + row.position;
        if (role == Qt::TextAlignmentRole)
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant();
    }
    switch (role) {
    case Qt::DisplayRole:
        return value(row, column);
    case SortRole:
        if (column == 0)
            return addressSortKey(row.outcome.address);
        if (column == 1)  // (stage by stage, when staged) failed first, then in the run's order
            return qint64(m_staged ? row.outcome.stage : 0) * 10000000 + (row.outcome.served ? 1000000 : 0) + row.position;
        if (column == kSecondsColumn)
            return row.outcome.seconds;
        // Sorting uses the order in which the Change enum is declared.
        if (column == kChangeColumn)
            return int(changeOf(m_job, row));
        if (column == plainColumn(streakColumn()))  // the longest outage first
            return row.streak ? (row.streak->failures > 0 ? row.streak->failures : -row.streak->successes) : 0;
        if (column >= kShared) {
            const QVariant v = value(row, column);
            // The empty cells of failed diagnostics rows sort as -1, below every count.
            return v.typeId() == QMetaType::Int ? v : QVariant(-1);
        }
        return value(row, column);
    case Qt::ToolTipRole:
        if (column == 3 && row.outcome.reason != FailureReason::None)
            return reasonKey(row.outcome.reason);
        if (column == plainColumn(streakColumn()) && row.streak) {
            QString tip = QStringLiteral("Запусков подряд: неудачных %1, успешных %2; смен за последние %3 запусков: %4")
                              .arg(row.streak->failures)
                              .arg(row.streak->successes)
                              .arg(row.streakRule.changesOver)
                              .arg(row.streak->changes);
            // The hard-failure lines appear only when the rule sets hardAfter above 0.
            if (row.streakRule.hardAfter > 0)
                tip += row.streak->hard
                    ? QStringLiteral("\nОтказ: %1 неудачных запусков подряд, пока не будет %2 успешных подряд")
                          .arg(row.streakRule.hardAfter)
                          .arg(row.streakRule.recoverAfter)
                    : QStringLiteral("\nОтказ считается после %1 неудачных запусков подряд").arg(row.streakRule.hardAfter);
            return tip;
        }
        return QVariant();
    case Qt::TextAlignmentRole:
        // The seconds column and every column after it are right-aligned.
        return column >= kSecondsColumn ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    case Qt::BackgroundRole:
        switch (changeOf(m_job, row)) {
        case Change::NewlyFailed:
        case Change::StillFailed:
            return QBrush(QColor(0xF4, 0xC7, 0xC3));
        case Change::Recovered:
            return QBrush(QColor(0xC8, 0xE6, 0xC9));
        case Change::ProblemsUp:
            return QBrush(QColor(0xFF, 0xEC, 0xB3));
        case Change::NotProcessed:
            return QVariant();
        default:
            // FirstRun, ProblemsDown and Same rows are tinted red only when this run failed.
            return row.outcome.served ? QVariant() : QVariant(QBrush(QColor(0xF4, 0xC7, 0xC3)));
        }
    default:
        return QVariant();
    }
}
