// The Windows-1251 codec: bytes -> text -> bytes is the identity; text -> bytes
// -> text keeps every character the code page holds and writes '?' for the
// rest; both trims agree; the line reader splits as the file format says,
// however the bytes trickle in.

#include "FuzzSupport.h"

#include "platform/TextCodec.h"

#include <QHash>
#include <QIODevice>
#include <QList>
#include <QString>
#include <algorithm>

namespace {

// The characters of the 256 bytes; checked once to be 256 different ones.
const QHash<char16_t, int> &codePage()
{
    static const QHash<char16_t, int> page = [] {
        QHash<char16_t, int> chars;
        QByteArray all;
        for (int b = 0; b < 256; ++b)
            all.append(char(b));
        const QString text = fromWin1251(all);
        FUZZ_CHECK(text.size() == 256);
        for (int b = 0; b < 256; ++b)
            chars.insert(text[b].unicode(), b);
        FUZZ_CHECK(chars.size() == 256);
        for (int b = 0; b < 128; ++b)
            FUZZ_CHECK(text[b].unicode() == b);
        return chars;
    }();
    return page;
}

// Hands out at most a few bytes a read, as a slow device would.
class TrickleDevice : public QIODevice
{
public:
    TrickleDevice(QByteArrayView bytes, qint64 most) : m_bytes(bytes), m_most(most)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 n = std::min({maxSize, m_most, qint64(m_bytes.size()) - m_pos});
        std::copy_n(m_bytes.data() + m_pos, n, data);
        m_pos += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArrayView m_bytes;
    qint64 m_most;
    qint64 m_pos = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes = fuzzBytes(data, size);

    // Bytes -> text -> bytes.
    const QString text = fromWin1251(bytes);
    FUZZ_CHECK(text.size() == bytes.size());
    FUZZ_CHECK(toWin1251(text) == bytes);

    // The same bytes read as UTF-16 code units: any text an edit box may hold.
    QString wide(bytes.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < wide.size(); ++i)
        wide[i] = QChar(char16_t(uint8_t(bytes[2 * i]) | uint8_t(bytes[2 * i + 1]) << 8));
    const QByteArray narrowed = toWin1251(wide);
    FUZZ_CHECK(narrowed.size() == wide.size());
    const QString back = fromWin1251(narrowed);
    const auto &page = codePage();
    for (qsizetype i = 0; i < wide.size(); ++i)
        FUZZ_CHECK(back[i] == (page.contains(wide[i].unicode()) ? wide[i] : QChar(u'?')));

    // The byte trim and the text trim cut the same characters.
    FUZZ_CHECK(fromWin1251(trimControls(bytes.toByteArray())) == trimControls(text));

    // Lines, read through the device at one to sixteen bytes a read.
    const qint64 most = size > 0 ? 1 + data[0] % 16 : 1;
    TrickleDevice device(bytes, most);
    LineReader reader(device);
    QList<QByteArray> lines;
    QByteArray line;
    while (reader.readLine(line))
        lines.append(line);
    FUZZ_CHECK(lines == textLines(bytes));
    return 0;
}
