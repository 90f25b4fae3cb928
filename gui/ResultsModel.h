#pragma once

#include "run/RecorderOutcome.h"
#include "run/Streaks.h"

#include <QAbstractTableModel>
#include <optional>

// The recorders of one run as a table: one row per recorder with its outcome,
// the reason in words, its counts and the change since its previous run of
// the same job. Colours and sort keys come from data(); the run's records are
// only presented, never changed.
class ResultsModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    // How a recorder fares against its previous run.
    // NotProcessed: the stopped job never got through the recorder this time.
    enum class Change { FirstRun, NewlyFailed, StillFailed, Recovered, ProblemsUp, ProblemsDown, Same, NotProcessed };

    struct Row
    {
        RecorderOutcome outcome;
        std::optional<RecorderOutcome> previous;
        int position = 0;  // order in the run
        // Its runs in a row of the same job and settings file; none without a history.
        std::optional<RecorderStreak> streak;
        StreakRule streakRule;
        // The history is still being read: the change and the streak show "…".
        bool historyPending = false;
    };

    // The role that sorts: numbers where the column shows numbers, failed rows
    // before served ones in the outcome column.
    static constexpr int SortRole = Qt::UserRole;

    explicit ResultsModel(QObject *parent = nullptr);

    // staged: the run went in stages; a column after the address shows each
    // recorder's stage, and the outcome column sorts stage by stage.
    void setRun(RunJob job, const QList<Row> &rows, bool staged = false);
    // The same rows, in the same order, with what the history had on them:
    // the table keeps its sorting, selection and scrolling.
    void setHistory(const QList<Row> &rows);
    RunJob job() const { return m_job; }
    const Row &row(int index) const { return m_rows.at(index); }
    static Change changeOf(RunJob job, const Row &row);
    static QString changeText(RunJob job, const Row &row);

    int outcomeColumn() const { return m_staged ? 2 : 1; }
    // -1 without stages.
    int stageColumn() const { return m_staged ? 1 : -1; }
    int streakColumn() const { return columnCount() - 1; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QVariant value(const Row &row, int column) const;
    // The column as a run without stages numbers it; -1 for the stage column.
    int plainColumn(int column) const;

    RunJob m_job = RunJob::Diagnostics;
    bool m_staged = false;
    QList<Row> m_rows;
};
