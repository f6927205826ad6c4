// The parts of the socket layer that the POSIX and the Windows sources share:
// the system's resolver as resolve() asks it, the addresses of its answer, and
// the form of the system's error texts.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

#include "platform/socket.h"

namespace platform {

// resolve() for everything but a plain IP literal: the system's resolver
// (getaddrinfo, or GetAddrInfoW on Windows), asked in `mode`; `port` is the
// port number in decimal, as the resolver takes it.
Lookup resolve_with_system(const std::string& host, const std::string& port, LookupMode mode);

// Appends the IPv4 and IPv6 addresses of a resolver's answer to `lookup`, in
// the resolver's order; an answer without any is no_such_host. `AddressInfo`
// is addrinfo, or ADDRINFOW on Windows.
template <class AddressInfo>
void collect_addresses(const AddressInfo* list, Lookup& lookup) {
    for (const AddressInfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        const bool internet = entry->ai_family == AF_INET || entry->ai_family == AF_INET6;
        if (!internet || entry->ai_addrlen > sizeof(SocketAddress::storage)) {
            continue;
        }
        SocketAddress address;
        std::memcpy(address.storage, entry->ai_addr, entry->ai_addrlen);
        address.size = static_cast<std::uint32_t>(entry->ai_addrlen);
        lookup.addresses.push_back(address);
    }
    if (lookup.addresses.empty()) {
        lookup.failure = Lookup::Failure::no_such_host;
    }
}

// The system's text with its first letter in lower case, as error causes read.
std::string lower_first_letter(std::string text);

}  // namespace platform
