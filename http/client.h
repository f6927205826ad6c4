// The HTTP client the run uses: GET with redirects followed, Authorization from
// the URL's user information and Referer on redirected requests. Errors read
// `parse "URL": cause` or `Get "URL": cause`, passwords shown as "***".
#pragma once

#include <memory>
#include <string_view>

#include "http/error.h"
#include "http/message.h"

namespace http {

class Transport;

class Client {
public:
    // Prepares everything that does not depend on the target (TLS library and
    // trusted roots), so that none of it is counted in a measured request.
    static Result<std::unique_ptr<Client>> create();
    ~Client();

    // Follows up to ten requests per GET and returns the final response, its
    // body not yet read.
    Result<Response> get(std::string_view url);

private:
    explicit Client(std::unique_ptr<Transport> transport);

    std::unique_ptr<Transport> transport_;
};

}  // namespace http
