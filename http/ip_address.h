// IP address literals as written in URLs and NO_PROXY lists: dotted-quad IPv4
// and RFC 4291 IPv6 text, held in one 16-byte form in which an IPv4 address is
// its IPv4-mapped IPv6 address, so that the two spellings compare equal.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace http {

struct IpAddress {
    std::array<std::uint8_t, 16> bytes{};
    bool written_as_ipv4 = false;  // "1.2.3.4" rather than "::ffff:1.2.3.4"

    // The four IPv4 bytes, at offset 12, are meaningful when this holds.
    bool is_ipv4_mapped() const noexcept;
    // 127.0.0.0/8 (in either spelling) or ::1.
    bool is_loopback() const noexcept;
    // Whether the first `prefix_bits` bits equal those of `network`.
    bool has_prefix(const IpAddress& network, int prefix_bits) const noexcept;

    bool operator==(const IpAddress& other) const noexcept { return bytes == other.bytes; }
};

// Parses an address without brackets. IPv4 parts are decimal without leading
// zeros (so "010.0.0.1" is a name, not an octal address). An IPv6 zone
// ("%eth0") is accepted and dropped. nullopt when the text is not an address.
std::optional<IpAddress> parse_ip_address(std::string_view text);

// An IP literal without its IPv6 zone, as it goes into a Host value or a
// certificate check: "fe80::1%eth0" is "fe80::1"; other text is unchanged.
std::string without_zone(std::string literal);

}  // namespace http
