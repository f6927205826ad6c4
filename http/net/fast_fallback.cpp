// race_connections: starts attempts in the fallback order on a schedule,
// waits for whichever ends first, and keeps the first address's error for the
// case that none connects.
#include "http/net/fast_fallback.h"

#include <algorithm>
#include <optional>

namespace http::net {

std::vector<std::size_t> fallback_order(const std::vector<AddressFamily>& families) {
    std::vector<std::size_t> first_family;
    std::vector<std::size_t> other_family;
    for (std::size_t index = 0; index < families.size(); ++index) {
        (families[index] == families.front() ? first_family : other_family).push_back(index);
    }
    std::vector<std::size_t> order;
    order.reserve(families.size());
    for (std::size_t turn = 0; turn < std::max(first_family.size(), other_family.size()); ++turn) {
        if (turn < first_family.size()) {
            order.push_back(first_family[turn]);
        }
        if (turn < other_family.size()) {
            order.push_back(other_family[turn]);
        }
    }
    return order;
}

Result<std::size_t> race_connections(ConnectionAttempts& attempts, const std::vector<AddressFamily>& families,
                                     Deadline deadline) {
    const std::vector<std::size_t> order = fallback_order(families);
    std::size_t started = 0;              // attempts started so far, in `order`
    std::vector<std::size_t> connecting;  // addresses whose attempts are under way
    std::optional<Error> first_error;     // address 0's, once it failed
    Clock::time_point next_start = attempts.now();

    const auto abandon_all = [&] {
        for (const std::size_t address : connecting) {
            attempts.abandon(address);
        }
    };
    // When the latest attempt fails, the next one need not wait for its turn.
    const auto failed = [&](std::size_t address, const Error& error) {
        if (address == 0) {
            first_error = error;
        }
        if (address == order[started - 1]) {
            next_start = attempts.now();
        }
    };

    for (;;) {
        const Clock::time_point now = attempts.now();
        if (deadline && now >= *deadline) {
            abandon_all();
            return first_error ? *first_error : attempts.timed_out(0);
        }
        if (started < order.size() && (now >= next_start || connecting.empty())) {
            const std::size_t address = order[started++];
            const AttemptState state = attempts.start(address);
            if (state.phase == AttemptState::Phase::connected) {
                abandon_all();
                return address;
            }
            if (state.phase == AttemptState::Phase::failed) {
                failed(address, state.error);
            } else {
                connecting.push_back(address);
                next_start = now + connection_attempt_delay;
            }
            continue;
        }
        if (connecting.empty()) {
            // Every address failed; address 0 was among them.
            return *first_error;
        }

        Deadline until = deadline;
        if (started < order.size()) {
            until = until ? std::min(*until, next_start) : next_start;
        }
        std::optional<std::size_t> winner;
        for (const FinishedAttempt& finished : attempts.wait(until)) {
            std::erase(connecting, finished.address);
            if (finished.state.phase != AttemptState::Phase::connected) {
                failed(finished.address, finished.state.error);
            } else if (winner) {
                attempts.abandon(finished.address);
            } else {
                winner = finished.address;
            }
        }
        if (winner) {
            abandon_all();
            return *winner;
        }
    }
}

}  // namespace http::net
