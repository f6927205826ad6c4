// The head parser's block scans, both kinds of block (the one this build
// uses and the other), against a byte-by-byte reading of the same bytes: every
// start, end and hit position around the block boundaries.
#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>

#include "http/h1/byte_scan.h"

namespace http::h1::byte_scan {
namespace {

// Where a byte-by-byte reading finds the first byte that `is_hit` takes.
template <class IsHit>
std::size_t expected_hit(const std::string& bytes, std::size_t from, std::size_t end, IsHit is_hit) {
    while (from < end && !is_hit(static_cast<unsigned char>(bytes[from]))) {
        ++from;
    }
    return from;
}

// What a byte-by-byte reading makes of a plain field line from `at`: the
// colon and LF positions, or false.
bool expected_plain_line(const std::string& bytes, std::size_t at, std::size_t& colon, std::size_t& newline) {
    const std::size_t name_stop = expected_hit(bytes, at, bytes.size(), ends_name);
    if (name_stop == bytes.size() || bytes[name_stop] != ':' || name_stop == at) {
        return false;
    }
    // No stop in the name.
    if (expected_hit(bytes, at, name_stop, stops_value) != name_stop) {
        return false;
    }
    const std::size_t stop = expected_hit(bytes, name_stop + 1, bytes.size(), stops_value);
    if (stop == bytes.size()) {
        return false;
    }
    if (bytes[stop] == '\n') {
        newline = stop;
    } else if (bytes[stop] == '\r' && stop + 1 < bytes.size() && bytes[stop + 1] == '\n') {
        newline = stop + 1;
    } else {
        return false;
    }
    colon = name_stop;
    return true;
}

template <class BlockKind>
void check_against_bytes(const std::string& bytes) {
    const char* const begin = bytes.data();
    for (std::size_t from = 0; from <= bytes.size(); ++from) {
        for (std::size_t end = from; end <= bytes.size(); ++end) {
            ASSERT_EQ(name_end<BlockKind>(begin, begin + from, begin + end) - begin,
                      static_cast<std::ptrdiff_t>(expected_hit(bytes, from, end, ends_name)))
                << from << ".." << end;
            ASSERT_EQ(value_stop<BlockKind>(begin, begin + from, begin + end) - begin,
                      static_cast<std::ptrdiff_t>(expected_hit(bytes, from, end, stops_value)))
                << from << ".." << end;
        }
        std::size_t colon = 0;
        std::size_t text = 0;
        std::size_t expected_colon = 0;
        std::size_t expected_newline = 0;
        const std::size_t size = plain_field_line<BlockKind>(begin + from, begin + bytes.size(), colon, text);
        // The block scan may leave a line to the step-by-step reading, never read one otherwise.
        if (size != 0) {
            ASSERT_TRUE(expected_plain_line(bytes, from, expected_colon, expected_newline)) << from;
            EXPECT_EQ(from + colon, expected_colon) << from;
            EXPECT_EQ(from + size - 1, expected_newline) << from;
            EXPECT_EQ(text, size - (bytes[expected_newline - 1] == '\r' ? 2 : 1)) << from;
        }
    }
}

TEST(ByteScan, BothBlockKindsFindWhatAByteByByteReadingFinds) {
    // Bytes a head is made of, the ones that matter more often than the rest.
    const std::string alphabet =
        std::string("::  \t\r\n\r\n\x01\x7f\x80\xff\x1f\x20\x21") + "abcdefgHIJKLMNOP0123456789-";
    std::mt19937 random(36);
    for (int round = 0; round < 300; ++round) {
        std::string bytes(1 + random() % 70, ' ');
        for (char& c : bytes) {
            c = alphabet[random() % alphabet.size()];
        }
        SCOPED_TRACE(bytes);
        check_against_bytes<WordBlock>(bytes);
#if defined(__SSE2__)
        check_against_bytes<Sse2Block>(bytes);
#endif
    }
}

TEST(ByteScan, PlainLinesOfEveryLengthAreReadInOnePass) {
    for (std::size_t value_size = 0; value_size < 60; ++value_size) {
        for (const char* end : {"\r\n", "\n"}) {
            const std::string line = "Content-Type: " + std::string(value_size, 'v') + end + "Next: x\r\n";
            const std::size_t expected_size = line.find('\n') + 1;
            std::size_t colon = 0;
            std::size_t text = 0;
            EXPECT_EQ(plain_field_line<WordBlock>(line.data(), line.data() + line.size(), colon, text), expected_size);
            EXPECT_EQ(colon, 12U);
            EXPECT_EQ(text, 14 + value_size);
#if defined(__SSE2__)
            EXPECT_EQ(plain_field_line<Sse2Block>(line.data(), line.data() + line.size(), colon, text), expected_size);
            EXPECT_EQ(colon, 12U);
            EXPECT_EQ(text, 14 + value_size);
#endif
        }
    }
}

}  // namespace
}  // namespace http::h1::byte_scan
