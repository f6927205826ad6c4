// The HTTP/1.1 response parser on its own: heads, body plans and chunked
// framing. Every input is offered whole and a byte at a time, and both must
// give the same result.
#include "http/h1_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/h1_replay.h"

namespace http::h1 {
namespace {

using test_support::replay_chunked;
using test_support::replay_head;

std::string summary(const test_support::HeadReplay& head) {
    return std::to_string(head.status) + " " + head.reason + " " + std::to_string(head.version_major) + "." +
           std::to_string(head.version_minor);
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
        {"HTTP/1.1 500 Internal Server Error\nEmpty:\nx-lower:v\n\n",
         ErrorKind::none,
         "500 Internal Server Error 1.1",
         {{"Empty", ""}, {"x-lower", "v"}}},
        {"HTTP/1.1 200 A reason: with colon\r\nRaw: a\rb\r\r\n\r\n",
         ErrorKind::none,
         "200 A reason: with colon 1.1",
         {{"Raw", "a\rb\r"}}},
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
        {"HTTP/1.1 200 OK\r\nA: b\r\n folded\r\n\r\n",
         ErrorKind::protocol,
         "malformed HTTP header line \" folded\"",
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
        const test_support::HeadReplay whole = replay_head(c.input, 0);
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

TEST(H1ParserHead, StopsAtTheEmptyLine) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n";
    for (std::size_t step : {0, 1}) {
        const test_support::HeadReplay outcome = replay_head(head + "bodyHTTP/1.1 200 OK\r\n", step);
        EXPECT_TRUE(outcome.error.ok());
        EXPECT_EQ(outcome.size, head.size());
    }
}

TEST(H1ParserHead, ReadFailureBeforeTheFirstByteIsConnectionLost) {
    const Error reset(ErrorKind::network, "read: connection reset by peer");
    HeadParser parser;
    ASSERT_FALSE(parser.parse("").complete);
    EXPECT_EQ(parser.read_failed(reset).kind(), ErrorKind::connection_lost);
    EXPECT_EQ(parser.read_failed(reset).text(), reset.text());
    ASSERT_FALSE(parser.parse("H").complete);
    EXPECT_EQ(parser.read_failed(reset).kind(), ErrorKind::network);
}

// Parses `input` as a whole head (a status line, then the fields given).
Result<BodyPlan> plan_for(const std::string& status_line, const std::string& fields) {
    const std::string input = status_line + "\r\n" + fields + "\r\n";
    HeadParser parser;
    const Progress progress = parser.parse(input);
    EXPECT_TRUE(progress.complete) << progress.error.text();
    return plan_body(parser.head());
}

TEST(H1ParserPlan, Table) {
    struct Case {
        std::string status_line;
        std::string fields;
        std::string plan;  // "framing length keep-alive", or the error text
    };
    const std::string ok = "HTTP/1.1 200 OK";
    const Case cases[] = {
        {ok, "Content-Length: 5\r\n", "length 5 keep"},
        {ok, "Content-Length: 5, 5\r\ncontent-length: 5\r\n", "length 5 keep"},
        {ok, "Transfer-Encoding: Chunked\r\n", "chunked 0 keep"},
        {ok, "Content-Length: 100\r\nTransfer-Encoding: chunked\r\n", "chunked 0 close"},
        {ok, "", "until_close 0 close"},
        {"HTTP/1.1 204 No Content", "Content-Length: 9\r\n", "none 0 keep"},
        {"HTTP/1.1 101 Switching Protocols", "", "none 0 close"},
        {"HTTP/1.0 200 OK", "Content-Length: 2\r\n", "length 2 close"},
        {"HTTP/1.0 200 OK", "Connection: keep-alive\r\nContent-Length: 2\r\n", "length 2 keep"},
        {ok, "Connection: Keep-Alive, CLOSE\r\nContent-Length: 2\r\n", "length 2 close"},
        {ok, "Connection:  Close \r\nContent-Length: 2\r\n", "length 2 close"},
        {"HTTP/1.0 200 OK", "Connection: keep-alive-ish\r\nContent-Length: 2\r\n", "length 2 close"},
        {ok, "Content-Length: 12a\r\n", "malformed Content-Length \"12a\""},
        {ok, "Content-Length:\r\n", "malformed Content-Length \"\""},
        {ok, "Content-Length: 5,\r\nContent-Length: 5\r\n", "malformed Content-Length \"5,, 5\""},
        {ok, "Content-Length: 5\r\nContent-Length:\r\n", "malformed Content-Length \"5, \""},
        {ok, "Content-Length: 5\r\nContent-Length: 6\r\nContent-Length: x\r\n",
         "conflicting Content-Length values \"5, 6, x\""},
        {ok, "Content-Length: 9223372036854775808\r\n", "malformed Content-Length \"9223372036854775808\""},
        {ok, "Transfer-Encoding: gzip, chunked\r\n", "unsupported transfer encoding \"gzip, chunked\""},
        {ok, "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n",
         "unsupported transfer encoding \"chunked, chunked\""},
    };
    const char* framing_names[] = {"none", "length", "chunked", "until_close"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status_line + " / " + c.fields);
        const Result<BodyPlan> plan = plan_for(c.status_line, c.fields);
        if (!plan.ok()) {
            EXPECT_EQ(plan.error().kind(), ErrorKind::protocol);
            EXPECT_EQ(plan.error().text(), c.plan);
            continue;
        }
        EXPECT_EQ(std::string(framing_names[static_cast<int>(plan->framing)]) + " " + std::to_string(plan->length) +
                      (plan->keep_alive ? " keep" : " close"),
                  c.plan);
    }
}

TEST(H1ParserChunked, DecodesAndRejectsInEverySplit) {
    struct Case {
        std::string input;
        std::string data;
        std::string error;  // empty for none
        bool truncated = false;
        std::size_t rest = 0;  // bytes after the body, not consumed
    };
    const std::string long_line(max_chunk_line_bytes - 2, '0');  // with "1\r", the longest line
    const std::vector<Case> cases = {
        {"5;name=value\r\nhello\r\n6 ; x\r\n world\r\n0\r\nTrailer-A: 1\r\nTrailer-B: 2\r\n\r\n", "hello world", ""},
        {"A\n0123456789\n0\n\n", "0123456789", ""},
        {"1\r\nx\r\n0\r\n\r\nHTTP/1.1 200 OK\r\n", "x", "", false, 17},
        {"5\r\nhel", "hel", "", true},
        {"5\r\nhello\r\n", "hello", "", true},
        {"0\r\nTrailer: x\r\n", "", "", true},
        {"zz\r\nhello\r\n0\r\n\r\n", "", "malformed chunk size \"zz\""},
        {";ext\r\n", "", "malformed chunk size \"\""},
        {"8000000000000000\r\n", "", "chunk size too large \"8000000000000000\""},
        {"5\r\nhelloXX\r\n0\r\n\r\n", "hello", "malformed chunked encoding: no line end after chunk data"},
        {"5\r\nhello\rX\r\n", "hello", "malformed chunked encoding: no line end after chunk data"},
        {"5\r\nhelloX", "hello", "", true},
        {long_line + "1\r\nx\r\n0\r\n\r\n", "x", ""},
        {long_line + "01\r\nx\r\n0\r\n\r\n", "", "chunk size line longer than 16384 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.substr(0, 40));
        const test_support::ChunkedReplay whole = replay_chunked(c.input, 0);
        EXPECT_TRUE(whole == replay_chunked(c.input, 1));
        EXPECT_EQ(whole.data, c.data);
        EXPECT_EQ(whole.error.text(), c.error);
        if (!c.error.empty()) {
            EXPECT_EQ(whole.error.kind(), ErrorKind::body);
        }
        EXPECT_EQ(whole.truncated, c.truncated);
        if (c.error.empty() && !c.truncated) {
            EXPECT_EQ(whole.consumed, c.input.size() - c.rest);
        }
    }
}

}  // namespace
}  // namespace http::h1
