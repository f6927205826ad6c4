// Response bodies are pulled: read() until it returns 0 (the end) or fails,
// then close(). Wrappers add behaviour to any body: gzip inflation here, and
// the transport's return of a connection to its pool.
#pragma once

#include <cstddef>
#include <memory>

#include "http/error.h"

namespace http {

class Body {
public:
    virtual ~Body() = default;

    // Reads up to `size` bytes; returns 0 at the end of the body. After an error or
    // the end, every further read gives the same outcome again.
    virtual Result<std::size_t> read(char* buffer, std::size_t size) = 0;

    // Ends the body; safe to call more than once. Closing before the end gives up
    // the rest of the body (and, over HTTP/1.1, the connection).
    virtual void close() = 0;

    // True once the body has reached its end and reads nothing more from its
    // connection, which can then carry another request; false when not known.
    // Lets the transport hand a connection back without waiting for the read of 0.
    virtual bool ended() const { return false; }
};

// A body with nothing in it.
std::unique_ptr<Body> make_empty_body();

// Inflates a gzip-encoded body (concatenated members included) while it is read,
// holding no more than one input chunk at a time. Corrupt data is a read error.
std::unique_ptr<Body> make_gzip_body(std::unique_ptr<Body> compressed);

}  // namespace http
