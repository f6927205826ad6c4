// Proxy selection from the environment: the three settings, read once, and the
// rules that send a target direct (loopback, NO_PROXY exclusions).
#pragma once

#include <optional>
#include <string>

#include "http/error.h"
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
    std::optional<Url> http_proxy_;
    std::optional<Url> https_proxy_;
    std::string no_proxy_;
    bool cgi_ = false;
};

}  // namespace http
