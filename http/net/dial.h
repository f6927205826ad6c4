// Name resolution and TCP connection under one deadline, with the socket
// options every connection gets (keep-alive probes, no Nagle delay).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "http/endpoint.h"
#include "http/error.h"
#include "http/net/stream.h"

namespace http::net {

// How long name resolution and the TCP connection may take together.
inline constexpr std::chrono::seconds dial_timeout{30};

// Resolves the peer's host (a name or an IP literal, without brackets) and
// connects to one of its addresses on its port before the deadline: several are raced with a fast
// fallback (race_connections), and when none connects the error is the first
// address's. Errors read "lookup HOST: REASON" for resolution failures and
// "dial tcp ADDRESS:PORT: connect: REASON" for connection failures (ErrorKind::network,
// or ErrorKind::timeout when the deadline passed), and
// "dial tcp: address HOST:PORT: invalid port" for a port past 65535.
Result<std::unique_ptr<Stream>> dial_tcp(const Endpoint& peer, Deadline deadline);

}  // namespace http::net
