// One connection to a server (or to a proxy on its behalf), whatever protocol it
// speaks. The pool, the redirect loop and the run only ever see this interface.
#pragma once

#include "http/error.h"
#include "http/message.h"

namespace http {

class Connection {
public:
    virtual ~Connection() = default;

    // Sends the request and waits for the head of the final (non-1xx) response.
    // The body in the response reads from this connection, so it must be finished
    // or closed before the connection is used again or destroyed.
    // Fails with ErrorKind::connection_lost when the connection ended before any
    // byte of the response arrived, and ErrorKind::not_processed when the server
    // declared the request unprocessed; the transport may then send it again elsewhere.
    virtual Result<Response> round_trip(const Request& request) = 0;

    // True when the connection can carry another request as far as its own state
    // tells, without asking the system: the last body was read to its end (or
    // closed without harming the connection) and neither side asked to close.
    virtual bool reusable() const = 0;

    // For a connection taken from the idle pool: reusable, and nothing that
    // happened while it sat idle rules it out. At most one readiness check of
    // the socket: HTTP/1.1 gives up a connection that received anything unasked
    // or was closed; HTTP/2 checks none and learns of such news from the answer
    // to its next request, which the transport then sends elsewhere.
    virtual bool survived_idle() = 0;
};

}  // namespace http
