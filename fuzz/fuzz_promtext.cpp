// The Prometheus textfile: what the writer writes from any metric families
// (names, help texts and label values made of the input, with quotes,
// backslashes and line ends) reads back as the same families, and the reader
// takes any text without a crash, giving back, for a text it accepts, a
// text it accepts again as the same families.

#include "FuzzSupport.h"

#include "run/PromTextfile.h"

#include <cstring>

namespace {

// Takes bytes off the front of the input.
struct Input
{
    const uint8_t *data;
    size_t size;

    uint8_t byte() { return size > 0 ? (--size, *data++) : 0; }
    QByteArray bytes(size_t n)
    {
        n = std::min(n, size);
        QByteArray b(reinterpret_cast<const char *>(data), qsizetype(n));
        data += n;
        size -= n;
        return b;
    }
    double number()
    {
        double v = 0;
        const QByteArray b = bytes(sizeof v);
        std::memcpy(&v, b.constData(), size_t(b.size()));
        return v;
    }
};

QString name(Input &in, const char *first, int index)
{
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789";
    QString n = QString::fromLatin1(first);
    for (int i = in.byte() % 6; i > 0; --i)
        n += QLatin1Char(kChars[in.byte() % (sizeof kChars - 1)]);
    return n + QString::number(index);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // Half the inputs are read as a textfile as they stand.
    if (data[0] & 1) {
        const QByteArray text(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
        const std::optional<QList<PromFamily>> read = parsePromText(text);
        if (read) {
            const std::optional<QList<PromFamily>> again = parsePromText(promText(*read));
            FUZZ_CHECK(again && *again == *read);
        }
        return 0;
    }
    Input in{data + 1, size - 1};
    QList<PromFamily> families;
    for (int f = 0, count = 1 + in.byte() % 4; f < count; ++f) {
        PromFamily family;
        family.name = name(in, f % 2 ? "zentar_" : "a:", f);
        family.help = QString::fromUtf8(in.bytes(in.byte() % 16));
        family.type = QStringLiteral("gauge");
        for (int s = 0, samples = in.byte() % 4; s < samples; ++s) {
            PromSample sample;
            sample.name = family.name;
            for (int l = 0, labels = in.byte() % 3; l < labels; ++l)
                sample.labels.append({name(in, "l", l), QString::fromUtf8(in.bytes(in.byte() % 16))});
            sample.value = in.number();
            family.samples.append(sample);
        }
        families.append(family);
    }
    const QByteArray text = promText(families);
    QString error;
    const std::optional<QList<PromFamily>> read = parsePromText(text, &error);
    if (!read)
        fuzzPropertyFailed(qPrintable(error), __FILE__, __LINE__);
    FUZZ_CHECK(*read == families);
    return 0;
}
