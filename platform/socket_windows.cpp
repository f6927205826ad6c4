// TCP sockets and name resolution on Windows with Winsock 2: GetAddrInfoW,
// non-blocking sockets switched with FIONBIO, select for bounded waits, and the
// system's own messages for errors. Winsock is started by start_up.
#include "platform/socket.h"

// Room in each select set for every connect a dial can have under way at once
// (one more at most every 300 ms within its 30 s, about a hundred); Winsock's
// default is 64.
#define FD_SETSIZE 128
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <mstcpip.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "platform/connect_policy.h"
#include "platform/socket_shared.h"
#include "platform/wide_text_windows.h"

namespace platform {
namespace {

// TCP_KEEPCNT of the Windows SDK (Windows 10 version 1703 and later); older
// systems refuse it and keep their own count.
constexpr int tcp_keepcnt = 16;

SOCKET native(SocketHandle socket) {
    return static_cast<SOCKET>(socket);
}

Transfer transfer_result(int result) {
    if (result != SOCKET_ERROR) {
        return {.status = Status::done, .bytes = static_cast<std::size_t>(result)};
    }
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK) {
        return {.status = Status::would_block};
    }
    return {.status = Status::failed, .error = error};
}

// Winsock's calls take int sizes; a longer buffer is served in parts.
int call_size(std::size_t size) {
    return static_cast<int>(std::min<std::size_t>(size, INT_MAX));
}

// The wait left until the deadline for select, rounded up so that a wait never
// ends early; nullopt waits without limit. Long waits go in day-long parts.
std::optional<timeval> select_timeout(const Deadline& deadline) {
    if (!deadline) {
        return std::nullopt;
    }
    using std::chrono::microseconds;
    const auto left = std::chrono::ceil<microseconds>(*deadline - Clock::now());
    const microseconds::rep bounded = std::clamp<microseconds::rep>(left.count(), 0, 86'400'000'000);
    timeval timeout{};
    timeout.tv_sec = static_cast<long>(bounded / 1'000'000);
    timeout.tv_usec = static_cast<long>(bounded % 1'000'000);
    return timeout;
}

// The sets of sockets select watches: for reading, for writing, and for
// errors, where a failed connect shows (never as writable).
struct SelectSets {
    fd_set readable;
    fd_set writable;
    fd_set failed;
};

// select takes no empty set, only a null one.
fd_set* unless_empty(fd_set& set) {
    return set.fd_count > 0 ? &set : nullptr;
}

// Waits with select until a socket in the sets is ready or the deadline passes.
// select keeps only the ready sockets in the sets, so `fill` puts the watched
// ones in anew before each call; when done, the sets hold the ready ones.
// select rather than WSAPoll: WSAPoll did not report a failed connect before
// Windows 10 version 2004 (the wait ran to its end), and select reports it on
// every version and under wine alike.
template <class Fill>
Outcome select_until(SelectSets& sets, const Fill& fill, const Deadline& deadline) {
    for (;;) {
        FD_ZERO(&sets.readable);
        FD_ZERO(&sets.writable);
        FD_ZERO(&sets.failed);
        fill(sets);
        std::optional<timeval> timeout = select_timeout(deadline);
        const int ready = ::select(0, unless_empty(sets.readable), unless_empty(sets.writable),
                                   unless_empty(sets.failed), timeout ? &*timeout : nullptr);
        if (ready > 0) {
            return {Status::done, 0};
        }
        if (ready == SOCKET_ERROR) {
            return {Status::failed, WSAGetLastError()};
        }
        if (deadline && Clock::now() >= *deadline) {
            return {Status::timed_out, 0};
        }
    }
}

static_assert(windows_connect::wsaenetunreach == WSAENETUNREACH);
static_assert(windows_connect::wsaetimedout == WSAETIMEDOUT);
static_assert(windows_connect::wsaeconnrefused == WSAECONNREFUSED);
static_assert(windows_connect::wsaehostunreach == WSAEHOSTUNREACH);
static_assert(windows_connect::no_syn_retransmissions == TCP_INITIAL_RTO_NO_SYN_RETRANSMISSIONS);

// Gives the connect to come its SYN schedule (connect_policy.h, which
// says why). Best effort: a system without the option (wine) keeps its own.
// mingw-w64 declares the option and its parameters.
void set_initial_rto(SocketHandle socket, int earlier_connects) {
    const windows_connect::InitialRto rto = windows_connect::initial_rto(earlier_connects);
    TCP_INITIAL_RTO_PARAMETERS parameters{};
    parameters.Rtt = rto.rtt_milliseconds;
    parameters.MaxSynRetransmissions = rto.max_syn_retransmissions;
    DWORD returned = 0;
    ::WSAIoctl(native(socket), SIO_TCP_INITIAL_RTO, &parameters, sizeof parameters, nullptr, 0, &returned, nullptr,
               nullptr);
}

// An IPv6 socket on Windows takes IPv6 addresses only unless told otherwise;
// dual-stack, it also connects to an IPv4-mapped address (::ffff:a.b.c.d), as
// on Linux.
void allow_ipv4_mapped(SOCKET socket) {
    const DWORD off = 0;
    ::setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&off), sizeof off);
}

}  // namespace

