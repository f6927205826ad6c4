// ASCII helpers for protocol text: digits, hex digits, letter case and
// trimming, all independent of the C locale, and the one rule for port numbers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace http::ascii {

// Every ASCII white-space character.
inline constexpr std::string_view white_space = " \t\n\r\v\f";

constexpr bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

constexpr bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The value of a hex digit in either case, or -1 for any other character.
constexpr int hex_value(char c) {
    if (is_digit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

constexpr bool is_hex_digit(char c) {
    return hex_value(c) >= 0;
}

constexpr char to_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string to_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        c = to_lower(c);
    }
    return lower;
}

constexpr bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return to_lower(x) == to_lower(y); });
}

// `text` equals `lower`, a lower-case ASCII constant, in any letter case.
// Cheaper than equals_ignoring_case where one side is known: every response
// field's name is held against a few such constants, eight bytes at a time.
inline bool equals_lower(std::string_view text, std::string_view lower) {
    const std::size_t size = text.size();
    if (size != lower.size()) {
        return false;
    }
    if (size < 8) {
        for (std::size_t i = 0; i < size; ++i) {
            if (to_lower(text[i]) != lower[i]) {
                return false;
            }
        }
        return true;
    }
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t highs = 0x8080808080808080;
    // The words at 0, 8, ... and the last eight bytes (overlapping the word before).
    const auto word_equal = [&](std::size_t at) {
        std::uint64_t t = 0;
        std::uint64_t l = 0;
        std::memcpy(&t, text.data() + at, sizeof t);
        std::memcpy(&l, lower.data() + at, sizeof l);
        // 0x20 in each byte where `lower` has a letter (its bytes are below 0x80,
        // so no byte borrows from the next): that bit of `text` may differ there.
        const std::uint64_t letters = ((l | highs) - 'a' * ones) & ('z' * ones + highs - l) & highs;
        return (t | (letters >> 2)) == l;
    };
    for (std::size_t at = 0; at + 8 < size; at += 8) {
        if (!word_equal(at)) {
            return false;
        }
    }
    return word_equal(size - 8);
}

constexpr bool all_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), is_digit);
}

constexpr bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// `text` without the `characters` at either end.
constexpr std::string_view trim(std::string_view text, std::string_view characters) {
    const std::size_t first = text.find_first_not_of(characters);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

// `text` without blanks at either end: the common case, kept to a plain loop.
constexpr std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// A port number as connections take it: one to five decimal digits, at most
// 65535. (URL syntax alone allows any run of digits; a URL with a larger port
// parses, and fails when it is dialed.)
constexpr std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (text.empty() || text.size() > 5 || !all_digits(text)) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (char c : text) {
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace http::ascii
