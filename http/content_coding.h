// The one content coding the client asks for, on both protocols, and its
// undoing: a response in that coding has its body inflated as it is read, so
// callers only ever see the body itself.
#pragma once

#include <string_view>

#include "http/ascii.h"

namespace http {

struct Response;

// The Accept-Encoding value of every request.
inline constexpr std::string_view requested_coding = "gzip";

// Whether a Content-Encoding value names the requested coding, in any letter case.
inline bool is_requested_coding(std::string_view content_encoding) {
    return ascii::equals_lower(content_encoding, requested_coding);
}

// For a response whose first Content-Encoding named the requested coding: the
// body is inflated as it is read, and the fields that described the encoded
// form are dropped. Other responses are left as they are.
void decode_content(Response& response);

}  // namespace http
