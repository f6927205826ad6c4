// One request on a pooled or a new connection. The transport owns the pool,
// picks the proxy, sends a request again when a reused connection turns out to
// be dead, and has the response body hand its connection back to the pool the
// moment the body ends (and gzip bodies are inflated).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "http/connection.h"
#include "http/error.h"
#include "http/message.h"
#include "http/pool.h"
#include "http/proxy.h"
#include "platform/clock.h"

namespace http {

// Opens a new connection for a request, through `proxy` when one is given.
using ConnectionOpener =
    std::function<Result<std::unique_ptr<Connection>>(const Request& request, const std::optional<Proxy>& proxy)>;

class Transport {
public:
    // Opens connections with `open` and sends each request through the proxy
    // `proxies` picks for it; the pool reads the time from `now`, or from the
    // steady clock when it is empty.
    Transport(ConnectionOpener open, ProxySelector proxies, ConnectionPool::TimeSource now = {});
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;
    // Every body of its responses must be gone by then.
    ~Transport();

    // Sends the request and returns the final response head; the body is not read yet.
    Result<Response> round_trip(const Request& request);

    // Whether a new connection for the request speaks TLS, to the target (an
    // https URL) or to an https proxy on the way.
    Result<bool> needs_tls(const Request& request);

private:
    class ConnectionReturn;

    // Where a request goes: its proxy and the pool key of its connections.
    struct Route {
        std::uint64_t request_id = 0;
        std::optional<Proxy> proxy;
        PoolKey key;
    };

    // Makes last_route_ the route of `request`, worked out again only for a
    // request not seen last time.
    Error find_route(const Request& request) {
        if (last_route_ && last_route_->request_id == request.id()) {
            return {};
        }
        return work_out_route(request);
    }
    // The route of a request not seen last time, into last_route_.
    Error work_out_route(const Request& request);

    // One try of the request: on a connection from the pool (`reused`) or a
    // new one, left in `connection`. Inline, sparing the usual GET a call
    // (and the stack check it would carry).
    [[gnu::always_inline]] inline Result<Response> attempt(const Request& request,
                                                           std::unique_ptr<Connection>& connection, bool& reused);

    // What hands `connection` back to the pool under `key` when its body ends.
    [[gnu::always_inline]] inline AtBodyEnd& return_of(std::unique_ptr<Connection>&& connection, SharedPoolKey&& key);

    ConnectionOpener open_;
    ConnectionPool pool_;
    ProxySelector proxies_;
    std::shared_ptr<const Route> last_route_;
    std::unique_ptr<ConnectionReturn> connection_return_;  // the one kept for bodies
};

}  // namespace http
