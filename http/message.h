// Requests and responses as the client and its connections pass them around,
// independent of the protocol that carries them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/body.h"
#include "http/endpoint.h"
#include "http/error.h"
#include "http/fields.h"
#include "http/url.h"

namespace http {

struct Header {
    std::string name;
    std::string value;
};

// "Basic " and the padded standard Base64 of "user:password", for
// Authorization and Proxy-Authorization.
std::string basic_authorization(const UserInfo& user);

// A GET request, made only by Request::to from the URL it asks for. Everything
// a connection dials and writes is read from here: the scheme, the target's
// endpoint (the host and port dialed, the TLS name, the Host value, also
// HTTP/2's ":authority"), the request target, and the request's own fields
// (Authorization, Referer). The connection that writes it adds
// User-Agent and Accept-Encoding. A request is not changed once made, so the
// values worked out from the URL are worked out once and cannot disagree with it.
class Request {
public:
    // The request for `url` (scheme http or https, with a host), with
    // Authorization from its user information, then `headers`. Fails with
    // ErrorKind::bad_request for another scheme or a missing host, and with the
    // host's error when it has no Host form.
    static Result<Request> to(Url url, std::vector<Header> headers = {});

    const Url& url() const { return url_; }
    Scheme scheme() const { return scheme_; }
    // The target: what a connection dials, and its TLS name.
    const Endpoint& endpoint() const { return endpoint_; }
    // The Host header value: the host in ASCII form and the port as written.
    const std::string& authority() const { return endpoint_.authority; }
    // The origin-form request target: escaped path or "/", then "?" and the query.
    const std::string& target() const { return target_; }
    // The target in absolute form, as an HTTP proxy is asked for it.
    std::string absolute_target() const;
    // The absolute form as a URI, as the Referer of a redirect's next request
    // names this one: the target as Url::uri_target() makes it.
    std::string absolute_uri() const;
    const std::vector<Header>& headers() const { return headers_; }
    // Tells requests apart: a connection that has written the request with this
    // id before may send the same bytes again. Copies share it.
    std::uint64_t id() const { return id_; }

private:
    Request(Url url, Scheme scheme, Endpoint endpoint, std::vector<Header> headers);

    // The scheme, "://", the Host value and `target`.
    std::string in_absolute_form(std::string_view target) const;

    Url url_;
    Scheme scheme_;
    Endpoint endpoint_;
    std::string target_;
    std::vector<Header> headers_;
    std::uint64_t id_;
};

// A response as a connection hands it up: what the client and the run act
// on. The reason text and the protocol version stay with the connection that
// read them; nothing above it looks at them.
struct Response {
    int status = 0;
    Fields headers;                    // as received, in order
    std::int64_t content_length = -1;  // -1 when not announced
    bool gzip_encoded = false;         // the first Content-Encoding field says "gzip", in any case
    std::unique_ptr<Body> body;        // never null
};

}  // namespace http
