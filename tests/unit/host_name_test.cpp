// International host names in their IDNA ASCII form, and the names IDNA
// rejects. The other host forms are made with the endpoint (endpoint_test.cpp).
#include "http/host_name.h"

#include <gtest/gtest.h>

#include <string>

namespace http {
namespace {

TEST(HostName, NamesInAsciiForm) {
    const struct {
        std::string name;
        const char* ascii;
    } cases[] = {
        {"Example.COM", "Example.COM"},  // ASCII names as they are
        {"bücher.example", "xn--bcher-kva.example"},
        {"Bücher.example", "xn--bcher-kva.example"},
        {"faß.de", "xn--fa-hia.de"},  // non-transitional: ß is kept
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<std::string> ascii = host_name_to_ascii(c.name);
        ASSERT_TRUE(ascii.ok()) << ascii.error().text();
        EXPECT_EQ(ascii.value(), c.ascii);
    }
}

TEST(HostName, UnconvertibleNameIsAnError) {
    for (const std::string& name : {std::string("\xff.example"),
                                    std::string("\xcc\x81"
                                                "a.example"),
                                    std::string("a\xef\xbf\xbd.de"), std::string("a\0b\xc3\xbc", 5)}) {
        SCOPED_TRACE(name);
        const Result<std::string> ascii = host_name_to_ascii(name);
        ASSERT_FALSE(ascii.ok());
        EXPECT_EQ(ascii.error().text().rfind("invalid host name \"", 0), 0u) << ascii.error().text();
    }
}

}  // namespace
}  // namespace http
