// Socket address text, and resolve() reading IP literals itself, with the calls
// that POSIX and Winsock share (inet_pton, getnameinfo); only the headers differ.
#include "platform/socket_shared.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cctype>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace platform {
namespace {

// sockaddr_storage holds an address of any family, so the casts in this layer stay within the
// storage.
static_assert(sizeof(SocketAddress::storage) >= sizeof(sockaddr_storage));

const sockaddr* as_sockaddr(const SocketAddress& address) {
    return reinterpret_cast<const sockaddr*>(address.storage);
}

// An IPv4 or zone-less IPv6 literal, parsed without the resolver, whose first
// call costs far more than the parse: this is on the path of every first
// request. nullopt for anything else.
std::optional<SocketAddress> plain_ip_literal(const std::string& host, std::uint16_t port) {
    SocketAddress address;
    auto* ipv4 = reinterpret_cast<sockaddr_in*>(address.storage);
    auto* ipv6 = reinterpret_cast<sockaddr_in6*>(address.storage);
    if (::inet_pton(AF_INET, host.c_str(), &ipv4->sin_addr) == 1) {
        ipv4->sin_family = AF_INET;
        // Ports are stored in network byte order: 80 becomes the bytes 00 50.
        ipv4->sin_port = htons(port);
        address.size = sizeof(sockaddr_in);
        return address;
    }
    // A zone, as in "fe80::1%eth0", is refused here and left to the resolver, which can fill in
    // the scope.
    if (::inet_pton(AF_INET6, host.c_str(), &ipv6->sin6_addr) == 1) {
        ipv6->sin6_family = AF_INET6;
        ipv6->sin6_port = htons(port);
        address.size = sizeof(sockaddr_in6);
        return address;
    }
    return std::nullopt;
}

}  // namespace

std::string address_text(const SocketAddress& address) {
    char host[NI_MAXHOST];
    char port[NI_MAXSERV];
    // The numeric flags keep this from asking the resolver for names, so producing the text does
    // not wait on the network.
    if (::getnameinfo(as_sockaddr(address), static_cast<int>(address.size), host, sizeof host, port, sizeof port,
                      NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return "?";
    }
    return join_host_port(host, port);
}

std::string join_host_port(std::string_view host, std::string_view port) {
    // A colon anywhere counts as IPv6: "::1" and "80" give "[::1]:80". The host must come without
    // brackets, or it would get a second pair.
    const bool ipv6 = host.find(':') != std::string_view::npos;
    std::string text;
    text.append(ipv6 ? "[" : "").append(host).append(ipv6 ? "]:" : ":").append(port);
    return text;
}

bool is_ipv6(const SocketAddress& address) {
    // Goes by the family alone, so an IPv4-mapped address in IPv6 form counts as IPv6.
    return as_sockaddr(address)->sa_family == AF_INET6;
}

SocketAddress ip_socket_address(const std::array<std::uint8_t, 16>& bytes, bool ipv4, std::uint16_t port) {
    SocketAddress address;
    if (ipv4) {
        auto* const socket_address = reinterpret_cast<sockaddr_in*>(address.storage);
        socket_address->sin_family = AF_INET;
        socket_address->sin_port = htons(port);
        std::memcpy(&socket_address->sin_addr, bytes.data() + 12, 4);
        address.size = sizeof(sockaddr_in);
    } else {
        // The storage starts zeroed, so the scope id and flow information stay 0: no zone.
        auto* const socket_address = reinterpret_cast<sockaddr_in6*>(address.storage);
        socket_address->sin6_family = AF_INET6;
        socket_address->sin6_port = htons(port);
        std::memcpy(&socket_address->sin6_addr, bytes.data(), 16);
        address.size = sizeof(sockaddr_in6);
    }
    return address;
}

Lookup resolve(const std::string& host, std::uint16_t port, LookupMode mode) {
    // A literal is answered alike in both modes; the mode matters only for what goes to the
    // system's resolver.
    if (std::optional<SocketAddress> literal = plain_ip_literal(host, port)) {
        Lookup lookup;
        lookup.addresses.push_back(*literal);
        return lookup;
    }
    return resolve_with_system(host, std::to_string(port), mode);
}

std::string lower_first_letter(std::string text) {
    if (!text.empty()) {
        // tolower is undefined for negative values other than EOF, which a plain char can hold for
        // bytes above 127, hence the step through unsigned char.
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

}  // namespace platform
