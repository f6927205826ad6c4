// Kept for h1_head_diff_fuzz.cpp alone, as the head parser was before its last rework:
// Finding the bytes that matter in a response head, a block of bytes at a
// time: 16 with SSE2 (every x86-64 processor has it), else 8 in a 64-bit word
// (both kinds of block are built everywhere, so that tests compare them).
// Every byte of every head passes through here, so this is where the head
// parser's speed comes from; what it checks is decided in parser.cpp.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace http::old_h1::byte_scan {

// The bytes that end a field's name: its colon, or a byte a name must not
// hold before it (SP, HTAB), or the line's end.
constexpr bool ends_name(unsigned char c) {
    return c == ':' || c == ' ' || c == '\t' || c == '\n';
}

// The bytes that stop the reading of a value: a control byte other than HTAB
// (the line's LF and CR among them) or DEL.
constexpr bool stops_value(unsigned char c) {
    return (c < 0x20 && c != '\t') || c == 0x7f;
}

// A block's masks have the high bit of each byte of a little-endian word,
// exact per byte (no carry crosses into the next byte).
struct WordBlock {
    static constexpr std::size_t width = 8;
    using Mask = std::uint64_t;
    using Bytes = std::uint64_t;

    static constexpr Mask ones = 0x0101010101010101;
    static constexpr Mask lows = 0x7f7f7f7f7f7f7f7f;
    static constexpr Mask highs = 0x8080808080808080;

    static Bytes load(const char* at) {
        Bytes word = 0;
        std::memcpy(&word, at, sizeof word);
        if constexpr (std::endian::native == std::endian::big) {
            word = __builtin_bswap64(word);
        }
        return word;
    }
    // Bytes equal to zero.
    static Mask zero(Bytes word) { return ~(((word & lows) + lows) | word) & highs; }
    static Mask equal(Bytes word, unsigned char c) { return zero(word ^ (ones * c)); }
    // Bytes below `limit` (at most 0x80).
    static Mask below(Bytes word, unsigned char limit) {
        return ~(((word & lows) + ones * (0x80 - limit)) | word) & highs;
    }

    // ends_name but for the LF: a colon, SP, HTAB.
    static Mask name_stops(Bytes word) { return equal(word, ':') | equal(word, ' ') | equal(word, '\t'); }
    static Mask name_ends(Bytes word) { return name_stops(word) | equal(word, '\n'); }
    static Mask value_stops(Bytes word) { return (below(word, 0x20) & ~equal(word, '\t')) | equal(word, 0x7f); }
    // What plain_field_line looks for (see there): here the exact sets.
    static Mask plain_names(Bytes word) { return name_stops(word); }
    static Mask plain_stops(Bytes word) { return value_stops(word); }

    static std::size_t first(Mask mask) { return static_cast<std::size_t>(std::countr_zero(mask)) / 8; }
    static Mask drop_first(Mask mask, std::size_t count) { return count >= width ? 0 : mask >> (count * 8); }
};

#if defined(__SSE2__)

// A block's masks have one bit per byte, the lowest for its first byte.
struct Sse2Block {
    static constexpr std::size_t width = 16;
    using Mask = unsigned;
    using Bytes = __m128i;

    static Bytes load(const char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }
    static Bytes equal(Bytes bytes, char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); }
    static Mask mask(Bytes hits) { return static_cast<Mask>(_mm_movemask_epi8(hits)); }

    // ends_name but for the LF: a colon, SP, HTAB.
    static Mask name_stops(Bytes bytes) {
        return mask(_mm_or_si128(_mm_or_si128(equal(bytes, ':'), equal(bytes, ' ')), equal(bytes, '\t')));
    }
    static Mask name_ends(Bytes bytes) { return name_stops(bytes) | mask(equal(bytes, '\n')); }
    static Mask value_stops(Bytes bytes) {
        // Unsigned bytes up to 0x1f are those that the minimum with 0x1f leaves as they are.
        const Bytes controls = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1f)), bytes);
        return mask(_mm_or_si128(_mm_andnot_si128(equal(bytes, '\t'), controls), equal(bytes, 0x7f)));
    }

    // What plain_field_line looks for (see there), in fewer steps than the
    // exact sets: a colon or SP; and every byte below 0x20 (HTAB too), DEL
    // and every byte from 0x80 on, as the bytes whose successor is below 0x21
    // as a signed byte.
    static Mask plain_names(Bytes bytes) { return mask(_mm_or_si128(equal(bytes, ':'), equal(bytes, ' '))); }
    static Mask plain_stops(Bytes bytes) {
        return mask(_mm_cmpgt_epi8(_mm_set1_epi8(0x21), _mm_add_epi8(bytes, _mm_set1_epi8(1))));
    }

    static std::size_t first(Mask mask) { return static_cast<std::size_t>(std::countr_zero(mask)); }
    static Mask drop_first(Mask mask, std::size_t count) { return mask >> count; }
};

using Block = Sse2Block;
#else
using Block = WordBlock;
#endif

