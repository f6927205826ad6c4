// The port a connection goes to when its URL names none: the scheme's default.
#include "http/wire_defaults.h"

#include <gtest/gtest.h>

#include "http/url.h"

namespace http {
namespace {

TEST(WireDefaults, PortIsTheWrittenOneElseTheSchemesDefault) {
    const struct {
        const char* url;
        const char* port;
    } cases[] = {
        {"http://example.com/", "80"},      {"https://example.com/", "443"},
        {"socks5://proxy.example", "1080"}, {"socks5h://proxy.example", "1080"},
        {"http://example.com:/", "80"},  // an empty port is none
        {"https://example.com:80/", "80"},  {"socks5h://proxy.example:9050", "9050"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const Result<Url> url = parse_url(c.url);
        ASSERT_TRUE(url.ok()) << url.error().text();
        EXPECT_EQ(port_or_default(url.value()), c.port);
    }
}

}  // namespace
}  // namespace http
