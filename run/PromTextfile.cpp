/*
 * Writes and reads Prometheus text exposition files for the job's metrics. promFamilies builds the
 * families from a run, from the fleet's outcomes in earlier runs and from the recorders' streaks.
 * promText serialises them, escaping help and label values and printing whole numbers without a
 * fraction, and writePromTextfile puts that text in place through a save file. parsePromText reads
 * such text back into families under strict rules: one HELP and one TYPE per family, TYPE before
 * samples, no time stamps, and a family's lines kept together. The equality operators, which treat
 * NaN as equal to NaN, let families be compared.
 */
#include "run/PromTextfile.h"

#include <QSaveFile>
#include <QSet>
#include <cmath>

namespace {

bool sameValue(double a, double b)
{
    // NaN never equals itself, so without the second test a sample holding NaN would differ from
    // its own copy.
    return a == b || (std::isnan(a) && std::isnan(b));
}

QByteArray valueText(double v)
{
    // These are the format's spellings for the special values.
    if (std::isnan(v))
        return "NaN";
    if (std::isinf(v))
        return v > 0 ? "+Inf" : "-Inf";
    // Whole values below 1e15 in magnitude print as integers, 3.0 as "3" and -2.0 as "-2". Any
    // other value prints as the shortest text that reads back to the same double, 0.25 as "0.25".
    if (v == std::floor(v) && std::fabs(v) < 1e15)
        return QByteArray::number(qint64(v));
    return QByteArray::number(v, 'g', QLocale::FloatingPointShortest);
}

QByteArray escaped(const QString &text, bool quote)
{
    QByteArray out;
    // Goes byte by byte over the UTF-8 form; bytes of multi-byte characters never equal these
    // ASCII ones and pass through unchanged. Quotes are escaped only when quote is set (label
    // values), so HELP text escapes only backslashes and line breaks.
    for (const char c : text.toUtf8()) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '"' && quote)
            out += "\\\"";
        else
            out += c;
    }
    return out;
}

bool isNameStart(char c, bool colon)
{
    // A colon is allowed only when colon is set: metric names may hold one, label names may not.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (colon && c == ':');
}

bool isNameChar(char c, bool colon)
{
    return isNameStart(c, colon) || (c >= '0' && c <= '9');
}

// A name at pos; empty when there is none.
QByteArray nameAt(const QByteArray &line, qsizetype &pos, bool colon)
{
    const qsizetype from = pos;
    // With no valid first character pos stays put and the name is empty; otherwise pos ends on the
    // first byte past the name.
    if (pos < line.size() && isNameStart(line[pos], colon)) {
        ++pos;
        while (pos < line.size() && isNameChar(line[pos], colon))
            ++pos;
    }
    return line.mid(from, pos - from);
}

std::optional<double> valueFrom(const QByteArray &text)
{
    // Only exact spellings match; "Inf" without a sign is taken as positive.
    if (text == "NaN")
        return std::nan("");
    if (text == "+Inf" || text == "Inf")
        return HUGE_VAL;
    if (text == "-Inf")
        return -HUGE_VAL;
    // Go's float syntax, the digits form of it: sign, digits, fraction, exponent.
    qsizetype i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    qsizetype digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i, ++digits;
    }
    // At least one digit is needed, before or after the dot, so "." or "-" alone fails.
    if (digits == 0)
        return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        qsizetype exponent = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i, ++exponent;
        if (exponent == 0)
            return std::nullopt;
    }
    // Anything after the number, a blank included, fails.
    if (i != text.size())
        return std::nullopt;
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return v;
}

} // namespace

bool PromSample::operator==(const PromSample &o) const
{
    // Labels compare in order, so the same labels in another order make two samples differ.
    return name == o.name && labels == o.labels && sameValue(value, o.value);
}

bool PromFamily::operator==(const PromFamily &o) const
{
    // Samples compare in order, each through PromSample's equality.
    return name == o.name && help == o.help && type == o.type && samples == o.samples;
}

QByteArray promText(const QList<PromFamily> &families)
{
    QByteArray out;
    for (const PromFamily &f : families) {
        // Each family gives its HELP line, then its TYPE line, then one line per sample, as
        // up{job="x"} 1; a sample with no labels has no braces.
        out += "# HELP " + f.name.toUtf8() + ' ' + escaped(f.help, false) + '\n';
        out += "# TYPE " + f.name.toUtf8() + ' ' + f.type.toUtf8() + '\n';
        for (const PromSample &s : f.samples) {
            out += s.name.toUtf8();
            if (!s.labels.isEmpty()) {
                out += '{';
                for (qsizetype i = 0; i < s.labels.size(); ++i) {
                    if (i > 0)
                        out += ',';
                    // Names are written as they stand; only label values are escaped, quotes
                    // included.
                    out += s.labels[i].first.toUtf8() + "=\"" + escaped(s.labels[i].second, true) + '"';
                }
                out += '}';
            }
            out += ' ' + valueText(s.value) + '\n';
        }
    }
    return out;
}

