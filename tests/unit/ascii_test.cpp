// The ASCII helpers: only ASCII letters change case, and the one port rule.
#include "http/ascii.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace http::ascii {
namespace {

TEST(Ascii, CaseAndHexTouchOnlyAscii) {
    // C3 89 is a capital E with an acute accent in UTF-8, and FF is never valid UTF-8. Both must
    // pass unchanged, whatever the locale.
    EXPECT_EQ(to_lower("MiXeD-\xC3\x89\xFF"), "mixed-\xC3\x89\xFF");
    EXPECT_TRUE(equals_ignoring_case("Content-Length", "content-LENGTH"));
    EXPECT_FALSE(equals_ignoring_case("\xC3\x89", "\xC3\xA9"));
    EXPECT_EQ(hex_value('a'), 10);
    EXPECT_EQ(hex_value('F'), 15);
    EXPECT_EQ(hex_value('g'), -1);
    EXPECT_EQ(hex_value('\xB9'), -1);  // a superscript digit in Latin-1 locales
    EXPECT_EQ(trim(" \t a b \t "), "a b");
    EXPECT_EQ(trim("\r\n x \v", white_space), "x");
    EXPECT_EQ(trim(" \t "), "");
}

TEST(Ascii, PortNumbers) {
    // Five digits is a limit of its own beside 65535: "00080" gives 80, but "000080" is refused
    // although its value would fit. A sign, a blank or a trailing letter refuses the whole text.
    const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
        {"0", 0},
        {"80", 80},
        {"00080", 80},
        {"65535", 65535},
        {"65536", std::nullopt},
        {"", std::nullopt},
        {"000080", std::nullopt},
        {"+80", std::nullopt},
        {" 80", std::nullopt},
        {"8a", std::nullopt},
    };
    for (const auto& [text, port] : cases) {
        EXPECT_EQ(parse_port(text), port) << text;
    }
}

}  // namespace
}  // namespace http::ascii
