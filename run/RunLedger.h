#pragma once

#include "run/HistoryStore.h"
#include "run/HistoryWriter.h"
#include "run/RecorderOutcome.h"

#include <memory>

class RunView;

// The outcomes of one run. A recorder is written to the history when its work
// begins (as not through) and again as soon as it is through, before it waits
// for its turn in list order, so a killed program leaves a true record of
// every recorder it touched. In list order each outcome is then told to the
// run host and kept for the results. The writes go to a writer thread: only
// the run's start and end wait for them, and then with the window going on.
// A history that cannot be written is warned about once and tried again at
// every later recorder; the run's end catches up on what was missed.
class RunLedger
{
public:
    RunLedger(RunView &view, RunJob job);
    // A run that ended by an error still gets its end.
    ~RunLedger();
    RunLedger(const RunLedger &) = delete;
    RunLedger &operator=(const RunLedger &) = delete;

    // What an update job sets out to serve, set before start() of its first
    // part: the history keeps it for a resume.
    void setMembers(const QList<JobMember> &members) { m_members = members; }
    void start();
    // position: the recorder's place among the recorders the run reached.
    void recorderStarted(int position, const QString &address, int stage = 0);
    void recorderServed(int position, const RecorderOutcome &outcome);
    // In list order; the outcome carries the time its recorder took. With
    // recorded false it also goes to the history (a run that writes it only now).
    void recorderFinished(int position, const RecorderOutcome &outcome, bool recorded = true);
    // A checked recorder that a stopped run never reached.
    void recorderNotReached(int position, const QString &address, int stage = 0);
    void setStopped() { m_run.stopped = true; }
    bool stopped() const { return m_run.stopped; }
    void setReport(const QString &name) { m_run.report = name; }
    void finish();

    const RunResults &results() const { return m_run; }
    // What the run is, set before start().
    RunResults &plan() { return m_run; }

private:
    void write(HistoryWriter::Write write);
    void noteWrites();

    RunView &m_view;
    RunResults m_run;
    QList<JobMember> m_members;
    std::unique_ptr<HistoryWriter> m_writer;
    bool m_warned = false;
    bool m_started = false;
    bool m_finished = false;
};
