// The texts of HTTP/2 failures, each built in one place: what nghttp2
// reports, what the server did to a stream or to the connection, and what the
// reader of a body is told.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/error.h"

namespace http::h2 {

// A failure nghttp2 reported with one of its negative codes.
Error library_error(int code);
Error out_of_memory();
// nghttp2 declined to open a stream for the request; nothing was sent.
Error submit_refused(int code);
// The server leaves no room for another stream on this connection.
Error no_new_stream();

// The connection, as the pump finds it.
Error connection_shut_down();
Error connection_closed_by_server(bool after_goaway, std::uint32_t goaway_error_code);
// nghttp2 ended the session over something the server sent.
Error connection_error(std::uint32_t error_code, std::string_view library_message);

// The stream of the request in flight.
Error header_list_too_large(std::size_t limit);
Error malformed_status(std::string_view value);
Error goaway_before_processing(std::uint32_t goaway_error_code);
Error stream_error(std::uint32_t error_code, bool refused_before_head);
Error stream_closed_before_head();
Error connection_closed_in_head();

// What a body's reader is told when the body is cut short.
Error stream_closed_before_body_end();
// The stream of the body failed (a reset): `stream_error` as a body error.
Error stream_failed_in_body(const Error& stream_error);
// The server closed the connection before the body's end.
Error connection_closed_in_body(bool after_goaway, std::uint32_t goaway_error_code);

}  // namespace http::h2
