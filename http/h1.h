// HTTP/1.1: the request writer, the response head reader and the body framing
// (Content-Length, chunked, until close), and the connection built from them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "http/connection.h"
#include "http/error.h"
#include "http/message.h"
#include "http/stream.h"

namespace http::h1 {

// The largest response head accepted, in bytes.
inline constexpr std::size_t max_head_bytes = 10 * 1024 * 1024;

// The User-Agent sent on HTTP/1.1.
inline constexpr const char* user_agent = "fetchbench/1.1";

// How a connection writes its requests.
struct RequestForm {
    // Through an HTTP proxy: the request target in absolute form.
    bool absolute_form = false;
    // Through an HTTP proxy with credentials: the Proxy-Authorization value, else empty.
    std::string proxy_authorization;
};

// The request head, exactly as it goes on the wire: request line, Host,
// User-Agent, the request's own headers sorted by name, Accept-Encoding: gzip,
// then Proxy-Authorization when the form has one, then the empty line.
Result<std::string> format_request(const Request& request, const RequestForm& form);

struct ResponseHead {
    int version_major = 1;
    int version_minor = 1;
    int status = 0;
    std::string reason;
    std::vector<Header> headers;
};

// Reads one response head, status line to empty line, of at most max_head_bytes.
// Fails with ErrorKind::connection_lost when the stream ends before its first byte.
Result<ResponseHead> read_response_head(BufferedReader& reader);

// An HTTP/1.1 connection over a connected stream.
std::unique_ptr<Connection> make_connection(std::unique_ptr<Stream> stream, RequestForm form = {});

}  // namespace http::h1
