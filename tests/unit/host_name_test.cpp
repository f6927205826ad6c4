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
        {"xn--bcher-kva.example", "xn--bcher-kva.example"},
        {"bücher.example", "xn--bcher-kva.example"},
        {"Bücher.example", "xn--bcher-kva.example"},
        {"BÜCHER.EXAMPLE", "xn--bcher-kva.example"},
        {"faß.de", "xn--fa-hia.de"},  // non-transitional: ß is kept
        {"_srv.bücher.example", "_srv.xn--bcher-kva.example"},
        // U+3002, U+FF0E and U+FF61 separate labels as "." does (UTS 46).
        {"bücher\u3002example", "xn--bcher-kva.example"},
        {"bücher\uff0eexample", "xn--bcher-kva.example"},
        {"bücher\uff61example", "xn--bcher-kva.example"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<std::string> ascii = host_name_to_ascii(c.name);
        ASSERT_TRUE(ascii.ok()) << ascii.error().text();
        EXPECT_EQ(ascii.value(), c.ascii);
    }
}

// A compatibility character that UTS 46 maps to a URL delimiter would move
// the request elsewhere ("x＠127.0.0.1" read as user x at 127.0.0.1): the name
// is refused, quoted, and so is every host form made from it.
TEST(HostName, NameMappedToADelimiterIsRefused) {
    const struct {
        const char* name;
        const char* error;
    } cases[] = {
        {"x\uff20127.0.0.1", "invalid host name \"x\uff20127.0.0.1\": its ASCII form \"x@127.0.0.1\" contains \"@\""},
        {"a\uff0fb.example", "invalid host name \"a\uff0fb.example\": its ASCII form \"a/b.example\" contains \"/\""},
        {"x\uff1a99.example",
         "invalid host name \"x\uff1a99.example\": its ASCII form \"x:99.example\" contains \":\""},
        {"a\uff1fb.example", "invalid host name \"a\uff1fb.example\": its ASCII form \"a?b.example\" contains \"?\""},
        {"a\uff03b.example", "invalid host name \"a\uff03b.example\": its ASCII form \"a#b.example\" contains \"#\""},
        {"a\u00a0b.example", "invalid host name \"a\u00a0b.example\": its ASCII form \"a b.example\" contains \" \""},
        {"\u2100.example", "invalid host name \"\u2100.example\": its ASCII form \"a/c.example\" contains \"/\""},
        // Dot forms that are no label separator: IDNA itself disallows them.
        {"a\ufe52b.example", "invalid host name \"a\ufe52b.example\": string contains a disallowed character"},
        {"a\u2024b.example", "invalid host name \"a\u2024b.example\": string contains a disallowed character"},
        {"\u2488example", "invalid host name \"\u2488example\": string contains a disallowed character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<std::string> ascii = host_name_to_ascii(c.name);
        ASSERT_FALSE(ascii.ok()) << ascii.value();
        EXPECT_EQ(ascii.error().kind(), ErrorKind::invalid_url);
        EXPECT_EQ(ascii.error().text(), c.error);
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
