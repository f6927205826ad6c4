// IP address literals: parsing of the IPv4 and IPv6 text forms into one
// 16-byte representation, and the comparisons proxy selection needs.
#include "http/ip_address.h"

#include <cstddef>
#include <vector>

#include "http/ascii.h"

namespace http {
namespace {

// Reads IPv4 and IPv6 text into 16 bytes, high byte first, and compares the results.
// parse_ip_address tries IPv4 first and puts the four bytes behind this prefix; otherwise it cuts
// off a zone and tries IPv6. The loopback and prefix tests then work on the bytes alone, whichever
// way the address was written. Both parsers must consume their whole input, and they report
// failure as an empty optional.
constexpr std::array<std::uint8_t, 12> ipv4_mapped_prefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text) {
    std::array<std::uint8_t, 4> result{};
    std::size_t position = 0;
    for (std::size_t part = 0; part < 4; ++part) {
        if (part > 0) {
            if (position >= text.size() || text[position] != '.') {
                return std::nullopt;
            }
            ++position;
        }
        std::size_t start = position;
        int value = 0;
        // Stops after three digits, so value cannot exceed 999. A fourth digit then stands where a
        // dot or the end is expected, and the text is refused.
        while (position < text.size() && ascii::is_digit(text[position]) && position - start < 3) {
            value = value * 10 + (text[position] - '0');
            ++position;
        }
        std::size_t length = position - start;
        // Refuses an empty part as in "1..2.3", a value such as 256 and a leading zero as in "01";
        // a lone "0" passes.
        if (length == 0 || value > 255 || (length > 1 && text[start] == '0')) {
            return std::nullopt;
        }
        result[part] = static_cast<std::uint8_t>(value);
    }
    if (position != text.size()) {
        return std::nullopt;
    }
    return result;
}

// Groups of up to four hex digits separated by ":", at most one "::" standing
// for a run of zero groups, and optionally a dotted IPv4 tail for the last two.
std::optional<std::array<std::uint8_t, 16>> parse_ipv6(std::string_view text) {
    std::vector<std::uint8_t> head;  // bytes before "::", or all of them without one
    std::vector<std::uint8_t> tail;  // bytes after "::"
    bool seen_gap = false;
    std::size_t position = 0;

    // A leading "::" is consumed here because each pass of the loop must start at a group. "::"
    // alone skips the loop and gives sixteen zero bytes.
    if (text.substr(0, 2) == "::") {
        seen_gap = true;
        position = 2;
    } else if (!text.empty() && text[0] == ':') {
        return std::nullopt;
    }
    while (position < text.size()) {
        std::vector<std::uint8_t>& bytes = seen_gap ? tail : head;
        std::size_t start = position;
        unsigned value = 0;
        while (position < text.size() && ascii::hex_value(text[position]) >= 0 && position - start < 5) {
            value = value * 16 + static_cast<unsigned>(ascii::hex_value(text[position]));
            ++position;
        }
        if (position < text.size() && text[position] == '.') {
            // The digits just read as hex were the first decimal part, so parsing restarts at the
            // group's start. parse_ipv4 has to reach the end of the text, so nothing can follow
            // the dotted tail.
            auto ipv4 = parse_ipv4(text.substr(start));
            if (!ipv4) {
                return std::nullopt;
            }
            bytes.insert(bytes.end(), ipv4->begin(), ipv4->end());
            position = text.size();
            break;
        }
        std::size_t length = position - start;
        if (length == 0 || length > 4) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(value >> 8));
        bytes.push_back(static_cast<std::uint8_t>(value & 0xff));
        if (position == text.size()) {
            break;
        }
        if (text[position] != ':') {
            return std::nullopt;
        }
        ++position;
        if (position < text.size() && text[position] == ':') {
            if (seen_gap) {
                return std::nullopt;
            }
            seen_gap = true;
            ++position;
        } else if (position == text.size()) {
            return std::nullopt;  // a single trailing ":"
        }
        // Keeps the vectors small on long input; the exact size is checked after the loop.
        if (head.size() + tail.size() > 16) {
            return std::nullopt;
        }
    }

    std::size_t written = head.size() + tail.size();
    // With a gap at most 14 bytes may be written, so "::" stands for at least one zero group;
    // without one all 16 are required.
    if (seen_gap ? written > 14 : written != 16) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 16> result{};
    std::size_t index = 0;
    for (std::uint8_t byte : head) {
        result[index++] = byte;
    }
    // The tail is aligned to the end, and the bytes between keep their initial zeros: "1::2" puts
    // 00 01 at offset 0 and 00 02 at offset 14.
    index = 16 - tail.size();
    for (std::uint8_t byte : tail) {
        result[index++] = byte;
    }
    return result;
}

}  // namespace

bool IpAddress::is_ipv4_mapped() const noexcept {
    for (std::size_t i = 0; i < ipv4_mapped_prefix.size(); ++i) {
        if (bytes[i] != ipv4_mapped_prefix[i]) {
            return false;
        }
    }
    return true;
}

bool IpAddress::is_loopback() const noexcept {
    // Needs its own case: the 0xff bytes of a mapped address would fail the test for ::1 below.
    if (is_ipv4_mapped()) {
        return bytes[12] == 127;
    }
    for (std::size_t i = 0; i < 15; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return bytes[15] == 1;
}

bool IpAddress::has_prefix(const IpAddress& network, int prefix_bits) const noexcept {
    for (int bit = 0; bit < prefix_bits && bit < 128; bit += 8) {
        int bits_here = prefix_bits - bit < 8 ? prefix_bits - bit : 8;
        // Keeps the high bits of a partly covered byte: with prefix_bits 100, twelve bytes are
        // compared whole and the next under mask 0xf0. A prefix of 0 bits matches every address.
        auto mask = static_cast<std::uint8_t>(0xff << (8 - bits_here));
        std::size_t index = static_cast<std::size_t>(bit / 8);
        if ((bytes[index] & mask) != (network.bytes[index] & mask)) {
            return false;
        }
    }
    return true;
}

std::string without_zone(std::string literal) {
    if (const std::size_t zone = literal.find('%'); zone != std::string::npos) {
        literal.resize(zone);
    }
    return literal;
}

std::optional<IpAddress> parse_ip_address(std::string_view text) {
    IpAddress address;
    if (auto ipv4 = parse_ipv4(text)) {
        for (std::size_t i = 0; i < ipv4_mapped_prefix.size(); ++i) {
            address.bytes[i] = ipv4_mapped_prefix[i];
        }
        for (std::size_t i = 0; i < 4; ++i) {
            address.bytes[12 + i] = (*ipv4)[i];
        }
        address.written_as_ipv4 = true;
        return address;
    }
    std::size_t zone = text.find('%');
    if (zone != std::string_view::npos) {
        if (zone + 1 == text.size()) {
            return std::nullopt;
        }
        text = text.substr(0, zone);
    }
    auto ipv6 = parse_ipv6(text);
    if (!ipv6) {
        return std::nullopt;
    }
    address.bytes = *ipv6;
    return address;
}

}  // namespace http
