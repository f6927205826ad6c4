// dial_tcp: name resolution and TCP connection under one deadline. IP literals
// are parsed without the resolver; names are resolved on a helper thread, since
// getaddrinfo itself cannot be bounded. One address is connected to directly;
// several are raced (fast_fallback.h) on the sockets of SocketAttempts. On
// Windows a connect whose SYN went unanswered is made again until the deadline.
#include "http/net/dial.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "http/net/fast_fallback.h"
#include "http/net/tcp_stream.h"
#include "platform/socket.h"

namespace http::net {
namespace {

constexpr std::chrono::seconds keep_alive_idle{30};
constexpr std::chrono::seconds keep_alive_interval{15};
constexpr int keep_alive_probes = 9;

using Addresses = std::vector<platform::SocketAddress>;

bool deadline_passed(const Deadline& deadline) {
    return deadline && Clock::now() >= *deadline;
}

Error lookup_error(const std::string& host, ErrorKind kind, const std::string& reason) {
    return Error(kind, "lookup " + host + ": " + reason);
}

Error lookup_failure(const std::string& host, const platform::Lookup& lookup) {
    const bool no_such_host = lookup.failure == platform::Lookup::Failure::no_such_host;
    return lookup_error(host, ErrorKind::network, no_such_host ? "no such host" : lookup.reason);
}

// The state shared with a resolver thread. Each side holds it through a
// shared_ptr, so a lookup that finishes after the caller gave up is harmless.
struct PendingLookup {
    std::string host;
    std::uint16_t port = 0;
    std::mutex mutex;
    std::condition_variable finished;
    std::optional<platform::Lookup> result;
};

Result<Addresses> resolve_name(const std::string& host, std::uint16_t port, Deadline deadline) {
    auto pending = std::make_shared<PendingLookup>();
    pending->host = host;
    pending->port = port;
    try {
        std::thread([pending] {
            platform::Lookup lookup = platform::resolve(pending->host, pending->port, platform::LookupMode::any);
            const std::lock_guard lock(pending->mutex);
            pending->result = std::move(lookup);
            pending->finished.notify_one();
        }).detach();
    } catch (const std::system_error& error) {
        return lookup_error(host, ErrorKind::network, error.what());
    }

    std::unique_lock lock(pending->mutex);
    const auto done = [&pending] { return pending->result.has_value(); };
    if (!deadline) {
        pending->finished.wait(lock, done);
    } else if (!pending->finished.wait_until(lock, *deadline, done)) {
        return lookup_error(host, ErrorKind::timeout, "i/o timeout");
    }
    if (pending->result->failure != platform::Lookup::Failure::none) {
        return lookup_failure(host, *pending->result);
    }
    return std::move(pending->result->addresses);
}

Result<Addresses> resolve(const std::string& host, std::uint16_t port, Deadline deadline) {
    platform::Lookup literal = platform::resolve(host, port, platform::LookupMode::numeric_only);
    if (literal.failure == platform::Lookup::Failure::none) {
        return std::move(literal.addresses);
    }
    // No host name is empty or has a colon: such a host is a malformed IP
    // literal (or an unknown zone), and the resolver has no business with it.
    if (host.empty() || host.find(':') != std::string::npos) {
        return lookup_failure(host, literal);
    }
    if (deadline_passed(deadline)) {
        return lookup_error(host, ErrorKind::timeout, "i/o timeout");
    }
    return resolve_name(host, port, deadline);
}

std::string dial_prefix(const platform::SocketAddress& address) {
    return "dial tcp " + platform::address_text(address) + ": ";
}

Error dial_timeout_error(const platform::SocketAddress& address) {
    return Error(ErrorKind::timeout, dial_prefix(address) + "i/o timeout");
}

Error connect_error(const platform::SocketAddress& address, platform::SocketError error) {
    return Error(ErrorKind::network, dial_prefix(address) + "connect: " + platform::error_text(error));
}

// A socket whose connect has started, and where that stands. The stream owns
// the socket, and closes it when dropped; it is null once the attempt failed.
struct StartedConnect {
    std::unique_ptr<TcpStream> stream;
    AttemptState state;
};

// Whether a connect that failed with `error` is made again on a new socket:
// when the system says so (platform::connect_again_after) and the deadline,
// which ends every dial, has not passed.
bool connects_again(platform::SocketError error, const Deadline& deadline) {
    return deadline && !deadline_passed(deadline) && platform::connect_again_after(error);
}

// Opens a socket for `address` with the options every connection gets, and
// starts connecting it without waiting; `earlier_connects` to the same address
// were made before in this dial.
StartedConnect start_connect(const platform::SocketAddress& address, int earlier_connects) {
    platform::SocketError error = 0;
    const platform::SocketHandle socket = platform::open_tcp_socket(address, error);
    if (socket == platform::invalid_socket) {
        const Error failure(ErrorKind::network, dial_prefix(address) + "socket: " + platform::error_text(error));
        return {nullptr, {AttemptState::Phase::failed, failure}};
    }
    auto stream = std::make_unique<TcpStream>(socket, address);
    platform::enable_keep_alive(socket, keep_alive_idle, keep_alive_interval, keep_alive_probes);
    platform::disable_nagle_delay(socket);

    const platform::Outcome outcome = platform::start_connect(socket, address, earlier_connects);
    switch (outcome.status) {
    case platform::Status::done:
        return {std::move(stream), {AttemptState::Phase::connected, {}}};
    case platform::Status::would_block:
        return {std::move(stream), {AttemptState::Phase::connecting, {}}};
    default:
        return {nullptr, {AttemptState::Phase::failed, connect_error(address, outcome.error)}};
    }
}

// The one address of an IP literal (or of a name with just one): no race, and
// no work beyond the connect and one wait (or one for each connect made again).
Result<std::unique_ptr<Stream>> connect(const platform::SocketAddress& address, Deadline deadline) {
    for (int earlier_connects = 0;; ++earlier_connects) {
        StartedConnect started = start_connect(address, earlier_connects);
        if (started.state.phase == AttemptState::Phase::failed) {
            return started.state.error;
        }
        if (started.state.phase == AttemptState::Phase::connected) {
            return std::unique_ptr<Stream>(std::move(started.stream));
        }
        const platform::SocketHandle socket = started.stream->handle();
        platform::Outcome outcome = platform::wait_for_connect(socket, deadline);
        if (outcome.status == platform::Status::done) {
            outcome = platform::connect_result(socket);
            if (outcome.status == platform::Status::failed && connects_again(outcome.error, deadline)) {
                continue;
            }
        }
        if (outcome.status == platform::Status::timed_out) {
            return dial_timeout_error(address);
        }
        if (outcome.status != platform::Status::done) {
            return connect_error(address, outcome.error);
        }
        return std::unique_ptr<Stream>(std::move(started.stream));
    }
}

// Connection attempts on sockets, one for each address raced. A failed
// attempt's socket is closed at once; an abandoned one's too. A connect that
// is made again (connects_again) goes on a new socket within the same attempt.
class SocketAttempts final : public ConnectionAttempts {
public:
    SocketAttempts(const Addresses& addresses, Deadline deadline)
        : addresses_(addresses), deadline_(deadline), streams_(addresses.size()), connects_(addresses.size()) {}

