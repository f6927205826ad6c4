// dial_tcp: name resolution and TCP connection under one deadline. IP literals
// are parsed without the resolver; names are resolved on a helper thread, since
// getaddrinfo itself cannot be bounded. Addresses are then tried in turn.
#include "http/dial.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "http/ascii.h"
#include "http/tcp_stream.h"
#include "platform/socket.h"

namespace http {
namespace {

constexpr std::chrono::seconds keep_alive_idle{30};
constexpr std::chrono::seconds keep_alive_interval{15};
constexpr int keep_alive_probes = 9;

// With several addresses left, each attempt gets an equal share of the time
// left, but at least this much, so one silent address cannot use up the whole
// deadline before the others are tried.
constexpr std::chrono::seconds minimum_attempt_time{2};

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
    std::string port;
    std::mutex mutex;
    std::condition_variable finished;
    std::optional<platform::Lookup> result;
};

Result<Addresses> resolve_name(const std::string& host, const std::string& port, Deadline deadline) {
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

Result<Addresses> resolve(const std::string& host, const std::string& port, Deadline deadline) {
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

Deadline attempt_deadline(const Deadline& deadline, std::size_t addresses_left) {
    if (!deadline || addresses_left <= 1) {
        return deadline;
    }
    const Clock::time_point now = Clock::now();
    const Clock::duration share = (*deadline - now) / static_cast<Clock::duration::rep>(addresses_left);
    return std::min(*deadline, now + std::max<Clock::duration>(share, minimum_attempt_time));
}

std::string dial_prefix(const platform::SocketAddress& address) {
    return "dial tcp " + platform::address_text(address) + ": ";
}

Error dial_timeout_error(const platform::SocketAddress& address) {
    return Error(ErrorKind::timeout, dial_prefix(address) + "i/o timeout");
}

Result<std::unique_ptr<Stream>> connect(const platform::SocketAddress& address, Deadline deadline) {
    platform::SocketError error = 0;
    const platform::SocketHandle socket = platform::open_tcp_socket(address, error);
    if (socket == platform::invalid_socket) {
        return Error(ErrorKind::network, dial_prefix(address) + "socket: " + platform::error_text(error));
    }
    // The stream owns the socket from here on, and closes it if connecting fails.
    auto stream = std::make_unique<TcpStream>(socket, address);
    platform::enable_keep_alive(socket, keep_alive_idle, keep_alive_interval, keep_alive_probes);
    platform::disable_nagle_delay(socket);

    platform::Outcome outcome = platform::start_connect(socket, address);
    if (outcome.status == platform::Status::would_block) {
        outcome = platform::wait_until_ready(socket, platform::Readiness::writable, deadline);
        if (outcome.status == platform::Status::done) {
            outcome = platform::connect_result(socket);
        }
    }
    switch (outcome.status) {
    case platform::Status::done:
        return std::unique_ptr<Stream>(std::move(stream));
    case platform::Status::timed_out:
        return dial_timeout_error(address);
    default:
        return Error(ErrorKind::network, dial_prefix(address) + "connect: " + platform::error_text(outcome.error));
    }
}

}  // namespace

Result<std::unique_ptr<Stream>> dial_tcp(const std::string& host, const std::string& port, Deadline deadline) {
    if (!ascii::parse_port(port)) {
        const std::string address = host.find(':') == std::string::npos ? host : "[" + host + "]";
        return Error(ErrorKind::network, "dial tcp: address " + address + ":" + port + ": invalid port");
    }
    Result<Addresses> addresses = resolve(host, port, deadline);
    if (!addresses.ok()) {
        return addresses.error();
    }
    // When every address fails, the first one's error is the most telling: it
    // is the address the resolver preferred.
    std::optional<Error> first_error;
    const Addresses& candidates = addresses.value();
    for (std::size_t index = 0; index < candidates.size(); ++index) {
        if (deadline_passed(deadline)) {
            if (!first_error) {
                first_error = dial_timeout_error(candidates[index]);
            }
            break;
        }
        Result<std::unique_ptr<Stream>> stream =
            connect(candidates[index], attempt_deadline(deadline, candidates.size() - index));
        if (stream.ok()) {
            return stream;
        }
        if (!first_error) {
            first_error = stream.error();
        }
    }
    return *first_error;
}

}  // namespace http
