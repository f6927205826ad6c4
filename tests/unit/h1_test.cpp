// HTTP/1.1 over a scripted stream: the request bytes, response heads read
// through the connection, body framing and connection reuse. The parser's own
// tests are in h1_parser_test.cpp, the read buffer's in stream_test.cpp.
#include "http/h1.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/memory_stream.h"
#include "tests/support/read_to_end.h"

namespace http::h1 {
namespace {

using test_support::MemoryStream;
using test_support::MemoryStreamRecord;

// Sets the three parts of the target and leaves headers and id at their defaults. A new object
// comes back from each call, so a test can change fields without affecting other tests.
Request example_request() {
    Request request;
    request.scheme = "http";
    request.authority = "example.com:8080";
    request.path = "/a/b?q=1";
    return request;
}

// Splits `text` into chunks of `size` bytes; 0 keeps it whole.
std::vector<std::string> chunked_into(const std::string& text, std::size_t size) {
    // Without this branch a size of 0 would never advance the loop below, and it would push empty
    // strings without end.
    if (size == 0) {
        return {text};
    }
    std::vector<std::string> chunks;
    // substr clamps at the end of the text, so the last chunk may be shorter: "hello" with size 2
    // gives "he", "ll", "o". An empty text gives no chunks here, while size 0 gives one empty
    // chunk.
    for (std::size_t at = 0; at < text.size(); at += size) {
        chunks.push_back(text.substr(at, size));
    }
    return chunks;
}

// The connection takes ownership of the stream, so a test can no longer reach the stream itself.
// The shared record stays reachable and shows what was written and how large the reads were; it
// also lets a test make writes fail later on.
struct Connected {
    std::unique_ptr<Connection> connection;
    std::shared_ptr<MemoryStreamRecord> record;
};

// Scripts the bytes the peer sends, split into pieces as given, and how the stream ends once they
// run out. The form belongs to the connection rather than to a request, so it is fixed here for
// all round trips.
Connected connect(std::vector<std::string> chunks, MemoryStream::End end = MemoryStream::End::eof,
                  RequestForm form = {}) {
    auto stream = std::make_unique<MemoryStream>(std::move(chunks), end);
    // The record has to be fetched before the stream is moved into the connection, because the
    // pointer is empty afterwards.
    auto record = stream->record();
    return {make_connection(std::move(stream), std::move(form)), record};
}

// The headers go in unsorted, with Authorization between the two X-Dup fields. The expected text
// has them sorted by name, with equal names keeping their given order, so "first" stays ahead of
// "second". Host and User-Agent come before them and Accept-Encoding after them, outside the
// sorting.
TEST(H1Request, WritesTheHeadExactly) {
    Request request = example_request();
    request.headers = {
        {"Referer", "http://r/"}, {"X-Dup", "first"}, {"Authorization", "Basic dTpw"}, {"X-Dup", "second"}};
    // A 204 has no body, so the round trip finishes from the head alone and the test has nothing
    // to read.
    Connected connected = connect({"HTTP/1.1 204 No Content\r\n\r\n"});
    ASSERT_TRUE(connected.connection->round_trip(request).ok());
    EXPECT_EQ(connected.record->written,
              "GET /a/b?q=1 HTTP/1.1\r\n"
              "Host: example.com:8080\r\n"
              "User-Agent: fetchbench/1.1\r\n"
              "Authorization: Basic dTpw\r\n"
              "Referer: http://r/\r\n"
              "X-Dup: first\r\n"
              "X-Dup: second\r\n"
              "Accept-Encoding: gzip\r\n"
              "\r\n");
}

// Compares bytes only: a request sent twice under one id must come out the same both times, and a
// request with another id or with id 0 must never get the head of the one before it.
TEST(H1Request, SameRequestSentAgainAsTheSameBytesAndAChangedOneAfresh) {
    // One response for each of the four round trips. Having no bodies, they leave the connection
    // free for the next request at once.
    Connected connected = connect({"HTTP/1.1 204 No Content\r\n\r\n", "HTTP/1.1 204 No Content\r\n\r\n",
                                   "HTTP/1.1 204 No Content\r\n\r\n", "HTTP/1.1 204 No Content\r\n\r\n"});
    Request made_once = example_request();
    // The id is taken after the fields are filled in and stays with the object, so passing
    // made_once twice below presents the same id twice.
    made_once.id = Request::new_id();
    Request other = example_request();
    other.path = "/other";
    other.id = Request::new_id();
    Request unnamed = example_request();  // id 0: never taken for one sent before
    unnamed.path = "/unnamed";
    // The order matters: the repeat comes straight after its first sending, then a new id follows,
    // then id 0. If a head were wrongly reused, the path of the previous request would show up in
    // the written bytes.
    for (const Request* request : {&made_once, &made_once, &other, &unnamed}) {
        ASSERT_TRUE(connected.connection->round_trip(*request).ok());
    }
    // Starts right after the request target, so "GET " plus a path plus this text is a whole head.
    // The four requests differ in nothing but the path.
    const std::string rest =
        " HTTP/1.1\r\nHost: example.com:8080\r\nUser-Agent: fetchbench/1.1\r\n"
        "Accept-Encoding: gzip\r\n\r\n";
    EXPECT_EQ(connected.record->written,
              "GET /a/b?q=1" + rest + "GET /a/b?q=1" + rest + "GET /other" + rest + "GET /unnamed" + rest);
}

// Calls the formatter directly, with no connection. The true selects the absolute form, where the
// target is scheme, authority and path joined: "http" + "://" + "example.com:8080" + "/a/b?q=1".
// Host is still written, and the proxy credentials come last, after Accept-Encoding.
TEST(H1Request, AbsoluteFormWithProxyAuthorization) {
    Result<std::string> head = format_request(example_request(), RequestForm{true, "Basic cHJveHk6cHc="});
    ASSERT_TRUE(head.ok());
    EXPECT_EQ(head.value(),
              "GET http://example.com:8080/a/b?q=1 HTTP/1.1\r\n"
              "Host: example.com:8080\r\n"
              "User-Agent: fetchbench/1.1\r\n"
              "Accept-Encoding: gzip\r\n"
              "Proxy-Authorization: Basic cHJveHk6cHc=\r\n"
              "\r\n");
}

// Each case starts from a good request and a default form and spoils one value. The refusal must
// come back as bad_request before anything reaches the stream.
TEST(H1Request, RefusesFieldsThatWouldSplitTheHead) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*spoil)(Request&, RequestForm&);
    };
    // The first case shows the danger: written unchecked, the authority would end the Host line
    // after "a" and add X-Evil as a field of its own.
    const Case cases[] = {
        {"CR LF in authority", [](Request& r, RequestForm&) { r.authority = "a\r\nX-Evil: 1"; }},
        {"LF in value",
         [](Request& r, RequestForm&) {
             r.headers = {{"Referer", "x\ny"}};
         }},
        {"NUL in value",
         [](Request& r, RequestForm&) {
             // The length 3 is needed: built from the literal alone, the string would stop at the
             // NUL and become "x", a valid value that tests nothing.
             r.headers = {{"Referer", std::string("x\0y", 3)}};
         }},
        {"colon in name",
         [](Request& r, RequestForm&) {
             // A colon ends a field name, so the line "A:B: x" would be read as field A with the
             // value "B: x".
             r.headers = {{"A:B", "x"}};
         }},
        {"CR in proxy credentials", [](Request&, RequestForm& f) { f.proxy_authorization = "Basic x\r"; }},
        {"LF in path", [](Request& r, RequestForm&) { r.path = "/\n"; }},
    };
    for (const Case& c : cases) {
        Request request = example_request();
        RequestForm form;
        c.spoil(request, form);
        // The connection is created after spoiling because it takes the form at creation. A good
        // 204 is scripted so that a request let through by mistake would succeed and fail the
        // assertion below, instead of failing for lack of a response.
        Connected connected = connect({"HTTP/1.1 204 No Content\r\n\r\n"}, MemoryStream::End::eof, form);
        Result<Response> response = connected.connection->round_trip(request);
        ASSERT_FALSE(response.ok()) << c.name;
        EXPECT_EQ(response.error().kind(), ErrorKind::bad_request) << c.name;
        // An empty record proves that the check runs over the whole head before the first write; a
        // partly written head would leave the peer waiting in the middle of a request.
        EXPECT_EQ(connected.record->written, "") << c.name;
    }
}

