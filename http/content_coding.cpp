// Undoing the requested content coding; see content_coding.h.
#include "http/content_coding.h"

#include <utility>

#include "http/message.h"

namespace http {

void decode_content(Response& response) {
    if (!response.gzip_encoded) {
        return;
    }
    response.gzip_encoded = false;
    response.headers.remove("Content-Encoding");
    response.headers.remove("Content-Length");
    response.content_length = -1;
    response.body = make_gzip_body(std::move(response.body));
}

}  // namespace http
