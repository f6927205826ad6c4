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
    // Base64 takes four characters for each started group of three bytes, and EVP_EncodeBlock adds
    // a NUL: "user:pass" is 9 bytes and needs 12 + 1.
    std::string encoded(4 * ((credentials.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                       reinterpret_cast<const unsigned char*>(credentials.data()),
                                       static_cast<int>(credentials.size()));
    // The returned length does not count the NUL, so this cuts it off before the value goes into a
    // header.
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
    return in_absolute_form(target_);
}

std::string Request::absolute_uri() const {
    return in_absolute_form(url_.uri_target());
}

std::string Request::in_absolute_form(std::string_view target) const {
    std::string absolute(scheme_name(scheme_));
    absolute += "://";
    absolute += endpoint_.authority;
    absolute += target;
    return absolute;
}

}  // namespace http