    Clock::time_point now() override { return Clock::now(); }

    AttemptState start(std::size_t address) override {
        AttemptState state = connect_on_new_socket(address);
        if (state.phase == AttemptState::Phase::connecting) {
            connecting_.push_back(address);
        }
        return state;
    }

    std::vector<FinishedAttempt> wait(Deadline until) override {
        std::vector<platform::SocketHandle> sockets;
        sockets.reserve(connecting_.size());
        for (const std::size_t address : connecting_) {
            sockets.push_back(streams_[address]->handle());
        }
        std::vector<std::size_t> ready;
        const platform::Outcome waited = platform::wait_for_connects(sockets, until, ready);
        std::vector<FinishedAttempt> finished;
        if (waited.status == platform::Status::failed) {
            // Nothing can be waited for: every attempt under way fails with the reason.
            for (const std::size_t address : connecting_) {
                finished.push_back(
                    {address, {AttemptState::Phase::failed, connect_error(addresses_[address], waited.error)}});
            }
        }
        for (const std::size_t position : ready) {
            const std::size_t address = connecting_[position];
            const platform::Outcome outcome = platform::connect_result(sockets[position]);
            if (outcome.status == platform::Status::done) {
                finished.push_back({address, {AttemptState::Phase::connected, {}}});
            } else if (connects_again(outcome.error, deadline_)) {
                if (AttemptState state = connect_on_new_socket(address);
                    state.phase != AttemptState::Phase::connecting) {
                    finished.push_back({address, std::move(state)});
                }
            } else {
                finished.push_back(
                    {address, {AttemptState::Phase::failed, connect_error(addresses_[address], outcome.error)}});
            }
        }
        for (const FinishedAttempt& attempt : finished) {
            std::erase(connecting_, attempt.address);
            if (attempt.state.phase == AttemptState::Phase::failed) {
                streams_[attempt.address].reset();
            }
        }
        return finished;
    }

