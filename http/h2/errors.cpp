// HTTP/2 failure texts; see errors.h.
#include "http/h2/errors.h"

#include <nghttp2/nghttp2.h>

#include <string>

#include "http/error_text.h"

namespace http::h2 {
namespace {

// The name of an HTTP/2 error code, as in "PROTOCOL_ERROR".
std::string code_name(std::uint32_t error_code) {
    // Codes come off the wire, so any 32-bit value can arrive; nghttp2 answers one it does not
    // know with a fixed text and never null, which std::string needs.
    return nghttp2_http2_strerror(error_code);
}

// The prefix is added here alone, so callers pass their text without it.
Error http2_error(ErrorKind kind, std::string_view text) {
    return Error(kind, "http2: " + std::string(text));
}

// Returns text without prefix or kind, so that a caller can extend it before http2_error() wraps
// it. The code is read only when after_goaway is true: with code 0 the text ends in "after GOAWAY
// (NO_ERROR)".
std::string closed_by_server(bool after_goaway, std::uint32_t goaway_error_code) {
    std::string text = "server closed the connection";
    if (after_goaway) {
        text += " after GOAWAY (" + code_name(goaway_error_code) + ")";
    }
    return text;
}

}  // namespace

// Takes nghttp2's own negative codes, a different number space from the HTTP/2 error codes that
// code_name() names.
Error library_error(int code) {
    return http2_error(ErrorKind::protocol, nghttp2_strerror(code));
}

Error out_of_memory() {
    return http2_error(ErrorKind::protocol, "out of memory");
}

Error submit_refused(int code) {
    // GOAWAY received, or stream identifiers used up: another connection can take it.
    const bool elsewhere = code == NGHTTP2_ERR_START_STREAM_NOT_ALLOWED || code == NGHTTP2_ERR_STREAM_ID_NOT_AVAILABLE;
    return http2_error(elsewhere ? ErrorKind::not_processed : ErrorKind::protocol, nghttp2_strerror(code));
}

Error no_new_stream() {
    return http2_error(ErrorKind::not_processed, "the server takes no new stream on this connection");
}

Error connection_shut_down() {
    return http2_error(ErrorKind::protocol, "the connection was shut down");
}

Error connection_closed_by_server(bool after_goaway, std::uint32_t goaway_error_code) {
    return http2_error(ErrorKind::network, closed_by_server(after_goaway, goaway_error_code));
}

Error connection_error(std::uint32_t error_code, std::string_view library_message) {
    std::string text = "connection error: " + code_name(error_code);
    // The message is empty when nghttp2 has reported none through the error callback; the
    // parentheses are then left out.
    if (!library_message.empty()) {
        text += " (" + std::string(library_message) + ")";
    }
    return http2_error(ErrorKind::protocol, text);
}

Error header_list_too_large(std::size_t limit) {
    return http2_error(ErrorKind::protocol, "response header list exceeds " + std::to_string(limit) + " bytes");
}

Error malformed_status(std::string_view value) {
    return http2_error(ErrorKind::protocol, "malformed :status " + quote(value));
}

// Core picks this for a stream above the GOAWAY's last stream: with last stream 1, a failed stream
// 3 ends here, while stream 1 gets stream_error().
Error goaway_before_processing(std::uint32_t goaway_error_code) {
    return http2_error(ErrorKind::not_processed,
                       "server sent GOAWAY (" + code_name(goaway_error_code) + ") before processing the request");
}

// Core sets the flag for REFUSED_STREAM while the final head is awaited; the same code after the
// head gives a protocol error.
Error stream_error(std::uint32_t error_code, bool refused_before_head) {
    return http2_error(refused_before_head ? ErrorKind::not_processed : ErrorKind::protocol,
                       "stream error: " + code_name(error_code));
}

Error stream_closed_before_head() {
    return http2_error(ErrorKind::protocol, "stream closed before the response head");
}

Error connection_closed_in_head() {
    return http2_error(ErrorKind::protocol, "server closed the connection in the middle of the response head");
}

Error stream_closed_before_body_end() {
    return http2_error(ErrorKind::body, "stream closed before the end of the body");
}

// The given error was built with the prefix already, so it does not pass through http2_error()
// again, which would double it.
Error stream_failed_in_body(const Error& stream_error) {
    return stream_error.with_kind(ErrorKind::body);
}

Error connection_closed_in_body(bool after_goaway, std::uint32_t goaway_error_code) {
    return http2_error(ErrorKind::body,
                       closed_by_server(after_goaway, goaway_error_code) + " in the middle of the body");
}

}  // namespace http::h2
