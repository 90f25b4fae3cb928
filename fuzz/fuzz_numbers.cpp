// Whole and real numbers from text agree with a reference of their grammar,
// written apart from the conversions, the value taken from the standard
// library's parser:
//   whole: blanks (U+0020) before, an optional sign, then decimal digits, or
//          hexadecimal digits after "$", "0x" or "0X"; nothing else; within
//          the 32-bit signed range;
//   real:  white space around, an optional sign, digits with an optional
//          fraction after "." (or a fraction alone), an optional exponent;
//          "." whatever the locale; a value a double cannot hold (overflow,
//          or a nonzero value that underflows to 0) is no number.
// The throwing forms fail exactly when the trying forms do, with the message
// that names the text.

#include "FuzzSupport.h"

#include "platform/Errors.h"
#include "platform/Numbers.h"
#include "platform/TextCodec.h"

#include <QString>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <algorithm>
#include <string>

namespace {

// The text in ASCII; a character beyond it can be part of no number, so it
// becomes a byte that matches nothing of the grammars.
std::string ascii(const QString &text)
{
    std::string out;
    out.reserve(size_t(text.size()));
    for (const QChar c : text)
        out.push_back(c.unicode() < 0x80 ? char(c.unicode()) : '\x01');
    return out;
}

constexpr const char *kDigits = "0123456789";
constexpr const char *kHexDigits = "0123456789abcdefABCDEF";

// How many characters from pos belong to the set.
size_t run(const std::string &s, size_t pos, const char *set)
{
    if (pos >= s.size())
        return 0;
    const size_t end = s.find_first_not_of(set, pos);
    return (end == std::string::npos ? s.size() : end) - pos;
}

std::optional<int> referenceWhole(const QString &text)
{
    std::string s = ascii(text);
    s.erase(0, std::min(s.find_first_not_of(' '), s.size()));
    const bool negative = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '-' || s[0] == '+'))
        s.erase(0, 1);
    bool hex = false;
    if (s.rfind("$", 0) == 0 || s.rfind("0x", 0) == 0 || s.rfind("0X", 0) == 0) {
        hex = true;
        s.erase(0, s[0] == '$' ? 1 : 2);
    }
    if (s.empty() || run(s, 0, hex ? kHexDigits : kDigits) != s.size())
        return std::nullopt;
    s.erase(0, std::min(s.find_first_not_of('0'), s.size() - 1));
    if (s.size() > (hex ? 8u : 10u))
        return std::nullopt;
    unsigned long long magnitude = 0;
    std::from_chars(s.data(), s.data() + s.size(), magnitude, hex ? 16 : 10);
    const unsigned long long limit = negative ? 2147483648ull : 2147483647ull;
    if (magnitude > limit)
        return std::nullopt;
    return negative ? int(-(long long)magnitude) : int(magnitude);
}

// Unicode's White_Space characters.
bool isWhiteSpace(char16_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

std::optional<double> referenceReal(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isWhiteSpace(text[begin].unicode()))
        ++begin;
    while (end > begin && isWhiteSpace(text[end - 1].unicode()))
        --end;
    std::string s = ascii(text.mid(begin, end - begin));
    const size_t sign = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
    const size_t whole = run(s, sign, kDigits);
    size_t pos = sign + whole;
    size_t fraction = 0;
    if (pos < s.size() && s[pos] == '.') {
        fraction = run(s, pos + 1, kDigits);
        pos += 1 + fraction;
    }
    if (whole + fraction == 0)
        return std::nullopt;
    if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
        size_t at = pos + 1;
        if (at < s.size() && (s[at] == '+' || s[at] == '-'))
            ++at;
        const size_t exponent = run(s, at, kDigits);
        if (exponent == 0)
            return std::nullopt;
        pos = at + exponent;
    }
    if (pos != s.size())
        return std::nullopt;
    // from_chars takes no "+"; a "-" it reads itself.
    if (s[0] == '+')
        s.erase(0, 1);
    double value = 0;
    const auto result = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    if (result.ec != std::errc() || result.ptr != s.data() + s.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

bool sameDouble(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses how the rest becomes text: as a settings file
    // or a table holds it (Windows-1251), or as an edit box may (UTF-16).
    const QByteArrayView rest = fuzzBytes(data + 1, size - 1);
    QString text;
    if (data[0] % 2 == 0) {
        text = fromWin1251(rest);
    } else {
        text.resize(rest.size() / 2);
        for (qsizetype i = 0; i < text.size(); ++i)
            text[i] = QChar(char16_t(uint8_t(rest[2 * i]) | uint8_t(rest[2 * i + 1]) << 8));
    }

    int whole = 0;
    const bool wholeOk = tryStrToInt(text, whole);
    const std::optional<int> expectedWhole = referenceWhole(text);
    FUZZ_CHECK(wholeOk == expectedWhole.has_value());
    if (wholeOk)
        FUZZ_CHECK(whole == *expectedWhole);
    try {
        FUZZ_CHECK(strToInt(text) == whole && wholeOk);
    } catch (const ConversionError &e) {
        FUZZ_CHECK(!wholeOk);
        FUZZ_CHECK(e.message() == QStringLiteral("'%1' is not a valid integer value").arg(text));
    }

    double real = 0;
    const bool realOk = tryStrToFloat(text, real);
    const std::optional<double> expectedReal = referenceReal(text);
    FUZZ_CHECK(realOk == expectedReal.has_value());
    if (realOk)
        FUZZ_CHECK(sameDouble(real, *expectedReal));
    try {
        FUZZ_CHECK(sameDouble(strToFloat(text), real) && realOk);
    } catch (const ConversionError &e) {
        FUZZ_CHECK(!realOk);
        FUZZ_CHECK(e.message() == QStringLiteral("'%1' is not a valid floating point value").arg(text));
    }
    return 0;
}
