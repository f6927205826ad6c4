// Idle connections kept for reuse, keyed by proxy, scheme, host and port: at
// most two per key and a hundred in all, the oldest closed first beyond that,
// each closed after 90 seconds unused, the most recently idled taken first.
#pragma once

#include <chrono>
#include <compare>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http/connection.h"
#include "http/endpoint.h"
#include "platform/clock.h"

namespace http {

struct PoolKey {
    std::string proxy;             // the proxy URL, empty when going direct
    Scheme scheme = Scheme::http;  // of the target
    std::string host;              // the target's endpoint host, lower case
    std::string port;              // the target's endpoint port, the scheme's default when the URL has none

    auto operator<=>(const PoolKey&) const = default;
};

// One key shared by the route it belongs to and the connections kept under
// it, so that keeping a connection copies no strings and finding one mostly
// compares a pointer.
using SharedPoolKey = std::shared_ptr<const PoolKey>;

class ConnectionPool {
public:
    static constexpr std::size_t max_idle_per_key = 2;
    static constexpr std::size_t max_idle_total = 100;
    static constexpr std::chrono::seconds idle_timeout{90};

    // Where the pool reads the present time: a test's own clock, which never
    // goes back either; empty for the steady clock.
    using TimeSource = std::function<platform::Clock::time_point()>;

    explicit ConnectionPool(TimeSource now = {}) : now_(std::move(now)) {}

    // The most recently idled connection for the key that can still carry a
    // request (the others are closed on the way), or nullptr.
    std::unique_ptr<Connection> take(const PoolKey& key);

    // Keeps a connection that can carry another request.
    void put(SharedPoolKey&& key, std::unique_ptr<Connection>&& connection);

    std::size_t idle_count() const noexcept { return idle_.size(); }

private:
    struct Idle {
        // Made in place in the list (emplace_back).
        Idle(SharedPoolKey&& kept_key, std::unique_ptr<Connection>&& kept, platform::Clock::time_point idled_at)
            : key(std::move(kept_key)), connection(std::move(kept)), since(idled_at) {}

        SharedPoolKey key;
        std::unique_ptr<Connection> connection;
        platform::Clock::time_point since;

        bool has_key(const PoolKey& wanted) const { return key.get() == &wanted || *key == wanted; }
    };

    // Closes the connections that have been idle too long. Idle connections are
    // only looked at when the pool is used; a run never waits for them. They
    // are kept oldest first on a time that never goes back, so the expired
    // ones lead and the first one tells whether there are any.
    void close_expired(platform::Clock::time_point now) {
        if (!idle_.empty() && now - idle_.front().since >= idle_timeout) {
            erase_expired(now);
        }
    }
    void erase_expired(platform::Clock::time_point now);
    // Closes what a connection kept now under `key` would put beyond the
    // limits: the oldest of the key, the oldest of all.
    void make_room_for(const PoolKey& key);

    // The steady clock is read directly, sparing the usual GET two calls
    // through the std::function.
    platform::Clock::time_point now() const { return now_ ? now_() : platform::Clock::now(); }

    TimeSource now_;          // empty for the steady clock
    std::vector<Idle> idle_;  // oldest first; a vector, so that keeping a connection allocates nothing
};

}  // namespace http
