// URL parsing, the normal and redacted forms and reference resolution, as
// tables of cases.
#include "http/url.h"

#include <gtest/gtest.h>

#include <string>

namespace http {
namespace {

Url must_parse(const std::string& text) {
    Result<Url> url = parse_url(text);
    EXPECT_TRUE(url.ok()) << text << ": " << (url.ok() ? "" : url.error().text());
    return url.ok() ? url.value() : Url();
}

struct ParsedCase {
    const char* text;
    const char* scheme;
    const char* opaque;
    const char* username;
    const char* password;  // nullptr: no password
    const char* host_port;
    const char* path;
    const char* raw_path;
    const char* raw_query;
    bool force_query;
    const char* fragment;
    const char* raw_fragment;
};

TEST(UrlParse, Parts) {
    const ParsedCase cases[] = {
        {"http://example.com", "http", "", "", nullptr, "example.com", "", "", "", false, "", ""},
        {"HTTP://Example.COM/", "http", "", "", nullptr, "Example.COM", "/", "", "", false, "", ""},
        {"http://user:p%40ss@example.com:8080/a%20b/c?x=1&y=%20#frag", "http", "", "user", "p@ss", "example.com:8080",
         "/a b/c", "", "x=1&y=%20", false, "frag", ""},
        {"http://user@host/", "http", "", "user", nullptr, "host", "/", "", "", false, "", ""},
        {"http://user:@host/", "http", "", "user", "", "host", "/", "", "", false, "", ""},
        {"http://me@mail.example:pw@host/", "http", "", "me@mail.example", "pw", "host", "/", "", "", false, "", ""},
        {"http://a%3Ab:c%3Ad@host/", "http", "", "a:b", "c:d", "host", "/", "", "", false, "", ""},
        {"http://example.com:/", "http", "", "", nullptr, "example.com:", "/", "", "", false, "", ""},
        {"http://[::1]:8080/x", "http", "", "", nullptr, "[::1]:8080", "/x", "", "", false, "", ""},
        {"http://[fe80::1%25eth0]/", "http", "", "", nullptr, "[fe80::1%25eth0]", "/", "", "", false, "", ""},
        {"http://[::ffff:192.0.2.1]/", "http", "", "", nullptr, "[::ffff:192.0.2.1]", "/", "", "", false, "", ""},
        {"http://b%C3%BCcher.example/", "http", "", "", nullptr, "b%C3%BCcher.example", "/", "", "", false, "", ""},
        {"http://bücher.example/", "http", "", "", nullptr, "bücher.example", "/", "", "", false, "", ""},
        {"http://h/a%2Fb", "http", "", "", nullptr, "h", "/a/b", "/a%2Fb", "", false, "", ""},
        {"http://h/a%7e", "http", "", "", nullptr, "h", "/a~", "/a%7e", "", false, "", ""},
        {"http://h/a b", "http", "", "", nullptr, "h", "/a b", "", "", false, "", ""},
        {"http://h/a[1]", "http", "", "", nullptr, "h", "/a[1]", "/a[1]", "", false, "", ""},
        {"http://h/a+b", "http", "", "", nullptr, "h", "/a+b", "", "", false, "", ""},
        {"http://h/?", "http", "", "", nullptr, "h", "/", "", "", true, "", ""},
        {"http://h/??", "http", "", "", nullptr, "h", "/", "", "?", false, "", ""},
        {"http://h/?q=a b%zz", "http", "", "", nullptr, "h", "/", "", "q=a b%zz", false, "", ""},
        {"http://h?q@x/y", "http", "", "", nullptr, "h", "", "", "q@x/y", false, "", ""},
        {"http://h/#a%2Fb", "http", "", "", nullptr, "h", "/", "", "", false, "a/b", "a%2Fb"},
        {"http://h/#a b", "http", "", "", nullptr, "h", "/", "", "", false, "a b", ""},
        {"http://h/#x#y", "http", "", "", nullptr, "h", "/", "", "", false, "x#y", ""},
        {"http:///path", "http", "", "", nullptr, "", "/path", "", "", false, "", ""},
        {"mailto:x@example.com?subject=hi", "mailto", "x@example.com", "", nullptr, "", "", "", "subject=hi", false, "",
         ""},
        {"localhost:80", "localhost", "80", "", nullptr, "", "", "", "", false, "", ""},
        {"a1+.-b:rest", "a1+.-b", "rest", "", nullptr, "", "", "", "", false, "", ""},
        {"example.com", "", "", "", nullptr, "", "example.com", "", "", false, "", ""},
        {"//host/p", "", "", "", nullptr, "host", "/p", "", "", false, "", ""},
        {"../a:b/c", "", "", "", nullptr, "", "../a:b/c", "", "", false, "", ""},
        {"", "", "", "", nullptr, "", "", "", "", false, "", ""},
    };
    for (const ParsedCase& c : cases) {
        SCOPED_TRACE(c.text);
        Url url = must_parse(c.text);
        EXPECT_EQ(url.scheme, c.scheme);
        EXPECT_EQ(url.opaque, c.opaque);
        EXPECT_EQ(url.user.has_value(), c.username[0] != '\0' || c.password != nullptr);
        if (url.user) {
            EXPECT_EQ(url.user->username, c.username);
            EXPECT_EQ(url.user->has_password, c.password != nullptr);
            EXPECT_EQ(url.user->password, c.password ? c.password : "");
        }
        EXPECT_EQ(url.host_port, c.host_port);
        EXPECT_EQ(url.path, c.path);
        EXPECT_EQ(url.raw_path, c.raw_path);
        EXPECT_EQ(url.raw_query, c.raw_query);
        EXPECT_EQ(url.force_query, c.force_query);
        EXPECT_EQ(url.fragment, c.fragment);
        EXPECT_EQ(url.raw_fragment, c.raw_fragment);
    }
}

TEST(UrlParse, Errors) {
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {":foo", "missing protocol scheme"},
        {"://example.com", "missing protocol scheme"},
        {"127.0.0.1:8080/x", "first path segment in URL cannot contain colon"},
        {"127.0.0.1:8080", "first path segment in URL cannot contain colon"},
        {"1http://x", "first path segment in URL cannot contain colon"},
        {"http://x/\n", "invalid control character in URL"},
        {"http://x/\x7f", "invalid control character in URL"},
        {"http://x/#\t", "invalid control character in URL"},
        {std::string("http://x/\0", 10), "invalid control character in URL"},
        {"http://example.com:x/", "invalid port \":x\" after host"},
        {"http://example.com:80:80/", "invalid port \":80:80\" after host"},
        {"http://user:pass/", "invalid port \":pass\" after host"},
        {"http://[::1]x/", "invalid port \"x\" after host"},
        {"http://h/%zz", "invalid URL escape \"%zz\""},
        {"http://h/a%2", "invalid URL escape \"%2\""},
        {"http://h/#%", "invalid URL escape \"%\""},
        {"http://u%zz@h/", "invalid URL escape \"%zz\""},
        {"http://a%41/", "invalid URL escape \"%41\""},
        {"http://a%25b/", "invalid URL escape \"%25\""},
        {"http://[::1/", "missing \"]\" in host"},
        {"http://[::g]/", "invalid IPv6 address \"[::g]\" in host"},
        {"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address \"[1:2:3:4:5:6:7:8:9]\" in host"},
        {"http://[1::2::3]/", "invalid IPv6 address \"[1::2::3]\" in host"},
        {"http://[example.com]/", "invalid IPv6 address \"[example.com]\" in host"},
        {"http://[fe80::1%eth0]/", "invalid IPv6 address \"[fe80::1%eth0]\" in host"},
        {"http://[fe80::1%25]/", "missing IPv6 zone after \"%25\" in host"},
        {"http://[fe80::1%25eth%0d%0a]/", "invalid character \"%0d\" in IPv6 zone"},
        {"http://[fe80::1%25a/b]/", "missing \"]\" in host"},
        {"http://a b/", "invalid character \" \" in host name"},
        {"http://a<b/", "invalid character \"<\" in host name"},
        {"http://a[b]/", "invalid character \"[\" in host name"},
        {"http://us er@h/", "invalid character \" \" in user information"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Result<Url> url = parse_url(c.text);
        ASSERT_FALSE(url.ok());
        EXPECT_EQ(url.error().text(), c.error);
        EXPECT_EQ(url.error().kind(), ErrorKind::invalid_url);
    }
}

TEST(UrlParse, AcceptsIpv6Forms) {
    for (const char* host : {"[::]", "[::1]", "[1::]", "[1:2:3:4:5:6:7:8]", "[1:2:3:4:5:6::8]", "[a::b:c]",
                             "[::ffff:1.2.3.4]", "[1:2:3:4:5:6:1.2.3.4]", "[fe80::1%25en%30]"}) {
        SCOPED_TRACE(host);
        EXPECT_TRUE(parse_url(std::string("http://") + host + "/").ok());
    }
    for (const char* host : {"[:1]", "[1:]", "[:::]", "[1:2:3:4:5:6:7::8]", "[12345::]", "[::1.2.3]", "[::1.2.3.256]",
                             "[::01.2.3.4]", "[1:2:3:4:5:6:7:1.2.3.4]", "[]", "[v1.x]"}) {
        SCOPED_TRACE(host);
        EXPECT_FALSE(parse_url(std::string("http://") + host + "/").ok());
    }
}

TEST(UrlNormalForm, RoundTrips) {
    for (const char* text : {
             "http://user:p%40ss@example.com:8080/a%20b/c?x=1&y=%20#frag",
             "http://example.com",
             "https://example.com/",
             "http://example.com:/",
             "http://[fe80::1%25eth0]:8080/x",
             "http://bücher.example/",
             "http://h/a%2Fb/%7e?q#f%2Fg",
             "http://h/a[1]",
             "http://h/?",
             "http://u:@h/",
             "http://u@h",
             "http://u:a:b@h/",
             "file:///etc/hosts",
             "mailto:x@example.com?subject=hi",
             "localhost:80",
             "//host/p?q",
             "/abs/path",
             "rel/path",
             "./a:b",
             "?q",
             "#f",
             "",
         }) {
        EXPECT_EQ(must_parse(text).to_string(), text);
    }
}

TEST(UrlNormalForm, WritesTheDefaultEscaping) {
    const struct {
        const char* text;
        const char* normal;
    } cases[] = {
        {"HTTP://h/a b", "http://h/a%20b"},
        {"http://h/ä\"<>", "http://h/%C3%A4%22%3C%3E"},
        {"http://h/!$&'()*+,;=:@", "http://h/!$&'()*+,;=:@"},
        {"http://h/#a b#c", "http://h/#a%20b%23c"},
        {"http://h#", "http://h"},
        {"http://us%65r:p%61ss@h", "http://user:pass@h"},
        {"http://a%2Fb:c%2F%40@h", "http://a%2Fb:c%2F%40@h"},
        {"http:/p", "http:///p"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(must_parse(c.text).to_string(), c.normal) << c.text;
    }
}

TEST(UrlNormalForm, PartsSetByHandReadBackTheSame) {
    Url relative_path_with_host;
    relative_path_with_host.scheme = "http";
    relative_path_with_host.host_port = "h";
    relative_path_with_host.path = "p";
    EXPECT_EQ(relative_path_with_host.to_string(), "http://h/p");

    Url path_like_authority;  // without the empty authority, "//x" would read back as a host
    path_like_authority.path = "//x";
    EXPECT_EQ(path_like_authority.to_string(), "////x");
    EXPECT_EQ(must_parse(path_like_authority.to_string()).path, "//x");

    Url colon_in_first_segment;
    colon_in_first_segment.path = "a:b";
    EXPECT_EQ(colon_in_first_segment.to_string(), "./a:b");

    Url stale_raw_path = must_parse("http://h/a%2Fb");
    stale_raw_path.path = "/c d";
    EXPECT_EQ(stale_raw_path.to_string(), "http://h/c%20d");
}

TEST(UrlNormalForm, RequestTarget) {
    const struct {
        const char* text;
        const char* target;
    } cases[] = {
        {"http://h", "/"},
        {"http://h?", "/?"},
        {"http://h?a=1", "/?a=1"},
        {"http://h/a b?c d#frag", "/a%20b?c%20d"},
        {"http://h/?q=d a niel&t=/400002", "/?q=d%20a%20niel&t=/400002"},
        // Only what a request target cannot hold is escaped; the rest goes as written.
        {"http://h/?a=\xC3\xBC&b=%zz&c=\"<{|}>\"&d=%20+[]", "/?a=%C3%BC&b=%zz&c=\"<{|}>\"&d=%20+[]"},
        {"http://h/a%2fb", "/a%2fb"},
        {"mailto:x?y", "x?y"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(must_parse(c.text).request_target(), c.target) << c.text;
    }

    // The normal form, which error texts show, keeps the query as written.
    EXPECT_EQ(must_parse("http://h/?q=a b").to_string(), "http://h/?q=a b");

    // Parsing refuses control bytes; a query set by hand has them escaped too.
    Url by_hand = must_parse("http://h/");
    by_hand.raw_query = std::string("a\r\nb\t\x7f\0", 7);
    EXPECT_EQ(by_hand.request_target(), "/?a%0D%0Ab%09%7F%00");
}

TEST(UrlRedaction, RedactedForm) {
    EXPECT_EQ(must_parse("http://user:secret@h/p").redacted(), "http://user:***@h/p");
    EXPECT_EQ(must_parse("http://user:@h/p").redacted(), "http://user:***@h/p");
    EXPECT_EQ(must_parse("http://user@h/p").redacted(), "http://user@h/p");
    EXPECT_EQ(must_parse("http://h/p").redacted(), "http://h/p");
}

TEST(UrlResolve, Rfc3986Examples) {
    const Url base = must_parse("http://a/b/c/d;p?q");
    const struct {
        const char* reference;
        const char* target;
    } cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_reference(base, must_parse(c.reference)).value().to_string(), c.target) << c.reference;
    }
}

TEST(UrlResolve, RedirectCases) {
    const struct {
        const char* base;
        const char* reference;
        const char* target;
    } cases[] = {
        {"http://u:p@a/b#f", "//c/d", "http://c/d"},
        {"http://u:p@a/b#f", "/d", "http://u:p@a/d"},
        {"https://a/b", "HTTP://C/../d?e", "http://C/d?e"},
        {"http://a", "b", "http://a/b"},
        {"http://a/b?q#f", "", "http://a/b?q"},
        {"http://a/b?q", "?", "http://a/b?"},
        {"http://a/x%2Fy/z", "w", "http://a/x%2Fy/w"},
        {"http://a/b", "c d/%7e", "http://a/c%20d/~"},  // not a sound escaping as written: default escaping
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_reference(must_parse(c.base), must_parse(c.reference)).value().to_string(), c.target)
            << c.base << " + " << c.reference;
    }
    Url resolved = resolve_reference(must_parse("http://a/x%2Fy/z"), must_parse("w")).value();
    EXPECT_EQ(resolved.path, "/x/y/w");
}

TEST(UrlHost, HostnameAndPort) {
    const struct {
        const char* text;
        const char* hostname;
        const char* port;
    } cases[] = {
        {"http://example.com", "example.com", ""},
        {"http://example.com:8080", "example.com", "8080"},
        {"http://example.com:", "example.com", ""},
        {"http://u:p@h:1/", "h", "1"},
        {"http://[::1]:443", "::1", "443"},
        {"http://[fe80::1%25eth0]:80", "fe80::1%eth0", "80"},
        {"http://b%C3%BCcher.example", "bücher.example", ""},
        {"/relative", "", ""},
    };
    for (const auto& c : cases) {
        Url url = must_parse(c.text);
        EXPECT_EQ(url.hostname(), c.hostname) << c.text;
        EXPECT_EQ(url.port(), c.port) << c.text;
    }
}

}  // namespace
}  // namespace http
