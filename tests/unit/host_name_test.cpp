// The host forms sent on the wire: Host value, TLS server name and the name
// dialed, with internationalised names in ASCII form.
#include "http/host_name.h"

#include <gtest/gtest.h>

#include <string>

namespace http {
namespace {

// Parses each URL and derives three forms of its host, which differ in port, brackets, zone and
// trailing dot. Names already in ASCII keep their case, while a converted one comes out in lower
// case, as "Bücher" shows.
TEST(HostName, HostHeaderServerNameAndDialedName) {
    const struct {
        const char* text;
        // Keeps an explicit port, even 80 for http, but drops an empty one along with its colon.
        // IPv6 brackets and a trailing dot stay; the zone is left out.
        const char* host_header;
        // Has no port, brackets, zone or trailing dot.
        const char* server_name;
        // Keeps what matters for resolving: the trailing dot, and the zone with its "%25" decoded
        // to "%".
        const char* connect_host;
    } cases[] = {
        {"http://Example.COM:8080/", "Example.COM:8080", "Example.COM", "Example.COM"},
        {"http://example.com:/", "example.com", "example.com", "example.com"},
        {"http://example.com./", "example.com.", "example.com", "example.com."},
        {"http://[fe80::1%25eth0]:8080/", "[fe80::1]:8080", "fe80::1", "fe80::1%eth0"},
        {"http://[::1]:/", "[::1]", "::1", "::1"},
        {"http://bücher.example/", "xn--bcher-kva.example", "xn--bcher-kva.example", "xn--bcher-kva.example"},
        {"http://Bücher.example:81/", "xn--bcher-kva.example:81", "xn--bcher-kva.example", "xn--bcher-kva.example"},
        {"http://b%C3%BCcher.example/", "xn--bcher-kva.example", "xn--bcher-kva.example", "xn--bcher-kva.example"},
        {"http://faß.de/", "xn--fa-hia.de", "xn--fa-hia.de", "xn--fa-hia.de"},  // non-transitional: ß is kept
        {"http://bücher.example./", "xn--bcher-kva.example.", "xn--bcher-kva.example", "xn--bcher-kva.example."},
        {"http://127.0.0.1:80/", "127.0.0.1:80", "127.0.0.1", "127.0.0.1"},
    };
    for (const auto& c : cases) {
        // Names the URL in a failure message, since all rows share the same checks.
        SCOPED_TRACE(c.text);
        const Result<Url> parsed = parse_url(c.text);
        ASSERT_TRUE(parsed.ok()) << parsed.error().text();
        const Url& url = parsed.value();
        Result<std::string> host = host_header_value(url);
        ASSERT_TRUE(host.ok()) << host.error().text();
        EXPECT_EQ(host.value(), c.host_header);
        Result<std::string> name = server_name(url);
        ASSERT_TRUE(name.ok()) << name.error().text();
        EXPECT_EQ(name.value(), c.server_name);
        Result<std::string> dialed = connect_host(url);
        ASSERT_TRUE(dialed.ok()) << dialed.error().text();
        EXPECT_EQ(dialed.value(), c.connect_host);
    }
}

// Covers a byte that is not valid UTF-8, a name starting with a combining accent, and one
// containing U+FFFD. Parsing accepts all three; the error appears only when the host is converted.
TEST(HostName, UnconvertibleNameIsAnError) {
    for (const char* text : {"http://%FF.example/",
                             "http://\xcc\x81"
                             "a.example/",
                             "http://a\xef\xbf\xbd.de/"}) {
        SCOPED_TRACE(text);
        const Result<Url> parsed = parse_url(text);
        ASSERT_TRUE(parsed.ok()) << parsed.error().text();
        const Url& url = parsed.value();
        Result<std::string> host = host_header_value(url);
        ASSERT_FALSE(host.ok());
        // rfind with position 0 can match only at the start, so this checks that the text begins
        // with the prefix.
        EXPECT_EQ(host.error().text().rfind("invalid host name \"", 0), 0u) << host.error().text();
        EXPECT_FALSE(server_name(url).ok());
    }
}

}  // namespace
}  // namespace http
