// The policy for connecting to a name with several addresses: attempts start
// one after another in an order that alternates the address families, each
// 300 ms after the one before it (at once when that one fails), run side by
// side, and the first connection made wins. The attempts themselves and the
// clock come from outside, so the policy runs as well against scripted ones.
#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

#include "http/error.h"
#include "http/net/stream.h"

namespace http::net {

// How long an attempt has to itself before the next one starts beside it.
inline constexpr std::chrono::milliseconds connection_attempt_delay{300};

enum class AddressFamily { ipv4, ipv6 };

// The order in which to try addresses given in the resolver's order: the
// families take turns, the first address's family first, and within a family
// the resolver's order is kept. Gives indexes into `families`.
std::vector<std::size_t> fallback_order(const std::vector<AddressFamily>& families);

// Where a connection attempt stands.
struct AttemptState {
    enum class Phase { connecting, connected, failed };
    Phase phase = Phase::connecting;
    Error error;  // why it failed
};

// An attempt that stopped connecting, and how.
struct FinishedAttempt {
    std::size_t address = 0;
    AttemptState state;
};

// Connection attempts to a list of addresses, known by their index in it, and
// the clock they run on. An attempt that failed is cleaned up by them; the
// race abandons the others it no longer needs.
class ConnectionAttempts {
public:
    virtual ~ConnectionAttempts() = default;

    virtual Clock::time_point now() = 0;
    // Starts connecting to `address` without waiting; the attempt may be over at once.
    virtual AttemptState start(std::size_t address) = 0;
    // Waits until at least one of the attempts still connecting is over, or
    // `until` passes (then the list is empty).
    virtual std::vector<FinishedAttempt> wait(Deadline until) = 0;
    // Gives up an attempt that is still connecting, or a connection that lost the race.
    virtual void abandon(std::size_t address) = 0;
    // The error of an attempt still connecting when the deadline passed.
    virtual Error timed_out(std::size_t address) = 0;
};

// Races connections to the addresses whose families are given (in the
// resolver's order) and gives the index of the one that connected first;
// every other attempt is abandoned by then. When none connects before the
// deadline, the error is the first address's own: the one it failed with, or
// a time-out when it was still connecting.
Result<std::size_t> race_connections(ConnectionAttempts& attempts, const std::vector<AddressFamily>& families,
                                     Deadline deadline);

}  // namespace http::net
