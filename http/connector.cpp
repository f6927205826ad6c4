// Opening connections; see connector.h.
#include "http/connector.h"

#include <string>
#include <vector>

#include "http/h1/connection.h"
#include "http/h1/tunnel.h"
#include "http/h2/connection.h"
#include "http/net/dial.h"
#include "http/net/socks5.h"
#include "platform/clock.h"

namespace http {
namespace {

// Builds a connection in layers, each step taking over the stream the previous one returned.
// connect() first has open_stream() produce a byte stream, dialled directly or by way of
// connect_to_proxy(), then adds TLS for an https target and wraps the result in an HTTP/1.1 or
// HTTP/2 connection. A failed step ends the attempt with its error, and nothing here retries. The
// TLS context is shared by handshakes with proxies and with targets, which differ in the server
// name and the ALPN list they pass.
const std::vector<std::string> target_alpn = {"h2", "http/1.1"};
// The proxy connection speaks HTTP/1.1 (absolute-form requests or CONNECT), so
// that is all it may agree to.
const std::vector<std::string> proxy_alpn = {"http/1.1"};

Error proxyconnect_error(const Error& cause) {
    return cause.wrapped("proxyconnect tcp: ");
}

class NetworkSteps final : public ConnectSteps {
public:
    explicit NetworkSteps(std::shared_ptr<net::TlsContext> tls) : tls_(std::move(tls)) {}

    Result<std::unique_ptr<net::Stream>> dial(const Endpoint& peer) override {
        return net::dial_tcp(peer, Clock::now() + net::dial_timeout);
    }

    Result<SecuredStream> secure(std::unique_ptr<net::Stream> inner, const std::string& server_name,
                                 const std::vector<std::string>& alpn) override {
        auto tls = tls_->handshake(std::move(inner), server_name, alpn);
        if (!tls.ok()) {
            return tls.error();
        }
        std::string protocol = tls.value()->alpn_protocol();
        return SecuredStream{std::move(tls).value(), std::move(protocol)};
    }

    Error socks5(net::Stream& stream, const Proxy& proxy, const Endpoint& target) override {
        return net::socks5_connect(stream, proxy.endpoint.address, target, proxy.url.user,
                                   Clock::now() + net::socks5_handshake_timeout);
    }

    Result<std::unique_ptr<net::Stream>> tunnel(std::unique_ptr<net::Stream> stream, const Proxy& proxy,
                                                const Endpoint& target) override {
        return h1::connect_tunnel(std::move(stream), target.address, proxy.authorization,
                                  Clock::now() + h1::connect_tunnel_timeout);
    }

    Result<std::unique_ptr<Connection>> http1(std::unique_ptr<net::Stream> stream, h1::RequestForm&& form) override {
        return h1::make_connection(std::move(stream), std::move(form));
    }

    Result<std::unique_ptr<Connection>> http2(std::unique_ptr<net::Stream> stream) override {
        return h2::make_connection(std::move(stream));
    }

private:
    std::shared_ptr<net::TlsContext> tls_;
};

}  // namespace

std::unique_ptr<ConnectSteps> network_steps(std::shared_ptr<net::TlsContext> tls) {
    return std::make_unique<NetworkSteps>(std::move(tls));
}

Result<std::unique_ptr<net::Stream>> Connector::connect_to_proxy(const Proxy& proxy) {
    auto tcp = steps_->dial(proxy.endpoint);
    if (!tcp.ok()) {
        return proxyconnect_error(tcp.error());
    }
    if (!proxy.speaks_tls()) {
        return tcp;
    }
    auto tls = steps_->secure(std::move(tcp).value(), proxy.endpoint.server_name, proxy_alpn);
    if (!tls.ok()) {
        return proxyconnect_error(tls.error());
    }
    return std::move(tls.value().stream);
}

Result<std::unique_ptr<net::Stream>> Connector::through_proxy(const Request& request, const Proxy& proxy,
                                                              h1::RequestForm& form) {
    auto stream = connect_to_proxy(proxy);
    if (!stream.ok()) {
        return stream;
    }
    switch (proxy.kind) {
    case ProxyKind::socks5:
    case ProxyKind::socks5h:
        if (Error error = steps_->socks5(*stream.value(), proxy, request.endpoint()); !error.ok()) {
            return error;
        }
        return stream;
    case ProxyKind::http:
    case ProxyKind::https:
        break;
    }
    if (request.scheme() == Scheme::http) {
        // Requests go to the proxy in absolute form.
        form.absolute_form = true;
        form.proxy_authorization = proxy.authorization;
        return stream;
    }
    return steps_->tunnel(std::move(stream).value(), proxy, request.endpoint());
}

Result<std::unique_ptr<Connection>> Connector::connect(const Request& request, const std::optional<Proxy>& proxy) {
    h1::RequestForm form;
    auto stream = proxy ? through_proxy(request, *proxy, form) : steps_->dial(request.endpoint());
    if (!stream.ok()) {
        return stream.error();
    }
    if (request.scheme() == Scheme::http) {
        return steps_->http1(std::move(stream).value(), std::move(form));
    }
    auto tls = steps_->secure(std::move(stream).value(), request.endpoint().server_name, target_alpn);
    if (!tls.ok()) {
        return tls.error();
    }
    if (tls.value().alpn_protocol == "h2") {
        return steps_->http2(std::move(tls.value().stream));
    }
    return steps_->http1(std::move(tls.value().stream), {});
}

}  // namespace http
