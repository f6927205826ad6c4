// The host forms sent on the wire: Host value, TLS server name and the name
// dialed, with internationalised names in ASCII form.
#include "http/host_name.h"

#include <gtest/gtest.h>

#include <string>

namespace http {
namespace {

TEST(HostName, HostHeaderServerNameAndDialedName) {
    const struct {
        const char* text;
        const char* host_header;
        const char* server_name;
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
        {"http://BÜCHER.EXAMPLE/", "xn--bcher-kva.example", "xn--bcher-kva.example", "xn--bcher-kva.example"},
        {"http://xn--bcher-kva.example/", "xn--bcher-kva.example", "xn--bcher-kva.example", "xn--bcher-kva.example"},
        {"http://_srv.bücher.example/", "_srv.xn--bcher-kva.example", "_srv.xn--bcher-kva.example",
         "_srv.xn--bcher-kva.example"},
        // U+3002, U+FF0E and U+FF61 separate labels as "." does (UTS 46).
        {"http://bücher\u3002example/", "xn--bcher-kva.example", "xn--bcher-kva.example", "xn--bcher-kva.example"},
        {"http://bücher\uff0eexample/", "xn--bcher-kva.example", "xn--bcher-kva.example", "xn--bcher-kva.example"},
        {"http://bücher\uff61example/", "xn--bcher-kva.example", "xn--bcher-kva.example", "xn--bcher-kva.example"},
    };
    for (const auto& c : cases) {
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

// A compatibility character that UTS 46 maps to a URL delimiter would move
// the request elsewhere ("x＠127.0.0.1" read as user x at 127.0.0.1): every
// host form refuses the name, quoting it.
TEST(HostName, NameMappedToADelimiterIsRefused) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"http://x\uff20127.0.0.1:9/a",
         "invalid host name \"x\uff20127.0.0.1\": its ASCII form \"x@127.0.0.1\" contains \"@\""},
        {"http://a\uff0fb.example/x",
         "invalid host name \"a\uff0fb.example\": its ASCII form \"a/b.example\" contains \"/\""},
        {"http://x\uff1a99.example/",
         "invalid host name \"x\uff1a99.example\": its ASCII form \"x:99.example\" contains \":\""},
        {"http://a\uff1fb.example/",
         "invalid host name \"a\uff1fb.example\": its ASCII form \"a?b.example\" contains \"?\""},
        {"http://a\uff03b.example/",
         "invalid host name \"a\uff03b.example\": its ASCII form \"a#b.example\" contains \"#\""},
        {"http://a\u00a0b.example/",
         "invalid host name \"a\u00a0b.example\": its ASCII form \"a b.example\" contains \" \""},
        {"http://\u2100.example/",
         "invalid host name \"\u2100.example\": its ASCII form \"a/c.example\" contains \"/\""},
        // Dot forms that are no label separator: IDNA itself disallows them.
        {"http://a\ufe52b.example/", "invalid host name \"a\ufe52b.example\": string contains a disallowed character"},
        {"http://a\u2024b.example/", "invalid host name \"a\u2024b.example\": string contains a disallowed character"},
        {"http://\u2488example/", "invalid host name \"\u2488example\": string contains a disallowed character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Result<Url> parsed = parse_url(c.text);
        ASSERT_TRUE(parsed.ok()) << parsed.error().text();
        const Url& url = parsed.value();
        for (const Result<std::string>& form : {host_header_value(url), connect_host(url), server_name(url)}) {
            ASSERT_FALSE(form.ok()) << form.value();
            EXPECT_EQ(form.error().kind(), ErrorKind::invalid_url);
            EXPECT_EQ(form.error().text(), c.error);
        }
    }
}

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
        EXPECT_EQ(host.error().text().rfind("invalid host name \"", 0), 0u) << host.error().text();
        EXPECT_FALSE(server_name(url).ok());
    }
}

}  // namespace
}  // namespace http
