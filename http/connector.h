// Opens new connections: TCP to the target or its proxy, the proxy's own
// handshake, TLS where the scheme asks for it, and HTTP/2 or HTTP/1.1 as ALPN
// decides.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "http/connection.h"
#include "http/error.h"
#include "http/message.h"
#include "http/stream.h"
#include "http/tls.h"
#include "http/url.h"

namespace http {

class Connector {
public:
    explicit Connector(std::unique_ptr<TlsContext> tls) : tls_(std::move(tls)) {}

    // The context of every handshake, for loading its trusted roots ahead of time.
    TlsContext& tls() { return *tls_; }

    // A new connection to the request's scheme, host and port, through `proxy`
    // when one is given.
    Result<std::unique_ptr<Connection>> connect(const Request& request, const std::optional<Url>& proxy);

private:
    // TCP to the proxy, and TLS for an https proxy.
    Result<std::unique_ptr<Stream>> connect_to_proxy(const Url& proxy);
    // A stream that reaches the target: direct, through SOCKS, or through a CONNECT
    // tunnel; for an http target behind an HTTP proxy, the proxy connection itself.
    Result<std::unique_ptr<Stream>> open_stream(const Request& request, const std::optional<Url>& proxy);

    std::unique_ptr<TlsContext> tls_;
};

}  // namespace http
