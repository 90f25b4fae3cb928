#pragma once

#include "run/HistoryStore.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <map>

// Which rows of the recorder list a resumed update serves: the job's own
// recorders, found in the list in the job's order, that no part of it has
// reached (a failed one only when its retry is asked for), each in the stage
// it had.
struct ResumePlan
{
    QString refusal;              // why the job cannot be resumed with this list; empty: it can
    std::map<int, int> rows;      // row -> stage (from 1) to serve
    QList<int> stageSizes;        // recorders of each stage of the whole job
    int served = 0;               // job's recorders served by earlier parts
    int failed = 0;               // job's recorders failed in earlier parts, never served
    bool retryFailed = false;
};

// list: the recorder list's texts, row by row.
ResumePlan planResume(const HistoryStore::UpdateJob &job, const QStringList &list, bool retryFailed);
