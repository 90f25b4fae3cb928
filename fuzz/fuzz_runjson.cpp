// The run-result JSON: whatever texts the records hold (addresses from the
// settings file, replies from servers), the document parses back, indented
// or compact, and says what the records say: every field, times with their
// local offset to the second, empty texts as null.
//
// Input: the bytes the run records are made of (see RunRecords.h).

#include "RunRecords.h"

#include "run/RunJson.h"

#include <QJsonDocument>
#include <QJsonParseError>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    useChangingTimeZone();
    ByteSource in(data, size);
    const RunResults run = runFrom(in);

    const QJsonObject json = runToJson(run);
    for (const auto format : {QJsonDocument::Indented, QJsonDocument::Compact}) {
        QJsonParseError error;
        const QJsonDocument back = QJsonDocument::fromJson(QJsonDocument(json).toJson(format), &error);
        FUZZ_CHECK(error.error == QJsonParseError::NoError);
        FUZZ_CHECK(back.object() == json);
    }

    FUZZ_CHECK(json.value("job").toString() == jobKey(run.job));
    FUZZ_CHECK(timeSays(json.value("started"), run.started));
    FUZZ_CHECK(timeSays(json.value("finished"), run.finished));
    FUZZ_CHECK(json.value("settings").toString() == run.settings);
    FUZZ_CHECK(textOrNullSays(json.value("report"), run.report));
    const QJsonArray recorders = json.value("recorders").toArray();
    FUZZ_CHECK(recorders.size() == run.recorders.size());
    for (qsizetype i = 0; i < recorders.size(); ++i) {
        const QJsonObject recorder = recorders[i].toObject();
        FUZZ_CHECK(recorder.value("address").toString() == run.recorders[i].address);
        FUZZ_CHECK(outcomeSays(recorder, run.job, run.recorders[i]));
    }
    return 0;
}
