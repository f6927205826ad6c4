// Proxy selection from the environment: the three settings, read once, and the
// rules that send a target direct (loopback, NO_PROXY exclusions).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "http/error.h"
#include "http/ip_address.h"
#include "http/url.h"

namespace http {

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

    // The proxy for a target URL (scheme http or https), or nullopt to go direct.
    // Fails for an http target in a CGI environment that would use HTTP_PROXY.
    Result<std::optional<Url>> proxy_for(const Url& target) const;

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

    bool goes_direct(const Url& target) const;
    bool excluded(const std::string& host, const std::string& port) const;

    std::optional<Url> http_proxy_;
    std::optional<Url> https_proxy_;
    bool exclude_everything_ = false;  // NO_PROXY "*"
    std::vector<Exclusion> exclusions_;
    bool cgi_ = false;
};

}  // namespace http
