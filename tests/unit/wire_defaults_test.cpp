// The port a target's connection goes to when its URL names none: the
// scheme's default. A proxy's is its kind's (proxy_test.cpp).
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
        {"http://example.com/", "80"},
        {"https://example.com/", "443"},
        {"http://example.com:/", "80"},  // an empty port is none
        {"https://example.com:80/", "80"},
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
