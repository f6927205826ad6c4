// The HTTP client the run uses: GET with redirects followed, Authorization from
// the URL's user information and Referer on redirected requests. Errors read
// `parse "URL": cause` or `Get "URL": cause`, passwords shown as "***". One
// thread uses a client and all it holds; nothing of it is locked.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/error.h"
#include "http/message.h"

namespace http {

class Transport;

class Client {
public:
    // Prepares everything that does not depend on the target (the TLS
    // library and context, the proxy settings read from the environment), so
    // that none of it is counted in a measured request.
    static Result<std::unique_ptr<Client>> create();
    // A client over `transport` alone, whose connections come from the opener
    // it was given (a test's scripted ones); prepare() then loads no trusted
    // roots.
    static std::unique_ptr<Client> over(std::unique_ptr<Transport> transport);
    ~Client();

    // Prepares what depends only on the URL and the environment, for GETs of
    // `url` to come: the first request and where it goes, and the trusted
    // roots when that request speaks TLS. Otherwise only a redirect could need
    // them, and the first handshake loads them; a run that never verifies a
    // certificate loads none. Fails only when loading the roots does; a URL
    // that does not parse is left for get() to report.
    Error prepare(std::string_view url);

    // Follows up to ten requests per GET and returns the final response, its
    // body not yet read.
    Result<Response> get(std::string_view url);

private:
    // The first request of a GET of the URL `text`, worked out once for as
    // long as the same text is asked for.
    struct FirstRequest {
        std::string text;
        Request request;
    };

    Client(std::unique_ptr<Transport> transport, std::function<Error()> load_trusted_roots);

    // The first request for `text`: the one kept, or one worked out anew (and
    // kept) for a text other than the last.
    Result<const Request*> first_request(std::string_view text) {
        if (first_ && first_->text == text) {
            return &first_->request;
        }
        return make_first_request(text);
    }
    Result<const Request*> make_first_request(std::string_view text);

    // get() from its first request on. Every path returns the one result, so
    // that the final response is made where the caller receives it. Inline in
    // get(), its one caller, sparing a GET a call.
    [[gnu::always_inline]] inline Result<Response> follow_redirects(const Request* request);

    std::unique_ptr<Transport> transport_;
    // Loads the trusted roots of the TLS context the connections use; nothing
    // to load in a client made over() a transport.
    std::function<Error()> load_trusted_roots_;
    std::optional<FirstRequest> first_;
};

}  // namespace http
