#pragma once

#include "run/RecorderOutcome.h"

#include <memory>

class HistoryStore;
class RunView;

// The outcomes of one run: each recorder's is handed in as soon as it is
// through, told to the run host and committed to the history at once, so a
// killed program loses at most the recorder in progress. The history is
// skipped with one warning when it cannot be written.
class RunLedger
{
public:
    RunLedger(RunView &view, RunJob job);
    // A run that ended by an error still gets its end.
    ~RunLedger();
    RunLedger(const RunLedger &) = delete;
    RunLedger &operator=(const RunLedger &) = delete;

    void start();
    // In list order; the outcome carries the time its recorder took.
    void recorderFinished(const RecorderOutcome &outcome);
    void setReport(const QString &name) { m_run.report = name; }
    void finish();

    const RunResults &results() const { return m_run; }

private:
    void historyFailed();

    RunView &m_view;
    RunResults m_run;
    std::unique_ptr<HistoryStore> m_history;
    bool m_started = false;
    bool m_finished = false;
};
