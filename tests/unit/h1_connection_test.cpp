// HTTP/1.1 connections over a scripted stream: requests written once each,
// response heads read through the connection, body framing and connection
// reuse. The request head's own tests are in h1_request_writer_test.cpp, the
// parser's in h1_parser_test.cpp, the read buffer's in net_stream_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/h1/connection.h"
#include "tests/support/h1_framing_cases.h"
#include "tests/support/memory_stream.h"
#include "tests/support/read_to_end.h"
#include "tests/support/request_heads.h"
#include "tests/support/request_to.h"

namespace http::h1 {
namespace {

using test_support::FramingCase;
using test_support::h1_framing_cases;
using test_support::MemoryStream;
using test_support::MemoryStreamRecord;

using test_support::request_to;

// Carries a path, a query and a port other than the default, which show up in the written head;
// the byte comparison in the first test spells out the same target and host, so the two must
// change together.
Request example_request() {
    return request_to("http://example.com:8080/a/b?q=1");
}

// Splits `text` into chunks of `size` bytes; 0 keeps it whole.
std::vector<std::string> chunked_into(const std::string& text, std::size_t size) {
    // 0 has to leave here, since the loop below would never advance with a step of 0. It also
    // gives one chunk for an empty text, where the loop would give none.
    if (size == 0) {
        return {text};
    }
    std::vector<std::string> chunks;
    for (std::size_t at = 0; at < text.size(); at += size) {
        // The last chunk is whatever is left, as substr stops at the end of the text: 10 bytes in
        // pieces of 7 come out as 7 and 3.
        chunks.push_back(text.substr(at, size));
    }
    return chunks;
}

// The connection takes the stream itself, so a test sees what was written and read through the
// record, which it shares with the stream and which stays valid whichever of the two goes first.
struct Connected {
    std::unique_ptr<Connection> connection;
    std::shared_ptr<MemoryStreamRecord> record;
};

Connected connect(std::vector<std::string> chunks, MemoryStream::End end = MemoryStream::End::eof,
                  RequestForm form = {}) {
    auto stream = std::make_unique<MemoryStream>(std::move(chunks), end);
    // Taken before the stream is moved into the connection; afterwards `stream` is null and the
    // record could not be reached through it.
    auto record = stream->record();
    return {make_connection(std::move(stream), std::move(form)), record};
}

TEST(H1Request, SameRequestSentAgainAsTheSameBytesAndAChangedOneAfresh) {
    Connected connected = connect(
        {"HTTP/1.1 204 No Content\r\n\r\n", "HTTP/1.1 204 No Content\r\n\r\n", "HTTP/1.1 204 No Content\r\n\r\n"});
    const Request made_once = example_request();
    const Request other = request_to("http://example.com:8080/other");
    // Pointers, so that the very same Request object is sent twice; a list of Request values would
    // hold copies. A 204 has no body to read, so the connection is free for the next request
    // straight away.
    for (const Request* request : {&made_once, &made_once, &other}) {
        ASSERT_TRUE(connected.connection->round_trip(*request).ok());
    }
    const std::string made_once_head = test_support::h1_head("/a/b?q=1", "example.com:8080");
    // `written` gathers the bytes of all three requests in order, so this one comparison also
    // shows that the changed request did not reuse the earlier head.
    EXPECT_EQ(connected.record->written,
              made_once_head + made_once_head + test_support::h1_head("/other", "example.com:8080"));
}

TEST(H1Request, OneTheWriterRefusesWritesNothing) {
    Connected connected = connect({"HTTP/1.1 204 No Content\r\n\r\n"});
    // The length of 3 keeps the NUL inside the value. Built from the literal alone, the string
    // would end at the NUL and be a plain "x", which would not test the refusal.
    Result<Response> response =
        connected.connection->round_trip(request_to("http://example.com/", {{"Referer", std::string("x\0y", 3)}}));
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().kind(), ErrorKind::bad_request);
    // The refusal has to come before the first byte goes out: part of a request on the stream
    // would spoil it for the next one.
    EXPECT_EQ(connected.record->written, "");
}

TEST(H1Head, ResetBeforeTheFirstByteIsConnectionLost) {
    net::BufferedReader reader(std::make_unique<MemoryStream>(std::vector<std::string>{}, MemoryStream::End::reset));
    Result<ResponseHead> head = read_response_head(reader);
    ASSERT_FALSE(head.ok());
    EXPECT_EQ(head.error().kind(), ErrorKind::connection_lost);
}

// A head of exactly `size` bytes, produced a line at a time: the status line,
// 1 KiB header lines with one shorter line to fill up, and the empty line.
std::unique_ptr<MemoryStream> head_of_size(std::size_t size) {
    constexpr std::string_view status_line = "HTTP/1.1 200 OK\r\n";
    // Takes off the status line (17 bytes) and the closing empty line (2), leaving what the header
    // lines must fill. For 10485760 bytes that is 10485741: 10239 lines of 1024 bytes and one of
    // 1005. `size` must leave either nothing or at least 5 bytes here.
    std::size_t left = size - status_line.size() - 2;
    return std::make_unique<MemoryStream>(
        [status_line, left, started = false, done = false]() mutable -> std::string {
            if (!started) {
                started = true;
                return std::string(status_line);
            }
            if (left == 0) {
                // The empty line is given once; after it there is nothing more to produce, so the
                // head comes to exactly `size` bytes.
                if (done) {
                    return "";
                }
                done = true;
                return "\r\n";
            }
            // A line has 5 bytes besides its value ("X: " and CR LF). A full line is therefore
            // taken only when at least 5 bytes remain after it; otherwise the rest goes into one
            // last line. With 1026 left, a 1024-byte line would leave 2, too few for a line, and
            // `line - 5` would wrap around; instead the last line takes all 1026.
            const std::size_t line = left >= 1024 + 5 ? 1024 : left;
            left -= line;
            return "X: " + std::string(line - 5, 'a') + "\r\n";
        },
        MemoryStream::End::eof);
}

TEST(H1Head, LimitIsTenMebibytesToTheByte) {
    {
        net::BufferedReader reader(head_of_size(max_response_head_bytes));
        Result<ResponseHead> head = read_response_head(reader);
        ASSERT_TRUE(head.ok()) << head.error().text();
    }
    {
        // One byte more lengthens only the last header line, so the head is well formed and its
        // size is the sole reason for the error.
        net::BufferedReader reader(head_of_size(max_response_head_bytes + 1));
        Result<ResponseHead> head = read_response_head(reader);
        ASSERT_FALSE(head.ok());
        EXPECT_EQ(head.error().kind(), ErrorKind::protocol);
        EXPECT_EQ(head.error().text(), "HTTP response head larger than the limit of 10485760 bytes");
    }
}

TEST(H1Head, EndlessLineStopsAtTheLimit) {
    // Declared before the reader because the producer holds a reference to it and counts into it
    // on each call.
    std::size_t served = 0;
    net::BufferedReader reader(std::make_unique<MemoryStream>(
        [&served]() {
            served += 65536;
            return std::string(65536, 'x');
        },
        MemoryStream::End::eof));
    Result<ResponseHead> head = read_response_head(reader);
    ASSERT_FALSE(head.ok());
    EXPECT_EQ(head.error().kind(), ErrorKind::protocol);
    // The limit is 160 chunks of 65536 bytes, and the chunk that crosses it may still be asked
    // for, so at most 161 are served. Without a check inside an unended line, the read would go on
    // without end.
    EXPECT_LE(served, max_response_head_bytes + 65536);
}

// The shared framing table through the connection, its bytes arriving whole,
// a byte at a time or in pieces of 7, read in pieces of 3 bytes or 64 KiB.
TEST(H1Framing, BodiesAndReuseOfTheSharedTable) {
    for (const FramingCase& c : h1_framing_cases()) {
        for (std::size_t chunk_size : {0, 1, 7}) {
            for (std::size_t buffer_size : {3, 65536}) {
                SCOPED_TRACE(c.name + ", chunks of " + std::to_string(chunk_size) + ", buffer " +
                             std::to_string(buffer_size));
                std::vector<std::string> chunks = chunked_into(c.response, chunk_size);
                // The bytes that follow the response are a chunk of their own, even when the
                // response is whole, so that the count of bytes read below can tell whether the
                // connection went on into them.
                if (!c.after.empty()) {
                    chunks.push_back(c.after);
                }
                Connected connected = connect(std::move(chunks));
                Result<Response> response = connected.connection->round_trip(example_request());
                if (!c.head_error.empty()) {
                    ASSERT_FALSE(response.ok());
                    EXPECT_EQ(response.error().kind(), ErrorKind::protocol);
                    EXPECT_EQ(response.error().text(), c.head_error);
                    EXPECT_FALSE(connected.connection->reusable());
                    continue;
                }
                ASSERT_TRUE(response.ok()) << response.error().text();
                EXPECT_EQ(response->content_length, c.content_length);
                const test_support::ReadOutcome outcome = test_support::read_to_end(*response->body, buffer_size);
                const Error& error = outcome.error;
                // A body cut short by the end of the stream has one fixed text; otherwise the
                // table gives the error, and an empty text means that the body ends normally.
                const std::string expected_error = c.truncated ? "unexpected EOF" : c.body_error;
                EXPECT_EQ(outcome.data, c.body);
                EXPECT_EQ(error.text(), expected_error);
                if (!expected_error.empty()) {
                    EXPECT_EQ(error.kind(), ErrorKind::body);
                    // A failed body stays failed: the next read gives the same error instead of
                    // data or a normal end. The null buffer is there because nothing may be stored
                    // in it.
                    Result<std::size_t> again = response->body->read(nullptr, 1);
                    ASSERT_FALSE(again.ok());
                    EXPECT_EQ(again.error().text(), expected_error);
                }
                EXPECT_EQ(connected.connection->reusable(), c.reusable);
                if (c.reusable) {
                    // Nothing past the response was read: it would be lost to the next one.
                    EXPECT_EQ(connected.record->bytes_read, c.response.size());
                }
                // Closing after the end or after an error changes nothing: a connection that was
                // free stays free, and one given up does not come back.
                response->body->close();
                EXPECT_EQ(connected.connection->reusable(), c.reusable);
            }
        }
    }
}

TEST(H1Reuse, BusyUntilTheBodyEndsThenCarriesTheNextRequest) {
    Connected connected = connect({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
                                   "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n", "next"});
    Result<Response> first = connected.connection->round_trip(example_request());
    ASSERT_TRUE(first.ok());
    EXPECT_FALSE(connected.connection->reusable());
    // Refused while the first body is still open. The refusal must not disturb that body, which is
    // read on below, nor write anything, which the size check at the end covers.
    EXPECT_FALSE(connected.connection->round_trip(example_request()).ok());

    char buffer[16];
    // These 3 bytes are all the data, but the last chunk "0" and the empty line still follow, so
    // the connection is not free yet. The read that returns 0 takes them and frees it.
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
    // Two heads' worth of bytes for three calls to round_trip: the one refused in between wrote
    // nothing.
    EXPECT_EQ(connected.record->written.size(), 2 * format_request(example_request(), {}).value().size());
}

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
        // The surplus is no fault of this response, whose body still ends without an error; only
        // the reuse of the connection is lost.
        EXPECT_TRUE(error.ok()) << error.text();
        EXPECT_FALSE(connected.connection->reusable());
    }
}

