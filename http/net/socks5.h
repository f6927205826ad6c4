// The SOCKS 5 client handshake (RFC 1928), with username/password
// authentication (RFC 1929), over a stream already connected to the proxy.
// After it succeeds the stream carries the connection to the target.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "http/endpoint.h"
#include "http/error.h"
#include "http/net/stream.h"
#include "http/url.h"

namespace http::net {

// How long the handshake may take, from the greeting to the end of the reply;
// the connection to the proxy before it has a deadline of its own (dial_timeout).
inline constexpr std::chrono::seconds socks5_handshake_timeout{30};

// Asks the proxy to connect to the target's host (a name, passed unresolved,
// or the address of an IP literal) on its port. Offers "no authentication",
// and username/password too when `credentials` are given (each at most 255
// bytes, the user name not empty). The whole exchange must finish by `deadline`;
// the stream has no deadline afterwards. `proxy_address` ("host:port") only
// names the proxy in error texts, which read
// "socks connect tcp PROXY->HOST:PORT: CAUSE" (ErrorKind::network, or the
// stream's own kind, such as timeout, when reading or writing fails).
Error socks5_connect(Stream& proxy, std::string_view proxy_address, const Endpoint& target,
                     const std::optional<UserInfo>& credentials, Deadline deadline);

}  // namespace http::net