std::optional<QList<PromFamily>> parsePromText(const QByteArray &text, QString *error)
{
    QList<PromFamily> families;
    QSet<QString> closed;  // families whose samples are behind us
    const auto failAt = [&](int lineNo, const QString &why) -> std::optional<QList<PromFamily>> {
        if (error)
            *error = QStringLiteral("line %1: %2").arg(lineNo).arg(why);
        return std::nullopt;
    };
    // Empty text is accepted and gives no families. Text that does not end in a line break fails,
    // and the error names its last line.
    if (!text.isEmpty() && !text.endsWith('\n'))
        return failAt(int(text.count('\n')) + 1, QStringLiteral("the last line has no line end"));
    if (QString::fromUtf8(text).toUtf8() != text)
        return failAt(0, QStringLiteral("not UTF-8"));
    // Text ending in "\n" splits into a last empty piece, which the loop below stops short of.
    const QList<QByteArray> lines = text.split('\n');
    // The family a name belongs to, opened where needed.
    const auto family = [&](const QString &name) -> PromFamily & {
        // A name other than the last family's opens a new, untyped family and closes the one
        // before it, so a name that comes back after another family is refused. Example: families
        // a, b, a fail on the second a.
        if (families.isEmpty() || families.last().name != name) {
            families.append(PromFamily{name, QString(), QStringLiteral("untyped"), {}});
            if (!families.isEmpty() && families.size() > 1)
                closed.insert(families[families.size() - 2].name);
        }
        return families.last();
    };
    QSet<QString> helped;
    QSet<QString> typed;
    for (qsizetype n = 0; n + 1 < lines.size(); ++n) {
        const QByteArray &line = lines[n];
        const int lineNo = int(n) + 1;
        // Lines holding only white space are skipped.
        if (line.trimmed().isEmpty())
            continue;
        if (line.startsWith('#')) {
            // The line is split on single blanks, so "# HELP name text" needs each word after one
            // blank; any other comment line is skipped.
            const QList<QByteArray> words = line.split(' ');
            const bool help = words.size() >= 3 && words[0] == "#" && words[1] == "HELP";
            const bool type = words.size() >= 3 && words[0] == "#" && words[1] == "TYPE";
            if (!help && !type)
                continue;  // a comment
            qsizetype pos = 0;
            const QByteArray nameBytes = nameAt(words[2], pos, true);
            // The third word must be a whole metric name: "# TYPE up{} gauge" fails.
            if (nameBytes.isEmpty() || pos != words[2].size())
                return failAt(lineNo, QStringLiteral("a bad metric name"));
            const QString name = QString::fromUtf8(nameBytes);
            if (closed.contains(name))
                return failAt(lineNo, QStringLiteral("%1 comes back after other families").arg(name));
            // Taken before family() runs: whether this family already has samples, which makes a
            // TYPE come too late.
            const bool sampled = !families.isEmpty() && families.last().name == name && !families.last().samples.isEmpty();
            PromFamily &f = family(name);
            // Skips "# " (2 bytes), "HELP " or "TYPE " (5 bytes), the name and one blank: "# TYPE
            // up gauge" leaves "gauge".
            const QByteArray rest = line.mid(qsizetype(2 + 5 + nameBytes.size() + 1));
            if (help) {
                if (helped.contains(name))
                    return failAt(lineNo, QStringLiteral("a second HELP for %1").arg(name));
                helped.insert(name);
                QByteArray doc;
                for (qsizetype i = 0; i < rest.size(); ++i) {
                    if (rest[i] == '\\' && i + 1 < rest.size() && (rest[i + 1] == '\\' || rest[i + 1] == 'n')) {
                        doc += rest[i + 1] == 'n' ? '\n' : '\\';
                        ++i;
                    } else {
                        doc += rest[i];
                    }
                }
                f.help = QString::fromUtf8(doc);
            } else {
                if (typed.contains(name) || sampled)
                    return failAt(lineNo, QStringLiteral("a TYPE for %1 too late or twice").arg(name));
                typed.insert(name);
                static const QList<QByteArray> kTypes{"counter", "gauge", "histogram", "summary", "untyped"};
                // The rest must be exactly one of the five types, so "gauge " with a trailing
                // blank is an unknown type.
                if (!kTypes.contains(rest))
                    return failAt(lineNo, QStringLiteral("an unknown type"));
                f.type = QString::fromUtf8(rest);
            }
            continue;
        }
        qsizetype pos = 0;
        const QByteArray nameBytes = nameAt(line, pos, true);
        if (nameBytes.isEmpty())
            return failAt(lineNo, QStringLiteral("a sample without a metric name"));
        PromSample sample;
        sample.name = QString::fromUtf8(nameBytes);
        // Labels are optional, and "{}" gives none.
        if (pos < line.size() && line[pos] == '{') {
            ++pos;
            QSet<QString> seen;
            while (pos < line.size() && line[pos] != '}') {
                const QByteArray label = nameAt(line, pos, false);
                // A label is a name without colons, followed at once by '="'.
                if (label.isEmpty() || pos + 1 >= line.size() || line[pos] != '=' || line[pos + 1] != '"')
                    return failAt(lineNo, QStringLiteral("a bad label"));
                pos += 2;
                QByteArray value;
                bool closedQuote = false;
                while (pos < line.size()) {
                    const char c = line[pos++];
                    if (c == '"') {
                        closedQuote = true;
                        break;
                    }
                    if (c == '\\') {
                        // A backslash at the end of the line leaves the quote unclosed, which
                        // fails below.
                        if (pos >= line.size())
                            break;
                        const char e = line[pos++];
                        if (e == '\\' || e == '"')
                            value += e;
                        else if (e == 'n')
                            value += '\n';
                        else
                            return failAt(lineNo, QStringLiteral("a bad escape in a label value"));
                    } else {
                        value += c;
                    }
                }
                if (!closedQuote)
                    return failAt(lineNo, QStringLiteral("a label value without its closing quote"));
                const QString labelName = QString::fromUtf8(label);
                if (seen.contains(labelName))
                    return failAt(lineNo, QStringLiteral("a label twice"));
                seen.insert(labelName);
                sample.labels.append({labelName, QString::fromUtf8(value)});
                // A comma after each pair is required, a trailing one before '}' included;
                // anything else fails.
                if (pos < line.size() && line[pos] == ',')
                    ++pos;
                else if (pos >= line.size() || line[pos] != '}')
                    return failAt(lineNo, QStringLiteral("labels not separated by commas"));
            }
            if (pos >= line.size())
                return failAt(lineNo, QStringLiteral("labels without their closing brace"));
            ++pos;
        }
        // Exactly one blank and then the value, with nothing after it: "up 1 123" fails on its
        // time stamp, and "up  1" fails on the empty field its second blank makes.
        if (pos >= line.size() || line[pos] != ' ')
            return failAt(lineNo, QStringLiteral("no blank before the value"));
        const QList<QByteArray> fields = line.mid(pos + 1).split(' ');
        if (fields.size() != 1)
            return failAt(lineNo, QStringLiteral("a time stamp or more after the value"));
        const std::optional<double> v = valueFrom(fields[0]);
        if (!v)
            return failAt(lineNo, QStringLiteral("a bad value"));
        sample.value = *v;
        // Summary and histogram samples carry suffixes; no writer here makes them.
        if (closed.contains(sample.name))
            return failAt(lineNo, QStringLiteral("%1 comes back after other families").arg(sample.name));
        // A sample's name must match its family's name exactly, so a sample named differently from
        // the family before it opens a family of its own.
        family(sample.name).samples.append(sample);
    }
    return families;
}

