#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

// What every fuzz target shares: the entry point, a check that aborts (so
// libFuzzer, or the corpus replay, keeps the input that broke a property),
// and a way to cut a stream into pieces as a network might.

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

[[noreturn]] inline void fuzzPropertyFailed(const char *property, const char *file, int line)
{
    std::fprintf(stderr, "%s:%d: property does not hold: %s\n", file, line, property);
    std::abort();
}

#define FUZZ_CHECK(property)                                           \
    do {                                                               \
        if (!(property))                                               \
            fuzzPropertyFailed(#property, __FILE__, __LINE__);         \
    } while (false)

inline QByteArrayView fuzzBytes(const uint8_t *data, size_t size)
{
    return QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size));
}

// Piece lengths from a seed byte: mostly short, now and then long, never 0.
// The same seed always cuts the same way, so a finding replays.
class Pieces
{
public:
    explicit Pieces(uint8_t seed) : m_state(0x9E3779B9u ^ (uint32_t(seed) * 0x01000193u)) {}

    qsizetype next()
    {
        // xorshift32: any fixed sequence would do; this one is short to write.
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return (m_state & 7) == 0 ? qsizetype(1 + (m_state >> 8) % 512) : qsizetype(1 + (m_state >> 8) % 8);
    }

private:
    uint32_t m_state;
};

// The input of a reader fed a stream: one byte for its two caps (high bit:
// the reader's own, else small ones that the fuzzer reaches), one seed for
// the piece lengths, then the stream.
struct StreamInput
{
    qsizetype lineCap = 0;
    qsizetype totalCap = 0;
    uint8_t seed = 0;
    QByteArrayView stream;

    // False without the two leading bytes. Small caps: a line cap of 1 plus
    // a multiple of step, a total cap of one to four line caps.
    bool read(const uint8_t *data, size_t size, qsizetype ownLineCap, qsizetype ownTotalCap, qsizetype step)
    {
        if (size < 2)
            return false;
        lineCap = ownLineCap;
        totalCap = ownTotalCap;
        if (!(data[0] & 0x80)) {
            lineCap = 1 + (data[0] & 0x1F) * step;
            totalCap = lineCap * (1 + (data[0] >> 5));
        }
        seed = data[1];
        stream = fuzzBytes(data + 2, size - 2);
        return true;
    }
};

using NextLength = std::function<qsizetype()>;

// The three ways a stream may arrive: whole, in pieces of the seed's
// lengths, byte by byte.
inline std::array<NextLength, 3> arrivals(const StreamInput &in)
{
    const auto pieces = std::make_shared<Pieces>(in.seed);
    const qsizetype whole = std::max<qsizetype>(in.stream.size(), 1);
    return {NextLength([whole] { return whole; }), NextLength([pieces] { return pieces->next(); }),
            NextLength([] { return qsizetype(1); })};
}

// Hands the stream to take() in pieces of next() bytes while take() says go on.
inline void inPieces(QByteArrayView stream, const NextLength &next, const std::function<bool(QByteArrayView)> &take)
{
    for (qsizetype pos = 0; pos < stream.size();) {
        const qsizetype n = std::min(next(), stream.size() - pos);
        if (!take(stream.sliced(pos, n)))
            return;
        pos += n;
    }
}

// The lines of a text file as the tool's files define them, read from the
// whole text at once: the text ends at the first byte 26, a line at LF with
// one CR before it dropped; a last line without LF still counts (its CR
// kept), an empty rest does not.
inline QList<QByteArray> textLines(QByteArrayView bytes)
{
    QByteArrayView text = bytes;
    const qsizetype eof = text.indexOf('\x1a');
    if (eof >= 0)
        text = text.first(eof);
    QList<QByteArray> lines;
    qsizetype start = 0;
    while (start < text.size()) {
        const qsizetype lf = text.indexOf('\n', start);
        if (lf < 0) {
            lines.append(text.sliced(start).toByteArray());
            break;
        }
        QByteArrayView line = text.sliced(start, lf - start);
        if (line.endsWith('\r'))
            line.chop(1);
        lines.append(line.toByteArray());
        start = lf + 1;
    }
    return lines;
}
