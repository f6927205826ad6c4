// CONNECT tunnels: the request head on the wire, the proxy's answers that open
// or refuse the tunnel, and no byte lost when the stream is handed over.
#include "http/tunnel.h"

#include <gtest/gtest.h>

#include "scripted_stream.h"

namespace http {
namespace {

using test::Script;
using test::ScriptedStream;

struct Outcome {
    Result<std::unique_ptr<Stream>> tunnel;
    std::shared_ptr<Script> script;
};

Outcome run(std::deque<std::string> input, const std::string& target = "example.com:443",
            const std::string& authorization = "") {
    auto script = std::make_shared<Script>();
    script->input = std::move(input);
    Deadline deadline = Clock::now() + connect_tunnel_timeout;
    auto tunnel = connect_tunnel(std::make_unique<ScriptedStream>(script), target, authorization, deadline);
    return {std::move(tunnel), script};
}

std::string read_all(Stream& stream) {
    std::string data;
    char buffer[64];
    for (auto count = stream.read(buffer, sizeof buffer); count.ok() && count.value() > 0;
         count = stream.read(buffer, sizeof buffer)) {
        data.append(buffer, count.value());
    }
    return data;
}

TEST(TunnelConnect, SendsTheRequestHead) {
    const std::string ok = "HTTP/1.1 200 OK\r\n\r\n";
    EXPECT_EQ(run({ok}).script->output, "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n");
    EXPECT_EQ(run({ok}, "[2001:db8::1]:8443", "Basic dTpw").script->output,
              "CONNECT [2001:db8::1]:8443 HTTP/1.1\r\nHost: [2001:db8::1]:8443\r\n"
              "Proxy-Authorization: Basic dTpw\r\n\r\n");
}

TEST(TunnelConnect, StatusOkHandsOverTheStreamWithBufferedBytes) {
    Outcome outcome = run({"HTTP/1.1 200 Connection established\r\nVia: proxy\r\n\r\n\x16\x03", "\x01rest"});
    ASSERT_TRUE(outcome.tunnel.ok()) << outcome.tunnel.error().text();
    EXPECT_EQ(read_all(*outcome.tunnel.value()), "\x16\x03\x01rest");
    // The deadline covers the exchange only.
    ASSERT_GE(outcome.script->deadlines.size(), 2u);
    EXPECT_TRUE(outcome.script->deadlines.front().has_value());
    EXPECT_FALSE(outcome.script->deadlines.back().has_value());
}

TEST(TunnelConnect, OtherStatusesFailWithTheReasonText) {
    const std::pair<std::string, std::string> cases[] = {
        {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n",
         "Proxy Authentication Required"},
        {"HTTP/1.1 403 Forbidden by policy\r\n\r\n", "Forbidden by policy"},
        {"HTTP/1.1 502\r\n\r\n", "unknown status code"},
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
    Outcome closed = run({});
    ASSERT_FALSE(closed.tunnel.ok());
    EXPECT_EQ(closed.tunnel.error().kind(), ErrorKind::network);
    EXPECT_EQ(closed.tunnel.error().text(), "proxy closed the connection before answering CONNECT");

    Outcome cut = run({"HTTP/1.1 200 OK\r\nVia: pro"});
    ASSERT_FALSE(cut.tunnel.ok());
    EXPECT_EQ(cut.tunnel.error().text().rfind("reading CONNECT response: ", 0), 0u) << cut.tunnel.error().text();
}

TEST(TunnelConnect, ReadErrorsKeepTheirKind) {
    auto script = std::make_shared<Script>();
    script->read_error = Error(ErrorKind::timeout, "i/o timeout");
    auto tunnel = connect_tunnel(std::make_unique<ScriptedStream>(script), "example.com:443", "", std::nullopt);
    ASSERT_FALSE(tunnel.ok());
    EXPECT_EQ(tunnel.error().kind(), ErrorKind::timeout);
}

TEST(TunnelConnect, RefusesLineBreaksInHeaderValues) {
    EXPECT_EQ(run({}, "example.com:443\r\nX-Injected: 1").tunnel.error().kind(), ErrorKind::bad_request);
    Outcome outcome = run({}, "example.com:443", "Basic x\r\nX-Injected: 1");
    EXPECT_EQ(outcome.tunnel.error().kind(), ErrorKind::bad_request);
    EXPECT_EQ(outcome.script->output, "");
}

}  // namespace
}  // namespace http
