// TCP sockets and name resolution behind small functions, so that the rest of
// the client never calls the operating system's socket API itself. Sockets
// start non-blocking, for a connect bounded by a deadline; a stream switches
// its socket to blocking calls while no deadline applies, so that a read is
// one system call. Calls interrupted by a signal are retried.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace platform {

// A socket descriptor. Wide enough for a Windows SOCKET; invalid_socket matches
// both -1 and INVALID_SOCKET.
using SocketHandle = std::intptr_t;
inline constexpr SocketHandle invalid_socket = -1;

// A system error code (errno, or a Winsock error); 0 means no error.
using SocketError = int;

// One IPv4 or IPv6 socket address, stored opaquely (the bytes of a sockaddr).
struct SocketAddress {
    alignas(std::max_align_t) unsigned char storage[128] = {};
    std::uint32_t size = 0;
};

// "127.0.0.1:80", or "[::1]:80" and "[fe80::1%eth0]:80" for IPv6.
std::string address_text(const SocketAddress& address);

// "host:port", a host with a colon (an IPv6 address) in brackets: "example.com:80",
// "[::1]:80".
std::string join_host_port(std::string_view host, std::string_view port);

// True for an IPv6 address, false for IPv4.
bool is_ipv6(const SocketAddress& address);

// The socket address of an IP address already parsed: the 16 bytes of an IPv6
// address (no zone), or with `ipv4` an IPv4 address in its last four.
SocketAddress ip_socket_address(const std::array<std::uint8_t, 16>& bytes, bool ipv4, std::uint16_t port);

enum class LookupMode {
    numeric_only,  // the host must be an IP literal; the resolver is never asked
    any,           // names go to the system resolver (may block for long)
};

struct Lookup {
    enum class Failure { none, no_such_host, other };
    std::vector<SocketAddress> addresses;  // in the resolver's order; empty on failure
    Failure failure = Failure::none;
    std::string reason;  // lower-case text of an `other` failure
};

// Resolves `host` (a name, or an IP literal without brackets, IPv6 possibly with a
// zone) to TCP addresses with `port`.
Lookup resolve(const std::string& host, std::uint16_t port, LookupMode mode);

// Every call on a non-blocking socket ends in one of these.
enum class Status {
    done,         // finished (for a read of 0 bytes: the peer's orderly end)
    would_block,  // nothing can happen until the socket is ready
    timed_out,    // the deadline passed (waits only)
    failed,       // `error` says why
};

struct Outcome {
    Status status = Status::done;
    SocketError error = 0;
};

// Status and error first, so that the whole fits in two registers and a
// receive or send returns it without going through memory.
struct Transfer {
    Status status = Status::done;
    SocketError error = 0;
    std::size_t bytes = 0;
};

// A non-blocking, close-on-exec TCP socket of the family of `address`; an
// IPv6 one also connects to IPv4-mapped addresses (dual-stack on Windows too).
SocketHandle open_tcp_socket(const SocketAddress& address, SocketError& error);

// Best effort: a system that refuses an option still gives a working connection.
void enable_keep_alive(SocketHandle socket, std::chrono::seconds idle, std::chrono::seconds interval, int probe_count);
void disable_nagle_delay(SocketHandle socket);

// Starts connecting: done, would_block (wait until writable, then
// connect_result), or failed. `earlier_connects` counts the connects to this
// address that this dial made before, each on a socket of its own. On Windows
// a connect sends its SYN once, so that a refused one fails at once on every
// address rather than after the system's own retransmissions, and waits for
// the answer as long as TCP's retransmission timer would at that count (1 s,
// 2 s, 4 s, ...); elsewhere the system retransmits the SYN itself.
Outcome start_connect(SocketHandle socket, const SocketAddress& address, int earlier_connects);
// Whether a connect that failed with `error` should be made again on a new
// socket while the dial's deadline allows: on Windows, one whose SYN went
// unanswered, so that a silent address is held to the deadline and fails with
// the time-out text as on Linux; never elsewhere.
bool connect_again_after(SocketError error);
// The outcome of a connection attempt once the socket became writable.
Outcome connect_result(SocketHandle socket);

enum class Readiness { readable, writable };

// Waits until a connected socket is ready (an error or hang-up counts as ready,
// so the next call reports it) or the deadline passes. A connect is waited for
// with wait_for_connect or wait_for_connects.
Outcome wait_until_ready(SocketHandle socket, Readiness readiness, Deadline deadline);

// True when a receive on a connected socket would not wait: bytes are
// waiting, or the peer ended or broke the connection (a failed check counts as
// readable too, so that the socket is given up). Checks once and reads no clock.
bool readable_now(SocketHandle socket);

// Waits until a connecting socket has finished connecting, connected or
// failed (connect_result tells which), or the deadline passes: the wait of
// a single connect, which keeps no list.
Outcome wait_for_connect(SocketHandle socket, Deadline deadline);

// Waits until at least one of several connecting sockets has finished
// connecting, connected or failed (connect_result tells which), or the
// deadline passes. When done, `finished` holds the positions in `sockets` of
// those that finished.
Outcome wait_for_connects(std::span<const SocketHandle> sockets, Deadline deadline, std::vector<std::size_t>& finished);

// Switches the socket between blocking calls (receive and send wait in the
// kernel, without limit) and non-blocking ones (they report would_block).
Outcome set_blocking(SocketHandle socket, bool blocking);

// One receive or send: on a blocking socket it waits, on a non-blocking one it
// does not. Sending never raises SIGPIPE.
Transfer receive(SocketHandle socket, char* buffer, std::size_t size);
Transfer send(SocketHandle socket, const char* data, std::size_t size);

// The local address the system chose for a connected socket.
std::optional<SocketAddress> local_address(SocketHandle socket);

void close_socket(SocketHandle socket);

// The system's text for an error, first letter in lower case ("connection refused").
std::string error_text(SocketError error);

}  // namespace platform
