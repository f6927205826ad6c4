// Opening connections; see connector.h.
#include "http/connector.h"

#include <string>
#include <vector>

#include "http/net/dial.h"
#include "http/h1/connection.h"
#include "http/h2/connection.h"
#include "http/host_name.h"
#include "http/net/socks5.h"
#include "http/h1/tunnel.h"
#include "http/wire_defaults.h"
#include "platform/socket.h"

namespace http {
namespace {

const std::vector<std::string> target_alpn = {"h2", "http/1.1"};
// The proxy connection speaks HTTP/1.1 (absolute-form requests or CONNECT), so
// that is all it may agree to.
const std::vector<std::string> proxy_alpn = {"http/1.1"};

Result<std::unique_ptr<Stream>> dial(const Url& url, const std::string& port) {
    const auto host = connect_host(url);
    if (!host.ok()) {
        return host.error();
    }
    return dial_tcp(host.value(), port, Clock::now() + dial_timeout);
}

// "host:port" as a proxy is asked for it, or names itself in error texts: the
// name in ASCII form, IPv6 in brackets.
Result<std::string> address_of(const Url& url, const std::string& port) {
    const auto host = connect_host(url);
    if (!host.ok()) {
        return host.error();
    }
    return platform::join_host_port(host.value(), port);
}

Error proxyconnect_error(const Error& cause) {
    return cause.wrapped("proxyconnect tcp: ");
}

// Asks a SOCKS 5 proxy, already connected on `stream`, for the request's target.
Result<std::unique_ptr<Stream>> socks5_to_target(std::unique_ptr<Stream> stream, const Request& request,
                                                 const Proxy& proxy) {
    const auto host = connect_host(request.url());
    const auto proxy_address = address_of(proxy.url, proxy.port());
    if (!host.ok() || !proxy_address.ok()) {
        return host.ok() ? proxy_address.error() : host.error();
    }
    const Error error = socks5_connect(*stream, proxy_address.value(), host.value(), port_or_default(request.url()),
                                       proxy.url.user, Clock::now() + socks5_handshake_timeout);
    if (!error.ok()) {
        return error;
    }
    return stream;
}

}  // namespace

Result<std::unique_ptr<Stream>> Connector::connect_to_proxy(const Proxy& proxy) {
    auto tcp = dial(proxy.url, proxy.port());
    if (!tcp.ok()) {
        return proxyconnect_error(tcp.error());
    }
    if (!proxy.speaks_tls()) {
        return tcp;
    }
    const auto name = server_name(proxy.url);
    if (!name.ok()) {
        return name.error();
    }
    auto tls = tls_->handshake(std::move(tcp).value(), name.value(), proxy_alpn);
    if (!tls.ok()) {
        return proxyconnect_error(tls.error());
    }
    return std::unique_ptr<Stream>(std::move(tls).value());
}

Result<std::unique_ptr<Stream>> Connector::through_proxy(const Request& request, const Proxy& proxy,
                                                         h1::RequestForm& form) {
    auto stream = connect_to_proxy(proxy);
    if (!stream.ok()) {
        return stream;
    }
    switch (proxy.kind) {
    case ProxyKind::socks5:
    case ProxyKind::socks5h:
        return socks5_to_target(std::move(stream).value(), request, proxy);
    case ProxyKind::http:
    case ProxyKind::https:
        break;
    }
    const std::string authorization = proxy.url.user ? basic_authorization(*proxy.url.user) : std::string();
    if (request.scheme() != "https") {
        // Requests go to the proxy in absolute form.
        form.absolute_form = true;
        form.proxy_authorization = authorization;
        return stream;
    }
    const auto address = address_of(request.url(), port_or_default(request.url()));
    if (!address.ok()) {
        return address.error();
    }
    return h1::connect_tunnel(std::move(stream).value(), address.value(), authorization,
                              Clock::now() + h1::connect_tunnel_timeout);
}

Result<std::unique_ptr<Connection>> Connector::connect(const Request& request, const std::optional<Proxy>& proxy) {
    h1::RequestForm form;
    auto stream = proxy ? through_proxy(request, *proxy, form) : dial(request.url(), port_or_default(request.url()));
    if (!stream.ok()) {
        return stream.error();
    }
    if (request.scheme() != "https") {
        return h1::make_connection(std::move(stream).value(), form);
    }
    const auto name = server_name(request.url());
    if (!name.ok()) {
        return name.error();
    }
    auto tls = tls_->handshake(std::move(stream).value(), name.value(), target_alpn);
    if (!tls.ok()) {
        return tls.error();
    }
    if (tls.value()->alpn_protocol() == "h2") {
        return h2::make_connection(std::move(tls).value());
    }
    return h1::make_connection(std::move(tls).value());
}

}  // namespace http
