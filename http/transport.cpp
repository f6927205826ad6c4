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

}  // namespace

// Owns the connection a body is read from, and hands it back to the pool as
// soon as the body has its outcome, before the read that brings it returns
// (with the last bytes, when the body knows its end then). A body that fails
// or is closed early leaves a connection that is closed unless it can still
// carry requests (an HTTP/2 connection whose stream was reset). The transport
// keeps one for its bodies, so that a GET makes none; a body read while that
// one is busy (two bodies alive at once) gets one of its own, which goes with
// the connection it hands back.
class Transport::ConnectionReturn final : public AtBodyEnd, public RecycledAllocation<ConnectionReturn> {
public:
    explicit ConnectionReturn(ConnectionPool& pool, bool disposable = false) : pool_(pool), disposable_(disposable) {}

    // True while it owns a connection whose body has not told it its end.
    bool busy() const { return connection_ != nullptr; }

    void hold(std::unique_ptr<Connection>&& connection, SharedPoolKey&& key) {
        connection_ = std::move(connection);
        key_ = std::move(key);
    }

    void body_ended() override {
        keep_or_close(pool_, std::move(key_), std::move(connection_));
        key_.reset();
        if (disposable_) {
            delete this;
        }
    }

private:
    std::unique_ptr<Connection> connection_;
    ConnectionPool& pool_;
    SharedPoolKey key_;
    bool disposable_;
};

namespace {

// A request that failed like this on a pooled connection may be sent again on another.
bool is_unanswered(const Error& error) {
    const ErrorKind kind = error.kind();
    return kind == ErrorKind::connection_lost || kind == ErrorKind::not_processed;
}

PoolKey pool_key(const Request& request, const std::optional<Proxy>& proxy) {
    const Endpoint& target = request.endpoint();
    return PoolKey{proxy ? proxy->url.to_string() : std::string(), request.scheme(), ascii::to_lower(target.host),
                   target.port_text};
}

}  // namespace

Transport::Transport(ConnectionOpener open, ProxySelector proxies, ConnectionPool::TimeSource now)
    : open_(std::move(open)),
      pool_(std::move(now)),
      proxies_(std::move(proxies)),
      connection_return_(std::make_unique<ConnectionReturn>(pool_)) {}

Transport::~Transport() = default;

inline AtBodyEnd& Transport::return_of(std::unique_ptr<Connection>&& connection, SharedPoolKey&& key) {
    ConnectionReturn* connection_return = connection_return_.get();
    if (connection_return->busy()) {
        connection_return = new ConnectionReturn(pool_, true);
    }
    connection_return->hold(std::move(connection), std::move(key));
    return *connection_return;
}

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
    // Every path returns this one result, so the response is made where the
    // caller receives it rather than moved out of here.
    std::unique_ptr<Connection> connection;
    bool reused = false;
    Result<Response> response = attempt(request, connection, reused);
    // Only a connection from the pool gets a second chance: the server may have
    // closed it while it was idle. A failure on a new connection is the answer.
    while (!response.ok() && reused && is_unanswered(response.error())) {
        response = attempt(request, connection, reused);
    }
    if (response.ok()) {
        // The key is shared with the route, so it outlives whatever route comes next.
        SharedPoolKey shared_key(last_route_, &last_route_->key);
        if (response->body->ended()) {
            keep_or_close(pool_, std::move(shared_key), std::move(connection));
        } else {
            response->body->call_at_end(return_of(std::move(connection), std::move(shared_key)));
        }
        // Asked here too, sparing the usual response a call that leaves it as it is.
        if (response->gzip_encoded) {
            decode_content(response.value());
        }
    }
    return response;
}

inline Result<Response> Transport::attempt(const Request& request, std::unique_ptr<Connection>& connection,
                                           bool& reused) {
    if (Error error = find_route(request); !error.ok()) {
        reused = false;
        return error;
    }
    // A connection that failed the last attempt is closed before another is looked for.
    connection.reset();
    // The route found for the first attempt stays the request's: find_route
    // looks for no other while the request is the last one seen.
    connection = pool_.take(last_route_->key);
    reused = connection != nullptr;
    if (!reused) {
        auto opened = open_(request, last_route_->proxy);
        if (!opened.ok()) {
            return opened.error();
        }
        connection = std::move(opened).value();
    }
    return connection->round_trip(request);
}

}  // namespace http
