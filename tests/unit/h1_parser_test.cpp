// The HTTP/1.1 response parser on its own: heads, and the body plans and
// chunked framing of the framing table it shares with h1_connection_test.cpp. Every input
// is offered whole and a byte at a time, and both must give the same result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/h1/parser.h"
#include "tests/support/h1_framing_cases.h"
#include "tests/support/h1_replay.h"

namespace http::h1 {
namespace {

using namespace std::string_literals;
using test_support::ChunkedReplay;
using test_support::FramingCase;
using test_support::h1_framing_cases;
using test_support::HeadReplay;
using test_support::replay_chunked;
using test_support::replay_final_head;
using test_support::replay_head;

// Replays response bytes through the head parser and the chunked parser and compares what comes
// out with tables of expected results. The table tests replay each input twice, once in each
// split, and require equal results, after which checks on the first hold for both. Errors are
// compared by kind and by exact text. A good head is condensed by summary into one string such as
// "200 OK 1.1", so that one column of the head table can hold either that or an error text.
std::string summary(const HeadReplay& head) {
    return std::to_string(head.status) + " " + head.reason + " " + std::to_string(head.version_major) + "." +
           std::to_string(head.version_minor);
}

// The first bytes offered are read on a short path when they start with the
// common status line (its reason "OK" and CR LF known in one compare, any
// other short one found in the block that holds its start) and go on with
// plain fields and the empty line: cut anywhere, in the status line, a field
// or the line end of either, they give what the whole head gives.
TEST(H1ParserHead, FirstBytesCutAnywhereReadAsTheWholeHead) {
    const std::vector<std::string> heads = {
        "HTTP/1.1 200 OK\r\nServer: x\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.1 204 OK\nA: b\n\n",
        "HTTP/1.1 200 O\r\nA: b\r\n\r\n",     // the status line's end at the block's end
        "HTTP/1.1 200 OK!\r\nA: b\r\n\r\n",   // its CR just past the block
        "HTTP/1.1 200 O\rK\r\nA: b\r\n\r\n",  // a bare CR in the block
        "HTTP/1.1 200 \x01\r\nA: b\r\n\r\n",  // another control byte there
        "HTTP/1.1 200\r\nA: b\r\n\r\n",       // no reason, shorter than a block
        "HTTP/1.1 200 OK\r\nA: b\r\n\tfolded\r\n\r\n",
        "HTTP/1.1 200 OK\r\nA: b\r\n\r",      // never ends
        "HTTP/1.0 404 OK\r\n\r\n",            // no fields
        "HTTP/1.1 200 OK\r\r\nA: b\r\n\r\n",  // "OK" and a CR that no LF follows
        "HTTP/1.1 200 OKAY\r\nA: b\r\n\r\n",
    };
    for (const std::string& head : heads) {
        SCOPED_TRACE(head);
        const HeadReplay whole = replay_head(head, 0);
        for (std::size_t step = 1; step < head.size(); ++step) {
            SCOPED_TRACE(step);
            EXPECT_TRUE(whole == replay_head(head, step));
        }
    }
}

// A status line whose long reason brings the head to the size limit, or a
// byte past it, with either line end: the same byte decides as for field
// lines, whole or in pieces.
TEST(H1ParserHead, LongStatusLineToTheLimit) {
    const std::string start = "HTTP/1.1 200 ";
    for (const std::string_view eol : {"\r\n", "\n"}) {
        for (const std::size_t over : {0, 1}) {
            // The status line counts its bytes and CR LF, the empty line its bytes.
            const std::size_t reason_size = max_response_head_bytes + over - start.size() - 2 - eol.size();
            const std::string head = start + std::string(reason_size, 'a') + std::string(eol) + std::string(eol);
            for (const std::size_t step : {std::size_t{0}, std::size_t{1} << 20}) {
                SCOPED_TRACE(std::to_string(eol.size()) + "-byte line ends, " + std::to_string(over) + " over, step " +
                             std::to_string(step));
                const HeadReplay outcome = replay_head(head, step);
                if (over == 0) {
                    EXPECT_TRUE(outcome.error.ok()) << outcome.error.text();
                    EXPECT_EQ(outcome.size, head.size());
                } else {
                    EXPECT_EQ(outcome.error.text(), "HTTP response head larger than the limit of 10485760 bytes");
                }
            }
        }
    }
}

TEST(H1ParserHead, ParsesAndRejectsInEverySplit) {
    struct Case {
        std::string input;
        ErrorKind kind;    // none for a good head
        std::string text;  // the error text, or the summary
        std::vector<std::pair<std::string, std::string>> fields;
    };
    const std::vector<Case> cases = {
        {"HTTP/1.1 200 OK\r\nA: b\r\nSpaced:  d e \t\r\n\r\n",
         ErrorKind::none,
         "200 OK 1.1",
         {{"A", "b"}, {"Spaced", "d e"}}},
        {"HTTP/1.0 404\r\n\r\n", ErrorKind::none, "404  1.0", {}},
        {"HTTP/2.0 301 OK\r\n\r\n", ErrorKind::none, "301 OK 2.0", {}},
        {"HTTP/1.1 200 OK\r\r\nA: b\r\n\r\n", ErrorKind::none, "200 OK\r 1.1", {{"A", "b"}}},
        {"HTTP/1.1 500 Internal Server Error\nEmpty:\nx-lower:v\n\n",
         ErrorKind::none,
         "500 Internal Server Error 1.1",
         {{"Empty", ""}, {"x-lower", "v"}}},
        // A control byte in a value, HTAB aside, reads as a space; in a name it stays.
        {"HTTP/1.1 200 A reason: with colon\r\nRaw: a\rb\r\r\n\r\n",
         ErrorKind::none,
         "200 A reason: with colon 1.1",
         {{"Raw", "a b"}}},
        {"HTTP/1.1 200 OK\r\nCtl: a\0b\x01"
         "c\x7f"
         "d\te\x1f\r\nLocation: /x\ry\r\nName\0: v\r\n\r\n"s,
         ErrorKind::none,
         "200 OK 1.1",
         {{"Ctl", "a b c d\te"}, {"Location", "/x y"}, {"Name\0"s, "v"}}},
        {"garbage\r\n\r\n", ErrorKind::protocol, "malformed HTTP response \"garbage\"", {}},
        {"HTTP/1.1 abc OK\r\n\r\n", ErrorKind::protocol, "malformed HTTP status code \"abc\"", {}},
        {"HTTP/1.1 2000 OK\r\n\r\n", ErrorKind::protocol, "malformed HTTP status code \"2000\"", {}},
        {"HTTP/1.1 099 Low\r\n\r\n", ErrorKind::protocol, "malformed HTTP status code \"099\"", {}},
        {"HTTP/1.1  200 OK\r\n\r\n", ErrorKind::protocol, "malformed HTTP status code \"\"", {}},
        {"HTTPS/1.1 200 OK\r\n\r\n", ErrorKind::protocol, "malformed HTTP version \"HTTPS/1.1\"", {}},
        {"HTTP/1.1 200 OK\r\nNoColon\r\n\r\n", ErrorKind::protocol, "malformed HTTP header line \"NoColon\"", {}},
        {"HTTP/1.1 200 OK\r\nBad Name: x\r\n\r\n", ErrorKind::protocol, "malformed HTTP header name \"Bad Name\"", {}},
        {"HTTP/1.1 200 OK\r\nLong-Name-With\tTab: x\r\n\r\n",
         ErrorKind::protocol,
         "malformed HTTP header name \"Long-Name-With\\tTab\"",
         {}},
        {"HTTP/1.1 200 OK\r\nName : x\r\n\r\n", ErrorKind::protocol, "malformed HTTP header name \"Name \"", {}},
        {"HTTP/1.1 200 OK\r\n: x\r\n\r\n", ErrorKind::protocol, "malformed HTTP header name \"\"", {}},
        // Folded lines: the line end and the blanks that open the next line become one space.
        {"HTTP/1.1 200 OK\r\nSet-Cookie: a=b;\r\n domain=localhost;\r\nServer: test \r\n \t folded\r\n\tagain \r\n\r\n",
         ErrorKind::none,
         "200 OK 1.1",
         {{"Set-Cookie", "a=b; domain=localhost;"}, {"Server", "test  folded again"}}},
        {"HTTP/1.1 200 OK\nA:\n b\n \nRaw: x\r\n\ty\r\r\nC: d\n\n",
         ErrorKind::none,
         "200 OK 1.1",
         {{"A", "b"}, {"Raw", "x y"}, {"C", "d"}}},
        {"HTTP/1.1 200 OK\r\n folded: x\r\n\r\n", ErrorKind::protocol, "malformed HTTP header name \" folded\"", {}},
        {"HTTP/1.1 200 OK\r\n\tfolded\r\nA: b\r\n\r\n",
         ErrorKind::protocol,
         "malformed HTTP header line \"\\tfolded\"",
         {}},
        // A bad line fails as soon as it is complete, before the head is.
        {"HTTP/1.1 200 OK\r\nNoColon\r\n", ErrorKind::protocol, "malformed HTTP header line \"NoColon\"", {}},
        {"HTTP/1.1 200 OK\r\nA: b\r\n", ErrorKind::protocol, "unexpected EOF in HTTP response head", {}},
        {"HTTP/1.1 200 OK\r\nA: b", ErrorKind::protocol, "unexpected EOF", {}},
        {"HTTP/1.1 200", ErrorKind::protocol, "unexpected EOF", {}},
        {"\r", ErrorKind::protocol, "unexpected EOF", {}},
        {"", ErrorKind::connection_lost, "server closed the connection before sending a response", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const HeadReplay whole = replay_head(c.input, 0);
        EXPECT_TRUE(whole == replay_head(c.input, 1));
        EXPECT_EQ(whole.error.kind(), c.kind);
        if (c.kind != ErrorKind::none) {
            EXPECT_EQ(whole.error.text(), c.text);
            continue;
        }
        EXPECT_EQ(summary(whole), c.text);
        EXPECT_EQ(whole.fields, c.fields);
        EXPECT_EQ(whole.size, c.input.size());
    }
}

// A common status line is read at fixed offsets when the head comes whole,
// any status line step by step when it comes a byte at a time: the readings
// agree on every form near the common one, and on the lines after it.
TEST(H1ParserHead, StatusLinesReadTheSameWholeAndByteByByte) {
    struct Case {
        std::string status_line;
        std::string summary;  // or the error text
    };
    const std::vector<Case> cases = {
        {"HTTP/1.1 200 OK\r\n", "200 OK 1.1"},
        {"HTTP/1.0 204 \r\n", "204  1.0"},
        {"HTTP/1.1 302 Found\n", "302 Found 1.1"},
        {"HTTP/2.7 999 A: reason\twith \xff obs-text\r\n", "999 A: reason\twith \xff obs-text 2.7"},
        {"HTTP/1.1 200 Bare\rCR\r\n", "200 Bare\rCR 1.1"},
        {"HTTP/1.1 200 N\0L\x7f\r\n"s, "200 N\0L\x7f 1.1"s},
        {"HTTP/1.1 200\r\n", "200  1.1"},
        {"HTTP/1.1 200 OK\r\r\n", "200 OK\r 1.1"},
        {"HTTP/1.1 099 Low\r\n", "malformed HTTP status code \"099\""},
        {"HTTP/1.1 20x OK\r\n", "malformed HTTP status code \"20x\""},
        {"HTTP/1.1 200  OK\r\n", "200  OK 1.1"},
        {"HTTP/a.1 200 OK\r\n", "malformed HTTP version \"HTTP/a.1\""},
        {"HTTP/1.1-200 OK\r\n", "malformed HTTP version \"HTTP/1.1-200\""},
    };
    for (const Case& c : cases) {
        for (const std::string& fields : {"X: y\r\n\r\n"s, "X: y\r\n\tfolded\r\n\r\n"s, "\n"s}) {
            const std::string input = c.status_line + fields;
            SCOPED_TRACE(input);
            const HeadReplay whole = replay_head(input, 0);
            EXPECT_TRUE(whole == replay_head(input, 1));
            // Nothing first, then all of it.
            EXPECT_TRUE(whole == replay_head(input, input.size()));
            EXPECT_EQ(whole.error.ok() ? summary(whole) : whole.error.text(), c.summary);
        }
    }
}

// The first Content-Length value, read on a short path, and every other
// value, read on the full one, give the same length or the same fault.
TEST(H1ParserHead, ContentLengthValuesOfEveryDigitCount) {
    struct Case {
        std::vector<std::string> values;
        ContentLength::State state;
        std::int64_t length;
    };
    using State = ContentLength::State;
    const std::vector<Case> cases = {
        {{"0"}, State::valid, 0},
        {{"007"}, State::valid, 7},
        {{"999999999999999999"}, State::valid, 999999999999999999},
        {{"9223372036854775807"}, State::valid, 9223372036854775807},
        {{"00000000000000000000042"}, State::valid, 42},
        {{"9223372036854775808"}, State::malformed, -1},
        {{"12a"}, State::malformed, -1},
        {{"-1"}, State::malformed, -1},
        {{"5,5"}, State::valid, 5},
        {{"5, 6"}, State::conflicting, -1},
        {{"5,"}, State::valid, 5},
        {{"5", "5"}, State::valid, 5},
        {{"5", "6"}, State::conflicting, -1},
        {{"5,", "5"}, State::malformed, -1},
        {{"x", "5"}, State::malformed, -1},
    };
    for (const Case& c : cases) {
        ContentLength length;
        for (const std::string& value : c.values) {
            length.add(value);
        }
        SCOPED_TRACE(c.values.front());
        EXPECT_EQ(length.state(), c.state);
        EXPECT_EQ(length.value(), c.length);
    }
}

// The size of a head must not depend on what arrives with it. Here body bytes and a second status
// line follow the empty line, and both splits must report head.size() and no error.
TEST(H1ParserHead, StopsAtTheEmptyLine) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n";
    for (std::size_t step : {0, 1}) {
        const HeadReplay outcome = replay_head(head + "bodyHTTP/1.1 200 OK\r\n", step);
        EXPECT_TRUE(outcome.error.ok());
        EXPECT_EQ(outcome.size, head.size());
    }
}

// A head of 1 KiB field lines ending in `eol` whose bytes, and one for each
// line before the empty line when `eol` is a bare LF, come to `counted`.
std::string head_counting(std::size_t counted, std::string_view eol) {
    const std::size_t bare = eol == "\n" ? 1 : 0;
    std::string head = "HTTP/1.1 200 OK" + std::string(eol);
    std::size_t left = counted - head.size() - bare - eol.size();
    const auto add_line = [&](std::size_t weight) {
        head += "X: " + std::string(weight - bare - 3 - eol.size(), 'a') + std::string(eol);
        left -= weight;
    };
    while (left > 2048) {
        add_line(1024);
    }
    add_line(left);
    return head + std::string(eol);
}

// The size limit is checked up front for the lines of a buffer that cannot
// reach it, and per line near it: the same byte decides, whole or in pieces
// of 64 KiB, for heads with either line end.
TEST(H1ParserHead, SizeLimitToTheByteWholeAndInPieces) {
    for (const std::string_view eol : {"\r\n", "\n"}) {
        for (const std::size_t over : {0, 1}) {
            const std::string head = head_counting(max_response_head_bytes + over, eol);
            for (const std::size_t piece : {head.size(), std::size_t{65536}}) {
                SCOPED_TRACE(std::to_string(eol.size()) + "-byte line ends, " + std::to_string(over) +
                             " over, pieces of " + std::to_string(piece));
                HeadParser parser;
                Progress progress;
                for (std::size_t offered = 0; offered < head.size() && !progress.complete && !progress.failed();) {
                    offered = std::min(head.size(), offered + piece);
                    progress = parser.parse(std::string_view(head).substr(0, offered));
                }
                if (over == 0) {
                    ASSERT_TRUE(progress.complete) << progress.error.text();
                    EXPECT_EQ(progress.consumed, head.size());
                } else {
                    ASSERT_TRUE(progress.failed());
                    EXPECT_EQ(progress.error.text(), "HTTP response head larger than the limit of 10485760 bytes");
                }
            }
        }
    }
}

// The kind depends on whether the parser has seen a byte. An empty parse gives it none, so the
// failure becomes connection_lost with its text kept; after "H" the same failure keeps its own
// kind, network.
TEST(H1ParserHead, ReadFailureBeforeTheFirstByteIsConnectionLost) {
    const Error reset(ErrorKind::network, "read: connection reset by peer");
    HeadParser parser;
    ASSERT_FALSE(parser.parse("").complete);
    EXPECT_EQ(parser.read_failed(reset).kind(), ErrorKind::connection_lost);
    EXPECT_EQ(parser.read_failed(reset).text(), reset.text());
    ASSERT_FALSE(parser.parse("H").complete);
    EXPECT_EQ(parser.read_failed(reset).kind(), ErrorKind::network);
}

// Gives the form used in the table's plan column, such as "length 4 keep". The names are indexed
// by the enum's value, so their order must match the declaration of Framing.
std::string describe(const BodyPlan& plan) {
    const char* framing_names[] = {"none", "length", "chunked", "until_close"};
    return std::string(framing_names[static_cast<int>(plan.framing)]) + " " + std::to_string(plan.length) +
           (plan.keep_alive ? " keep" : " close");
}

// The shared framing table as the parser sees it: the final head's body plan,
// then a chunked body's framing up to where the body ends.
TEST(H1ParserFraming, PlansAndChunksOfTheSharedTable) {
    for (const FramingCase& c : h1_framing_cases()) {
        SCOPED_TRACE(c.name);
        // `after` holds bytes that follow the response, and parsing has to stop before them.
        const std::string input = c.response + c.after;
        const HeadReplay head = replay_final_head(input, 0);
        EXPECT_TRUE(head == replay_final_head(input, 1));
        // A response can be refused while its head is parsed or when its body plan is made, and
        // the table has one column for both. The plan is looked at only when the head is good.
        const Error refused = !head.error.ok() ? head.error : head.plan->ok() ? Error() : head.plan->error();
        EXPECT_EQ(refused.text(), c.head_error);
        if (!c.head_error.empty()) {
            EXPECT_EQ(refused.kind(), ErrorKind::protocol);
            continue;
        }
        ASSERT_TRUE(refused.ok());
        const BodyPlan& plan = head.plan->value();
        EXPECT_EQ(describe(plan), c.plan);
        // Only chunked framing has bytes of its own to parse; for the others the plan is all there
        // is to check.
        if (plan.framing != Framing::chunked) {
            continue;
        }
        const std::string_view body = std::string_view(input).substr(head.size);
        const ChunkedReplay whole = replay_chunked(body, 0);
        EXPECT_TRUE(whole == replay_chunked(body, 1));
        EXPECT_EQ(whole.data, c.body);
        EXPECT_EQ(whole.error.text(), c.body_error);
        if (!c.body_error.empty()) {
            EXPECT_EQ(whole.error.kind(), ErrorKind::body);
        }
        // Running out of bytes is a flag here, apart from the error. h1_test.cpp expects the
        // connection to turn the same flag into "unexpected EOF".
        EXPECT_EQ(whole.truncated, c.truncated);
        // Where the parser stops is checked only for a body that ended well: it must have used the
        // response to its last byte and nothing of `after`.
        if (c.body_error.empty() && !c.truncated) {
            EXPECT_EQ(whole.consumed, c.response.size() - head.size);
        }
    }
}

// Field lines that frame the body, read quickly (far from the buffer's end)
// and carefully (the last line) when the head comes whole, and step by step
// when it comes a byte at a time: the same fields and body plan each way.
TEST(H1ParserHead, FramingFieldsReadTheSameQuicklyCarefullyAndStepByStep) {
    const std::vector<std::string> framing_lines = {
        "Content-Length: 0",
        "Content-Length:7",
        "content-length:  12  ",
        "Content-Length: ",
        "Content-Length: 5, 5",
        "Content-Length: 1x",
        "Content-Length: x",
        "Content-Length:  ",
        "Connection: keep-alive",
        "Connection: KEEP-ALIVE",
        "Connection: keep-alivf",
        "Connection:  keep-alive",
        "Connectiom: keep-alive",
        "Content-Lengtj: 5",
        "CONNECTION:close",
        "Connection: Keep-Alive ",
        "Connection: foo, close",
        "Transfer-Encoding: chunked",
        "Content-Encoding: gzip",
        // 32 bytes longer than "Connection": no framing field.
        std::string(32, 'X') + "Connection: close",
    };
    const std::string_view filler = "Date: Mon, 04 Jan 2027 04:37:24 GMT\r\nServer: test\r\n";
    const auto joined = [](std::initializer_list<std::string_view> parts) {
        std::string text;
        for (const std::string_view part : parts) {
            text.append(part);
        }
        return text;
    };
    for (const std::string& line : framing_lines) {
        for (const std::string_view status_line : {"HTTP/1.0 200 OK\r\n", "HTTP/1.1 200 OK\r\n"}) {
            for (const std::string& input : {joined({status_line, line, "\r\n", filler, filler, "\r\n"}),
                                             joined({status_line, filler, line, "\r\n\r\n"})}) {
                SCOPED_TRACE(input);
                const HeadReplay whole = replay_head(input, 0);
                EXPECT_TRUE(whole == replay_head(input, 1));
                EXPECT_TRUE(whole.plan.has_value());
            }
        }
    }
}

// Names holding a byte that the block scan may take for a colon or SP at
// first (see byte_scan.h) before their colon, and SP or a colon where a name
// would end, read whole, near the buffer's end and a byte at a time: the
// fields the step-by-step reading gives, or its error.
TEST(H1ParserHead, NamesWithBytesLikeAColonReadAsStepByStep) {
    const std::string_view filler = "Date: Mon, 04 Jan 2027 04:37:24 GMT\r\nServer: test";
    for (const std::string_view line :
         {"X-Amz-Id-2: a2", "P0*8: (\"x\")", "X-Long-Name-Of-A-Field-2: v", "A(b: c", "A b: c", ": c", "A:b:c"}) {
        for (const bool last : {false, true}) {
            std::string input = "HTTP/1.1 200 OK\r\n";
            input.append(last ? filler : line).append("\r\n").append(last ? line : filler).append("\r\n\r\n");
            SCOPED_TRACE(input);
            EXPECT_TRUE(replay_head(input, 0) == replay_head(input, 1));
        }
    }
}

}  // namespace
}  // namespace http::h1
