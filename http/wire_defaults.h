// What the client puts on the wire without being asked, in one place: the
// User-Agent of each protocol and the port a scheme connects to when its URL
// names none. The Accept-Encoding value lives with its undoing, in
// content_coding.h.
#pragma once

#include <string>
#include <string_view>

#include "http/url.h"

namespace http {

inline constexpr const char* h1_user_agent = "fetchbench/1.1";
inline constexpr const char* h2_user_agent = "fetchbench/2.0";

// 443 for https, 1080 for the SOCKS proxy schemes (socks5, socks5h), 80 for
// anything else.
inline std::string default_port(std::string_view scheme) {
    if (scheme == "https") {
        return "443";
    }
    if (scheme == "socks5" || scheme == "socks5h") {
        return "1080";
    }
    return "80";
}

// The port a URL connects to: the one written, or its scheme's default.
inline std::string port_or_default(const Url& url) {
    std::string port = url.port();
    return port.empty() ? default_port(url.scheme) : port;
}

}  // namespace http
