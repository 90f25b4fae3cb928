// The HTTP reply reader: the same outcome (state, status and status line,
// before and after the server closes) whether the reply arrives whole, in
// pieces or byte by byte. A reply taken as whole has a final status; and the
// status line is read as a reference of its grammar reads it.
//
// Input: one byte for the caps (high bit: the client's own, else small ones
// so that the fuzzer reaches them), one seed for the piece lengths, then the
// bytes the server sends.

#include "FuzzSupport.h"

#include "platform/HttpReplyReader.h"

#include <regex>
#include <string>

namespace {

struct Outcome
{
    HttpReplyReader::State beforeClose;
    int statusBeforeClose;
    HttpReplyReader::State afterClose;
    int statusAfterClose;
    QByteArray statusLine;

    bool operator==(const Outcome &o) const
    {
        return beforeClose == o.beforeClose && statusBeforeClose == o.statusBeforeClose
            && afterClose == o.afterClose && statusAfterClose == o.statusAfterClose && statusLine == o.statusLine;
    }
};

Outcome readReply(const StreamInput &in, const NextLength &next)
{
    HttpReplyReader reader(in.lineCap, in.totalCap);
    inPieces(in.stream, next, [&reader](QByteArrayView piece) {
        reader.feed(piece.data(), piece.size());
        return true;
    });
    Outcome outcome{reader.state(), reader.status(), {}, 0, {}};
    reader.closed();
    outcome.afterClose = reader.state();
    outcome.statusAfterClose = reader.status();
    outcome.statusLine = reader.statusLine();
    return outcome;
}

// "HTTP/" digits "." digits, blanks or tabs, a three-digit code of at least
// 100, then a blank, a tab or the end. The code, or 0 for no status line.
int referenceStatus(const std::string &line)
{
    static const std::regex statusLine("HTTP/[0-9]+\\.[0-9]+[ \\t]+([0-9]{3})(?:[ \\t][\\s\\S]*)?");
    if (line.size() > 512)
        return -1; // std::regex recurses per character: too long to ask it
    std::smatch m;
    if (!std::regex_match(line, m, statusLine))
        return 0;
    const int code = std::stoi(m[1].str());
    return code >= 100 ? code : 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    StreamInput in;
    if (!in.read(data, size, HttpReplyReader::kMaxLine, HttpReplyReader::kMaxHeader, 4))
        return 0;
    const std::array<NextLength, 3> ways = arrivals(in);
    const Outcome whole = readReply(in, ways[0]);
    for (const NextLength &way : ways)
        FUZZ_CHECK(readReply(in, way) == whole);

    using State = HttpReplyReader::State;
    // After the close there is a verdict, and the close changes no status.
    FUZZ_CHECK(whole.afterClose == State::Complete || whole.afterClose == State::Bad);
    FUZZ_CHECK(whole.statusAfterClose == whole.statusBeforeClose);
    if (whole.beforeClose == State::Complete || whole.beforeClose == State::Bad)
        FUZZ_CHECK(whole.afterClose == whole.beforeClose);
    // A 1xx is never the status; a whole reply has one.
    FUZZ_CHECK(whole.statusAfterClose == 0 || (whole.statusAfterClose >= 200 && whole.statusAfterClose <= 999));
    if (whole.afterClose == State::Complete)
        FUZZ_CHECK(whole.statusAfterClose != 0);
    // The status line kept (for the operator's message) is the one that gave the status.
    if (whole.statusAfterClose == 0) {
        FUZZ_CHECK(whole.statusLine.isEmpty());
    } else {
        const int code = referenceStatus(whole.statusLine.toStdString());
        FUZZ_CHECK(code == -1 || code == whole.statusAfterClose);
        FUZZ_CHECK(!whole.statusLine.contains('\n'));
    }

    // The first line, when it is whole and within the caps, decides as the
    // grammar says: no status line is a bad reply; a final code is the status.
    const qsizetype lf = in.stream.indexOf('\n');
    if (lf >= 0 && lf <= in.lineCap && lf + 1 <= in.totalCap) {
        QByteArrayView first = in.stream.first(lf);
        if (first.endsWith('\r'))
            first.chop(1);
        const int code = referenceStatus(std::string(first.data(), size_t(first.size())));
        if (code == 0)
            FUZZ_CHECK(whole.beforeClose == State::Bad && whole.statusBeforeClose == 0);
        else if (code >= 200)
            FUZZ_CHECK(whole.statusBeforeClose == code);
    }
    return 0;
}
