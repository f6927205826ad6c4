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
#include "http/proxy.h"
#include "http/net/stream.h"
#include "http/net/tls.h"

namespace http {

namespace h1 {
struct RequestForm;
}

class Connector {
public:
    explicit Connector(std::unique_ptr<TlsContext> tls) : tls_(std::move(tls)) {}

    // The context of every handshake, for loading its trusted roots ahead of time.
    TlsContext& tls() { return *tls_; }

    // A new connection to the request's scheme, host and port, through `proxy`
    // when one is given.
    Result<std::unique_ptr<Connection>> connect(const Request& request, const std::optional<Proxy>& proxy);

private:
    // TCP to the proxy, and TLS when the proxy speaks it.
    Result<std::unique_ptr<Stream>> connect_to_proxy(const Proxy& proxy);
    // A stream through the proxy that reaches the target: after a SOCKS 5
    // handshake or through a CONNECT tunnel; for an http target behind an HTTP
    // proxy, the proxy connection itself, with `form` set to write its
    // requests in absolute form.
    Result<std::unique_ptr<Stream>> through_proxy(const Request& request, const Proxy& proxy, h1::RequestForm& form);

    std::unique_ptr<TlsContext> tls_;
};

}  // namespace http
