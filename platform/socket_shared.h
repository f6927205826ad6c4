// The parts of the socket layer that the POSIX and the Windows sources share:
// IP literals read without the resolver, and the form of the system's error texts.
#pragma once

#include <optional>
#include <string>

#include "platform/socket.h"

namespace platform {

// An IPv4 or zone-less IPv6 literal with a numeric port, parsed without the
// resolver, whose first call costs far more than the parse: this is on the
// path of every first request. nullopt for anything else.
std::optional<SocketAddress> plain_ip_literal(const std::string& host, const std::string& port);

// The system's text with its first letter in lower case, as error causes read.
std::string lower_first_letter(std::string text);

}  // namespace platform
