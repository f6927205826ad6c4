// Socket address text and IP literals with the calls that POSIX and Winsock
// share (inet_pton, getnameinfo); only the headers differ.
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
#include <cstdlib>

namespace platform {
namespace {

static_assert(sizeof(SocketAddress::storage) >= sizeof(sockaddr_storage));

const sockaddr* as_sockaddr(const SocketAddress& address) {
    return reinterpret_cast<const sockaddr*>(address.storage);
}

}  // namespace

std::string address_text(const SocketAddress& address) {
    char host[NI_MAXHOST];
    char port[NI_MAXSERV];
    if (::getnameinfo(as_sockaddr(address), static_cast<int>(address.size), host, sizeof host, port, sizeof port,
                      NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return "?";
    }
    if (as_sockaddr(address)->sa_family == AF_INET6) {
        return std::string("[") + host + "]:" + port;
    }
    return std::string(host) + ":" + port;
}

bool is_ipv6(const SocketAddress& address) {
    return as_sockaddr(address)->sa_family == AF_INET6;
}

std::optional<SocketAddress> plain_ip_literal(const std::string& host, const std::string& port) {
    char* end = nullptr;
    const unsigned long number = std::strtoul(port.c_str(), &end, 10);
    if (port.empty() || *end != '\0' || number > 65535) {
        return std::nullopt;
    }
    SocketAddress address;
    auto* ipv4 = reinterpret_cast<sockaddr_in*>(address.storage);
    auto* ipv6 = reinterpret_cast<sockaddr_in6*>(address.storage);
    if (::inet_pton(AF_INET, host.c_str(), &ipv4->sin_addr) == 1) {
        ipv4->sin_family = AF_INET;
        ipv4->sin_port = htons(static_cast<std::uint16_t>(number));
        address.size = sizeof(sockaddr_in);
        return address;
    }
    if (::inet_pton(AF_INET6, host.c_str(), &ipv6->sin6_addr) == 1) {
        ipv6->sin6_family = AF_INET6;
        ipv6->sin6_port = htons(static_cast<std::uint16_t>(number));
        address.size = sizeof(sockaddr_in6);
        return address;
    }
    return std::nullopt;
}

std::string lower_first_letter(std::string text) {
    if (!text.empty()) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

}  // namespace platform
