// The benchmark's yardstick: the least an HTTP/1.1 client can do to fetch PATH
// COUNT times over one kept-alive TCP connection (a new one after a response
// that says "Connection: close"). Each body is read by its Content-Length into
// one reused 128 KiB buffer and dropped; no decoding.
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
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            fail("send");
        }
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
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            fail("recv");
        }
        if (n == 0) {
            errno = 0;
            fail("connection closed early");
        }
        return filled + static_cast<size_t>(n);
    }
}

// Whether a line of the head starts with `name` (lower case, colon included),
// and where its value begins.
size_t header_value(std::string_view head, std::string_view name) {
    for (size_t line = head.find("\r\n"); line != std::string_view::npos; line = head.find("\r\n", line + 2)) {
        if (head.size() - line - 2 < name.size()) {
            break;
        }
        bool match = true;
        for (size_t i = 0; i < name.size() && match; ++i) {
            match = std::tolower(static_cast<unsigned char>(head[line + 2 + i])) == name[i];
        }
        if (match) {
            return line + 2 + name.size();
        }
    }
    return std::string_view::npos;
}

// The Content-Length value in a response head, or -1 when there is none.
long long content_length(std::string_view head) {
    const size_t value = header_value(head, "content-length:");
    if (value == std::string_view::npos) {
        return -1;
    }
    char* end = nullptr;
    const long long length = std::strtoll(head.data() + value, &end, 10);
    return length >= 0 ? length : -1;
}

bool asks_to_close(std::string_view head) {
    const size_t value = header_value(head, "connection:");
    return value != std::string_view::npos && head.substr(value, 7).find("close") != std::string_view::npos;
}

// One response: the head, then exactly Content-Length body bytes. Tells whether
// the server closes the connection after it.
bool read_response(int socket) {
    size_t filled = 0;
    size_t head_end = std::string_view::npos;
    while (head_end == std::string_view::npos) {
        filled = receive_more(socket, filled);
        head_end = std::string_view(buffer, filled).find("\r\n\r\n");
    }
    const std::string_view head(buffer, head_end + 2);
    const bool closing = asks_to_close(head);
    long long remaining = content_length(head);
    if (remaining < 0) {
        errno = 0;
        fail("response without Content-Length");
    }
    remaining -= static_cast<long long>(filled - (head_end + 4));
    while (remaining > 0) {
        ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            fail("recv body");
        }
        remaining -= n;
    }
    if (remaining < 0) {
        errno = 0;
        fail("more bytes than Content-Length");
    }
    return closing;
}

int connect_to(const sockaddr_in& address) {
    int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket < 0) {
        fail("socket");
    }
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        fail("connect");
    }
    int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return socket;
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
    int socket = connect_to(address);
    for (int i = 0; i < count; ++i) {
        send_all(socket, request);
        if (read_response(socket) && i + 1 < count) {
            ::close(socket);
            socket = connect_to(address);
        }
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;

    ::close(socket);
    std::printf("%lld\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()));
    return 0;
}