// With no chunks the very first read meets the reset. No byte of a response was seen, which is
// what separates connection_lost from a protocol error.
TEST(H1Head, ResetBeforeTheFirstByteIsConnectionLost) {
    BufferedReader reader(std::make_unique<MemoryStream>(std::vector<std::string>{}, MemoryStream::End::reset));
    Result<ResponseHead> head = read_response_head(reader);
    ASSERT_FALSE(head.ok());
    EXPECT_EQ(head.error().kind(), ErrorKind::connection_lost);
}

// A head of exactly `size` bytes, produced a line at a time: the status line,
// 1 KiB header lines with one shorter line to fill up, and the empty line.
std::unique_ptr<MemoryStream> head_of_size(std::size_t size) {
    const std::string status_line = "HTTP/1.1 200 OK\r\n";
    // Takes off the 17 bytes of the status line and the 2 of the closing empty line, leaving what
    // the header lines must fill. The subtraction is unsigned, so a size below 19 would wrap
    // around.
    std::size_t left = size - status_line.size() - 2;
    // The lambda outlives this function, so it holds its state by value, and it is mutable because
    // each call moves that state on. Producing lines on demand avoids building a head of ten
    // mebibytes in memory first.
    return std::make_unique<MemoryStream>(
        [status_line, left, started = false, done = false]() mutable -> std::string {
            if (!started) {
                started = true;
                return status_line;
            }
            // Once the header lines are used up, the empty line is handed out a single time, and
            // later calls return an empty string.
            if (left == 0) {
                if (done) {
                    return "";
                }
                done = true;
                return "\r\n";
            }
            // A line costs 5 bytes besides its value: "X: " and the line end. A full 1024 is taken
            // only if at least 5 bytes remain after it; with 1026 left, taking 1024 would leave 2
            // and make line - 5 wrap around. The last line therefore has 5 to 1028 bytes. For a
            // size of 10485760, left starts at 10485741, which gives 10239 full lines and one of
            // 1005.
            const std::size_t line = left >= 1024 + 5 ? 1024 : left;
            left -= line;
            return "X: " + std::string(line - 5, 'a') + "\r\n";
        },
        MemoryStream::End::eof);
}

