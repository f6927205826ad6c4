// The size limit of a response head, one number for both protocols: the
// HTTP/1.1 parser counts a head's bytes (and a chunked body's trailers)
// against it, the HTTP/2 preface announces it as the header-list limit, and
// the HTTP/1.1 read buffer never grows past it and one read.
#pragma once

#include <cstddef>

namespace http {

// Far above any head a real server sends (long cookie lists included), yet it
// bounds what one response can make the client hold before its body.
inline constexpr std::size_t max_response_head_bytes = std::size_t{10} * 1024 * 1024;

}  // namespace http
