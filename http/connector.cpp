// Opening connections; see connector.h.
#include "http/connector.h"

#include <string>
#include <vector>

#include "http/dial.h"
#include "http/host_name.h"
#include "http/h1.h"
#include "http/h2.h"
#include "http/socks5.h"
#include "http/tunnel.h"
#include "http/wire_defaults.h"
#include "platform/socket.h"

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

bool is_socks(const Url& proxy) {
    return proxy.scheme == "socks5" || proxy.scheme == "socks5h";
}

Result<std::unique_ptr<Stream>> dial(const Url& url) {
    const auto host = connect_host(url);
    if (!host.ok()) {
        return host.error();
    }
    return dial_tcp(host.value(), port_or_default(url), Clock::now() + dial_timeout);
}

// "host:port" of the target as a proxy is asked for it: the name in ASCII
// form, IPv6 in brackets, the port filled in from the scheme.
Result<std::string> target_address(const Url& url) {
    const auto host = connect_host(url);
    if (!host.ok()) {
        return host.error();
    }
    return platform::join_host_port(host.value(), port_or_default(url));
}

Error proxyconnect_error(const Error& cause) {
    return cause.wrapped("proxyconnect tcp: ");
}

}  // namespace

Result<std::unique_ptr<Stream>> Connector::connect_to_proxy(const Url& proxy) {
    // Checked before dialling, so an unsupported scheme costs no lookup or connection.
    if (proxy.scheme != "http" && proxy.scheme != "https" && !is_socks(proxy)) {
        return Error(ErrorKind::bad_request, "proxy: unsupported proxy scheme " + quote(proxy.scheme));
    }
    auto tcp = dial(proxy);
    if (!tcp.ok()) {
        return proxyconnect_error(tcp.error());
    }
    if (proxy.scheme != "https") {
        return tcp;
    }
    const auto name = server_name(proxy);
    if (!name.ok()) {
        return name.error();
    }
    auto tls = tls_->handshake(std::move(tcp).value(), name.value(), proxy_alpn);
    if (!tls.ok()) {
        return proxyconnect_error(tls.error());
    }
    return std::unique_ptr<Stream>(std::move(tls).value());
}

Result<std::unique_ptr<Stream>> Connector::open_stream(const Request& request, const std::optional<Url>& proxy) {
    if (!proxy) {
        return dial(request.url());
    }
    auto stream = connect_to_proxy(*proxy);
    if (!stream.ok()) {
        return stream;
    }
    // Both SOCKS schemes take this path, whatever the target's scheme: the target's host is handed
    // to the proxy without being looked up here.
    if (is_socks(*proxy)) {
        const auto host = connect_host(request.url());
        const auto proxy_address = target_address(*proxy);
        if (!host.ok() || !proxy_address.ok()) {
            return host.ok() ? proxy_address.error() : host.error();
        }
        // The negotiation gets a deadline of its own, so with a 30 second dial_timeout, dialling
        // and negotiating may take up to 60 seconds together.
        const Error error = socks5_connect(*stream.value(), proxy_address.value(), host.value(),
                                           port_or_default(request.url()), proxy->user, Clock::now() + dial_timeout);
        if (!error.ok()) {
            return error;
        }
        return stream;
    }
    if (request.scheme() != "https") {
        return stream;  // requests go to the proxy in absolute form
    }
    const auto address = target_address(request.url());
    if (!address.ok()) {
        return address.error();
    }
    const std::string authorization = proxy->user ? basic_authorization(*proxy->user) : std::string();
    return connect_tunnel(std::move(stream).value(), address.value(), authorization,
                          Clock::now() + connect_tunnel_timeout);
}

Result<std::unique_ptr<Connection>> Connector::connect(const Request& request, const std::optional<Url>& proxy) {
    auto stream = open_stream(request, proxy);
    if (!stream.ok()) {
        return stream.error();
    }
    if (request.scheme() != "https") {
        h1::RequestForm form;
        // A SOCKS proxy is left out because its stream already leads to the target, which expects
        // the same requests as on a direct connection. An HTTP proxy reads each request itself, so
        // the credentials go here; for an https target they went into open_stream()'s CONNECT.
        if (proxy && !is_socks(*proxy)) {
            form.absolute_form = true;
            form.proxy_authorization = proxy->user ? basic_authorization(*proxy->user) : std::string();
        }
        return h1::make_connection(std::move(stream).value(), form);
    }
    // The name comes from the target even behind a proxy, so with an https proxy this is a second
    // TLS session inside the proxy's own.
    const auto name = server_name(request.url());
    if (!name.ok()) {
        return name.error();
    }
    auto tls = tls_->handshake(std::move(stream).value(), name.value(), target_alpn);
    if (!tls.ok()) {
        return tls.error();
    }
    // Any other outcome, including a server that chose no protocol, falls through to HTTP/1.1.
    if (tls.value()->alpn_protocol() == "h2") {
        return h2::make_connection(std::move(tls).value());
    }
    return h1::make_connection(std::move(tls).value());
}

}  // namespace http
