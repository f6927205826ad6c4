// A peer a connection dials, the target of a request or a proxy, worked out
// once from its URL: the host in the form it is connected to, the port as a
// number, the TLS server name, the Host value. Connections only read it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/error.h"
#include "http/ip_address.h"
#include "http/url.h"

namespace http {

// The schemes a target can have.
enum class Scheme { http, https };

// The scheme a URL's (lower-case) scheme text names, or nullopt for one the
// client does not speak. The one place a target's scheme is read from text.
std::optional<Scheme> parse_scheme(std::string_view text);

// The scheme's name, as URLs and HTTP/2's ":scheme" write it.
std::string_view scheme_name(Scheme scheme);

// The port a target's scheme connects to when its URL names none.
constexpr std::uint16_t default_port(Scheme scheme) {
    return scheme == Scheme::https ? 443 : 80;
}

struct Endpoint {
    // The host to resolve and connect to, or to ask a proxy to connect to: no
    // port, no brackets, an IPv6 zone kept (decoded), internationalised names
    // in ASCII form; a trailing dot stays.
    std::string host;
    // `host` as an IP address, when it is one.
    std::optional<IpAddress> literal;
    // The port as written, or the default the endpoint was made with. URL
    // syntax allows any run of digits, so it stays text for what compares or
    // names it (the pool key, NO_PROXY, "host:port" in a CONNECT or an error).
    std::string port_text;
    // The port number; nullopt for a written port past 65535, which fails
    // when it is dialed.
    std::optional<std::uint16_t> port;
    // "host:port" as a proxy is asked for it and as error texts name the peer:
    // `host`, IPv6 in brackets, and `port_text`.
    std::string address;
    // The TLS server name, as it is sent and checked: `host` without an IPv6
    // zone and without its one trailing dot ("example.com." is "example.com").
    std::string server_name;
    // The Host header value (also HTTP/2's ":authority"): the host in ASCII
    // form, IPv6 in brackets without its zone, and the port as written (an
    // empty port after ":" dropped).
    std::string authority;
};

// The endpoint of `url` (which has a host), reached on `default_port` when the
// URL names none. Fails with the host's error when it has no ASCII form.
Result<Endpoint> make_endpoint(const Url& url, std::uint16_t default_port);

}  // namespace http
