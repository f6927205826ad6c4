// The HTTP/1.1 request writer: a request's head exactly as it goes on the
// wire, in the field order of wire_defaults.h, refused when a value would
// break its line and add lines of its own.
#pragma once

#include <cstdint>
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

// The head formatted last by formatted_request() on this thread, and what
// it was formatted for.
struct FormattedHead {
    std::uint64_t request_id = 0;  // no request has id 0
    bool absolute_form = false;
    std::string proxy_authorization;
    std::string bytes;

    bool is_for(const Request& request, const RequestForm& form) const {
        return request_id == request.id() && absolute_form == form.absolute_form &&
               proxy_authorization == form.proxy_authorization;
    }
};

inline FormattedHead& last_formatted_head() {
    thread_local FormattedHead last;
    return last;
}

// formatted_request() for a request or form other than the last one's:
// formats the head and keeps it as the last.
Result<std::string_view> format_and_keep(const Request& request, const RequestForm& form);

// format_request's head for `request`, formatted again only when the request
// (its id) or the form differs from those of the head last formatted here, by
// any connection of this thread: a run that opens a new connection for each
// GET formats and checks its request once. Valid until the next call. Inline,
// sparing the usual GET a call.
inline Result<std::string_view> formatted_request(const Request& request, const RequestForm& form) {
    const FormattedHead& last = last_formatted_head();
    if (last.is_for(request, form)) {
        return std::string_view(last.bytes);
    }
    return format_and_keep(request, form);
}

}  // namespace http::h1
