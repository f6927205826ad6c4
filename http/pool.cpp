// The idle connection pool; see pool.h for its rules.
#include "http/pool.h"

#include <algorithm>
#include <cstddef>

namespace http {

void ConnectionPool::erase_expired(platform::Clock::time_point now) {
    auto first_kept = idle_.begin();
    while (first_kept != idle_.end() && now - first_kept->since >= idle_timeout) {
        ++first_kept;
    }
    idle_.erase(idle_.begin(), first_kept);
}

std::unique_ptr<Connection> ConnectionPool::take(const PoolKey& key) {
    // An empty pool has nothing to expire nor to give: no clock read.
    if (idle_.empty()) {
        return nullptr;
    }
    close_expired(now());
    // Newest first: those after `index` have another key.
    for (std::size_t index = idle_.size(); index-- > 0;) {
        if (!idle_[index].has_key(key)) {
            continue;
        }
        std::unique_ptr<Connection> connection = std::move(idle_[index].connection);
        idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(index));
        // The server may have closed it, or sent something, while it sat here.
        if (connection->survived_idle()) {
            return connection;
        }
    }
    return nullptr;
}

void ConnectionPool::make_room_for(const PoolKey& key) {
    const auto same_key = [&key](const Idle& idle) { return idle.has_key(key); };
    if (static_cast<std::size_t>(std::count_if(idle_.begin(), idle_.end(), same_key)) >= max_idle_per_key) {
        idle_.erase(std::find_if(idle_.begin(), idle_.end(), same_key));
    }
    if (idle_.size() >= max_idle_total) {
        idle_.erase(idle_.begin());
    }
}

void ConnectionPool::put(SharedPoolKey&& key, std::unique_ptr<Connection>&& connection) {
    const platform::Clock::time_point idled_at = now();
    close_expired(idled_at);
    // No limit binds while nothing is kept (a reused connection's usual return).
    if (!idle_.empty()) {
        make_room_for(*key);
    }
    idle_.emplace_back(std::move(key), std::move(connection), idled_at);
}

}  // namespace http
