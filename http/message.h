// Requests and responses as the client and its connections pass them around,
// independent of the protocol that carries them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/body.h"
#include "http/fields.h"
#include "http/url.h"

namespace http {

struct Header {
    std::string name;
    std::string value;
};

// Names compare without regard to ASCII letter case.
bool header_name_equals(std::string_view a, std::string_view b);

// "Basic " and the padded standard Base64 of "user:password", for
// Authorization and Proxy-Authorization.
std::string basic_authorization(const UserInfo& user);

// A GET request. The connection that writes it adds User-Agent and
// Accept-Encoding; `headers` holds the request's own fields (Authorization,
// Referer). scheme, authority and path are taken from `url` once, by the client,
// and are what HTTP/2 sends as ":scheme", ":authority" and ":path".
struct Request {
    Url url;
    std::string scheme;     // "http" or "https"
    std::string authority;  // the Host header value
    std::string path;       // the origin-form request target: escaped path or "/", then "?" and the query
    std::vector<Header> headers;
    // Tells apart requests that may differ: a connection that has written the
    // request with this id before may send the same bytes again. 0 (as in a
    // request built field by field) is never taken for one seen before.
    std::uint64_t id = 0;

    // A fresh id for a request made once and not changed afterwards.
    static std::uint64_t new_id();
};

struct Response {
    int status = 0;
    std::string reason;  // the text after the status code; empty over HTTP/2
    int version_major = 1;
    int version_minor = 1;
    Fields headers;                    // as received, in order
    std::int64_t content_length = -1;  // -1 when not announced
    bool gzip_encoded = false;         // the first Content-Encoding field says "gzip", in any case
    std::unique_ptr<Body> body;        // never null
};

}  // namespace http