// Tests both sides of the boundary: a head of exactly max_head_bytes, counting status line, line
// ends and the closing empty line, is accepted, and one more byte is refused.
TEST(H1Head, LimitIsTenMebibytesToTheByte) {
    {
        BufferedReader reader(head_of_size(max_head_bytes));
        Result<ResponseHead> head = read_response_head(reader);
        ASSERT_TRUE(head.ok()) << head.error().text();
    }
    {
        BufferedReader reader(head_of_size(max_head_bytes + 1));
        Result<ResponseHead> head = read_response_head(reader);
        ASSERT_FALSE(head.ok());
        EXPECT_EQ(head.error().kind(), ErrorKind::protocol);
        // The number is spelled out, 10 * 1024 * 1024, so changing max_head_bytes also means
        // changing this text.
        EXPECT_EQ(head.error().text(), "HTTP response head larger than the limit of 10485760 bytes");
    }
}

// The data holds no line end, so a reader that checked the limit only after complete lines would
// go on collecting forever.
TEST(H1Head, EndlessLineStopsAtTheLimit) {
    // Declared before the reader because the stream's lambda keeps a reference to it.
    std::size_t served = 0;
    BufferedReader reader(std::make_unique<MemoryStream>(
        [&served]() {
            served += 65536;
            return std::string(65536, 'x');
        },
        MemoryStream::End::eof));
    Result<ResponseHead> head = read_response_head(reader);
    ASSERT_FALSE(head.ok());
    EXPECT_EQ(head.error().kind(), ErrorKind::protocol);
    // The reader may notice the excess only after taking the piece that crosses the limit, so one
    // piece of 65536 bytes is allowed on top.
    EXPECT_LE(served, max_head_bytes + 65536);
}

