// Opens new connections, assembled from steps: TCP to the target or its
// proxy, TLS to an https proxy, the proxy's own exchange (SOCKS 5, CONNECT or
// requests in absolute form), TLS to an https target, and HTTP/2 or HTTP/1.1
// as ALPN decides. The steps come from outside, so that a table can follow
// every target scheme through every proxy kind.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/connection.h"
#include "http/endpoint.h"
#include "http/error.h"
#include "http/h1/request_writer.h"
#include "http/message.h"
#include "http/net/stream.h"
#include "http/net/tls.h"
#include "http/proxy.h"

namespace http {

// A stream after a TLS handshake, and the protocol the server chose by ALPN.
struct SecuredStream {
    std::unique_ptr<net::Stream> stream;
    std::string alpn_protocol;  // empty when the server chose none
};

// The steps a connection is made of. network_steps() gives the real ones,
// each bounded by its own deadline; a test gives its own.
class ConnectSteps {
public:
    virtual ~ConnectSteps() = default;

    // TCP to the peer's host and port.
    virtual Result<std::unique_ptr<net::Stream>> dial(const Endpoint& peer) = 0;
    // A TLS handshake over `inner`, checking `server_name`, offering `alpn` in order.
    virtual Result<SecuredStream> secure(std::unique_ptr<net::Stream> inner, const std::string& server_name,
                                         const std::vector<std::string>& alpn) = 0;
    // The SOCKS 5 exchange that asks `proxy`, connected on `stream`, for `target`.
    virtual Error socks5(net::Stream& stream, const Proxy& proxy, const Endpoint& target) = 0;
    // A CONNECT tunnel to `target` through the HTTP proxy connected on `stream`.
    virtual Result<std::unique_ptr<net::Stream>> tunnel(std::unique_ptr<net::Stream> stream, const Proxy& proxy,
                                                        const Endpoint& target) = 0;
    // The protocol on the finished stream.
    virtual Result<std::unique_ptr<Connection>> http1(std::unique_ptr<net::Stream> stream, h1::RequestForm&& form) = 0;
    virtual Result<std::unique_ptr<Connection>> http2(std::unique_ptr<net::Stream> stream) = 0;
};

// The steps on the network: dial_tcp, TLS in `tls`, socks5_connect,
// h1::connect_tunnel, and the two protocols' connections.
std::unique_ptr<ConnectSteps> network_steps(std::shared_ptr<net::TlsContext> tls);

class Connector {
public:
    explicit Connector(std::unique_ptr<ConnectSteps> steps) : steps_(std::move(steps)) {}

    // A new connection to the request's target, through `proxy` when one is given.
    Result<std::unique_ptr<Connection>> connect(const Request& request, const std::optional<Proxy>& proxy);

private:
    // TCP to the proxy, and TLS when the proxy speaks it.
    Result<std::unique_ptr<net::Stream>> connect_to_proxy(const Proxy& proxy);
    // A stream through the proxy that reaches the target: after a SOCKS 5
    // exchange or through a CONNECT tunnel; for an http target behind an HTTP
    // proxy, the proxy connection itself, with `form` set to write its
    // requests in absolute form.
    Result<std::unique_ptr<net::Stream>> through_proxy(const Request& request, const Proxy& proxy,
                                                       h1::RequestForm& form);

    std::unique_ptr<ConnectSteps> steps_;
};

}  // namespace http
