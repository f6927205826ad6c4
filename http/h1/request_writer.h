// The HTTP/1.1 request writer: a request's head exactly as it goes on the
// wire, in the field order of wire_defaults.h, refused when a value would
// break its line and add lines of its own.
#pragma once

#include <string>
#include <string_view>

#include "http/error.h"
#include "http/message.h"

namespace http::h1 {

// How a connection writes its requests.
struct RequestForm {
    // Through an HTTP proxy: the request target in absolute form.
    bool absolute_form = false;
    // Through an HTTP proxy with credentials: the Proxy-Authorization value, else empty.
    std::string proxy_authorization;
};

// Whether `text` holds a CR, LF or NUL, which would end a header line early
// and let the rest pass as lines of its own.
bool breaks_header_line(std::string_view text);

// The request head: the request line, the fields in h1_request_order (the
// request's own sorted by name), then the empty line. Fails with
// ErrorKind::bad_request for a target, name or value that would break its line.
Result<std::string> format_request(const Request& request, const RequestForm& form);

// format_request's head for `request`, formatted again only when the request
// (its id) or the form differs from those of the head last formatted here, by
// any connection of this thread: a run that opens a new connection for each
// GET formats and checks its request once. Valid until the next call.
Result<std::string_view> formatted_request(const Request& request, const RequestForm& form);

}  // namespace http::h1