// The table fills these members by position, so their order matters. When round_trip_error is set,
// the members after it are not looked at. A content_length of -1 stands for a length not known
// from the head, as with chunked bodies and bodies that run until close.
struct FramingCase {
    std::string name;
    std::string response;
    std::string round_trip_error;  // empty when the round trip succeeds
    std::string body;
    std::string body_error;  // empty for a clean end
    bool reusable = false;   // after the body ended
    std::int64_t content_length = -1;
};

// A response whose head is refused by the round trip.
FramingCase refused(std::string name, std::string response, std::string error) {
    // The remaining members keep their defaults, since a refused head yields no body to compare.
    FramingCase c;
    c.name = std::move(name);
    c.response = std::move(response);
    c.round_trip_error = std::move(error);
    return c;
}

// Runs each response through a new connection and checks the outcome of the round trip, the
// announced length, the body, its error and whether the connection may carry another request.
TEST(H1Framing, Table) {
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    // Already contains the empty line that ends the head, so cases append chunk data directly,
    // while those built on ok still add their own fields.
    const std::string chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
    // Repeated lengths are accepted when all values agree, so "5, 5" and "5" give 5, while 5 and 6
    // are refused. Chunked coding overrides Content-Length, but a response with both ends reuse.
    // Lengths must fit a signed 64-bit number: 9223372036854775808 and the hexadecimal
    // 8000000000000000 are both 2^63, one too many. In "6 ; x" the blank before the extension is
    // ignored, and the six bytes are " world" with its space. Data that arrived before a fault is
    // still delivered, as "hel" is for the truncated chunk.
    const std::vector<FramingCase> cases = {
        {"length", ok + "Content-Length: 5\r\n\r\nhello", "", "hello", "", true, 5},
        {"repeated equal length", ok + "Content-Length: 5, 5\r\nContent-Length: 5\r\n\r\nhello", "", "hello", "", true,
         5},
        {"zero length", ok + "Content-Length: 0\r\n\r\n", "", "", "", true, 0},
        {"chunked with extensions and trailers",
         chunked + "5;name=value\r\nhello\r\n6 ; x\r\n world\r\n0\r\nTrailer-A: 1\r\nTrailer-B: 2\r\n\r\n", "",
         "hello world", "", true, -1},
        {"chunked upper-case hex, bare LF", chunked + "A\n0123456789\n0\n\n", "", "0123456789", "", true, -1},
        {"chunked coding in any case", ok + "Transfer-Encoding: Chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n", "", "x", "", true,
         -1},
        {"until close", ok + "\r\nuntil the end", "", "until the end", "", false, -1},
        {"204 has no body", "HTTP/1.1 204 No Content\r\nContent-Length: 9\r\n\r\n", "", "", "", true, 0},
        {"304 has no body", "HTTP/1.1 304 Not Modified\r\nContent-Length: 9\r\n\r\n", "", "", "", true, 0},
        {"interim responses skipped",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s>\r\n\r\n" + ok +
             "Content-Length: 2\r\n\r\nok",
         "", "ok", "", true, 2},
        {"101 is final and ends reuse", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\nstray", "", "", "",
         false, 0},
        {"Connection: close", ok + "Connection: close\r\nContent-Length: 2\r\n\r\nok", "", "ok", "", false, 2},
        {"close token in a list", ok + "Connection: Keep-Alive, CLOSE\r\nContent-Length: 2\r\n\r\nok", "", "ok", "",
         false, 2},
        {"not the close token", ok + "Connection: closed\r\nContent-Length: 2\r\n\r\nok", "", "ok", "", true, 2},
        {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", "", "ok", "", false, 2},
        {"HTTP/1.0 keep-alive", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok", "", "ok",
         "", true, 2},
        {"length and chunked", ok + "Content-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", "",
         "ok", "", false, -1},
        {"truncated length", ok + "Content-Length: 10\r\n\r\nhello", "", "hello", "unexpected EOF", false, 10},
        {"truncated chunk", chunked + "5\r\nhel", "", "hel", "unexpected EOF", false, -1},
        {"no last chunk", chunked + "5\r\nhello\r\n", "", "hello", "unexpected EOF", false, -1},
        {"truncated trailers", chunked + "0\r\nTrailer: x\r\n", "", "", "unexpected EOF", false, -1},
        {"bad chunk size", chunked + "zz\r\nhello\r\n0\r\n\r\n", "", "", "malformed chunk size \"zz\"", false, -1},
        {"empty chunk size", chunked + ";ext\r\n", "", "", "malformed chunk size \"\"", false, -1},
        {"overflowing chunk size", chunked + "8000000000000000\r\n", "", "",
         "chunk size too large \"8000000000000000\"", false, -1},
        {"data longer than its chunk", chunked + "5\r\nhelloXX\r\n0\r\n\r\n", "", "hello",
         "malformed chunked encoding: no line end after chunk data", false, -1},
        refused("malformed length", ok + "Content-Length: 12a\r\n\r\n", "malformed Content-Length \"12a\""),
        refused("negative length", ok + "Content-Length: -1\r\n\r\n", "malformed Content-Length \"-1\""),
        refused("empty length", ok + "Content-Length:\r\n\r\n", "malformed Content-Length \"\""),
        refused("overflowing length", ok + "Content-Length: 9223372036854775808\r\n\r\n",
                "malformed Content-Length \"9223372036854775808\""),
        refused("conflicting lengths", ok + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello",
                "conflicting Content-Length values \"5, 6\""),
        refused("unsupported coding", ok + "Transfer-Encoding: gzip, chunked\r\n\r\n",
                "unsupported transfer encoding \"gzip, chunked\""),
    };
    for (const FramingCase& c : cases) {
        // Whole responses and single bytes: the latter puts a read boundary between any two bytes,
        // including inside line ends and chunk sizes. The 3-byte buffer makes the caller fetch
        // longer bodies in several reads, and the large one takes them in as few as possible. The
        // outcome must be the same in all four runs.
        for (std::size_t chunk_size : {0, 1}) {
            for (std::size_t buffer_size : {3, 65536}) {
                SCOPED_TRACE(c.name + ", chunks of " + std::to_string(chunk_size) + ", buffer " +
                             std::to_string(buffer_size));
                Connected connected = connect(chunked_into(c.response, chunk_size));
                Result<Response> response = connected.connection->round_trip(example_request());
                if (!c.round_trip_error.empty()) {
                    ASSERT_FALSE(response.ok());
                    EXPECT_EQ(response.error().kind(), ErrorKind::protocol);
                    EXPECT_EQ(response.error().text(), c.round_trip_error);
                    // After a refused head nobody knows where the next response would begin, so
                    // the connection must not be used again. The loop then moves on, as there is
                    // no body to read.
                    EXPECT_FALSE(connected.connection->reusable());
                    continue;
                }
                ASSERT_TRUE(response.ok()) << response.error().text();
                EXPECT_EQ(response->content_length, c.content_length);
                const test_support::ReadOutcome outcome = test_support::read_to_end(*response->body, buffer_size);
                const Error& error = outcome.error;
                EXPECT_EQ(outcome.data, c.body);
                EXPECT_EQ(error.text(), c.body_error);
                // A body error must last: a further read reports the same text instead of a clean
                // end, so a caller that reads on cannot take a cut-off body for a complete one.
                // The null buffer also shows that a failed body answers without storing anything.
                if (!c.body_error.empty()) {
                    EXPECT_EQ(error.kind(), ErrorKind::body);
                    Result<std::size_t> again = response->body->read(nullptr, 1);
                    ASSERT_FALSE(again.ok());
                    EXPECT_EQ(again.error().text(), c.body_error);
                }
                // Reuse is decided when the body ends, before close() is called. The second check
                // makes sure that closing a finished body changes nothing in either direction.
                EXPECT_EQ(connected.connection->reusable(), c.reusable);
                response->body->close();
                EXPECT_EQ(connected.connection->reusable(), c.reusable);
            }
        }
    }
}

// Follows one connection through two responses, the first chunked and the second with a length,
// and checks at which read it becomes free.
TEST(H1Reuse, BusyUntilTheBodyEndsThenCarriesTheNextRequest) {
    Connected connected = connect({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
                                   "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n", "next"});
    Result<Response> first = connected.connection->round_trip(example_request());
    ASSERT_TRUE(first.ok());
    EXPECT_FALSE(connected.connection->reusable());
    // A request made while the first body is still open must fail without writing anything; the
    // byte count at the end of the test confirms this.
    EXPECT_FALSE(connected.connection->round_trip(example_request()).ok());

    char buffer[16];
    // The chunk's data is returned, but the last chunk has not been read yet, so the connection
    // stays busy. The next read takes in the last chunk, returns 0 and frees it.
    ASSERT_EQ(first->body->read(buffer, sizeof buffer).value(), 3u);
    EXPECT_FALSE(connected.connection->reusable());
    ASSERT_EQ(first->body->read(buffer, sizeof buffer).value(), 0u);
    EXPECT_TRUE(connected.connection->reusable());
    first->body->close();

    Result<Response> second = connected.connection->round_trip(example_request());
    ASSERT_TRUE(second.ok()) << second.error().text();
    // A Content-Length body frees the connection with its last byte.
    ASSERT_EQ(second->body->read(buffer, sizeof buffer).value(), 4u);
    EXPECT_TRUE(connected.connection->reusable());
    // Exactly two heads were written, so the request refused in the middle left no bytes behind.
    EXPECT_EQ(connected.record->written.size(), 2 * format_request(example_request(), {}).value().size());
}

// The surplus arrives in the same piece as the response. The response itself still reads without
// an error; the only consequence is that the connection is given up.
TEST(H1Reuse, BytesBeyondTheResponseGiveUpTheConnection) {
    // A body sent with a 204, or more bytes than Content-Length announced: kept,
    // the connection would read them as the next response's head.
    for (const char* response_bytes :
         {"HTTP/1.1 204 No Content\r\n\r\nhello", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokXX"}) {
        SCOPED_TRACE(response_bytes);
        Connected connected = connect({response_bytes});
        Result<Response> response = connected.connection->round_trip(example_request());
        ASSERT_TRUE(response.ok()) << response.error().text();
        const Error error = test_support::read_to_end(*response->body, 16).error;
        EXPECT_TRUE(error.ok()) << error.text();
        EXPECT_FALSE(connected.connection->reusable());
    }
}

TEST(H1Reuse, BodyClosedOrDroppedBeforeItsEndGivesUpTheConnection) {
    for (bool close : {true, false}) {
        // Ten bytes are announced and the buffer below takes three, so the body is left in the
        // middle whichever way it ends.
        Connected connected = connect({"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello"});
        Result<Response> response = connected.connection->round_trip(example_request());
        ASSERT_TRUE(response.ok());
        char buffer[3];
        ASSERT_TRUE(response->body->read(buffer, sizeof buffer).ok());
        if (close) {
            response->body->close();
            // A closed body must report an error here, not 0, which would look like a complete
            // body.
            EXPECT_FALSE(response->body->read(buffer, sizeof buffer).ok());
        } else {
            // Destroying the body without close() must have the same effect on the connection,
            // since unread bytes would otherwise precede the next response.
            response->body.reset();
        }
        EXPECT_FALSE(connected.connection->reusable());
        EXPECT_FALSE(connected.connection->round_trip(example_request()).ok());
    }
}

// Goes through the failures around the start of a response. The kind is connection_lost as long as
// no response byte has arrived, whether through end of stream, reset or a failed write, and
// protocol once any byte has.
TEST(H1Reuse, LostBeforeTheFirstResponseByteIsConnectionLost) {
    {
        Connected connected = connect({});
        Result<Response> response = connected.connection->round_trip(example_request());
        ASSERT_FALSE(response.ok());
        EXPECT_EQ(response.error().kind(), ErrorKind::connection_lost);
    }
    {
        Connected connected = connect({}, MemoryStream::End::reset);
        Result<Response> response = connected.connection->round_trip(example_request());
        ASSERT_FALSE(response.ok());
        EXPECT_EQ(response.error().kind(), ErrorKind::connection_lost);
        EXPECT_EQ(response.error().text(), "read: connection reset by peer");
    }
    {
        Connected connected = connect({"HTTP/1.1 200 OK\r\n\r\n"});
        // Set through the shared record after the stream has moved into the connection. The
        // scripted response is never used, because sending the request fails first.
        connected.record->fail_writes = true;
        Result<Response> response = connected.connection->round_trip(example_request());
        ASSERT_FALSE(response.ok());
        EXPECT_EQ(response.error().kind(), ErrorKind::connection_lost);
        EXPECT_FALSE(connected.connection->reusable());
    }
    {
        // One byte arrived: the request may have been processed.
        Connected connected = connect({"H"});
        Result<Response> response = connected.connection->round_trip(example_request());
        ASSERT_FALSE(response.ok());
        EXPECT_EQ(response.error().kind(), ErrorKind::protocol);
    }
    {
        // An interim response is skipped but still counts as received bytes, so an end of stream
        // after it is a protocol error and not connection_lost.
        Connected connected = connect({"HTTP/1.1 100 Continue\r\n\r\n"});
        Result<Response> response = connected.connection->round_trip(example_request());
        ASSERT_FALSE(response.ok());
        EXPECT_EQ(response.error().kind(), ErrorKind::protocol);
    }
}

// A deadline left on the stream from before must be cleared when the connection is made, or it
// would also cut off later waits for responses.
TEST(H1Reuse, NoDeadlineLimitsTheWaitForResponses) {
    auto stream = std::make_unique<MemoryStream>(std::vector<std::string>{});
    // Taken before the move below, as the record is the one way left to look at the deadline.
    auto record = stream->record();
    stream->set_deadline(Clock::now());
    std::unique_ptr<Connection> connection = make_connection(std::move(stream));
    EXPECT_FALSE(record->deadline.has_value());
}

// Checks the size of the last read on the stream: the caller's full buffer size while the body has
// more to give, and never more than the body has left.
TEST(H1Reuse, BodyReadsGoStraightIntoTheCallersBufferWithinTheFraming) {
    const std::string body(100000, 'b');
    // The head comes as a piece of its own, so no body bytes reach the read buffer along with it.
    // The third piece is the start of another response and must remain unread.
    Connected connected = connect({"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", body, "HTTP/1.1 200 OK\r\n"});
    Result<Response> response = connected.connection->round_trip(example_request());
    ASSERT_TRUE(response.ok());
    std::vector<char> buffer(65536);
    ASSERT_EQ(response->body->read(buffer.data(), buffer.size()).value(), 65536u);
    EXPECT_EQ(connected.record->read_sizes.back(), 65536u);
    // The buffer has room for 65536 bytes, but 100000 - 65536 = 34464 are left in the body, so the
    // read is cut down to that.
    ASSERT_EQ(response->body->read(buffer.data(), buffer.size()).value(), 100000u - 65536u);
    // Never past the end of the body, so nothing of what follows is read.
    EXPECT_EQ(connected.record->read_sizes.back(), 100000u - 65536u);
    // The start of the next response is still in the stream, not in the read buffer, so it does
    // not count as surplus and the connection stays usable.
    EXPECT_TRUE(connected.connection->reusable());

    // A body smaller than the read buffer goes straight to the caller as well.
    Connected small = connect({"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", "0123456789HTTP/1.1"});
    // Assigning drops the first response and its body; the connection it came from is still in
    // scope at this point.
    response = small.connection->round_trip(example_request());
    ASSERT_TRUE(response.ok());
    ASSERT_EQ(response->body->read(buffer.data(), buffer.size()).value(), 10u);
    // Body and following bytes share one piece of 18 here, so a read larger than 10 would have
    // taken in part of "HTTP/1.1".
    EXPECT_EQ(small.record->read_sizes.back(), 10u);
}

}  // namespace
}  // namespace http::h1
