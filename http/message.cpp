// Requests made from URLs, and the Basic credentials.
#include "http/message.h"

#include <openssl/evp.h>

#include <optional>
#include <utility>

#include "http/error_text.h"

namespace http {
namespace {

// A fresh id for each request made, counted for the process: the client runs
// on one thread.
std::uint64_t next_id() {
    static std::uint64_t last = 0;
    return ++last;
}

}  // namespace

std::string basic_authorization(const UserInfo& user) {
    const std::string credentials = user.username + ":" + user.password;
    std::string encoded(4 * ((credentials.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                       reinterpret_cast<const unsigned char*>(credentials.data()),
                                       static_cast<int>(credentials.size()));
    encoded.resize(static_cast<std::size_t>(length));
    return "Basic " + encoded;
}

Result<Request> Request::to(Url url, std::vector<Header> headers) {
    const std::optional<Scheme> scheme = parse_scheme(url.scheme);
    if (!scheme) {
        return Error(ErrorKind::bad_request, "unsupported protocol scheme " + quote(url.scheme));
    }
    if (url.host_port.empty()) {
        return Error(ErrorKind::bad_request, "http: no Host in request URL");
    }
    auto endpoint = make_endpoint(url, default_port(*scheme));
    if (!endpoint.ok()) {
        return endpoint.error();
    }
    if (url.user) {
        headers.insert(headers.begin(), Header{"Authorization", basic_authorization(*url.user)});
    }
    return Request(std::move(url), *scheme, std::move(endpoint).value(), std::move(headers));
}

Request::Request(Url url, Scheme scheme, Endpoint endpoint, std::vector<Header> headers)
    : url_(std::move(url)),
      scheme_(scheme),
      endpoint_(std::move(endpoint)),
      target_(url_.request_target()),
      headers_(std::move(headers)),
      id_(next_id()) {}

std::string Request::absolute_target() const {
    std::string target(scheme_name(scheme_));
    target += "://";
    target += endpoint_.authority;
    target += target_;
    return target;
}

std::string Request::absolute_uri() const {
    std::string uri(scheme_name(scheme_));
    uri += "://";
    uri += endpoint_.authority;
    uri += url_.uri_target();
    return uri;
}

}  // namespace http
