#pragma once

#include "FuzzSupport.h"

#include "platform/TextCodec.h"
#include "run/RecorderOutcome.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <cmath>
#include <cstdlib>
#include <ctime>

// What the run-result targets share: run records made from fuzz bytes, with
// texts as they arrive in the tool (Windows-1251 from files and servers, so
// any byte, NUL and line ends included), and a check that a run's JSON says
// what its records say.

// Takes bytes from the front of the input; 0 once it is used up.
class ByteSource
{
public:
    ByteSource(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}

    uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    int upTo(int most) { return byte() % (most + 1); }
    QString text(int most)
    {
        const int n = int(std::min<size_t>(size_t(upTo(most)), m_size - m_pos));
        const QString text = fromWin1251(fuzzBytes(m_data + m_pos, size_t(n)));
        m_pos += size_t(n);
        return text;
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// Local times are those of a zone that moved its offset and its summer time
// several times, so that a time written with its offset must say which.
inline void useChangingTimeZone()
{
    static const bool set = [] {
        setenv("TZ", "Europe/Moscow", 1);
        tzset();
        return true;
    }();
    (void)set;
}

inline RunResults runFrom(ByteSource &in)
{
    RunResults run;
    run.job = in.byte() % 2 ? RunJob::Update : RunJob::Diagnostics;
    // Between 1990 and 2100.
    qint64 seconds = 631152000;
    for (int i = 0; i < 4; ++i)
        seconds += qint64(in.byte()) << (8 * i);
    run.started = QDateTime::fromSecsSinceEpoch(seconds);
    // A run that never ended (killed) has no end.
    if (in.byte() % 8)
        run.finished = run.started.addSecs(in.byte() * 37);
    run.settings = in.text(24);
    run.report = in.text(16);
    const int recorders = in.upTo(4);
    static const char *const kinds[] = {"stop", "chmod", "command", "start", "restart"};
    for (int i = 0; i < recorders; ++i) {
        RecorderOutcome o;
        o.address = in.text(12);
        o.served = in.byte() % 2;
        o.reason = FailureReason(in.upTo(int(FailureReason::Mismatch)));
        o.reply = in.text(40);
        o.seconds = (in.byte() << 8 | in.byte()) / 7.0;
        for (int DiagnosticsCounts::*field : kCountFields)
            o.counts.*field = in.byte();
        const int files = in.upTo(3);
        for (int f = 0; f < files; ++f)
            o.files.append({in.text(12), FileResult(in.upTo(int(FileResult::Identical))), in.text(8)});
        const int requests = in.upTo(3);
        for (int r = 0; r < requests; ++r)
            o.requests.append({QLatin1String(kinds[in.upTo(4)]), in.text(48), in.byte() % 2 != 0});
        o.errors = in.upTo(9);
        run.recorders.append(o);
    }
    return run;
}

// Empty text is written as null.
inline bool textOrNullSays(const QJsonValue &value, const QString &text)
{
    return text.isEmpty() ? value.isNull() : value.isString() && value.toString() == text;
}

// A time is written with its local offset and means the same second; a time
// never set is null.
inline bool timeSays(const QJsonValue &value, const QDateTime &time)
{
    if (!time.isValid())
        return value.isNull();
    const QDateTime read = QDateTime::fromString(value.toString(), Qt::ISODate);
    return read.isValid() && read.toSecsSinceEpoch() == time.toSecsSinceEpoch()
        && read.offsetFromUtc() == time.toLocalTime().offsetFromUtc();
}

// The fields of one recorder, but its address. A recorder the job was
// stopped before is neither served nor failed.
inline bool outcomeSays(const QJsonObject &json, RunJob job, const RecorderOutcome &o)
{
    const char *const outcome = o.served ? "ok" : o.reason == FailureReason::Stopped ? "stopped" : "failed";
    bool same = json.value("outcome").toString() == outcome
        && textOrNullSays(json.value("reason"), reasonKey(o.reason)) && textOrNullSays(json.value("reply"), o.reply)
        && std::abs(json.value("seconds").toDouble(-1) - o.seconds) <= 0.0005 + 1e-9;
    if (job == RunJob::Diagnostics) {
        const QJsonObject counts = json.value("counts").toObject();
        const int values[] = {o.counts.deviceRows,    o.counts.deviceErrors,  o.counts.lowQuality,
                              o.counts.lowVoltage,    o.counts.externalFailures, o.counts.oldFirmware,
                              o.counts.channelRows,   o.counts.channelErrors, o.counts.channelFailures,
                              o.counts.channelWrong};
        const char *const names[] = {"deviceRows",   "deviceErrors",  "lowQuality",      "lowVoltage",
                                     "externalFailures", "oldFirmware", "channelRows", "channelErrors",
                                     "channelFailures", "channelWrong"};
        same = same && counts.size() == 10 && !json.contains("files");
        for (int i = 0; i < 10; ++i)
            same = same && counts.value(names[i]).toInt(-1) == values[i];
        return same;
    }
    const QJsonArray files = json.value("files").toArray();
    const QJsonArray requests = json.value("requests").toArray();
    same = same && !json.contains("counts") && json.value("errors").toInt(-1) == o.errors
        && files.size() == o.files.size() && requests.size() == o.requests.size();
    for (qsizetype i = 0; same && i < files.size(); ++i) {
        const QJsonObject f = files[i].toObject();
        same = f.value("name").toString() == o.files[i].name
            && f.value("result").toString() == fileResultKey(o.files[i].result);
    }
    for (qsizetype i = 0; same && i < requests.size(); ++i) {
        const QJsonObject r = requests[i].toObject();
        same = r.value("request").toString() == o.requests[i].kind && r.value("path").toString() == o.requests[i].path
            && r.value("result").toString() == (o.requests[i].done ? "done" : "failed");
    }
    return same;
}