TEST(H1Reuse, BodyClosedOrDroppedBeforeItsEndGivesUpTheConnection) {
    for (bool close : {true, false}) {
        // Ten bytes are announced and the buffer below takes at most 3, so at least 7 are still
        // due when the body is closed or dropped. A next request would meet them where its
        // response head should be.
        Connected connected = connect({"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello"});
        Result<Response> response = connected.connection->round_trip(example_request());
        ASSERT_TRUE(response.ok());
        char buffer[3];
        ASSERT_TRUE(response->body->read(buffer, sizeof buffer).ok());
        if (close) {
            response->body->close();
            EXPECT_FALSE(response->body->read(buffer, sizeof buffer).ok());
        } else {
            // Destroying the body without a close must have the same effect on the connection as
            // closing it.
            response->body.reset();
        }
        EXPECT_FALSE(connected.connection->reusable());
        EXPECT_FALSE(connected.connection->round_trip(example_request()).ok());
    }
}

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
        // The kind becomes connection_lost, but the text of the read failure is kept, unlike the
        // interim response case below, where the text is the same and the kind must differ.
        EXPECT_EQ(response.error().text(), "read: connection reset by peer");
    }
    {
        // A good response is waiting in the script, so the error can only come from the failed
        // write, which counts as lost too.
        Connected connected = connect({"HTTP/1.1 200 OK\r\n\r\n"});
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
        // An interim response is bytes of the response: the server had the request.
        Connected connected = connect({"HTTP/1.1 103 Early Hints\r\n\r\n"}, MemoryStream::End::reset);
        Result<Response> response = connected.connection->round_trip(example_request());
        ASSERT_FALSE(response.ok());
        EXPECT_NE(response.error().kind(), ErrorKind::connection_lost);
        EXPECT_EQ(response.error().text(), "read: connection reset by peer");
    }
}

