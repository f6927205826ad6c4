// SOCKS 5 handshake: the bytes sent for each kind of target and credentials,
// the checks on every reply field, and the texts of the failures.
#include <gtest/gtest.h>

#include "http/net/socks5.h"
#include "tests/support/memory_stream.h"
#include "tests/support/request_to.h"

namespace http::net {
namespace {

using namespace std::string_literals;
using test_support::endpoint_at;
using test_support::MemoryStream;
using test_support::MemoryStreamRecord;

// The s suffix keeps the bytes from the first \x00 on; a plain C string literal converted to
// std::string would stop there.
const std::string no_auth_greeting = "\x05\x01\x00"s;
const std::string choose_no_auth = "\x05\x00"s;
// Version 5, command 1, reserved 0 and address type 3, then a length byte of 11 for the name and
// port 443 as 0x01bb, high byte first. The literal is split before "example.com" because the
// escape \x0b would otherwise take the following "e" as another hex digit.
const std::string example_com_443 = "\x05\x01\x00\x03\x0b"s + "example.com" + "\x01\xbb"s;
const std::string reply_ok_ipv4 = "\x05\x00\x00\x01\x7f\x00\x00\x01\x04\x38"s;
// Holds only for run() with its default host and port, since the failure text names the proxy and
// the target.
const std::string prefix = "socks connect tcp proxy:1080->example.com:443: ";

// The record is shared, so tests can inspect what was written after run() has destroyed its
// stream.
struct Outcome {
    Error error;
    std::shared_ptr<MemoryStreamRecord> record;
    Deadline deadline_while_reading;  // the stream's deadline when the proxy's first answer was read
    std::string rest;                 // what the stream yields after the handshake
};

// Runs the handshake against a proxy that answers with `input`, chunk by chunk.
Outcome run(std::vector<std::string> input, std::string_view host = "example.com", std::string_view port = "443",
            const std::optional<UserInfo>& credentials = std::nullopt) {
    // Declared before the stream because the chunk callback captures it by reference. The callback
    // also reads outcome.record, which is assigned only after the stream is built, so no chunk may
    // be pulled before that.
    Outcome outcome;
    std::size_t next = 0;
    MemoryStream stream(
        [&]() {
            // True for the first answer only, as next moves on once a chunk is handed out. With no
            // chunks at all it stays 0 and the deadline is simply noted again.
            if (next == 0) {
                outcome.deadline_while_reading = outcome.record->deadline;
            }
            return next < input.size() ? input[next++] : std::string();
        },
        MemoryStream::End::eof);
    outcome.record = stream.record();
    Deadline deadline = Clock::now() + std::chrono::seconds(30);
    outcome.error =
        socks5_connect(stream, "proxy:1080", endpoint_at(std::string(host), std::string(port)), credentials, deadline);
    char buffer[64];
    // Drains the stream after a failed handshake too; an error or a zero count ends the loop.
    for (auto count = stream.read(buffer, sizeof buffer); count.ok() && count.value() > 0;
         count = stream.read(buffer, sizeof buffer)) {
        outcome.rest.append(buffer, count.value());
    }
    return outcome;
}

TEST(Socks5Handshake, WithoutCredentialsSendsDomainUnresolvedAndLeavesTargetBytes) {
    // The reply and the first target bytes arrive in one chunk, so a handshake that consumed more
    // than the ten reply bytes would lose part of "target bytes".
    Outcome outcome = run({choose_no_auth, reply_ok_ipv4 + "target bytes"});
    ASSERT_TRUE(outcome.error.ok()) << outcome.error.text();
    EXPECT_EQ(outcome.record->written, no_auth_greeting + example_com_443);
    EXPECT_EQ(outcome.rest, "target bytes");
    // The deadline covers the exchange and is lifted afterwards.
    EXPECT_TRUE(outcome.deadline_while_reading.has_value());
    EXPECT_FALSE(outcome.record->deadline.has_value());
}

TEST(Socks5Handshake, WithCredentialsOffersAndUsesUsernamePassword) {
    UserInfo user{"user", "secret", true};
    Outcome outcome = run({"\x05\x02"s, "\x01\x00"s, reply_ok_ipv4}, "example.com", "443", user);
    ASSERT_TRUE(outcome.error.ok()) << outcome.error.text();
    // Two methods are offered, 0 and 2. Once the proxy picks 2, the credentials go out as version
    // 1, length 4 and "user", length 6 and "secret", ahead of the connect request.
    EXPECT_EQ(outcome.record->written, "\x05\x02\x00\x02"s + "\x01\x04user\x06secret"s + example_com_443);
}

TEST(Socks5Handshake, WithCredentialsAcceptsProxyChoosingNoAuthentication) {
    UserInfo user{"user", "", false};
    Outcome outcome = run({choose_no_auth, reply_ok_ipv4}, "example.com", "443", user);
    ASSERT_TRUE(outcome.error.ok()) << outcome.error.text();
    // Both methods are offered, but no credentials message may stand between the greeting and the
    // request when the proxy picks 0.
    EXPECT_EQ(outcome.record->written, "\x05\x02\x00\x02"s + example_com_443);
}

TEST(Socks5Handshake, IpLiteralTargetsUseAddressTypes) {
    struct Case {
        std::string host;
        std::string port;
        std::string request;
    } cases[] = {
        {"192.0.2.7", "80", "\x05\x01\x00\x01\xc0\x00\x02\x07\x00\x50"s},
        {"2001:db8::1", "65535",
         "\x05\x01\x00\x04\x20\x01\x0d\xb8\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\xff\xff"s},
    };
    for (const Case& c : cases) {
        Outcome outcome = run({choose_no_auth, reply_ok_ipv4}, c.host, c.port);
        ASSERT_TRUE(outcome.error.ok()) << c.host << ": " << outcome.error.text();
        EXPECT_EQ(outcome.record->written, no_auth_greeting + c.request) << c.host;
    }
}

TEST(Socks5Handshake, BoundAddressOfEveryTypeIsConsumed) {
    // The address takes 4 bytes, a length byte plus 5, or 16 bytes, and two port bytes follow. A
    // wrong count would show up as missing or extra bytes in front of "after".
    const std::string replies[] = {
        reply_ok_ipv4,
        "\x05\x00\x00\x03\x05proxy\x04\x38"s,
        "\x05\x00\x00\x04"s + std::string(16, '\x01') + "\x04\x38"s,
    };
    for (const std::string& reply : replies) {
        // Byte by byte, so every read of the handshake is a short one.
        std::vector<std::string> input{choose_no_auth};
        for (char byte : reply) {
            // A zero byte still makes a string of length one, so it is not confused with the empty
            // string that marks the end of the chunks.
            input.emplace_back(1, byte);
        }
        input.emplace_back("after");
        Outcome outcome = run(std::move(input));
        ASSERT_TRUE(outcome.error.ok()) << outcome.error.text();
        EXPECT_EQ(outcome.rest, "after");
    }
}

TEST(Socks5Handshake, ReplyCodesNameTheirMeaning) {
    const std::pair<char, std::string> cases[] = {
        {1, "general SOCKS server failure"}, {2, "connection not allowed by ruleset"},
        {3, "network unreachable"},          {4, "host unreachable"},
        {5, "connection refused"},           {6, "TTL expired"},
        {7, "command not supported"},        {8, "address type not supported"},
        {9, "unknown reply code 9"},
    };
    for (const auto& [code, meaning] : cases) {
        // The reply is complete at ten bytes, so the code alone causes the failure and not a short
        // read.
        Outcome outcome = run({choose_no_auth, "\x05"s + code + "\x00\x01\x00\x00\x00\x00\x00\x00"s});
        EXPECT_EQ(outcome.error.kind(), ErrorKind::network);
        EXPECT_EQ(outcome.error.text(), prefix + meaning);
    }
}

TEST(Socks5Handshake, MalformedOrShortRepliesFail) {
    const std::string closed = "proxy closed the connection during the handshake";
    const struct Case {
        // The closed cases stop before the first byte, inside the method choice, inside the reply
        // head, inside a domain name and inside the port. The bad version and address type come
        // with just four reply bytes, so they must be reported before any address is read.
        std::vector<std::string> input;
        std::string cause;
    } cases[] = {
        {{}, closed},
        {{"\x05"s}, closed},
        {{"\x04\x00"s}, "unexpected protocol version 4"},
        {{"\x05\xff"s}, "no acceptable authentication methods"},
        {{"\x05\x02"s}, "unsupported authentication method 2"},  // not offered without credentials
        {{choose_no_auth, "\x05\x00\x00"s}, closed},
        {{choose_no_auth, "\x06\x00\x00\x01"s}, "unexpected protocol version 6"},
        {{choose_no_auth, "\x05\x00\x01\x01\x00\x00\x00\x00\x00\x00"s}, "non-zero reserved field in reply"},
        {{choose_no_auth, "\x05\x00\x00\x07"s}, "unknown address type 7 in reply"},
        {{choose_no_auth, "\x05\x00\x00\x03\x05pro"s}, closed},
        {{choose_no_auth, "\x05\x00\x00\x01\x7f\x00\x00\x01\x04"s}, closed},
    };
    for (const Case& c : cases) {
        Outcome outcome = run(c.input);
        EXPECT_EQ(outcome.error.kind(), ErrorKind::network);
        EXPECT_EQ(outcome.error.text(), prefix + c.cause);
    }
}

TEST(Socks5Handshake, RejectedCredentialsFail) {
    UserInfo user{"user", "wrong", true};
    // The second answer has a zero status byte, which would mean success, so only the check of the
    // version byte can reject it.
    const std::pair<std::string, std::string> cases[] = {
        {"\x01\x01"s, "username/password authentication failed"},
        {"\x05\x00"s, "unexpected username/password version 5"},
    };
    for (const auto& [status, cause] : cases) {
        Outcome outcome = run({"\x05\x02"s, status}, "example.com", "443", user);
        EXPECT_EQ(outcome.error.text(), prefix + cause);
    }
}

TEST(Socks5Handshake, InvalidArgumentsFailBeforeAnythingIsSent) {
    // One byte more than a single length byte can express.
    const std::string long_text(256, 'a');
    const struct Case {
        std::string host;
        std::string port;
        std::optional<UserInfo> credentials;
        std::string cause;
    } cases[] = {
        {"example.com", "443", UserInfo{long_text, "", false}, "username must be 1 to 255 bytes"},
        {"example.com", "443", UserInfo{"", "secret", true}, "username must be 1 to 255 bytes"},
        {"example.com", "443", UserInfo{"user", long_text, true}, "password must be at most 255 bytes"},
        {long_text, "443", std::nullopt, "host name must be 1 to 255 bytes"},
        {"example.com", "65536", std::nullopt, "invalid port"},
        {"example.com", "https", std::nullopt, "invalid port"},
    };
    for (const Case& c : cases) {
        // The proxy's answers would let a handshake succeed, so a failure here can come only from
        // the argument checks.
        Outcome outcome = run({choose_no_auth, reply_ok_ipv4}, c.host, c.port, c.credentials);
        // Searches for the cause instead of comparing the whole text, because the host and port in
        // it differ between cases.
        EXPECT_NE(outcome.error.text().find(c.cause), std::string::npos) << outcome.error.text();
        EXPECT_EQ(outcome.record->written, "");
    }
}

TEST(Socks5Handshake, StreamErrorsAreNamedWithTheExchange) {
    // The method choice arrives, then the next read fails with a reset while the connect reply is
    // awaited.
    MemoryStream stream({choose_no_auth}, MemoryStream::End::reset);
    Error error = socks5_connect(stream, "[::1]:1080", endpoint_at("::1", "8080"), std::nullopt, std::nullopt);
    EXPECT_EQ(error.kind(), ErrorKind::network);
    EXPECT_EQ(error.text(), "socks connect tcp [::1]:1080->[::1]:8080: read: connection reset by peer");
}

}  // namespace
}  // namespace http::net
