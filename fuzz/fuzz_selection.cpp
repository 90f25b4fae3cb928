// The selection language of the recorder book and zentar-batch --select.
// Whatever the text, parsing ends with an expression or with an error whose
// position lies within the text. A parsed expression written out in full
// parses again, writes out the same, and selects exactly the recorders the
// original selects, over a small fleet and over recorders the input names.
//
// Input: UTF-8; the first line is the expression, each further line a
// recorder "address;name;tags;failed;failed:diagnostics;failed:update" (each "1" or not).

#include "FuzzSupport.h"

#include "run/Selection.h"

#include <QString>
#include <QStringList>

namespace {

QList<SelectionSubject> fleet(const QStringList &lines)
{
    QList<SelectionSubject> subjects = {
        {QStringLiteral("10.20.1.11"), {QStringLiteral("ул. Ленина, 5"), {QStringLiteral("центр"), QStringLiteral("fw-2.3")}}, false, false, true},
        {QStringLiteral("10.20.1.12"), {QStringLiteral("ул. Ленина, 7"), {QStringLiteral("канарейка")}}, true, true, false},
        {QStringLiteral("10.20.2.3"), {QString(), {QStringLiteral("завод")}}, false, true, false},
        {QStringLiteral("rec-north.local"), {QStringLiteral("Север \"А\""), {}}, true, false, true},
        {QStringLiteral("255.255.255.255"), {}, false},
        {QStringLiteral("0.0.0.0"), {QStringLiteral("*"), {QStringLiteral("tag:x")}}, false},
    };
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringList f = lines[i].split(u';');
        subjects.append({f.value(0), {f.value(1), splitTags(f.value(2))}, f.value(3) == QLatin1String("1"),
                         f.value(4) == QLatin1String("1"), f.value(5) == QLatin1String("1")});
    }
    return subjects;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString input = QString::fromUtf8(fuzzBytes(data, size));
    const QStringList lines = input.split(u'\n');
    const QString text = lines.value(0);

    Selection::Error error;
    const Selection parsed = Selection::parse(text, &error);
    if (!parsed.isValid()) {
        FUZZ_CHECK(error.isError());
        FUZZ_CHECK(error.position >= 0 && error.position <= text.size());
        FUZZ_CHECK(!error.message.isEmpty());
        FUZZ_CHECK(Selection::describe(text, error).contains(u'^'));
        return 0;
    }
    FUZZ_CHECK(!error.isError());
    const QString written = parsed.toString();
    Selection::Error againError;
    const Selection again = Selection::parse(written, &againError);
    FUZZ_CHECK(again.isValid());
    FUZZ_CHECK(again.toString() == written);
    FUZZ_CHECK(again.usesFailed() == parsed.usesFailed());
    for (const SelectionSubject &subject : fleet(lines))
        FUZZ_CHECK(parsed.matches(subject) == again.matches(subject));
    return 0;
}
