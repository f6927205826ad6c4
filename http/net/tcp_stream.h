// A Stream over a connected TCP socket. Without a deadline, reads and writes
// block in the kernel (one system call each); with one, the socket is
// non-blocking and each wait is bounded by it. Errors name the two ends.
#pragma once

#include <cstddef>

#include "http/net/stream.h"
#include "http/recycled.h"
#include "platform/socket.h"

namespace http::net {

class TcpStream final : public Stream, public RecycledAllocation<TcpStream> {
public:
    // Takes ownership of a connected socket, still non-blocking from its connect,
    // whose peer is `remote`.
    TcpStream(platform::SocketHandle socket, const platform::SocketAddress& remote);
    ~TcpStream() override;
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;

    // Errors read "read tcp LOCAL->REMOTE: REASON" (ErrorKind::network), or
    // "read tcp LOCAL->REMOTE: i/o timeout" (ErrorKind::timeout); writes likewise.
    Result<std::size_t> read(char* buffer, std::size_t size) override;
    Error write(const char* data, std::size_t size) override;
    void set_deadline(Deadline deadline) override { deadline_ = deadline; }
    bool readable_now() const override;

    // The socket itself, for inspecting its settings; it stays owned by the stream.
    platform::SocketHandle handle() const noexcept { return socket_; }

private:
    // The error of a failed or timed-out read or write (`operation` is "read" or "write").
    Error failure(const char* operation, platform::Outcome outcome) const;
    // Puts the socket in the mode the deadline calls for: blocking without one.
    // Switched only when a read or write needs it, so a deadline set and removed
    // without I/O in between costs nothing.
    platform::Outcome match_mode_to_deadline() {
        return blocking_ != deadline_.has_value() ? platform::Outcome{} : switch_mode();
    }
    platform::Outcome switch_mode();

    platform::SocketHandle socket_;
    platform::SocketAddress remote_;
    Deadline deadline_;
    bool blocking_ = false;
};

}  // namespace http::net
