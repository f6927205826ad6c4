// The quoted form of outside text in error texts, and password redaction in
// URL text that may not parse.
#include "http/error_text.h"

#include <gtest/gtest.h>

#include <string>

namespace http {
namespace {

TEST(ErrorTextQuote, Cases) {
    const struct {
        std::string text;
        const char* quoted;
    } cases[] = {
        {"", "\"\""},
        {"http://x/a b", "\"http://x/a b\""},
        {"say \"hi\" \\o/", "\"say \\\"hi\\\" \\\\o/\""},
        {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
        {std::string("\x00\x01\x1f\x7f", 4), "\"\\x00\\x01\\x1f\\x7f\""},
        {"\xc2\x80\xc2\x9f", "\"\\u0080\\u009f\""},
        {"\xc2\xa0µ", "\"\xc2\xa0µ\""},
        {"bücher €𝄞", "\"bücher €𝄞\""},
        {"\xb5", "\"\\xb5\""},
        {"a\xff\xfe"
         "b",
         "\"a\\xff\\xfeb\""},
        {"\xc3", "\"\\xc3\""},
        {"\xc0\xaf", "\"\\xc0\\xaf\""},                    // overlong "/"
        {"\xe0\x80\xaf", "\"\\xe0\\x80\\xaf\""},           // overlong
        {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},           // surrogate U+D800
        {"\xf4\x90\x80\x80", "\"\\xf4\\x90\\x80\\x80\""},  // above U+10FFFF
        {"\xe2\x82", "\"\\xe2\\x82\""},                    // truncated
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quote(c.text), c.quoted);
    }
}

TEST(ErrorTextRedaction, PasswordInText) {
    const struct {
        const char* text;
        const char* redacted;
    } cases[] = {
        {"http://user:secret@host/path", "http://user:***@host/path"},
        {"http://user:se:cret@host", "http://user:***@host"},
        {"http://a@b:pw@host?x@y", "http://a@b:***@host?x@y"},
        {"http://user:pw@host:x/", "http://user:***@host:x/"},
        {"http://user@host/", "http://user@host/"},
        {"http://host/a:b@c", "http://host/a:b@c"},
        {"http://host#u:p@x", "http://host#u:p@x"},
        {"user:pw@host", "user:pw@host"},
        {"//user:pw@host/%zz", "//user:***@host/%zz"},
        {"/a//user:pw@host", "/a//user:pw@host"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(redact_password(c.text), c.redacted) << c.text;
    }
}

// RFC 3986 section 5.4, normal and abnormal examples.

}  // namespace
}  // namespace http