TEST(H1Reuse, NoDeadlineLimitsTheWaitForResponses) {
    auto stream = std::make_unique<MemoryStream>(std::vector<std::string>{});
    auto record = stream->record();
    // A deadline that has already come, as if left over from setting up the stream;
    // make_connection has to clear it, or the wait for a response would be bound by it.
    stream->set_deadline(Clock::now());
    std::unique_ptr<Connection> connection = make_connection(std::move(stream));
    EXPECT_FALSE(record->deadline.has_value());
}

TEST(H1Reuse, BodyReadsGoStraightIntoTheCallersBufferWithinTheFraming) {
    const std::string body(100000, 'b');
    // Head and body are separate chunks, so reading the head cannot bring body bytes into the read
    // buffer; they are still in the stream when the first body read asks for them.
    Connected connected = connect({"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", body, "HTTP/1.1 200 OK\r\n"});
    Result<Response> response = connected.connection->round_trip(example_request());
    ASSERT_TRUE(response.ok());
    std::vector<char> buffer(65536);
    ASSERT_EQ(response->body->read(buffer.data(), buffer.size()).value(), 65536u);
    EXPECT_EQ(connected.record->read_sizes.back(), 65536u);
    // The caller offers 65536 bytes again, but only 34464 of the body are left, and the read is
    // cut to that.
    ASSERT_EQ(response->body->read(buffer.data(), buffer.size()).value(), 100000u - 65536u);
    // Never past the end of the body, so nothing of what follows is read.
    EXPECT_EQ(connected.record->read_sizes.back(), 100000u - 65536u);
    EXPECT_TRUE(connected.connection->reusable());

    // A body smaller than the read buffer goes straight to the caller as well.
    Connected small = connect({"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", "0123456789HTTP/1.1"});
    response = small.connection->round_trip(example_request());
    ASSERT_TRUE(response.ok());
    ASSERT_EQ(response->body->read(buffer.data(), buffer.size()).value(), 10u);
    EXPECT_EQ(small.record->read_sizes.back(), 10u);
}

}  // namespace
}  // namespace http::h1
