// The stage list and the failure threshold, as the operator types them:
//   - a text is taken or refused, never half taken: a refusal says why;
//   - what is taken prints as text that reads back to the same stages;
//   - the stages always split the checked recorders whole: every stage has
//     at least one recorder, none is lost or served twice (the sizes sum to
//     the number checked), and there is at most one stage more than written;
//   - a threshold, when set, is at least 1 (no stage stops a job by itself)
//     and at most the count written or the stage's size.

#include "FuzzSupport.h"

#include "platform/TextCodec.h"
#include "run/Stages.h"

#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // The first two bytes choose how many recorders are checked.
    const int checked = (int(data[0]) << 8 | int(data[1])) % 1200;
    const QString text = fromWin1251(fuzzBytes(data + 2, size - 2));

    QString error;
    const auto stages = parseStages(text, &error);
    FUZZ_CHECK(stages.has_value() == error.isEmpty());
    if (stages) {
        const QString printed = stagesText(*stages);
        const auto again = parseStages(printed, nullptr);
        FUZZ_CHECK(again.has_value() && *again == *stages);
        StagePlan plan;
        plan.stages = *stages;
        const QList<int> sizes = plan.sizes(checked);
        int sum = 0;
        for (int s : sizes) {
            FUZZ_CHECK(s > 0);
            sum += s;
        }
        FUZZ_CHECK(sum == checked);
        FUZZ_CHECK(sizes.size() <= stages->size() + 1);
    }

    error.clear();
    const auto limit = parseMaxFailed(text, &error);
    FUZZ_CHECK(limit.has_value() == error.isEmpty());
    if (limit) {
        const auto again = parseMaxFailed(maxFailedText(*limit), nullptr);
        FUZZ_CHECK(again.has_value() && *again == *limit);
        StagePlan plan;
        plan.maxFailed = *limit;
        const int stage = qMax(1, checked);
        const int n = plan.failureLimit(stage);
        if (*limit) {
            FUZZ_CHECK(n >= 1);
            FUZZ_CHECK((*limit)->share ? n <= stage : n == (*limit)->value);
        } else {
            FUZZ_CHECK(n == 0);
        }
    }
    return 0;
}
