// GET with redirects; see client.h.
#include "http/client.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/connector.h"
#include "http/error_text.h"
#include "http/net/tls.h"
#include "http/proxy.h"
#include "http/transport.h"
#include "http/url.h"

namespace http {
namespace {

// The first request and its redirects; a GET whose last one is redirected
// again fails with "stopped after 10 redirects", the number written from here.
constexpr int max_requests_per_get = 10;
// A redirect body up to this size is read so its connection can be reused.
constexpr std::int64_t max_drained_redirect_body = 2048;

bool is_followed_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Error operation_error(std::string_view operation, std::string_view shown_url, const Error& cause) {
    std::string prefix(operation);
    prefix += ' ';
    prefix += quote(shown_url);
    prefix += ": ";
    return cause.wrapped(prefix);
}

Error get_error(const Url& url, const Error& cause) {
    return operation_error("Get", url.redacted(), cause);
}

// The request for one hop of a GET: Authorization from this URL's own user
// information, Referer from the previous hop unless that would leak an https
// address into an http request. The Referer is the previous request's URL in
// absolute form as a URI (RFC 9110 section 10.1.3): its host as the Host field
// carries it, its target as the request line does with what a URI excludes
// escaped too; never the user information nor the fragment, and no blank,
// control byte or byte outside ASCII, which a field value must not end with.
Result<Request> make_request(const Url& url, const Request* previous) {
    std::vector<Header> headers;
    if (previous != nullptr && !(previous->scheme() == Scheme::https && parse_scheme(url.scheme) == Scheme::http)) {
        headers.push_back({"Referer", previous->absolute_uri()});
    }
    auto request = Request::to(url, std::move(headers));
    if (!request.ok()) {
        return get_error(url, request.error());
    }
    return request;
}

// Reads a redirect's body when it is short or of unknown length, so that its
// connection can carry the next hop; a longer body is closed unread, which
// closes its connection.
void discard_redirect_body(Body& body, std::int64_t content_length) {
    if (content_length == -1 || content_length <= max_drained_redirect_body) {
        // One byte more than the limit: reading it, or the end in its place, tells
        // a body of exactly the limit (whose connection stays) from a longer one.
        char buffer[max_drained_redirect_body + 1];
        std::size_t remaining = sizeof buffer;
        while (remaining > 0) {
            auto read = body.skip(buffer, remaining);
            if (!read.ok() || read.value() == 0) {
                break;
            }
            remaining -= read.value();
        }
    }
    body.close();
}

}  // namespace

Client::Client(std::unique_ptr<Transport> transport, std::function<Error()> load_trusted_roots)
    : transport_(std::move(transport)), load_trusted_roots_(std::move(load_trusted_roots)) {}

Client::~Client() = default;

Result<std::unique_ptr<Client>> Client::create() {
    auto tls = net::TlsContext::create();
    if (!tls.ok()) {
        return tls.error();
    }
    const std::shared_ptr<net::TlsContext> context = std::move(tls).value();
    auto connector = std::make_shared<Connector>(network_steps(context));
    auto transport = std::make_unique<Transport>(
        [connector](const Request& request, const std::optional<Proxy>& proxy) {
            return connector->connect(request, proxy);
        },
        ProxySelector(ProxyEnvironment::from_process()));
    return std::unique_ptr<Client>(
        new Client(std::move(transport), [context] { return context->load_trusted_roots(); }));
}

std::unique_ptr<Client> Client::over(std::unique_ptr<Transport> transport) {
    return std::unique_ptr<Client>(new Client(std::move(transport), [] { return Error(); }));
}

Error Client::prepare(std::string_view url) {
    auto first = first_request(url);
    if (!first.ok()) {
        return {};
    }
    auto tls = transport_->needs_tls(*first.value());
    if (tls.ok() && tls.value()) {
        return load_trusted_roots_();
    }
    return {};
}

Result<const Request*> Client::make_first_request(std::string_view text) {
    const std::string_view before_fragment = text.substr(0, text.find('#'));
    auto parsed = parse_url(text);
    if (!parsed.ok()) {
        return operation_error("parse", redact_password(before_fragment), parsed.error());
    }
    auto request = make_request(parsed.value(), nullptr);
    if (!request.ok()) {
        return request.error();
    }
    first_.emplace(FirstRequest{std::string(text), std::move(request).value()});
    return &first_->request;
}

Result<Response> Client::get(std::string_view text) {
    auto first = first_request(text);
    if (!first.ok()) {
        return first.error();
    }
    return follow_redirects(first.value());
}

inline Result<Response> Client::follow_redirects(const Request* request) {
    // The request of the latest hop after the first, on the heap: most GETs
    // have none, and an empty optional of a Request would still be zeroed.
    std::unique_ptr<Request> redirected;
    Result<Response> response = transport_->round_trip(*request);
    for (int requests = 1;; ++requests) {
        if (!response.ok()) {
            response = get_error(request->url(), response.error());
            return response;
        }
        if (!is_followed_redirect(response->status)) {
            return response;
        }
        const std::optional<std::string_view> location = response->headers.find("Location");
        if (!location || location->empty()) {
            return response;
        }
        const std::string location_text(*location);
        discard_redirect_body(*response->body, response->content_length);
        if (requests == max_requests_per_get) {
            response = operation_error("Get", redact_password(location_text),
                                       Error(ErrorKind::too_many_redirects,
                                             "stopped after " + std::to_string(max_requests_per_get) + " redirects"));
            return response;
        }
        auto reference = parse_url(location_text);
        auto next = reference.ok() ? resolve_reference(request->url(), reference.value()) : reference.error();
        if (!next.ok()) {
            const std::string context =
                "failed to parse Location header " + quote(redact_password(location_text)) + ": ";
            response = get_error(request->url(), next.error().wrapped(context));
            return response;
        }
        auto next_request = make_request(next.value(), request);
        if (!next_request.ok()) {
            response = next_request.error();
            return response;
        }
        redirected = std::make_unique<Request>(std::move(next_request).value());
        request = redirected.get();
        {
            // The redirect's response is dropped before the next request goes
            // out: its connection or stream is given back or closed first, and
            // its fields leave their storage to the next head.
            const Response redirect = std::move(response).value();
        }
        response = transport_->round_trip(*request);
    }
}

}  // namespace http
