// What the client puts on the wire without being asked, in one place: the
// User-Agent of each protocol, the Accept-Encoding value, and the order of a
// request's fields on each protocol. The default ports live with the
// endpoints (endpoint.h) and the proxy kinds (proxy.h).
#pragma once

#include <string_view>

namespace http {

inline constexpr const char* h1_user_agent = "fetchbench/1.1";
inline constexpr const char* h2_user_agent = "fetchbench/2.0";

// The Accept-Encoding value of every request, the one coding the client
// undoes (content_coding.h).
inline constexpr std::string_view requested_coding = "gzip";

// The parts of a request's head besides its request line. Each protocol's
// writer goes through its order below and switches on the part, so that a new
// part is placed in both orders and written by both writers.
enum class RequestPart {
    authority,            // HTTP/1.1: Host; HTTP/2: the pseudo-header fields, ":authority" among them
    user_agent,           // h1_user_agent or h2_user_agent
    own_fields,           // the request's own fields: Authorization, Referer (Request::headers)
    accept_encoding,      // requested_coding, since the request carries no Accept-Encoding or Range
    proxy_authorization,  // HTTP/1.1 to an HTTP proxy with credentials; HTTP/2 never goes to a proxy
};

// The two orders are fixed, and differ. HTTP/2 requires its pseudo-header
// fields (":authority" among them) before all others (RFC 9113 section 8.3).
// The rest are the client's own fixed choices on each protocol, since what a
// server sees is part of the product: where User-Agent goes (second on
// HTTP/1.1, last on HTTP/2), and that HTTP/1.1 writes the request's own fields
// sorted by name (so that its bytes never depend on the order in which they
// were added) where HTTP/2 keeps the request's order (Authorization first,
// Request::to puts it there), which agree while those are Authorization and
// Referer. HTTP/2 never goes to a proxy, so it has no Proxy-Authorization.
inline constexpr RequestPart h1_request_order[] = {RequestPart::authority, RequestPart::user_agent,
                                                   RequestPart::own_fields, RequestPart::accept_encoding,
                                                   RequestPart::proxy_authorization};
inline constexpr RequestPart h2_request_order[] = {RequestPart::authority, RequestPart::own_fields,
                                                   RequestPart::accept_encoding, RequestPart::user_agent};

}  // namespace http
