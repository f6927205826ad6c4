// HTTP/2 on nghttp2: one connection, its preface and settings, and requests
// whose bodies are pulled from their streams as the run reads them.
#pragma once

#include <memory>

#include "http/connection.h"
#include "http/error.h"
#include "http/net/stream.h"

namespace http::h2 {

// Starts HTTP/2 on a stream whose TLS handshake selected "h2": sends the
// connection preface, SETTINGS and the connection window update.
Result<std::unique_ptr<Connection>> make_connection(std::unique_ptr<net::Stream> stream);

}  // namespace http::h2
