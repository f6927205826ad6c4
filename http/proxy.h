// Proxy selection from the environment: the three settings, read once and
// parsed into a kind, and the rules that send a target direct (loopback,
// NO_PROXY exclusions).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/endpoint.h"
#include "http/error.h"
#include "http/ip_address.h"
#include "http/message.h"
#include "http/url.h"

namespace http {

// What a proxy speaks: HTTP over TCP or over TLS, or SOCKS 5 (both SOCKS
// schemes pass the target's name to the proxy unresolved: socks5 resolves
// nothing locally either). Code that acts on
// the kind switches on it without a default, so that a new kind is named by
// the compiler everywhere it must be handled.
enum class ProxyKind { http, https, socks5, socks5h };

// The scheme of each kind, as a proxy setting's URL names it: the one place a
// proxy's scheme text becomes a kind.
struct ProxyScheme {
    std::string_view name;
    ProxyKind kind;
};
inline constexpr ProxyScheme proxy_schemes[] = {
    {"http", ProxyKind::http},
    {"https", ProxyKind::https},
    {"socks5", ProxyKind::socks5},
    {"socks5h", ProxyKind::socks5h},
};

// A proxy setting, parsed once when the settings are read.
struct Proxy {
    ProxyKind kind = ProxyKind::http;
    Url url;  // its scheme is the kind's name; its host is not empty
    // What a connection to it dials, on the URL's port or the kind's default
    // (80, 443, 1080 for both SOCKS kinds).
    Endpoint endpoint;
    // The Proxy-Authorization value from the URL's user information (an absent
    // password is empty), or empty without any.
    std::string authorization;

    // Whether the connection to the proxy itself is TLS, so that reaching it
    // needs the trusted roots.
    bool speaks_tls() const;
};

// The raw settings, each from its upper-case name first, then its lower-case one.
struct ProxyEnvironment {
    std::string http_proxy;
    std::string https_proxy;
    std::string no_proxy;
    bool cgi = false;  // REQUEST_METHOD set and not empty

    static ProxyEnvironment from_process();
};

class ProxySelector {
public:
    explicit ProxySelector(const ProxyEnvironment& environment);

    // The proxy for a request's target, or nullopt to go direct.
    // Fails for an http target in a CGI environment that would use HTTP_PROXY,
    // and for a target that would use a proxy of a scheme the client does not
    // speak ("proxy: unsupported proxy scheme \"ftp\"").
    Result<std::optional<Proxy>> proxy_for(const Request& target) const;

private:
    // One NO_PROXY entry, already trimmed, lower-cased and in IDNA ASCII form.
    struct Exclusion {
        enum class Kind { ip_range, ip_address, domain };
        Kind kind = Kind::domain;
        IpAddress address;             // ip_range, ip_address
        int prefix_bits = 0;           // ip_range, counted on the 16-byte form
        std::string name;              // domain, without a leading "." or "*."
        bool subdomains_only = false;  // domain written with a leading "." or "*."
        std::string port;              // ip_address, domain: empty for any port
    };

    bool goes_direct(const Request& target) const;
    bool excluded(const std::string& host, const std::string& port) const;

    // nullopt without a setting (or with one that is ignored); the error of an
    // unsupported scheme, which only a target that uses it reports.
    std::optional<Result<Proxy>> http_proxy_;
    std::optional<Result<Proxy>> https_proxy_;
    bool exclude_everything_ = false;  // NO_PROXY "*"
    std::vector<Exclusion> exclusions_;
    bool cgi_ = false;
};

}  // namespace http
