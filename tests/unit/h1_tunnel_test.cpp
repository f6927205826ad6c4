// CONNECT tunnels: the request head on the wire, the proxy's answers that open
// or refuse the tunnel, and no byte lost when the stream is handed over.
#include <gtest/gtest.h>

#include "http/h1/tunnel.h"
#include "tests/support/memory_stream.h"
#include "tests/support/read_to_end.h"

namespace http::h1 {
namespace {

using test_support::MemoryStream;
using test_support::MemoryStreamRecord;

// The tunnel call consumes the stream, so the record is held beside the result. It shows what was
// written and which deadline was set even when the tunnel was refused.
struct Outcome {
    Result<std::unique_ptr<net::Stream>> tunnel;
    std::shared_ptr<MemoryStreamRecord> record;
};

Outcome run(std::vector<std::string> input, const std::string& target = "example.com:443",
            const std::string& authorization = "", MemoryStream::End end = MemoryStream::End::eof) {
    auto stream = std::make_unique<MemoryStream>(std::move(input), end);
    // Taken before the move below, because afterwards the stream pointer is empty.
    auto record = stream->record();
    Deadline deadline = Clock::now() + connect_tunnel_timeout;
    return {connect_tunnel(std::move(stream), target, authorization, deadline), record};
}

TEST(TunnelConnect, SendsTheRequestHead) {
    const std::string ok = "HTTP/1.1 200 OK\r\n\r\n";
    EXPECT_EQ(run({ok}).record->written, "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n");
    EXPECT_EQ(run({ok}, "[2001:db8::1]:8443", "Basic dTpw").record->written,
              "CONNECT [2001:db8::1]:8443 HTTP/1.1\r\nHost: [2001:db8::1]:8443\r\n"
              "Proxy-Authorization: Basic dTpw\r\n\r\n");
}

TEST(TunnelConnect, StatusOkHandsOverTheStreamWithBufferedBytes) {
    // The head ends inside the first piece, so \x16\x03 arrives together with it, while \x01rest
    // comes in a later piece. The returned stream must give the early bytes first and then the
    // rest, with nothing dropped between them.
    Outcome outcome = run({"HTTP/1.1 200 Connection established\r\nVia: proxy\r\n\r\n\x16\x03", "\x01rest"});
    ASSERT_TRUE(outcome.tunnel.ok()) << outcome.tunnel.error().text();
    EXPECT_EQ(test_support::read_to_end(*outcome.tunnel.value(), 64).data, "\x16\x03\x01rest");
    EXPECT_FALSE(outcome.record->deadline.has_value());  // the deadline covers the exchange only
}

TEST(TunnelConnect, DeadlineCoversTheExchange) {
    std::shared_ptr<MemoryStreamRecord> record;
    Deadline deadline_while_reading;
    bool answered = false;
    // The callback supplies the bytes to be read and looks at the record from inside the exchange,
    // which is when the deadline has to be in force. It captures the record by reference, since
    // that variable can be filled only once the stream exists.
    auto stream = std::make_unique<MemoryStream>(
        [&]() {
            if (answered) {
                return std::string();
            }
            answered = true;
            deadline_while_reading = record->deadline;
            return std::string("HTTP/1.1 200 OK\r\n\r\n");
        },
        MemoryStream::End::eof);
    record = stream->record();
    Deadline deadline = Clock::now() + connect_tunnel_timeout;
    ASSERT_TRUE(connect_tunnel(std::move(stream), "example.com:443", "", deadline).ok());
    EXPECT_EQ(deadline_while_reading, deadline);
}

TEST(TunnelConnect, OtherStatusesFailWithTheReasonText) {
    // A status line without a reason gets a fallback text, and a reason with control characters is
    // quoted and escaped, so it cannot act on a terminal. The 204 is refused although it belongs
    // to the 2xx class.
    const std::pair<std::string, std::string> cases[] = {
        {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n",
         "Proxy Authentication Required"},
        {"HTTP/1.1 403 Forbidden by policy\r\n\r\n", "Forbidden by policy"},
        {"HTTP/1.1 502\r\n\r\n", "unknown status code"},
        {"HTTP/1.1 403 \x1b[2J\rRequests: 20\r\n\r\n", "\"\\x1b[2J\\rRequests: 20\""},
        {"HTTP/1.0 204 No Content\r\n\r\n", "No Content"},
    };
    for (const auto& [response, text] : cases) {
        Outcome outcome = run({response});
        ASSERT_FALSE(outcome.tunnel.ok()) << response;
        EXPECT_EQ(outcome.tunnel.error().kind(), ErrorKind::network);
        EXPECT_EQ(outcome.tunnel.error().text(), text);
    }
}

TEST(TunnelConnect, ConnectionEndingDuringTheExchangeFails) {
    // The connection ends before any answer, inside a header line, and after a complete line but
    // before the blank line that closes the head.
    const std::pair<std::vector<std::string>, MemoryStream::End> cases[] = {
        {{}, MemoryStream::End::eof},
        {{}, MemoryStream::End::reset},
        {{"HTTP/1.1 200 OK\r\nVia: pro"}, MemoryStream::End::eof},
        {{"HTTP/1.1 200 OK\r\n"}, MemoryStream::End::reset},
    };
    for (const auto& [input, end] : cases) {
        Outcome outcome = run(input, "example.com:443", "", end);
        ASSERT_FALSE(outcome.tunnel.ok());
        // Never connection_lost: that kind would invite a retry, which a new connection does not get.
        EXPECT_NE(outcome.tunnel.error().kind(), ErrorKind::connection_lost);
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(outcome.tunnel.error().text().rfind("reading CONNECT response: ", 0), 0u)
            << outcome.tunnel.error().text();
    }
}

TEST(TunnelConnect, RefusesLineBreaksInHeaderValues) {
    EXPECT_EQ(run({}, "example.com:443\r\nX-Injected: 1").tunnel.error().kind(), ErrorKind::bad_request);
    Outcome outcome = run({}, "example.com:443", "Basic x\r\nX-Injected: 1");
    EXPECT_EQ(outcome.tunnel.error().kind(), ErrorKind::bad_request);
    // The refusal comes before the first write: not even the valid request line went out.
    EXPECT_EQ(outcome.record->written, "");
}

}  // namespace
}  // namespace http::h1
