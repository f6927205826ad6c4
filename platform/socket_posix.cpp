// TCP sockets and name resolution on POSIX systems (Linux first): getaddrinfo,
// non-blocking sockets, poll. Calls interrupted by a signal are retried.
#include "platform/socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/socket_shared.h"

namespace platform {
namespace {

// Undoes the widening done in open_tcp_socket, so no bits are lost; invalid_socket comes out as
// -1.
int descriptor(SocketHandle socket) {
    return static_cast<int>(socket);
}

const sockaddr* as_sockaddr(const SocketAddress& address) {
    return reinterpret_cast<const sockaddr*>(address.storage);
}

// strerror_r comes in two forms: XSI returns an int, GNU returns the text.
[[maybe_unused]] const char* strerror_result(int result, const char* buffer) {
    return result == 0 ? buffer : "unknown error";
}
// Overload resolution on the return type of strerror_r picks the matching form, which leaves the
// other one unused. The GNU text need not lie in the buffer, so the buffer is ignored here.
[[maybe_unused]] const char* strerror_result(const char* result, const char*) {
    return result;
}

// The result of setsockopt is dropped, which is what makes the option functions best effort.
void set_int_option(SocketHandle socket, int level, int name, int value) {
    ::setsockopt(descriptor(socket), level, name, &value, sizeof value);
}

// Must run directly after the system call, before anything else can change errno. A result of 0 is
// done with no bytes, which after a receive means the peer's orderly end.
Transfer transfer_result(ssize_t result) {
    if (result >= 0) {
        return {.status = Status::done, .bytes = static_cast<std::size_t>(result)};
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return {.status = Status::would_block};
    }
    return {.status = Status::failed, .error = errno};
}

// Milliseconds to the deadline for poll, rounded up so that a wait never ends early.
int poll_timeout(const Deadline& deadline) {
    if (!deadline) {
        // A negative timeout makes poll wait without limit.
        return -1;
    }
    // With 0.3 ms left this gives 1; rounding down would give 0 and make poll_until spin until the
    // deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    // A deadline already passed gives 0, so poll still checks once without waiting. A wait too
    // long for an int is cut to INT_MAX milliseconds, about 24 days, and poll_until goes round
    // again for the rest.
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

// Polls until one of the entries is ready (an error or hang-up counts) or the deadline passes.
Outcome poll_until(pollfd* entries, std::size_t count, const Deadline& deadline) {
    for (;;) {
        // The timeout is worked out anew on each pass, so that interruptions by signals do not
        // lengthen the whole wait.
        const int ready = ::poll(entries, static_cast<nfds_t>(count), poll_timeout(deadline));
        if (ready > 0) {
            return {Status::done, 0};
        }
        if (ready < 0 && errno != EINTR) {
            return {Status::failed, errno};
        }
        // Poll can run out before the deadline when its timeout was cut to INT_MAX, so the clock
        // decides. After EINTR the loop simply polls again, with a timeout of 0 if the deadline
        // has passed meanwhile.
        if (ready == 0 && deadline && Clock::now() >= *deadline) {
            return {Status::timed_out, 0};
        }
    }
}

}  // namespace

Lookup resolve_with_system(const std::string& host, const std::string& port, LookupMode mode) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver would list an address once for each type it supports.
    hints.ai_socktype = SOCK_STREAM;
    // The port is already a decimal number, so no service name is looked up. AI_NUMERICHOST makes
    // a host name fail at once instead of causing a query.
    hints.ai_flags = AI_NUMERICSERV | (mode == LookupMode::numeric_only ? AI_NUMERICHOST : 0);
    addrinfo* list = nullptr;
    const int status = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list);

    Lookup lookup;
    if (status != 0) {
        // EAI_NODATA is an extension that some systems lack, hence the #ifdef; where it exists, it
        // means a known name without addresses.
        const bool no_such_host = status == EAI_NONAME
#ifdef EAI_NODATA
                                  || status == EAI_NODATA
#endif
            ;
        lookup.failure = no_such_host ? Lookup::Failure::no_such_host : Lookup::Failure::other;
        // EAI_SYSTEM only says that the cause is in errno; other codes have their own text from
        // gai_strerror.
        lookup.reason = status == EAI_SYSTEM ? error_text(errno) : lower_first_letter(::gai_strerror(status));
        return lookup;
    }
    // Copies each address out of the list, so the list can be freed right after. It also sets
    // no_such_host if nothing usable was in it.
    collect_addresses(list, lookup);
    ::freeaddrinfo(list);
    return lookup;
}

