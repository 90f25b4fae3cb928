#pragma once

#include "run/MonitorCheck.h"
#include "run/RecorderOutcome.h"
#include "run/Selection.h"
#include "run/Streaks.h"

#include <QString>
#include <QStringList>
#include <optional>

// What zentar-batch is asked to do: read once from its command line by
// QCommandLineParser and checked once, before anything runs. The job, the
// check and the history command each get the part that is theirs.

enum class BatchCommand { Job, Check, History, Help, Version };

// A diagnostics or update job, run plainly or as a monitoring check.
struct JobOptions
{
    RunJob job = RunJob::Diagnostics;
    QString settingsName;                // as given; empty: the default settings file
    bool open = false;                   // open the report afterwards
    bool switchC = false;                // the update's -c: restart the poll daemon with -c
    std::optional<QString> command;      // run on each recorder after the uploads
    bool verbose = false;
    int jobs = 0;                        // recorders at once; 0: as the settings say
    bool verify = false;                 // on for this run, whatever the settings say
    bool skipIdentical = false;          // likewise
    std::optional<Selection> selection;  // the recorders to serve, whatever their check marks
    std::optional<QString> stages;       // as the settings say when not given
    std::optional<QString> maxFailed;
    bool resume = false;
    bool retryFailed = false;
    QString jsonFile;                    // empty: no JSON
    QString promFile;                    // empty: no textfile
    StreakRule streakRule;
    bool streaksAsked = false;           // --hard-after, --recover-after or --changes-over
    int timeoutSeconds = 0;              // a check's -t: the job is stopped by then; 0: no limit
};

struct HistoryOptions
{
    bool json = false;
    int runs = 10;
    QStringList addresses;  // none: every recorder in the history
    int pruneDays = 0;      // --prune DAYS: remove the runs begun more than DAYS days ago; 0: print
};

struct BatchOptions
{
    // Told even when the line is refused: a refused check answers as a plugin.
    BatchCommand command = BatchCommand::Job;
    JobOptions job;          // Job and Check
    CheckOptions check;      // Check
    HistoryOptions history;  // History
    // Why the command line is refused; empty when it is not. The first line
    // names the fault, any further ones point at it (an expression and a caret).
    QStringList error;
};

BatchOptions parseBatchOptions(const QStringList &arguments);

// What --help prints.
const char *batchHelpText();
