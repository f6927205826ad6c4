// Requests made from URLs, and the Basic credentials.
#include "http/message.h"

#include <openssl/evp.h>

#include <utility>

#include "http/error_text.h"
#include "http/host_name.h"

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
    if (url.scheme != "http" && url.scheme != "https") {
        return Error(ErrorKind::bad_request, "unsupported protocol scheme " + quote(url.scheme));
    }
    if (url.host_port.empty()) {
        return Error(ErrorKind::bad_request, "http: no Host in request URL");
    }
    auto authority = host_header_value(url);
    if (!authority.ok()) {
        return authority.error();
    }
    if (url.user) {
        headers.insert(headers.begin(), Header{"Authorization", basic_authorization(*url.user)});
    }
    return Request(std::move(url), std::move(authority).value(), std::move(headers));
}

Request::Request(Url url, std::string authority, std::vector<Header> headers)
    : url_(std::move(url)),
      authority_(std::move(authority)),
      target_(url_.request_target()),
      headers_(std::move(headers)),
      id_(next_id()) {}

std::string Request::absolute_target() const {
    return scheme() + "://" + authority_ + target_;
}

std::string Request::absolute_uri() const {
    return scheme() + "://" + authority_ + url_.uri_target();
}

}  // namespace http