SocketHandle open_tcp_socket(const SocketAddress& address, SocketError& error) {
    // Both flags are set as the socket is created, so a fork and exec in another thread cannot
    // inherit it in between.
    const int socket =
        ::socket(as_sockaddr(address)->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    error = socket < 0 ? errno : 0;
    return socket < 0 ? invalid_socket : socket;
}

void enable_keep_alive(SocketHandle socket, std::chrono::seconds idle, std::chrono::seconds interval, int probe_count) {
    set_int_option(socket, SOL_SOCKET, SO_KEEPALIVE, 1);
    // With idle 30 s, interval 10 s and 3 probes, a silent peer is given up after about 30 + 3 *
    // 10 = 60 s.
    set_int_option(socket, IPPROTO_TCP, TCP_KEEPIDLE, static_cast<int>(idle.count()));
    set_int_option(socket, IPPROTO_TCP, TCP_KEEPINTVL, static_cast<int>(interval.count()));
#ifdef TCP_KEEPCNT
    set_int_option(socket, IPPROTO_TCP, TCP_KEEPCNT, probe_count);
#else
    (void)probe_count;
#endif
}

void disable_nagle_delay(SocketHandle socket) {
    // Small sends then go out at once instead of waiting for earlier data to be acknowledged.
    set_int_option(socket, IPPROTO_TCP, TCP_NODELAY, 1);
}

// The system retransmits the SYN itself, by default for longer than any dial,
// so every connect is the same and none is made again.
Outcome start_connect(SocketHandle socket, const SocketAddress& address, int /*earlier_connects*/) {
    if (::connect(descriptor(socket), as_sockaddr(address), address.size) == 0) {
        return {Status::done, 0};
    }
    // An interrupted connect goes on in the background, like one in progress.
    if (errno == EINPROGRESS || errno == EINTR) {
        // The caller waits for writability and then asks connect_result; calling connect again
        // would report EALREADY or a similar error instead of the outcome.
        return {Status::would_block, 0};
    }
    return {Status::failed, errno};
}

bool connect_again_after(SocketError /*error*/) {
    return false;
}

Outcome connect_result(SocketHandle socket) {
    int error = 0;
    socklen_t size = sizeof error;
    // Reading SO_ERROR also clears it, so the outcome can be fetched only once. Before the attempt
    // has finished it reads 0 as well, which would pass for success; hence the wait beforehand.
    if (::getsockopt(descriptor(socket), SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
        error = errno;
    }
    return {error == 0 ? Status::done : Status::failed, error};
}

Outcome wait_until_ready(SocketHandle socket, Readiness readiness, Deadline deadline) {
    pollfd entry{};
    entry.fd = descriptor(socket);
    entry.events = readiness == Readiness::readable ? POLLIN : POLLOUT;
    // revents is not examined: poll reports errors and hang-ups unasked, and the next receive or
    // send gives the cause.
    return poll_until(&entry, 1, deadline);
}

bool readable_now(SocketHandle socket) {
    pollfd entry{};
    entry.fd = descriptor(socket);
    entry.events = POLLIN;
    int ready;
    do {
        ready = ::poll(&entry, 1, 0);
    } while (ready < 0 && errno == EINTR);
    // Only 0, nothing pending, is false; a failed poll gives -1 and so counts as readable.
    return ready != 0;
}

Outcome wait_for_connect(SocketHandle socket, Deadline deadline) {
    // A failed connect shows as POLLERR or POLLHUP, which end the wait too.
    return wait_until_ready(socket, Readiness::writable, deadline);
}

Outcome wait_for_connects(std::span<const SocketHandle> sockets, Deadline deadline,
                          std::vector<std::size_t>& finished) {
    // Entry i stands for sockets[i], so the positions found below can be handed back as they are.
    std::vector<pollfd> entries(sockets.size());
    for (std::size_t index = 0; index < sockets.size(); ++index) {
        entries[index].fd = descriptor(sockets[index]);
        entries[index].events = POLLOUT;
    }
    const Outcome outcome = poll_until(entries.data(), entries.size(), deadline);
    // Cleared on every outcome, so that a time-out or failure leaves no positions from an earlier
    // wait.
    finished.clear();
    for (std::size_t index = 0; outcome.status == Status::done && index < entries.size(); ++index) {
        // A failed connect shows as POLLERR or POLLHUP, which count too.
        if (entries[index].revents != 0) {
            finished.push_back(index);
        }
    }
    return outcome;
}

Outcome set_blocking(SocketHandle socket, bool blocking) {
    // One call (FIONBIO) where fcntl would need two.
    int non_blocking = blocking ? 0 : 1;
    if (::ioctl(descriptor(socket), FIONBIO, &non_blocking) != 0) {
        return {Status::failed, errno};
    }
    return {Status::done, 0};
}

Transfer receive(SocketHandle socket, char* buffer, std::size_t size) {
    ssize_t result;
    do {
        // With a size of 0 the result would be 0 too, indistinguishable from the peer's orderly
        // end.
        result = ::recv(descriptor(socket), buffer, size, 0);
    } while (result < 0 && errno == EINTR);
    return transfer_result(result);
}

Transfer send(SocketHandle socket, const char* data, std::size_t size) {
    ssize_t result;
    do {
        // MSG_NOSIGNAL turns a write to a broken connection into EPIPE. The kernel may take only
        // part of the data, so the caller has to go by the returned byte count.
        result = ::send(descriptor(socket), data, size, MSG_NOSIGNAL);
    } while (result < 0 && errno == EINTR);
    return transfer_result(result);
}

std::optional<SocketAddress> local_address(SocketHandle socket) {
    SocketAddress address;
    // Holds the room available on entry and the address's real length afterwards.
    socklen_t size = sizeof address.storage;
    if (::getsockname(descriptor(socket), reinterpret_cast<sockaddr*>(address.storage), &size) != 0) {
        return std::nullopt;
    }
    address.size = size;
    return address;
}

// Not repeated after EINTR: Linux has released the descriptor by then, and its number may already
// belong to another thread's file.
void close_socket(SocketHandle socket) {
    ::close(descriptor(socket));
}

std::string error_text(SocketError error) {
    char buffer[256] = {};
    // The buffer serves only for this call; lower_first_letter takes a std::string, so the text is
    // copied before the buffer goes away.
    return lower_first_letter(strerror_result(::strerror_r(error, buffer, sizeof buffer), buffer));
}

}  // namespace platform
