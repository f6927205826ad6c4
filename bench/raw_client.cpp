// The benchmark's yardstick: the least an HTTP/1.1 client can do to fetch PATH
// COUNT times over one kept-alive TCP connection. Each body is read by its
// Content-Length into one reused 128 KiB buffer and dropped; no decoding.
//
// Usage: raw_client HOST PORT PATH COUNT   (HOST is a numeric IPv4 address)
// Prints the nanoseconds on the monotonic clock from just before the connect
// to just after the last body byte, the span fetchbench calls its total.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "raw_client: %s: %s\n", what, errno ? std::strerror(errno) : "unexpected data");
    std::exit(1);
}

char buffer[128 * 1024];

void send_all(int socket, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail("send");
        sent += static_cast<size_t>(n);
    }
}

// Reads into buffer from offset; returns the new fill level. End of stream is an error:
// the server must keep the connection open until the last body is read.
size_t receive_more(int socket, size_t filled) {
    if (filled == sizeof buffer) {
        errno = 0;
        fail("response head larger than the buffer");
    }
    for (;;) {
        ssize_t n = ::recv(socket, buffer + filled, sizeof buffer - filled, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("recv");
        if (n == 0) {
            errno = 0;
            fail("connection closed early");
        }
        return filled + static_cast<size_t>(n);
    }
}

// The Content-Length value in a response head, or -1 when there is none.
long long content_length(std::string_view head) {
    constexpr std::string_view name = "\r\ncontent-length:";
    for (size_t line = head.find("\r\n"); line != std::string_view::npos; line = head.find("\r\n", line + 2)) {
        if (head.size() - line < name.size()) break;
        bool match = true;
        for (size_t i = 0; i < name.size() && match; ++i) {
            match = std::tolower(static_cast<unsigned char>(head[line + i])) == name[i];
        }
        if (!match) continue;
        char* end = nullptr;
        long long value = std::strtoll(head.data() + line + name.size(), &end, 10);
        return value >= 0 ? value : -1;
    }
    return -1;
}

// One response: the head, then exactly Content-Length body bytes.
void read_response(int socket) {
    size_t filled = 0;
    size_t head_end = std::string_view::npos;
    while (head_end == std::string_view::npos) {
        filled = receive_more(socket, filled);
        head_end = std::string_view(buffer, filled).find("\r\n\r\n");
    }
    long long remaining = content_length(std::string_view(buffer, head_end + 2));
    if (remaining < 0) {
        errno = 0;
        fail("response without Content-Length");
    }
    remaining -= static_cast<long long>(filled - (head_end + 4));
    while (remaining > 0) {
        ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail("recv body");
        remaining -= n;
    }
    if (remaining < 0) {
        errno = 0;
        fail("more bytes than Content-Length");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: raw_client HOST PORT PATH COUNT\n");
        return 2;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
    if (inet_pton(AF_INET, argv[1], &address.sin_addr) != 1) {
        std::fprintf(stderr, "raw_client: HOST must be a numeric IPv4 address\n");
        return 2;
    }
    const int count = std::atoi(argv[4]);
    const std::string request =
        std::string("GET ") + argv[3] + " HTTP/1.1\r\nHost: " + argv[1] + ":" + argv[2] + "\r\n\r\n";

    const auto start = std::chrono::steady_clock::now();
    int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket < 0) fail("socket");
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("connect");
    int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    for (int i = 0; i < count; ++i) {
        send_all(socket, request);
        read_response(socket);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;

    ::close(socket);
    std::printf("%lld\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()));
    return 0;
}
