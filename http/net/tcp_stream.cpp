// TcpStream: blocking socket I/O while no deadline applies, non-blocking I/O
// with bounded waits while one does, and the texts of its errors.
#include "http/net/tcp_stream.h"

namespace http::net {

// Moves bytes between its callers and one TCP socket, which it owns from construction until the
// destructor closes it. read and write first bring the socket into the mode the deadline calls
// for, then try the transfer, and wait for readiness only when it neither succeeded nor failed.
// Failures and expired waits both go through failure, which builds the error text.
TcpStream::TcpStream(platform::SocketHandle socket, const platform::SocketAddress& remote)
    : socket_(socket), remote_(remote) {}

TcpStream::~TcpStream() {
    platform::close_socket(socket_);
}

platform::Outcome TcpStream::switch_mode() {
    const bool wanted = !deadline_.has_value();
    const platform::Outcome outcome = platform::set_blocking(socket_, wanted);
    // The new mode is recorded only once it has taken effect, so after a failure the next read or
    // write tries the switch again.
    if (outcome.status == platform::Status::done) {
        blocking_ = wanted;
    }
    return outcome;
}

Result<std::size_t> TcpStream::read(char* buffer, std::size_t size) {
    if (const platform::Outcome mode = match_mode_to_deadline(); mode.status != platform::Status::done) {
        return failure("read", mode);
    }
    for (;;) {
        const platform::Transfer received = platform::receive(socket_, buffer, size);
        if (received.status == platform::Status::done) {
            return received.bytes;
        }
        if (received.status == platform::Status::failed) {
            return failure("read", {received.status, received.error});
        }
        // After the wait the receive is tried again. The deadline is a point in time, so further
        // rounds do not extend it.
        const platform::Outcome ready = platform::wait_until_ready(socket_, platform::Readiness::readable, deadline_);
        if (ready.status != platform::Status::done) {
            return failure("read", ready);
        }
    }
}

bool TcpStream::readable_now() const {
    return platform::readable_now(socket_);
}

Error TcpStream::write(const char* data, std::size_t size) {
    if (const platform::Outcome mode = match_mode_to_deadline(); mode.status != platform::Status::done) {
        return failure("write", mode);
    }
    while (size > 0) {
        const platform::Transfer sent = platform::send(socket_, data, size);
        if (sent.status == platform::Status::done) {
            // A send may take only part of the data: if 600 of 1000 bytes went out, the next round
            // sends the other 400. When a later round fails, the caller is not told how much was
            // already sent.
            data += sent.bytes;
            size -= sent.bytes;
            continue;
        }
        if (sent.status == platform::Status::failed) {
            return failure("write", {sent.status, sent.error});
        }
        const platform::Outcome ready = platform::wait_until_ready(socket_, platform::Readiness::writable, deadline_);
        if (ready.status != platform::Status::done) {
            return failure("write", ready);
        }
    }
    return {};
}

Error TcpStream::failure(const char* operation, platform::Outcome outcome) const {
    const std::optional<platform::SocketAddress> local = platform::local_address(socket_);
    std::string text = operation;
    text += " tcp ";
    // If the local address cannot be found, it is left out together with the arrow, giving "read
    // tcp REMOTE: ".
    text += local ? platform::address_text(*local) + "->" : std::string();
    text += platform::address_text(remote_);
    text += ": ";
    if (outcome.status == platform::Status::timed_out) {
        return Error(ErrorKind::timeout, text + "i/o timeout");
    }
    return Error(ErrorKind::network, text + platform::error_text(outcome.error));
}

}  // namespace http::net