bool writePromTextfile(const QString &path, const QList<PromFamily> &families, QString *error)
{
    // A temporary file beside it, renamed into place: the collector reads
    // the old file or the new one, never half of one.
    QSaveFile file(path);
    // A failed write makes the save file's commit fail, so the write needs no check of its own. On
    // any failure the temporary file is dropped and the old file stays in place.
    if (file.open(QIODevice::WriteOnly)) {
        file.write(promText(families));
        if (file.commit())
            return true;
    }
    if (error)
        *error = file.errorString();
    return false;
}

namespace {

PromFamily gauge(const QString &name, const QString &help)
{
    return PromFamily{name, help, QStringLiteral("gauge"), {}};
}

// The history's column names, which are the counts' names in snake case.
const char *const kCountNames[] = {"device_rows",     "device_errors", "low_quality",      "low_voltage",
                                   "external_failures", "old_firmware", "channel_rows",     "channel_errors",
                                   "channel_failures", "channel_wrong", "problem_devices"};
// This checks the count only: each name must still sit at the same index as its field in
// kCountFields.
static_assert(std::size(kCountNames) == std::size(kCountFields), "a count without its name");

} // namespace

QList<PromFamily> promFamilies(const RunResults &run, const QHash<QString, RecorderStreak> &streaks,
                               const StreakRule &rule, const QDateTime &lastSuccess,
                               const QList<RecorderOutcome> &leftOut, bool wholeFleet)
{
    const QString jobName = QLatin1String(kPromJobLabel);
    const QString job = jobKey(run.job);
    const QList<QPair<QString, QString>> jobLabel{{jobName, job}};
    // The fleet is this run's recorders followed by leftOut, the outcomes from earlier runs;
    // earlier marks those for zentar_recorder_in_last_run.
    const QList<RecorderOutcome> fleet = run.recorders + leftOut;
    QSet<QString> earlier;
    for (const RecorderOutcome &o : leftOut)
        earlier.insert(o.address);
    // The last-success time moves to this run only when the run covered the whole fleet, was not
    // stopped, had recorders, and served every one without error lines. A single served recorder
    // with errors keeps the older time.
    bool allServed = wholeFleet && !run.stopped && !run.recorders.isEmpty();
    for (const RecorderOutcome &o : run.recorders)
        allServed = allServed && o.served && o.errors == 0;
    int served = 0;
    int failed = 0;
    // Counted over the fleet. A stopped recorder is neither served nor failed, so 3 served, 1
    // failed and 1 stopped give 3 and 1 out of 5.
    for (const RecorderOutcome &o : fleet) {
        served += o.served ? 1 : 0;
        failed += !o.served && o.reason != FailureReason::Stopped ? 1 : 0;
    }
    QList<PromFamily> families;
    const auto jobGauge = [&](const QString &name, const QString &help, double value) {
        PromFamily f = gauge(name, help);
        f.samples.append({name, jobLabel, value});
        families.append(f);
    };
    jobGauge(QStringLiteral("zentar_job_last_run_timestamp_seconds"),
             QStringLiteral("When the job last ended, in seconds since the epoch."),
             double(run.finished.toSecsSinceEpoch()));
    const QDateTime success = allServed ? run.finished : lastSuccess;
    PromFamily lastOk = gauge(QStringLiteral("zentar_job_last_success_timestamp_seconds"),
                              QStringLiteral("When a run of the job last served every checked recorder, in seconds since the epoch."));
    // Without a known success the family is written with HELP and TYPE and no sample.
    if (success.isValid())
        lastOk.samples.append({lastOk.name, jobLabel, double(success.toSecsSinceEpoch())});
    families.append(lastOk);
    jobGauge(QStringLiteral("zentar_job_duration_seconds"), QStringLiteral("How long the job's last run took."),
             run.started.msecsTo(run.finished) / 1000.0);
    jobGauge(QStringLiteral("zentar_job_recorders"),
             QStringLiteral("Recorders of the fleet: checked in the settings file, or served by the last run."),
             double(fleet.size()));
    jobGauge(QStringLiteral("zentar_job_run_recorders"), QStringLiteral("Recorders the job's last run set out to serve."),
             double(run.recorders.size()));
    jobGauge(QStringLiteral("zentar_job_served_recorders"),
             QStringLiteral("Recorders of the fleet served by the latest run of the job that reached them."), served);
    jobGauge(QStringLiteral("zentar_job_failed_recorders"),
             QStringLiteral("Recorders of the fleet that the latest run of the job to reach them failed to serve."),
             failed);
    jobGauge(QStringLiteral("zentar_job_stopped"),
             QStringLiteral("1 when the job's last run was stopped before it was through with every recorder."),
             run.stopped ? 1 : 0);
    // The options that shape the streak series, as values of their own.
    jobGauge(QStringLiteral("zentar_streak_changes_over_runs"),
             QStringLiteral("The runs over which zentar_recorder_state_changes counts (--changes-over)."),
             rule.changesOver);
    // The hard-down options appear only when hardAfter is set, as does zentar_recorder_hard_down
    // below.
    if (rule.hardAfter > 0) {
        jobGauge(QStringLiteral("zentar_streak_hard_after_runs"),
                 QStringLiteral("Failures in a row that make a recorder hard down (--hard-after)."), rule.hardAfter);
        jobGauge(QStringLiteral("zentar_streak_recover_after_runs"),
                 QStringLiteral("Runs served in a row that end a recorder's hard state (--recover-after)."),
                 rule.recoverAfter);
    }

    // Each recorder's series carry the job too: the two jobs' textfiles are
    // read side by side and must not give the same series twice.
    const auto perRecorder = [&](const QString &name, const QString &help, const auto &valueOf) {
        PromFamily f = gauge(name, help);
        // One sample per fleet recorder, labelled with job and address.
        for (const RecorderOutcome &o : fleet)
            f.samples.append({name, {{jobName, job}, {QStringLiteral("address"), o.address}}, valueOf(o)});
        families.append(f);
    };
    perRecorder(QStringLiteral("zentar_recorder_up"),
                QStringLiteral("1 when the latest run of the job that reached the recorder served it."),
                [](const RecorderOutcome &o) { return o.served ? 1.0 : 0.0; });
    perRecorder(QStringLiteral("zentar_recorder_in_last_run"),
                QStringLiteral("1 when the job's last run set out to serve the recorder, 0 when its series are from an earlier run."),
                [&](const RecorderOutcome &o) { return earlier.contains(o.address) ? 0.0 : 1.0; });
    PromFamily failure = gauge(QStringLiteral("zentar_recorder_failure"),
                               QStringLiteral("1 for the reason the recorder failed, 0 for every other reason."));
    // One sample per recorder and known reason, 1 only for an unserved recorder's own reason. A
    // served recorder has every sample at 0, so 4 reasons and 3 recorders give 12 samples.
    for (const RecorderOutcome &o : fleet) {
        for (const FailureReasonName &r : kFailureReasons)
            failure.samples.append({failure.name,
                                    {{jobName, job}, {QStringLiteral("address"), o.address},
                                     {QStringLiteral("reason"), QLatin1String(r.key)}},
                                    !o.served && o.reason == r.reason ? 1.0 : 0.0});
    }
    families.append(failure);
    perRecorder(QStringLiteral("zentar_recorder_duration_seconds"), QStringLiteral("How long the recorder took."),
                [](const RecorderOutcome &o) { return qRound64(o.seconds * 1000) / 1000.0; });
    perRecorder(QStringLiteral("zentar_recorder_consecutive_failures"),
                QStringLiteral("Runs in a row in which the recorder failed."),
                [&](const RecorderOutcome &o) { return double(streaks.value(o.address).failures); });
    perRecorder(QStringLiteral("zentar_recorder_consecutive_successes"),
                QStringLiteral("Runs in a row in which the recorder was served."),
                [&](const RecorderOutcome &o) { return double(streaks.value(o.address).successes); });
    perRecorder(QStringLiteral("zentar_recorder_state_changes"),
                QStringLiteral("Changes between served and failed over the last zentar_streak_changes_over_runs runs."),
                [&](const RecorderOutcome &o) { return double(streaks.value(o.address).changes); });
    if (rule.hardAfter > 0)
        perRecorder(QStringLiteral("zentar_recorder_hard_down"),
                    QStringLiteral("1 when the recorder failed zentar_streak_hard_after_runs runs in a row and has not"
                                   " been served zentar_streak_recover_after_runs in a row since."),
                    [&](const RecorderOutcome &o) { return streaks.value(o.address).hard ? 1.0 : 0.0; });
    // The diagnostics job publishes each count in kCountFields as a family of its own, in place of
    // the error-line count other jobs get.
    if (run.job == RunJob::Diagnostics) {
        for (size_t i = 0; i < std::size(kCountFields); ++i) {
            const int DiagnosticsCounts::*field = kCountFields[i];
            // Name and help come from the same entry: "device_rows" gives
            // zentar_recorder_device_rows with the help "The recorder's device rows in its poll
            // tables, …".
            perRecorder(QStringLiteral("zentar_recorder_%1").arg(QLatin1String(kCountNames[i])),
                        QStringLiteral("The recorder's %1 in its poll tables, as the report counts them.")
                            .arg(QString::fromLatin1(kCountNames[i]).replace(QLatin1Char('_'), QLatin1Char(' '))),
                        [field](const RecorderOutcome &o) { return double(o.counts.*field); });
        }
    } else {
        perRecorder(QStringLiteral("zentar_recorder_error_lines"),
                    QStringLiteral("ERROR lines the update logged for the recorder."),
                    [](const RecorderOutcome &o) { return double(o.errors); });
    }
    return families;
}
