// Endpoints made from URLs: the host dialed, the TLS server name, the Host
// value, the port and the literal address, and the schemes a target can have.
#include "http/endpoint.h"

#include <gtest/gtest.h>

#include <string>

namespace http {
namespace {

TEST(Endpoint, FormsOfTheHostAndThePort) {
    const struct {
        const char* text;
        const char* authority;
        const char* server_name;
        const char* host;
        const char* address;
        std::optional<std::uint16_t> port;
        bool literal;
    } cases[] = {
        {"http://Example.COM:8080/", "Example.COM:8080", "Example.COM", "Example.COM", "Example.COM:8080", 8080, false},
        {"http://example.com/", "example.com", "example.com", "example.com", "example.com:80", 80, false},
        {"http://example.com:/", "example.com", "example.com", "example.com", "example.com:80", 80, false},
        {"http://example.com:0443/", "example.com:0443", "example.com", "example.com", "example.com:0443", 443, false},
        {"http://example.com:65536/", "example.com:65536", "example.com", "example.com", "example.com:65536",
         std::nullopt, false},
        {"http://example.com./", "example.com.", "example.com", "example.com.", "example.com.:80", 80, false},
        {"http://[fe80::1%25eth0]:8080/", "[fe80::1]:8080", "fe80::1", "fe80::1%eth0", "[fe80::1%eth0]:8080", 8080,
         true},
        {"http://[::1]:/", "[::1]", "::1", "::1", "[::1]:80", 80, true},
        {"http://bücher.example/", "xn--bcher-kva.example", "xn--bcher-kva.example", "xn--bcher-kva.example",
         "xn--bcher-kva.example:80", 80, false},
        {"http://Bücher.example:81/", "xn--bcher-kva.example:81", "xn--bcher-kva.example", "xn--bcher-kva.example",
         "xn--bcher-kva.example:81", 81, false},
        {"http://b%C3%BCcher.example/", "xn--bcher-kva.example", "xn--bcher-kva.example", "xn--bcher-kva.example",
         "xn--bcher-kva.example:80", 80, false},
        // Non-transitional: ß is kept.
        {"http://faß.de/", "xn--fa-hia.de", "xn--fa-hia.de", "xn--fa-hia.de", "xn--fa-hia.de:80", 80, false},
        {"http://bücher.example./", "xn--bcher-kva.example.", "xn--bcher-kva.example", "xn--bcher-kva.example.",
         "xn--bcher-kva.example.:80", 80, false},
        {"http://127.0.0.1:80/", "127.0.0.1:80", "127.0.0.1", "127.0.0.1", "127.0.0.1:80", 80, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Result<Url> parsed = parse_url(c.text);
        ASSERT_TRUE(parsed.ok()) << parsed.error().text();
        const Result<Endpoint> endpoint = make_endpoint(parsed.value(), 80);
        ASSERT_TRUE(endpoint.ok()) << endpoint.error().text();
        EXPECT_EQ(endpoint->authority, c.authority);
        EXPECT_EQ(endpoint->server_name, c.server_name);
        EXPECT_EQ(endpoint->host, c.host);
        EXPECT_EQ(endpoint->address, c.address);
        EXPECT_EQ(endpoint->port, c.port);
        EXPECT_EQ(endpoint->literal.has_value(), c.literal);
    }
}

TEST(Endpoint, UnconvertibleNameIsAnError) {
    for (const char* text : {"http://%FF.example/",
                             "http://\xcc\x81"
                             "a.example/",
                             "http://a\xef\xbf\xbd.de/"}) {
        SCOPED_TRACE(text);
        const Result<Url> parsed = parse_url(text);
        ASSERT_TRUE(parsed.ok()) << parsed.error().text();
        const Result<Endpoint> endpoint = make_endpoint(parsed.value(), 80);
        ASSERT_FALSE(endpoint.ok());
        EXPECT_EQ(endpoint.error().text().rfind("invalid host name \"", 0), 0u) << endpoint.error().text();
    }
}

TEST(Endpoint, TargetSchemesAndTheirDefaultPorts) {
    EXPECT_EQ(parse_scheme("http"), Scheme::http);
    EXPECT_EQ(parse_scheme("https"), Scheme::https);
    for (const char* other : {"", "HTTP", "ftp", "socks5", "http:"}) {
        EXPECT_EQ(parse_scheme(other), std::nullopt) << other;
    }
    for (const Scheme scheme : {Scheme::http, Scheme::https}) {
        EXPECT_EQ(parse_scheme(scheme_name(scheme)), scheme);
    }
    EXPECT_EQ(default_port(Scheme::http), 80);
    EXPECT_EQ(default_port(Scheme::https), 443);
}

}  // namespace
}  // namespace http
