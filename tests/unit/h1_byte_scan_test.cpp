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

// A line is read quickly while more than two blocks (three for its third)
// follow its start, and carefully near the end: around each of those
// distances, a byte that matters at every offset of lines of every length
// gives the byte-by-byte reading's answer, and the plain line itself is read
// (with its colon and end where they are) wherever it is read quickly (its
// name in the first block).
template <class BlockKind>
void check_every_offset_near_the_end() {
    const std::string specials = std::string(":\x20\t\r\n\0\x7f\x80", 8);
    for (const std::size_t name_size : {1, 13, 16}) {
        for (std::size_t value_size = 0; value_size <= 48; ++value_size) {
            const std::string line = std::string(name_size, 'N') + ": " + std::string(value_size, 'v') + "\r\n";
            for (std::size_t tail = 0; tail <= 3 * BlockKind::width + 2; ++tail) {
                std::string bytes = line + std::string(tail, 'z');
                std::size_t colon = 0;
                std::size_t text = 0;
                // Near the end a line may be left to the step-by-step reading.
                const std::size_t plain_size =
                    plain_field_line<BlockKind>(bytes.data(), bytes.data() + bytes.size(), colon, text);
                const bool quick = bytes.size() > 2 * BlockKind::width && name_size < BlockKind::width;
                if (quick || plain_size != 0) {
                    ASSERT_EQ(plain_size, line.size()) << line << " with " << tail << " after";
                    ASSERT_EQ(colon, name_size);
                    ASSERT_EQ(text, line.size() - 2);
                }
                for (std::size_t at = 0; at < line.size(); ++at) {
                    for (const char special : specials) {
                        bytes[at] = special;
                        std::size_t expected_colon = 0;
                        std::size_t expected_newline = 0;
                        const std::size_t size =
                            plain_field_line<BlockKind>(bytes.data(), bytes.data() + bytes.size(), colon, text);
                        if (size != 0) {
                            ASSERT_TRUE(expected_plain_line(bytes, 0, expected_colon, expected_newline))
                                << bytes << " " << at;
                            ASSERT_EQ(colon, expected_colon) << bytes;
                            ASSERT_EQ(size - 1, expected_newline) << bytes;
                        }
                        bytes[at] = line[at];
                    }
                }
            }
        }
    }
}

TEST(ByteScan, EveryOffsetOfEveryLineLengthNearTheEnd) {
    check_every_offset_near_the_end<WordBlock>();
#if defined(__SSE2__)
    check_every_offset_near_the_end<Sse2Block>();
#endif
}

}  // namespace
}  // namespace http::h1::byte_scan