Lookup resolve_with_system(const std::string& host, const std::string& port, LookupMode mode) {
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV | (mode == LookupMode::numeric_only ? AI_NUMERICHOST : 0);
    ADDRINFOW* list = nullptr;
    // Names go to the system in UTF-16; a name is in its ASCII (IDNA) form by now.
    const int status = ::GetAddrInfoW(to_utf16(host).c_str(), to_utf16(port).c_str(), &hints, &list);

    Lookup lookup;
    if (status != 0) {
        const bool no_such_host = status == WSAHOST_NOT_FOUND || status == WSANO_DATA;
        lookup.failure = no_such_host ? Lookup::Failure::no_such_host : Lookup::Failure::other;
        lookup.reason = error_text(status);
        return lookup;
    }
    collect_addresses(list, lookup);
    ::FreeAddrInfoW(list);
    return lookup;
}

SocketHandle open_tcp_socket(const SocketAddress& address, SocketError& error) {
    const int family = reinterpret_cast<const sockaddr*>(address.storage)->sa_family;
    // Not inherited by child processes, the counterpart of close-on-exec.
    const SOCKET socket =
        ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) {
        error = WSAGetLastError();
        return invalid_socket;
    }
    if (family == AF_INET6) {
        allow_ipv4_mapped(socket);
    }
    const SocketHandle handle = static_cast<SocketHandle>(socket);
    if (const Outcome outcome = set_blocking(handle, false); outcome.status != Status::done) {
        ::closesocket(socket);
        error = outcome.error;
        return invalid_socket;
    }
    error = 0;
    return handle;
}

void enable_keep_alive(SocketHandle socket, std::chrono::seconds idle, std::chrono::seconds interval, int probe_count) {
    // Switches keep-alive on and sets both times, on every Windows version.
    tcp_keepalive settings{};
    settings.onoff = 1;
    settings.keepalivetime = static_cast<ULONG>(std::chrono::milliseconds(idle).count());
    settings.keepaliveinterval = static_cast<ULONG>(std::chrono::milliseconds(interval).count());
    DWORD returned = 0;
    ::WSAIoctl(native(socket), SIO_KEEPALIVE_VALS, &settings, sizeof settings, nullptr, 0, &returned, nullptr, nullptr);
    ::setsockopt(native(socket), IPPROTO_TCP, tcp_keepcnt, reinterpret_cast<const char*>(&probe_count),
                 sizeof probe_count);
}

