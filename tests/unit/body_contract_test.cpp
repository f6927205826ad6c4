// Every kind of body against the one contract of Body: read to the end and
// stay ended, fail and stay failed, and a read after close() that fails unless
// the body already had its outcome. The bodies are the real ones, over
// scripted streams: HTTP/1.1 by length, chunked and until close, gzip, the
// transport's body that hands its connection back, HTTP/2, and the empty body.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http/body.h"
#include "http/h1/connection.h"
#include "http/h2/connection.h"
#include "http/transport.h"
#include "tests/support/memory_stream.h"
#include "tests/support/read_to_end.h"
#include "tests/support/request_to.h"

namespace http {
namespace {

using test_support::MemoryStream;
using test_support::read_to_end;
using test_support::ReadOutcome;

const std::string expected_data = "hello world";

// A body, and whatever it reads from, which must outlive it.
struct Made {
    std::shared_ptr<void> source;
    std::unique_ptr<Body> body;
};

Request example_request() {
    return test_support::request_to("http://127.0.0.1:8080/");
}

std::unique_ptr<net::Stream> serving(std::string bytes, MemoryStream::End end = MemoryStream::End::eof) {
    return std::make_unique<MemoryStream>(std::vector<std::string>{std::move(bytes)}, end);
}

Made over(std::shared_ptr<Connection> connection) {
    Result<Response> response = connection->round_trip(example_request());
    EXPECT_TRUE(response.ok()) << response.error().text();
    return {std::move(connection), response.ok() ? std::move(response->body) : nullptr};
}

Made h1(std::string response, MemoryStream::End end = MemoryStream::End::eof) {
    return over(h1::make_connection(serving(std::move(response), end)));
}

Made gzip_over_h1(const std::string& compressed) {
    Made made = h1("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(compressed.size()) + "\r\n\r\n" + compressed);
    made.body = make_gzip_body(std::move(made.body));
    return made;
}

// The transport's body: the HTTP/1.1 body of a connection the transport hands back to its pool.
Made pooled(std::string response) {
    auto stream = std::make_shared<std::unique_ptr<net::Stream>>(serving(std::move(response)));
    auto transport = std::make_shared<Transport>(
        [stream](const Request&, const std::optional<Proxy>&) -> Result<std::unique_ptr<Connection>> {
            return h1::make_connection(std::move(*stream));
        },
        ProxySelector(ProxyEnvironment{}));
    Result<Response> made = transport->round_trip(example_request());
    EXPECT_TRUE(made.ok()) << made.error().text();
    return {std::move(transport), made.ok() ? std::move(made->body) : nullptr};
}

// The server's frames: SETTINGS, its acknowledgement, the head of stream 1
// (":status: 200" from the static table) and `data` in one DATA frame.
Made h2(const std::string& data, bool end_stream) {
    const char frames[] = {0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 4, 1, 0, 0, 0, 0, 0, 0, 1, 1, 4, 0, 0, 0, 1, '\x88'};
    std::string server(frames, sizeof frames);
    const char data_frame[] = {0, 0, static_cast<char>(data.size()), 0, end_stream ? '\1' : '\0', 0, 0, 0, 1};
    server.append(data_frame, sizeof data_frame).append(data);
    Result<std::unique_ptr<Connection>> connection = h2::make_connection(serving(std::move(server)));
    EXPECT_TRUE(connection.ok()) << connection.error().text();
    return over(std::move(connection).value());
}

// "hello world" in gzip.
const std::string gzip_hello(
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff\xcb\x48\xcd\xc9\xc9\x57\x28\xcf\x2f\xca\x49\x01"
    "\x00\x85\x11\x4a\x0d\x0b\x00\x00\x00",
    31);

struct BodyKind {
    const char* name;
    std::function<Made()> whole;    // serves expected_data and ends cleanly
    std::function<Made()> failing;  // fails after its first bytes; null for a body that cannot fail
    const char* failure = "";       // the text of that failure
    ErrorKind failure_kind = ErrorKind::body;
};

const std::vector<BodyKind>& body_kinds() {
    static const std::vector<BodyKind> kinds = {
        {"empty",
         [] {
             return Made{nullptr, make_empty_body()};
         },
         nullptr},
        {"HTTP/1.1 by length", [] { return h1("HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world"); },
         [] { return h1("HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\nhello"); }, "unexpected EOF"},
        {"HTTP/1.1 chunked",
         [] {
             return h1("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nhello \r\n5\r\nworld\r\n0\r\n\r\n");
         },
         [] { return h1("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nb\r\nhello"); }, "unexpected EOF"},
        {"HTTP/1.1 until close", [] { return h1("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhello world"); },
         [] { return h1("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhello", MemoryStream::End::reset); },
         "read: connection reset by peer", ErrorKind::network},
        {"gzip", [] { return gzip_over_h1(gzip_hello); }, [] { return gzip_over_h1(gzip_hello.substr(0, 20)); },
         "gzip: unexpected EOF"},
        {"pooled", [] { return pooled("HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world"); },
         [] { return pooled("HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\nhello"); }, "unexpected EOF"},
        {"HTTP/2", [] { return h2(expected_data, true); }, [] { return h2("hello", false); },
         "http2: server closed the connection in the middle of the body"},
    };
    return kinds;
}

class BodyContract : public ::testing::TestWithParam<BodyKind> {};

TEST_P(BodyContract, ReadsToTheEndAndStaysEnded) {
    Made made = GetParam().whole();
    ASSERT_NE(made.body, nullptr);
    Body& body = *made.body;
    const bool empty = body.ended();  // only the empty body has ended before its first read
    char byte = 0;
    EXPECT_EQ(body.read(&byte, 0).value(), 0u);  // reads nothing, ends nothing
    const ReadOutcome outcome = read_to_end(body, 4);
    EXPECT_TRUE(outcome.error.ok()) << outcome.error.text();
    EXPECT_EQ(outcome.data, empty ? "" : expected_data);
    EXPECT_TRUE(body.ended());
    EXPECT_EQ(body.read(&byte, 1).value(), 0u);
    body.close();
    body.close();
    EXPECT_EQ(body.read(&byte, 1).value(), 0u);
}

TEST_P(BodyContract, AReadAfterCloseFailsUnlessTheBodyHadEnded) {
    Made made = GetParam().whole();
    ASSERT_NE(made.body, nullptr);
    Body& body = *made.body;
    char byte = 0;
    const bool had_ended = body.ended();
    if (!had_ended) {
        EXPECT_EQ(body.read(&byte, 1).value(), 1u);
    }
    body.close();
    body.close();
    for (int again = 0; again < 2; ++again) {
        Result<std::size_t> read = body.read(&byte, 1);
        if (had_ended) {
            EXPECT_EQ(read.value(), 0u);
            continue;
        }
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error().text(), "read on closed response body");
        EXPECT_EQ(read.error().kind(), ErrorKind::misuse);
        EXPECT_FALSE(body.ended());
    }
}

TEST_P(BodyContract, AnErrorStaysTheOutcome) {
    if (!GetParam().failing) {
        GTEST_SKIP() << "this body cannot fail";
    }
    Made made = GetParam().failing();
    ASSERT_NE(made.body, nullptr);
    Body& body = *made.body;
    const ReadOutcome outcome = read_to_end(body, 4);
    ASSERT_FALSE(outcome.error.ok());
    EXPECT_EQ(outcome.error.text(), GetParam().failure);
    EXPECT_EQ(outcome.error.kind(), GetParam().failure_kind);
    char byte = 0;
    for (int again = 0; again < 3; ++again) {
        if (again == 1) {
            body.close();
            body.close();
        }
        Result<std::size_t> read = body.read(&byte, 1);
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error().text(), outcome.error.text());
        EXPECT_EQ(read.error().kind(), outcome.error.kind());
    }
    EXPECT_FALSE(body.ended());
}

// skip() counts what read() gives and ends as it ends, whether the bytes are
// dropped in the connection's buffer or land in the scratch buffer.
TEST_P(BodyContract, SkippingCountsTheBytesAndKeepsTheOutcome) {
    const auto skip_to_end = [](Body& body, std::size_t& skipped) {
        char scratch[4];
        for (;;) {
            Result<std::size_t> count = body.skip(scratch, sizeof scratch);
            if (!count.ok()) {
                return count.error();
            }
            if (count.value() == 0) {
                return Error();
            }
            EXPECT_LE(count.value(), sizeof scratch);
            skipped += count.value();
        }
    };
    Made whole = GetParam().whole();
    ASSERT_NE(whole.body, nullptr);
    const bool empty = whole.body->ended();
    std::size_t skipped = 0;
    const Error clean = skip_to_end(*whole.body, skipped);
    EXPECT_TRUE(clean.ok()) << clean.text();
    EXPECT_EQ(skipped, empty ? 0 : expected_data.size());
    EXPECT_TRUE(whole.body->ended());

    if (GetParam().failing) {
        Made failing = GetParam().failing();
        ASSERT_NE(failing.body, nullptr);
        std::size_t before_failure = 0;
        const Error failure = skip_to_end(*failing.body, before_failure);
        EXPECT_EQ(failure.text(), GetParam().failure);
        EXPECT_EQ(failure.kind(), GetParam().failure_kind);
        char byte = 0;
        EXPECT_EQ(failing.body->read(&byte, 1).error().text(), GetParam().failure);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryBody, BodyContract, ::testing::ValuesIn(body_kinds()), [](const auto& case_info) {
    std::string name;
    for (const char c : std::string(case_info.param.name)) {
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
});

}  // namespace
}  // namespace http
