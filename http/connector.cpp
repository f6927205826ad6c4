// Opening connections; see connector.h.
#include "http/connector.h"

#include <string>
#include <vector>

#include "http/dial.h"
#include "http/h1.h"
#include "http/h2.h"

namespace http {
namespace {

const std::vector<std::string> target_alpn = {"h2", "http/1.1"};

// The host to resolve and connect to: an IPv6 literal with its zone, or a name
// in its ASCII form.
Result<std::string> dial_host(const Url& url) {
    std::string host = url.hostname();
    if (host.find(':') != std::string::npos) {
        return host;
    }
    return server_name(url);
}

}  // namespace

std::string port_or_default(const Url& url) {
    std::string port = url.port();
    if (!port.empty()) {
        return port;
    }
    return url.scheme == "https" ? "443" : "80";
}

Result<std::unique_ptr<Connection>> Connector::connect(const Request& request, const std::optional<Url>& proxy) {
    (void)proxy;
    const auto host = dial_host(request.url);
    if (!host.ok()) {
        return host.error();
    }
    auto tcp = dial_tcp(host.value(), port_or_default(request.url), Clock::now() + dial_timeout);
    if (!tcp.ok()) {
        return tcp.error();
    }
    if (request.scheme != "https") {
        return h1::make_connection(std::move(tcp).value());
    }
    const auto name = server_name(request.url);
    if (!name.ok()) {
        return name.error();
    }
    auto tls = tls_.handshake(std::move(tcp).value(), name.value(), target_alpn);
    if (!tls.ok()) {
        return tls.error();
    }
    if (tls.value()->alpn_protocol() == "h2") {
        return h2::make_connection(std::move(tls).value());
    }
    return h1::make_connection(std::move(tls).value());
}

}  // namespace http
