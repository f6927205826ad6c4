// The request for a URL that a test or fuzzer knows to be valid: a URL that
// fails to parse or to make a request is a fault of the test itself.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/message.h"
#include "http/url.h"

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

}  // namespace http::test_support
