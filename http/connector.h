// Opens new connections: TCP to the target or its proxy, the proxy's own
// handshake, TLS where the scheme asks for it, and HTTP/2 or HTTP/1.1 as ALPN
// decides.
#pragma once

#include <memory>
#include <optional>

#include "http/connection.h"
#include "http/error.h"
#include "http/message.h"
#include "http/tls.h"
#include "http/url.h"

namespace http {

class Connector {
public:
    explicit Connector(TlsContext& tls) : tls_(tls) {}

    // A new connection to the request's scheme, host and port, through `proxy`
    // when one is given.
    Result<std::unique_ptr<Connection>> connect(const Request& request, const std::optional<Url>& proxy);

private:
    TlsContext& tls_;
};

// The port a URL connects to: the one written, or 80 / 443 by scheme.
std::string port_or_default(const Url& url);

}  // namespace http