    void abandon(std::size_t address) override {
        streams_[address].reset();
        std::erase(connecting_, address);
    }

    Error timed_out(std::size_t address) override { return dial_timeout_error(addresses_[address]); }

    // The connection the race chose.
    std::unique_ptr<Stream> take(std::size_t address) { return std::move(streams_[address]); }

private:
    // Starts connecting to `address` on a new socket; the one before it, if any, is closed.
    AttemptState connect_on_new_socket(std::size_t address) {
        StartedConnect started = start_connect(addresses_[address], connects_[address]++);
        streams_[address] = std::move(started.stream);
        return started.state;
    }

    const Addresses& addresses_;
    const Deadline deadline_;                          // the dial's
    std::vector<std::unique_ptr<TcpStream>> streams_;  // by address; null before the start and after the end
    std::vector<int> connects_;                        // by address: the connects made to it so far
    std::vector<std::size_t> connecting_;              // the addresses whose connects are under way
};

}  // namespace

Result<std::unique_ptr<Stream>> dial_tcp(const Endpoint& peer, Deadline deadline) {
    if (!peer.port) {
        return Error(ErrorKind::network, "dial tcp: address " + peer.address + ": invalid port");
    }
    // An IP literal was parsed with its endpoint: connected to without looking
    // it up again (one with an IPv6 zone goes to the lookup, which reads the zone).
    if (peer.literal && peer.host.find('%') == std::string::npos) {
        const platform::SocketAddress address =
            platform::ip_socket_address(peer.literal->bytes, peer.literal->written_as_ipv4, *peer.port);
        if (deadline_passed(deadline)) {
            return dial_timeout_error(address);
        }
        return connect(address, deadline);
    }
    Result<Addresses> addresses = resolve(peer.host, *peer.port, deadline);
    if (!addresses.ok()) {
        return addresses.error();
    }
    const Addresses& candidates = addresses.value();
    if (candidates.size() == 1) {
        if (deadline_passed(deadline)) {
            return dial_timeout_error(candidates.front());
        }
        return connect(candidates.front(), deadline);
    }
    std::vector<AddressFamily> families;
    families.reserve(candidates.size());
    for (const platform::SocketAddress& address : candidates) {
        families.push_back(platform::is_ipv6(address) ? AddressFamily::ipv6 : AddressFamily::ipv4);
    }
    SocketAttempts attempts(candidates, deadline);
    const Result<std::size_t> winner = race_connections(attempts, families, deadline);
    if (!winner.ok()) {
        return winner.error();
    }
    return attempts.take(winner.value());
}

}  // namespace http::net
