// HTTP/1.1 connections: the connection that writes its requests' heads
// (request_writer.h) and moves response bytes between its stream and the
// response parser (parser.h).
#pragma once

#include <memory>

#include "http/connection.h"
#include "http/error.h"
#include "http/h1/parser.h"
#include "http/h1/request_writer.h"
#include "http/message.h"
#include "http/net/stream.h"

namespace http::h1 {

// Reads until `reader` holds one whole response head, of at most
// max_response_head_bytes, and parses it with `parser`, a new one, which then
// holds the head. The head's bytes (head.size of them) are left unread, so
// that its views stay valid until the caller consumes them. Fails with
// ErrorKind::connection_lost when the stream ends or fails before the head's
// first byte.
Error read_head(net::BufferedReader& reader, HeadParser& parser);

// read_head for a head wanted on its own.
Result<ResponseHead> read_response_head(net::BufferedReader& reader);

// An HTTP/1.1 connection over a connected stream.
std::unique_ptr<Connection> make_connection(std::unique_ptr<net::Stream> stream, RequestForm&& form = {});

}  // namespace http::h1
