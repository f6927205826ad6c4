// Endpoints made from URLs; see endpoint.h. An IP literal is the host written
// in brackets; any other host is a name, converted to its ASCII form once.
#include "http/endpoint.h"

#include <string>
#include <utility>

#include "http/ascii.h"
#include "http/host_name.h"
#include "platform/socket.h"

namespace http {
namespace {

std::string without_trailing_dot(std::string name) {
    if (!name.empty() && name.back() == '.') {
        name.pop_back();
    }
    return name;
}

}  // namespace

std::optional<Scheme> parse_scheme(std::string_view text) {
    if (text == "http") {
        return Scheme::http;
    }
    if (text == "https") {
        return Scheme::https;
    }
    return std::nullopt;
}

std::string_view scheme_name(Scheme scheme) {
    switch (scheme) {
    case Scheme::http:
        return "http";
    case Scheme::https:
        break;
    }
    return "https";
}

Result<Endpoint> make_endpoint(const Url& url, std::uint16_t default_port) {
    Endpoint endpoint;
    const bool ip_literal = url.host_port.starts_with('[');
    if (ip_literal) {
        endpoint.host = url.hostname();
        endpoint.server_name = without_zone(endpoint.host);
        endpoint.authority = "[" + endpoint.server_name + "]";
    } else {
        Result<std::string> name = host_name_to_ascii(url.hostname());
        if (!name.ok()) {
            return name.error();
        }
        endpoint.host = std::move(name).value();
        endpoint.server_name = without_trailing_dot(endpoint.host);
        endpoint.authority = endpoint.host;
    }
    endpoint.literal = parse_ip_address(endpoint.host);

    endpoint.port_text = url.port();
    if (endpoint.port_text.empty()) {
        endpoint.port_text = std::to_string(default_port);
    } else {
        endpoint.authority += ':';
        endpoint.authority += endpoint.port_text;
    }
    endpoint.port = ascii::parse_port(endpoint.port_text);
    endpoint.address = platform::join_host_port(endpoint.host, endpoint.port_text);
    return endpoint;
}

}  // namespace http