// The first byte in [from, end) that `Test` finds (Test::block a block at a
// time, Test::byte one byte), or `end`. Loads stay within [begin, end): the
// last block is read ending at `end`, its bytes before `from` (already seen
// to be no hit) left out. Inlined, so that each caller's loop is its own.
template <class Test, class BlockKind = Block>
[[gnu::always_inline]] inline const char* first_hit(const char* begin, const char* from, const char* end) {
    const char* at = from;
    for (; static_cast<std::size_t>(end - at) >= BlockKind::width; at += BlockKind::width) {
        if (const typename BlockKind::Mask mask = Test::block(BlockKind::load(at)); mask != 0) {
            return at + BlockKind::first(mask);
        }
    }
    if (at == end) {
        return end;
    }
    if (static_cast<std::size_t>(end - begin) >= BlockKind::width) {
        const char* last = end - BlockKind::width;
        const typename BlockKind::Mask mask =
            BlockKind::drop_first(Test::block(BlockKind::load(last)), static_cast<std::size_t>(at - last));
        return mask != 0 ? at + BlockKind::first(mask) : end;
    }
    while (at < end && !Test::byte(static_cast<unsigned char>(*at))) {
        ++at;
    }
    return at;
}

template <class BlockKind>
struct NameEnds {
    static typename BlockKind::Mask block(typename BlockKind::Bytes bytes) { return BlockKind::name_ends(bytes); }
    static bool byte(unsigned char c) { return ends_name(c); }
};

template <class BlockKind>
struct ValueStops {
    static typename BlockKind::Mask block(typename BlockKind::Bytes bytes) { return BlockKind::value_stops(bytes); }
    static bool byte(unsigned char c) { return stops_value(c); }
};

// The first byte of [from, end) that ends a name (ends_name), or `end`;
// `begin` <= `from` is where the caller's bytes start.
template <class BlockKind = Block>
[[gnu::always_inline]] inline const char* name_end(const char* begin, const char* from, const char* end) {
    return first_hit<NameEnds<BlockKind>, BlockKind>(begin, from, end);
}

// The first byte of [from, end) that stops a value (stops_value), or `end`.
template <class BlockKind = Block>
[[gnu::always_inline]] inline const char* value_stop(const char* begin, const char* from, const char* end) {
    return first_hit<ValueStops<BlockKind>, BlockKind>(begin, from, end);
}

// The common field line, read in one pass: whole in [at, end), a name of
// bytes that stop nothing, its colon, and value bytes none of which stops a
// value, then LF or CR LF. On true, `colon` and `newline` point to them
// (`colon` may be set on false too). False decides nothing: the line is then
// read step by step (a short or unfinished line, a control byte anywhere, no
// field). The blocks are searched for supersets of ends_name and stops_value
// (BlockKind::plain_names, plain_stops) that take fewer steps to find: a byte
// of the superset alone (HTAB, a byte from 0x80 on) makes the line one to read
// step by step, never a different one.
template <class BlockKind = Block>
[[gnu::always_inline]] inline bool plain_field_line(const char* at, const char* end, const char*& colon,
                                                    const char*& newline) {
    if (static_cast<std::size_t>(end - at) < BlockKind::width) {
        return false;
    }
    // The name's blocks, up to the one with its colon.
    const char* block = at;
    typename BlockKind::Mask names = 0;
    typename BlockKind::Mask stops = 0;
    for (;;) {
        const typename BlockKind::Bytes bytes = BlockKind::load(block);
        names = BlockKind::plain_names(bytes);
        stops = BlockKind::plain_stops(bytes);
        if (names != 0) {
            break;
        }
        if (stops != 0 || static_cast<std::size_t>(end - block) < 2 * BlockKind::width) {
            return false;
        }
        block += BlockKind::width;
    }
    const std::size_t colon_at = BlockKind::first(names);
    if (block + colon_at == at || block[colon_at] != ':') {
        return false;
    }
    colon = block + colon_at;
    // The colon is no stop: the block's first stop is before it (in the
    // name) or after it (in the value).
    if (stops != 0 && BlockKind::first(stops) < colon_at) {
        return false;
    }
    while (stops == 0) {
        block += BlockKind::width;
        if (static_cast<std::size_t>(end - block) < BlockKind::width) {
            // The last block ends at `end`, its bytes before `block` left out
            // (there are BlockKind::width bytes from `at` on).
            const char* const last = end - BlockKind::width;
            stops = BlockKind::drop_first(BlockKind::plain_stops(BlockKind::load(last)),
                                          static_cast<std::size_t>(block - last));
            if (stops == 0) {
                return false;
            }
            break;
        }
        stops = BlockKind::plain_stops(BlockKind::load(block));
    }
    const char* const stop = block + BlockKind::first(stops);
    if (*stop == '\r' && end - stop > 1 && stop[1] == '\n') {
        newline = stop + 1;
        return true;
    }
    newline = stop;
    return *stop == '\n';
}

}  // namespace http::old_h1::byte_scan
