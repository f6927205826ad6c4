// HTTP/1.1 connections: the request writer, and the connection that moves
// bytes between its stream and the response parser (h1_parser.h).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "http/connection.h"
#include "http/error.h"
#include "http/h1_parser.h"
#include "http/message.h"
#include "http/stream.h"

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

// The request head, exactly as it goes on the wire: request line, Host,
// User-Agent, the request's own headers sorted by name, Accept-Encoding: gzip,
// then Proxy-Authorization when the form has one, then the empty line.
Result<std::string> format_request(const Request& request, const RequestForm& form);

// Reads until `reader` holds one whole response head, of at most
// max_response_head_bytes, and parses it with `parser`, a new one, which then
// holds the head. The head's bytes (head.size of them) are left unread, so
// that its views stay valid until the caller consumes them. Fails with
// ErrorKind::connection_lost when the stream ends or fails before the head's
// first byte.
Error read_head(BufferedReader& reader, HeadParser& parser);

// read_head for a head wanted on its own.
Result<ResponseHead> read_response_head(BufferedReader& reader);

// An HTTP/1.1 connection over a connected stream.
std::unique_ptr<Connection> make_connection(std::unique_ptr<Stream> stream, RequestForm form = {});

}  // namespace http::h1
