// The request for a URL that a test or fuzzer knows to be valid (a URL that
// fails to parse or to make a request is a fault of the test itself), and
// endpoints for any host and port.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/ascii.h"
#include "http/endpoint.h"
#include "http/ip_address.h"
#include "http/message.h"
#include "http/url.h"
#include "platform/socket.h"

namespace http::test_support {

inline Request request_to(std::string_view url, std::vector<Header> headers = {}) {
    Result<Url> parsed = parse_url(url);
    Result<Request> request = parsed.ok() ? Request::to(parsed.value(), std::move(headers)) : parsed.error();
    if (!request.ok()) {
        std::fprintf(stderr, "request_to(\"%s\"): %s\n", std::string(url).c_str(), request.error().text().c_str());
        std::abort();
    }
    return std::move(request).value();
}

// The endpoint of `url`, on `default_port` when it names none.
inline Endpoint endpoint_of(std::string_view url, std::uint16_t default_port = 443) {
    Result<Url> parsed = parse_url(url);
    Result<Endpoint> endpoint = parsed.ok() ? make_endpoint(parsed.value(), default_port) : parsed.error();
    if (!endpoint.ok()) {
        std::fprintf(stderr, "endpoint_of(\"%s\"): %s\n", std::string(url).c_str(), endpoint.error().text().c_str());
        std::abort();
    }
    return std::move(endpoint).value();
}

// The endpoint of `host` (without brackets) on `port`, its fields as
// make_endpoint fills them, for hosts and ports that no URL carries too
// (malformed literals, a port that is no number).
inline Endpoint endpoint_at(std::string host, std::string port) {
    Endpoint endpoint;
    endpoint.literal = parse_ip_address(host);
    endpoint.port = ascii::parse_port(port);
    endpoint.address = platform::join_host_port(host, port);
    endpoint.server_name = without_zone(host);
    endpoint.authority = endpoint.address;
    endpoint.host = std::move(host);
    endpoint.port_text = std::move(port);
    return endpoint;
}

}  // namespace http::test_support