void disable_nagle_delay(SocketHandle socket) {
    const BOOL on = TRUE;
    ::setsockopt(native(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

Outcome start_connect(SocketHandle socket, const SocketAddress& address, int earlier_connects) {
    set_initial_rto(socket, earlier_connects);
    if (::connect(native(socket), reinterpret_cast<const sockaddr*>(address.storage), static_cast<int>(address.size)) ==
        0) {
        return {Status::done, 0};
    }
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK) {
        return {Status::would_block, 0};
    }
    return {Status::failed, error};
}

bool connect_again_after(SocketError error) {
    return windows_connect::after_failed_connect(error) == windows_connect::AfterFailedConnect::connect_again;
}

Outcome connect_result(SocketHandle socket) {
    int error = 0;
    int size = sizeof error;
    if (::getsockopt(native(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0) {
        error = WSAGetLastError();
    }
    return {error == 0 ? Status::done : Status::failed, error};
}

Outcome wait_until_ready(SocketHandle socket, Readiness readiness, Deadline deadline) {
    SelectSets sets;
    // Not the exception set: on a connected socket it means out-of-band data,
    // which would wake the wait again and again while recv and send would block.
    return select_until(
        sets,
        [socket, readiness](SelectSets& watched) {
            FD_SET(native(socket), readiness == Readiness::readable ? &watched.readable : &watched.writable);
        },
        deadline);
}

bool readable_now(SocketHandle socket) {
    return wait_until_ready(socket, Readiness::readable, Clock::now()).status != Status::timed_out;
}

Outcome wait_for_connect(SocketHandle socket, Deadline deadline) {
    // A failed connect shows in the exception set, not the writable one.
    SelectSets sets;
    return select_until(
        sets,
        [socket](SelectSets& watched) {
            FD_SET(native(socket), &watched.writable);
            FD_SET(native(socket), &watched.failed);
        },
        deadline);
}

Outcome wait_for_connects(std::span<const SocketHandle> sockets, Deadline deadline,
                          std::vector<std::size_t>& finished) {
    SelectSets sets;
    const Outcome outcome = select_until(
        sets,
        [sockets](SelectSets& watched) {
            for (const SocketHandle socket : sockets) {
                FD_SET(native(socket), &watched.writable);
                FD_SET(native(socket), &watched.failed);
            }
        },
        deadline);
    finished.clear();
    for (std::size_t index = 0; outcome.status == Status::done && index < sockets.size(); ++index) {
        if (FD_ISSET(native(sockets[index]), &sets.writable) || FD_ISSET(native(sockets[index]), &sets.failed)) {
            finished.push_back(index);
        }
    }
    return outcome;
}

Outcome set_blocking(SocketHandle socket, bool blocking) {
    u_long non_blocking = blocking ? 0 : 1;
    if (::ioctlsocket(native(socket), FIONBIO, &non_blocking) != 0) {
        return {Status::failed, WSAGetLastError()};
    }
    return {Status::done, 0};
}

Transfer receive(SocketHandle socket, char* buffer, std::size_t size) {
    return transfer_result(::recv(native(socket), buffer, call_size(size), 0));
}

Transfer send(SocketHandle socket, const char* data, std::size_t size) {
    return transfer_result(::send(native(socket), data, call_size(size), 0));
}

std::optional<SocketAddress> local_address(SocketHandle socket) {
    SocketAddress address;
    int size = sizeof address.storage;
    if (::getsockname(native(socket), reinterpret_cast<sockaddr*>(address.storage), &size) != 0) {
        return std::nullopt;
    }
    address.size = static_cast<std::uint32_t>(size);
    return address;
}

void close_socket(SocketHandle socket) {
    ::closesocket(native(socket));
}

// The system's message for a Winsock error, in US English where the system has
// it (as the rest of the error text is), else in the user's language; without
// its closing period and line break.
std::string error_text(SocketError error) {
    wchar_t* message = nullptr;
    constexpr DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER;
    DWORD length = 0;
    for (const DWORD language : {DWORD{MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)}, DWORD{0}}) {
        length = FormatMessageW(flags, nullptr, static_cast<DWORD>(error), language,
                                reinterpret_cast<wchar_t*>(&message), 0, nullptr);
        if (length != 0) {
            break;
        }
    }
    if (length == 0) {
        return "winsock error " + std::to_string(error);
    }
    std::string text = to_utf8(std::wstring_view(message, length));
    LocalFree(message);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    if (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    return lower_first_letter(std::move(text));
}

}  // namespace platform
