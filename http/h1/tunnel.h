// The CONNECT exchange that opens a tunnel through an HTTP proxy: after the
// proxy answers 200, the stream carries the bytes of the target's connection
// (for the TLS handshake with the target).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "http/error.h"
#include "http/net/stream.h"

namespace http::h1 {

// How long the CONNECT exchange may take.
inline constexpr std::chrono::seconds connect_tunnel_timeout{60};

// Sends "CONNECT ADDRESS HTTP/1.1" with "Host: ADDRESS", and Proxy-Authorization
// when `proxy_authorization` is not empty, then reads the proxy's response head,
// all by `deadline`. `target_address` is the target's "host:port" (IPv6 in
// brackets, names in ASCII form). A status other than 200 fails with the reason
// text after the status code, or "unknown status code" when there is none
// (ErrorKind::network); a response that cannot be read fails with
// "reading CONNECT response: " and the cause. On 200 returns the stream,
// without deadline, with any bytes the proxy sent after the head in front.
Result<std::unique_ptr<net::Stream>> connect_tunnel(std::unique_ptr<net::Stream> proxy,
                                                    const std::string& target_address,
                                                    const std::string& proxy_authorization, Deadline deadline);

}  // namespace http::h1
