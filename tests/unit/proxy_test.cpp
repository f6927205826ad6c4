// Proxy selection: turning proxy values into kinds and URLs, the targets that
// go direct, and NO_PROXY matching. Reading the settings from the process's
// environment is proxy_environment_test_posix.cpp's.
#include "http/proxy.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/support/request_to.h"

namespace http {
namespace {

using test_support::request_to;

// The proxy for `target` as "scheme://host", "direct", or "error: TEXT".
std::string choice(const ProxyEnvironment& environment, std::string_view target) {
    // The result has three outcomes: an error, an empty optional for a direct connection, or a
    // proxy. The error must be tested first, since the other checks read the value. Only scheme
    // and host_port go into the text, so user information in a proxy value wouldn't show up in a
    // comparison.
    auto proxy = ProxySelector(environment).proxy_for(request_to(target));
    if (!proxy.ok()) {
        return "error: " + proxy.error().text();
    }
    if (!proxy->has_value()) {
        return "direct";
    }
    return proxy.value()->url.scheme + "://" + proxy.value()->url.host_port;
}

TEST(ProxySelector, ParsesValuesAndRetriesWithHttpScheme) {
    const std::pair<std::string, std::string> cases[] = {
        {"http://proxy.local:3128", "http://proxy.local:3128"},
        {"proxy.local:3128", "http://proxy.local:3128"},
        {"proxy.local", "http://proxy.local"},
        {"localhost:8080", "http://localhost:8080"},
        {"https://secure.example", "https://secure.example"},
        {"socks5://socks.example:1080", "socks5://socks.example:1080"},
        {"socks5h://socks.example", "socks5h://socks.example"},
        {"proxy\x7f.local:3128", "direct"},  // unparsable either way: ignored
        {"", "direct"},
        {"ftp://proxy.local:21", "error: proxy: unsupported proxy scheme \"ftp\""},
        {"SOCKS4://proxy.local", "error: proxy: unsupported proxy scheme \"socks4\""},
    };
    for (const auto& [value, expected] : cases) {
        // The same value fills both settings, so each row is checked for an http and an https
        // target and must give the same answer.
        ProxyEnvironment environment{value, value, "", false};
        EXPECT_EQ(choice(environment, "http://example.com/"), expected) << value;
        EXPECT_EQ(choice(environment, "https://example.com/"), expected) << value;
    }
}

TEST(ProxySelector, EachSchemeIsAKindWithItsDefaultPort) {
    const struct {
        const char* value;
        ProxyKind kind;
        // The port expected after defaults are applied: 80, 443 or 1080 by the proxy's own scheme,
        // unless the value names one. The target's scheme plays no part.
        const char* port;
        bool tls;
    } cases[] = {
        {"http://proxy.local", ProxyKind::http, "80", false},
        {"proxy.local:3128", ProxyKind::http, "3128", false},
        {"https://proxy.local", ProxyKind::https, "443", true},
        {"HTTPS://proxy.local:8443", ProxyKind::https, "8443", true},
        {"socks5://proxy.example", ProxyKind::socks5, "1080", false},
        {"socks5h://proxy.example", ProxyKind::socks5h, "1080", false},
        {"socks5h://proxy.example:9050", ProxyKind::socks5h, "9050", false},
        {"socks5://proxy.example:", ProxyKind::socks5, "1080", false},  // an empty port is none
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto proxy = ProxySelector({c.value, "", "", false}).proxy_for(request_to("http://example.com/"));
        // An assertion that stops the test, because the lines below dereference the proxy. The
        // trace above names the row in that case.
        ASSERT_TRUE(proxy.ok() && proxy->has_value());
        EXPECT_EQ(proxy.value()->kind, c.kind);
        EXPECT_EQ(proxy.value()->endpoint.port_text, c.port);
        EXPECT_EQ(proxy.value()->speaks_tls(), c.tls);
    }
}

TEST(ProxySelector, UnsupportedSchemeFailsOnlyTargetsThatWouldUseIt) {
    const ProxyEnvironment environment{"ftp://proxy.local", "", "example.org", false};
    const auto refused = ProxySelector(environment).proxy_for(request_to("http://example.com/"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind(), ErrorKind::bad_request);
    // Three different reasons to go direct: localhost, a NO_PROXY match, and an https target whose
    // own setting is empty. None of them may reach the scheme error.
    for (const char* direct : {"http://localhost/", "http://example.org/", "https://example.com/"}) {
        EXPECT_EQ(choice(environment, direct), "direct") << direct;
    }
    // The CGI refusal is the answer first, as it is for any HTTP_PROXY.
    EXPECT_EQ(choice({"ftp://proxy.local", "", "", true}, "http://example.com/"),
              "error: refusing to use HTTP_PROXY value in CGI environment; see https://httpoxy.org/");
}

TEST(ProxySelector, KeepsUserInformationOfTheProxy) {
    auto proxy =
        ProxySelector({"user:p%40ss@proxy.local:3128", "", "", false}).proxy_for(request_to("http://example.com/"));
    ASSERT_TRUE(proxy.ok() && proxy->has_value());
    ASSERT_TRUE(proxy.value()->url.user.has_value());
    EXPECT_EQ(proxy.value()->url.user->username, "user");
    EXPECT_EQ(proxy.value()->url.user->password, "p@ss");
    // The credentials are built from the decoded pair, user and p@ss, not from the escaped p%40ss
    // in the setting.
    EXPECT_EQ(proxy.value()->authorization, "Basic dXNlcjpwQHNz");
}

TEST(ProxySelector, HostWithoutAsciiFormFailsTargetsThatWouldUseIt) {
    // %FF decodes to a byte that isn't valid UTF-8, so the host has no ASCII form. The value still
    // parses as a URL, so it is an error for targets that need it, unlike the unparsable value
    // above that is ignored.
    const ProxyEnvironment environment{"http://%FF.example:3128", "", "", false};
    const std::string refused = choice(environment, "http://example.com/");
    // rfind with position 0 can only match at the start, so this tests the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(refused.rfind("error: proxyconnect tcp: invalid host name ", 0), 0u) << refused;
    EXPECT_EQ(choice(environment, "https://example.com/"), "direct");
}

TEST(ProxySelector, EachTargetSchemeUsesOnlyItsOwnSetting) {
    // The hosts "h" and "s" differ so that the answer shows which setting was used. An empty
    // setting means direct, with no fallback to the other one.
    EXPECT_EQ(choice({"http://h", "", "", false}, "https://example.com/"), "direct");
    EXPECT_EQ(choice({"", "http://s", "", false}, "http://example.com/"), "direct");
    EXPECT_EQ(choice({"http://h", "http://s", "", false}, "http://example.com/"), "http://h");
    EXPECT_EQ(choice({"http://h", "http://s", "", false}, "https://example.com/"), "http://s");
}

TEST(ProxySelector, LocalhostAndLoopbackAddressesGoDirect) {
    ProxyEnvironment environment{"http://h", "http://s", "", false};
    for (const char* target : {"http://localhost/", "https://localhost:8443/", "http://127.0.0.1:8080/",
                               "http://127.200.3.4/", "https://[::1]:8443/", "http://[::ffff:127.0.0.1]/"}) {
        EXPECT_EQ(choice(environment, target), "direct") << target;
    }
    // Only the name exactly as "localhost" is special; other spellings are names like any other.
    for (const char* target : {"http://localhost.example/", "http://128.0.0.1/", "http://[::2]/", "http://mylocalhost/",
                               "http://LOCALHOST/"}) {
        EXPECT_EQ(choice(environment, target), "http://h") << target;
    }
}

TEST(ProxySelector, RefusesHttpProxyForHttpTargetsInCgi) {
    ProxyEnvironment environment{"http://h", "http://s", "", true};
    EXPECT_EQ(choice(environment, "http://example.com/"),
              "error: refusing to use HTTP_PROXY value in CGI environment; see https://httpoxy.org/");
    EXPECT_EQ(ProxySelector(environment).proxy_for(request_to("http://example.com/")).error().kind(),
              ErrorKind::bad_request);
    // The refusal covers only requests that would really use HTTP_PROXY. An https target keeps its
    // own proxy, and localhost, an empty setting or a NO_PROXY match gives "direct" before the
    // refusal applies.
    EXPECT_EQ(choice(environment, "https://example.com/"), "http://s");
    EXPECT_EQ(choice(environment, "http://localhost/"), "direct");
    EXPECT_EQ(choice({"", "", "", true}, "http://example.com/"), "direct");
    EXPECT_EQ(choice({"http://h", "", "example.com", true}, "http://example.com/"), "direct");
}

TEST(ProxySelector, NoProxyEntries) {
    const struct Case {
        const char* no_proxy;
        const char* target;
        bool direct;
    } cases[] = {
        {"*", "http://example.com/", true},
        {"*", "https://192.0.2.1:8443/", true},
        {"foo.test, *", "http://example.com/", true},
        {"*.", "http://example.com/", false},
        // Plain names: the name itself and every name below it.
        {"example.com", "http://example.com/", true},
        {"example.com", "http://www.example.com/", true},
        {"example.com", "http://a.b.example.com:81/", true},
        {"example.com", "http://notexample.com/", false},
        {"example.com", "http://example.com.test/", false},
        {"example.com", "http://example.org/", false},
        // A leading "." or "*.": only names below it.
        {".example.com", "http://example.com/", false},
        {".example.com", "http://www.example.com/", true},
        {"*.example.com", "http://example.com/", false},
        {"*.example.com", "http://www.example.com/", true},
        // Ports, compared as text; the target's default port by scheme.
        {"example.com:8080", "http://example.com:8080/", true},
        {"example.com:8080", "http://www.example.com:8080/", true},
        {"example.com:8080", "http://example.com/", false},
        {"example.com:80", "http://example.com/", true},
        {"example.com:80", "https://example.com/", false},
        {"example.com:443", "https://example.com/", true},
        {"example.com:080", "http://example.com:80/", false},
        {".example.com:8080", "http://www.example.com:8080/", true},
        // Entries and targets are trimmed and lower-cased; empty entries skipped.
        {"  Example.COM  ", "http://WWW.example.com/", true},
        {",,foo.test,, example.com ,", "http://example.com/", true},
        {"foo.test,bar.test", "http://example.com/", false},
        // IP addresses, optionally with a port; IPv6 in brackets before a port.
        {"192.0.2.1", "http://192.0.2.1:9999/", true},
        {"192.0.2.1", "http://192.0.2.2/", false},
        {"192.0.2.1:80", "http://192.0.2.1/", true},
        {"192.0.2.1:80", "http://192.0.2.1:81/", false},
        {"2001:db8::1", "http://[2001:db8::1]/", true},
        {"[2001:db8::1]", "http://[2001:db8::1]:81/", true},
        {"[2001:db8::1]:443", "https://[2001:db8::1]/", true},
        {"[2001:db8::1]:443", "https://[2001:db8::1]:8443/", false},
        {"2001:DB8::1", "http://[2001:db8:0::1]/", true},
        // An IPv4 address equals its IPv4-mapped IPv6 form.
        {"192.0.2.1", "http://[::ffff:192.0.2.1]/", true},
        {"::ffff:192.0.2.1", "http://192.0.2.1/", true},
        {"[::ffff:192.0.2.1]:80", "http://192.0.2.1/", true},
        // CIDR ranges: IP targets inside them, on any port.
        {"10.0.0.0/8", "http://10.1.2.3:9999/", true},
        {"10.0.0.0/8", "http://11.0.0.1/", false},
        {"10.0.0.0/8", "http://[::ffff:10.9.9.9]/", true},
        {"192.0.2.128/25", "http://192.0.2.200/", true},
        {"192.0.2.128/25", "http://192.0.2.100/", false},
        {"2001:db8::/32", "https://[2001:db8:ffff::1]:1/", true},
        {"2001:db8::/32", "https://[2001:db9::1]/", false},
        {"0.0.0.0/0", "http://198.51.100.1/", true},
        {"10.0.0.0/8", "http://10.example/", false},
        {"10.0.0.0/33", "http://10.0.0.1/", false},
        // Domain entries never match IP literals, address entries never match names.
        {"2.1", "http://192.0.2.1/", false},
        {"0.2.1", "http://192.0.2.1.nip.test/", false},
        {"192.0.2.1", "http://192.0.2.1.nip.test/", false},
        // Internationalised names compare in ASCII form.
        {"bücher.example", "http://xn--bcher-kva.example/", true},
        {"xn--bcher-kva.example", "http://bücher.example/", true},
        {".BÜCHER.example", "http://www.xn--bcher-kva.example/", true},
        {"bücher.example", "http://buecher.example/", false},
        {"faß.example", "http://xn--fa-hia.example/", true},  // non-transitional: ß is kept
    };
    for (const Case& c : cases) {
        // Both settings are filled, the CGI flag is off and no target in the table is local, so
        // only NO_PROXY can make the answer "direct".
        ProxyEnvironment environment{"http://h", "http://s", c.no_proxy, false};
        std::string expected =
            c.direct ? "direct" : (request_to(c.target).scheme() == Scheme::http ? "http://h" : "http://s");
        EXPECT_EQ(choice(environment, c.target), expected) << "NO_PROXY=" << c.no_proxy << " target " << c.target;
    }
}

}  // namespace
}  // namespace http
