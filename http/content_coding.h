// The undoing of the one content coding the client asks for on both
// protocols (requested_coding, wire_defaults.h): a response in that coding has
// its body inflated as it is read, so callers only ever see the body itself.
#pragma once

#include <string_view>

#include "http/ascii.h"
#include "http/wire_defaults.h"

namespace http {

struct Response;

// Whether a Content-Encoding value names the requested coding, in any letter case.
inline bool is_requested_coding(std::string_view content_encoding) {
    return ascii::equals_lower(content_encoding, requested_coding);
}

// For a response whose first Content-Encoding named the requested coding: the
// body is inflated as it is read, and the fields that described the encoded
// form are dropped. Other responses are left as they are.
void decode_content(Response& response);

}  // namespace http
