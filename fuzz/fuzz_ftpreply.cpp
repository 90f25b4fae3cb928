// The FTP reply reader: the same replies, and the same verdict on the caps,
// whether the stream arrives whole, in pieces or byte by byte, and as a
// reference reading of the whole text gives them; every reply well formed.
// The PASV and SIZE parsers agree with references of their own, on every
// reply and on the raw stream.
//
// Input: one byte for the caps (high bit: the client's own, else small ones
// so that the fuzzer reaches them), one seed for the piece lengths, then the
// bytes of the control connection.

#include "FuzzSupport.h"

#include "platform/FtpReplyReader.h"

#include <QList>
#include <charconv>
#include <regex>
#include <string>

namespace {

struct Outcome
{
    QList<FtpReply> replies;
    bool broken = false;

    bool operator==(const Outcome &other) const
    {
        if (broken != other.broken || replies.size() != other.replies.size())
            return false;
        for (qsizetype i = 0; i < replies.size(); ++i)
            if (replies[i].code != other.replies[i].code || replies[i].text != other.replies[i].text)
                return false;
        return true;
    }
};

// The client drops the connection at the first broken cap, so nothing is
// fed after it.
Outcome readReplies(const StreamInput &in, const NextLength &next)
{
    FtpReplyReader reader(in.lineCap, in.totalCap);
    Outcome outcome;
    inPieces(in.stream, next, [&](QByteArrayView piece) {
        outcome.broken = !reader.feed(piece, outcome.replies);
        return !outcome.broken;
    });
    return outcome;
}

int codeOf(QByteArrayView line)
{
    if (line.size() < 3 || line[0] < '1' || line[0] > '5')
        return 0;
    for (int i = 1; i < 3; ++i)
        if (line[i] < '0' || line[i] > '9')
            return 0;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

// The replies as RFC 959 reads a whole text: lines end at LF, one CR before
// it dropped; a line that begins with a code and "-" opens a multi-line reply,
// which the first line that begins with the same code and a blank (or is
// only the code) closes; any other line that begins with a code is a reply
// of its own; other lines between replies do not count. Broken: a line
// longer than maxLine, the text of a multi-line reply (its lines joined by LF)
// longer than maxReply, or an unfinished last line already longer than
// maxLine (a CR at its very end may still belong to the line end).
Outcome referenceReplies(QByteArrayView stream, qsizetype maxLine, qsizetype maxReply)
{
    Outcome outcome;
    int openCode = 0;
    QByteArray openText;
    qsizetype start = 0;
    for (qsizetype lf; (lf = stream.indexOf('\n', start)) >= 0; start = lf + 1) {
        QByteArrayView line = stream.sliced(start, lf - start);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.size() > maxLine) {
            outcome.broken = true;
            return outcome;
        }
        const int code = codeOf(line);
        if (openCode == 0) {
            if (code == 0)
                continue;
            if (line.size() > 3 && line[3] == '-') {
                openCode = code;
                openText = line.toByteArray();
            } else {
                outcome.replies.append({code, line.toByteArray()});
            }
            continue;
        }
        openText += '\n';
        openText += line;
        if (openText.size() > maxReply) {
            outcome.broken = true;
            return outcome;
        }
        if (code == openCode && (line.size() == 3 || line[3] == ' ')) {
            outcome.replies.append({openCode, openText});
            openCode = 0;
            openText.clear();
        }
    }
    QByteArrayView unfinished = stream.sliced(start);
    if (unfinished.endsWith('\r'))
        unfinished.chop(1);
    outcome.broken = unfinished.size() > maxLine;
    return outcome;
}

// PASV: from the first blank (or after the code), every run of digits in turn
// may begin six numbers "a,b,c,d,e,f" (blanks allowed around the commas); the
// first run that does decides. A run of five digits or more met before that
// is no byte and fails the reply, as does a number above 255 among the six,
// or port e*256+f of 0.
bool referencePassivePort(QByteArrayView replyText, quint16 &port)
{
    static const std::regex six("(\\d+) *, *(\\d+) *, *(\\d+) *, *(\\d+) *, *(\\d+) *, *(\\d+)");
    const std::string text(replyText.data(), size_t(replyText.size()));
    size_t from = text.find(' ');
    if (from == std::string::npos)
        from = 3;
    if (from >= text.size())
        return false;
    const std::string s = text.substr(from);
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    for (size_t i = 0; i < s.size();) {
        if (!isDigit(s[i])) {
            ++i;
            continue;
        }
        size_t runEnd = i;
        while (runEnd < s.size() && isDigit(s[runEnd]))
            ++runEnd;
        if (runEnd - i >= 5)
            return false;
        std::smatch m;
        if (std::regex_search(s.cbegin() + std::ptrdiff_t(i), s.cend(), m, six,
                              std::regex_constants::match_continuous)) {
            int numbers[6];
            for (int k = 0; k < 6; ++k) {
                if (m[k + 1].length() >= 5)
                    return false;
                numbers[k] = std::stoi(m[k + 1].str());
                if (numbers[k] > 255)
                    return false;
            }
            port = quint16(numbers[4] * 256 + numbers[5]);
            return port != 0;
        }
        i = runEnd;
    }
    return false;
}

// SIZE: the last line, after its first four characters ("213 "), blanks and
// control white space around, is 1 to 18 decimal digits.
bool referenceSize(QByteArrayView replyText, qint64 &size)
{
    const std::string text(replyText.data(), size_t(replyText.size()));
    const size_t lf = text.rfind('\n');
    std::string last = lf == std::string::npos ? text : text.substr(lf + 1);
    last = last.size() > 4 ? last.substr(4) : std::string();
    const char *space = " \t\n\v\f\r";
    const size_t first = last.find_first_not_of(space);
    if (first == std::string::npos)
        return false;
    last = last.substr(first, last.find_last_not_of(space) - first + 1);
    if (last.size() > 18 || last.find_first_not_of("0123456789") != std::string::npos)
        return false;
    qint64 value = 0;
    std::from_chars(last.data(), last.data() + last.size(), value);
    size = value;
    return true;
}

void checkParsers(QByteArrayView text)
{
    // std::regex recurses per character; a reply of this length says enough.
    if (text.size() > 512)
        text.truncate(512);
    quint16 port = 0;
    quint16 expectedPort = 0;
    const bool passive = parsePassivePort(text, port);
    FUZZ_CHECK(passive == referencePassivePort(text, expectedPort));
    if (passive)
        FUZZ_CHECK(port == expectedPort && port != 0);

    qint64 size = -1;
    qint64 expectedSize = -1;
    const bool sized = parseSizeReply(text, size);
    FUZZ_CHECK(sized == referenceSize(text, expectedSize));
    if (sized)
        FUZZ_CHECK(size == expectedSize && size >= 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    StreamInput in;
    if (!in.read(data, size, FtpReplyReader::kMaxLine, FtpReplyReader::kMaxReply, 3))
        return 0;
    const std::array<NextLength, 3> ways = arrivals(in);
    const Outcome whole = readReplies(in, ways[0]);
    for (const NextLength &way : ways)
        FUZZ_CHECK(readReplies(in, way) == whole);
    FUZZ_CHECK(referenceReplies(in.stream, in.lineCap, in.totalCap) == whole);

    for (const FtpReply &reply : whole.replies) {
        FUZZ_CHECK(reply.code >= 100 && reply.code <= 599);
        FUZZ_CHECK(reply.text.startsWith(QByteArray::number(reply.code)));
        FUZZ_CHECK(reply.text.size() <= std::max(in.lineCap, in.totalCap));
        checkParsers(reply.text);
    }
    checkParsers(in.stream);
    return 0;
}
