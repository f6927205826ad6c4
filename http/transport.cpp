// Round trips over pooled connections; see transport.h.
#include "http/transport.h"

#include <utility>

#include "http/ascii.h"
#include "http/content_coding.h"
#include "http/recycled.h"

namespace http {
namespace {

// A connection whose response has ended goes back to the pool when it can
// carry another request, and is closed otherwise. (Taken by reference so that
// the reused GET moves nothing it does not have to.)
void keep_or_close(ConnectionPool& pool, SharedPoolKey&& key, std::unique_ptr<Connection>&& connection) {
    if (connection->reusable()) {
        pool.put(std::move(key), std::move(connection));
    } else {
        connection.reset();
    }
}

// Owns the connection a body is read from, and hands it back to the pool as
// soon as the body has its outcome, before the read that brings it returns
// (with the last bytes, when the body knows its end then). A body that fails
// or is closed early leaves a connection that is closed unless it can still
// carry requests (an HTTP/2 connection whose stream was reset).
class ConnectionReturn final : public AtBodyEnd, public RecycledAllocation<ConnectionReturn> {
public:
    ConnectionReturn(std::unique_ptr<Connection> connection, ConnectionPool& pool, SharedPoolKey key)
        : connection_(std::move(connection)), pool_(pool), key_(std::move(key)) {}

    void body_ended() override { keep_or_close(pool_, std::move(key_), std::move(connection_)); }

private:
    std::unique_ptr<Connection> connection_;
    ConnectionPool& pool_;
    SharedPoolKey key_;
};

PoolKey pool_key(const Request& request, const std::optional<Proxy>& proxy) {
    const Endpoint& target = request.endpoint();
    return PoolKey{proxy ? proxy->url.to_string() : std::string(), request.scheme(), ascii::to_lower(target.host),
                   target.port_text};
}

}  // namespace

Transport::Transport(ConnectionOpener open, ProxySelector proxies, ConnectionPool::TimeSource now)
    : open_(std::move(open)), pool_(std::move(now)), proxies_(std::move(proxies)) {}

Error Transport::work_out_route(const Request& request) {
    auto proxy = proxies_.proxy_for(request);
    if (!proxy.ok()) {
        return proxy.error();
    }
    PoolKey key = pool_key(request, proxy.value());
    last_route_ = std::make_shared<const Route>(Route{request.id(), std::move(proxy).value(), std::move(key)});
    return {};
}

Result<bool> Transport::needs_tls(const Request& request) {
    if (Error error = find_route(request); !error.ok()) {
        return error;
    }
    const std::optional<Proxy>& proxy = last_route_->proxy;
    return request.scheme() == Scheme::https || (proxy && proxy->speaks_tls());
}

Result<Response> Transport::round_trip(const Request& request) {
    if (Error error = find_route(request); !error.ok()) {
        return error;
    }
    // Nothing below looks for another route, so this stays the request's.
    const std::shared_ptr<const Route>& route = last_route_;
    const PoolKey& key = route->key;
    const std::optional<Proxy>& proxy = route->proxy;
    while (true) {
        std::unique_ptr<Connection> connection = pool_.take(key);
        const bool reused = connection != nullptr;
        if (!reused) {
            auto opened = open_(request, proxy);
            if (!opened.ok()) {
                return opened.error();
            }
            connection = std::move(opened).value();
        }
        auto response = connection->round_trip(request);
        if (response.ok()) {
            // The key is shared with the route, so it outlives whatever route comes next.
            SharedPoolKey shared_key(route, &route->key);
            if (response->body->ended()) {
                keep_or_close(pool_, std::move(shared_key), std::move(connection));
            } else {
                response->body->call_at_end(
                    std::make_unique<ConnectionReturn>(std::move(connection), pool_, std::move(shared_key)));
            }
            decode_content(response.value());
            return response;
        }
        // Only a connection from the pool gets a second chance: the server may have
        // closed it while it was idle. A failure on a new connection is the answer.
        const ErrorKind kind = response.error().kind();
        const bool unanswered = kind == ErrorKind::connection_lost || kind == ErrorKind::not_processed;
        if (!reused || !unanswered) {
            return response.error();
        }
    }
}

}  // namespace http
