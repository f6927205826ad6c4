// dial_tcp and TcpStream against listening sockets on loopback: connecting,
// exchanging bytes, socket settings, and the texts and kinds of their errors.
// No name other than "localhost" is ever looked up here.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "http/net/dial.h"
#include "http/net/tcp_stream.h"
#include "tests/support/request_to.h"

namespace {

using namespace std::chrono_literals;
using http::test_support::endpoint_at;

http::Deadline in(std::chrono::milliseconds time) {
    return http::Clock::now() + time;
}

// A file descriptor that closes itself.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// A listening TCP socket on a loopback address at a port the system picks.
class Listener {
public:
    // `ip` is "127.0.0.1" or "::1"; on failure (no IPv6 here) ok() is false.
    explicit Listener(const std::string& ip, int backlog = 8) {
        sockaddr_storage address{};
        socklen_t size = 0;
        if (ip.find(':') == std::string::npos) {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
            v4->sin_family = AF_INET;
            ::inet_pton(AF_INET, ip.c_str(), &v4->sin_addr);
            size = sizeof *v4;
        } else {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
            v6->sin6_family = AF_INET6;
            ::inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr);
            size = sizeof *v6;
        }
        Descriptor socket(::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (socket.get() < 0 || ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(socket.get(), backlog) != 0 ||
            ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            return;
        }
        const in_port_t port = address.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                                            : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port;
        port_ = std::to_string(ntohs(port));
        socket_ = std::move(socket);
    }

    bool ok() const { return socket_.get() >= 0; }
    const std::string& port() const { return port_; }

    // The next connection, waiting at most five seconds; its reads wait as long.
    Descriptor accept() {
        pollfd entry{socket_.get(), POLLIN, 0};
        if (::poll(&entry, 1, 5000) != 1) {
            return Descriptor();
        }
        Descriptor connection(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        const timeval limit{5, 0};
        ::setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        return connection;
    }

    // Stops listening: connections to the port are refused from now on.
    void close() { socket_ = Descriptor(); }

private:
    Descriptor socket_;
    std::string port_;
};

std::unique_ptr<http::net::Stream> dial_ok(const std::string& host, const std::string& port) {
    auto stream = http::net::dial_tcp(endpoint_at(host, port), in(5000ms));
    if (!stream.ok()) {
        ADD_FAILURE() << stream.error().text();
        return nullptr;
    }
    return std::move(stream).value();
}

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}
bool ends_with(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The loopback addresses, as dialed and as errors show them.
struct Loopback {
    const char* ip;
    const char* shown;
};

class DialLoopback : public testing::TestWithParam<Loopback> {
protected:
    void SetUp() override {
        if (!listener_.ok()) {
            GTEST_SKIP() << "cannot listen on " << GetParam().ip;
        }
    }
    Listener listener_{GetParam().ip};
};

INSTANTIATE_TEST_SUITE_P(Dial, DialLoopback,
                         testing::Values(Loopback{"127.0.0.1", "127.0.0.1"}, Loopback{"::1", "[::1]"}),
                         [](const auto& test) { return test.index == 0 ? "IPv4" : "IPv6"; });

TEST_P(DialLoopback, ExchangesBytesBothWaysThenReadsZeroAtEnd) {
    auto stream = dial_ok(GetParam().ip, listener_.port());
    ASSERT_NE(stream, nullptr);
    Descriptor server = listener_.accept();
    ASSERT_GE(server.get(), 0);

    ASSERT_TRUE(stream->write("ping", 4).ok());
    char received[4];
    ASSERT_EQ(::recv(server.get(), received, sizeof received, MSG_WAITALL), 4);
    EXPECT_EQ(std::string(received, 4), "ping");

    ASSERT_EQ(::send(server.get(), "pong", 4, 0), 4);
    server = Descriptor();
    std::string reply;
    char buffer[16];
    for (int reads = 0; reads < 8; ++reads) {
        auto got = stream->read(buffer, sizeof buffer);
        ASSERT_TRUE(got.ok()) << got.error().text();
        if (got.value() == 0) {
            break;
        }
        reply.append(buffer, got.value());
    }
    EXPECT_EQ(reply, "pong");
    auto after_end = stream->read(buffer, sizeof buffer);
    ASSERT_TRUE(after_end.ok());
    EXPECT_EQ(after_end.value(), 0u);
}

TEST_P(DialLoopback, RefusedConnectionNamesAddressAndReason) {
    const std::string port = listener_.port();
    listener_.close();
    auto stream = http::net::dial_tcp(endpoint_at(GetParam().ip, port), in(5000ms));
    ASSERT_FALSE(stream.ok());
    EXPECT_EQ(stream.error().kind(), http::ErrorKind::network);
    EXPECT_EQ(stream.error().text(),
              std::string("dial tcp ") + GetParam().shown + ":" + port + ": connect: connection refused");
}

TEST(Dial, ResolvesLocalhost) {
    Listener listener("127.0.0.1");
    ASSERT_TRUE(listener.ok());
    auto stream = dial_ok("localhost", listener.port());
    ASSERT_NE(stream, nullptr);
    EXPECT_GE(listener.accept().get(), 0);
}

TEST(Dial, SetsKeepAliveNoDelayNonBlockingCloseOnExec) {
    Listener listener("127.0.0.1");
    ASSERT_TRUE(listener.ok());
    auto stream = dial_ok("127.0.0.1", listener.port());
    ASSERT_NE(stream, nullptr);
    const int fd = static_cast<int>(dynamic_cast<http::net::TcpStream&>(*stream).handle());

    const auto option = [fd](int level, int name) {
        int value = -1;
        socklen_t size = sizeof value;
        EXPECT_EQ(::getsockopt(fd, level, name, &value, &size), 0);
        return value;
    };
    EXPECT_NE(option(SOL_SOCKET, SO_KEEPALIVE), 0);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 30);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 15);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), 9);
    EXPECT_NE(option(IPPROTO_TCP, TCP_NODELAY), 0);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
}

TEST(Dial, PassedDeadlineIsATimeoutWhileResolvingOrConnecting) {
    Listener listener("127.0.0.1");
    ASSERT_TRUE(listener.ok());
    const struct {
        const char* host;
        std::string text;
    } cases[] = {
        {"localhost", "lookup localhost: i/o timeout"},
        {"127.0.0.1", "dial tcp 127.0.0.1:" + listener.port() + ": i/o timeout"},
    };
    for (const auto& c : cases) {
        auto stream = http::net::dial_tcp(endpoint_at(c.host, listener.port()), http::Clock::now() - 1s);
        ASSERT_FALSE(stream.ok()) << c.host;
        EXPECT_EQ(stream.error().kind(), http::ErrorKind::timeout) << c.host;
        EXPECT_EQ(stream.error().text(), c.text);
    }
}

TEST(Dial, ConnectionNobodyAnswersTimesOutAtTheDeadline) {
    // A listener that never accepts and queues no connection: once its queue
    // is full, the system drops further connection requests unanswered.
    Listener listener("127.0.0.1", 0);
    ASSERT_TRUE(listener.ok());
    std::vector<std::unique_ptr<http::net::Stream>> queued;
    for (int filler = 0; filler < 2; ++filler) {
        if (auto stream = http::net::dial_tcp(endpoint_at("127.0.0.1", listener.port()), in(100ms)); stream.ok()) {
            queued.push_back(std::move(stream).value());
        }
    }
    auto stream = http::net::dial_tcp(endpoint_at("127.0.0.1", listener.port()), in(100ms));
    ASSERT_FALSE(stream.ok());
    EXPECT_EQ(stream.error().kind(), http::ErrorKind::timeout);
    EXPECT_EQ(stream.error().text(), "dial tcp 127.0.0.1:" + listener.port() + ": i/o timeout");
}

TEST(Dial, MalformedAddressesFailWithoutTheResolver) {
    const struct {
        const char* host;
        const char* port;
        const char* text;
    } cases[] = {
        {"fe80::1%nosuchinterface0", "80", "lookup fe80::1%nosuchinterface0: no such host"},
        {"1::2::3", "80", "lookup 1::2::3: no such host"},
        {"127.0.0.1", "65536", "dial tcp: address 127.0.0.1:65536: invalid port"},
        {"::1", "http", "dial tcp: address [::1]:http: invalid port"},
    };
    for (const auto& c : cases) {
        auto stream = http::net::dial_tcp(endpoint_at(c.host, c.port), in(5000ms));
        ASSERT_FALSE(stream.ok()) << c.host;
        EXPECT_EQ(stream.error().kind(), http::ErrorKind::network) << c.host;
        EXPECT_EQ(stream.error().text(), c.text);
    }
}

// A connection whose peer accepted it and then does nothing.
class DialTcpStream : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(listener_.ok());
        stream_ = dial_ok("127.0.0.1", listener_.port());
        ASSERT_NE(stream_, nullptr);
        server_ = listener_.accept();
        ASSERT_GE(server_.get(), 0);
    }

    void expect_timeout(const http::Error& error, const std::string& operation) {
        EXPECT_EQ(error.kind(), http::ErrorKind::timeout);
        EXPECT_TRUE(starts_with(error.text(), operation + " tcp 127.0.0.1:")) << error.text();
        EXPECT_TRUE(ends_with(error.text(), "->127.0.0.1:" + listener_.port() + ": i/o timeout")) << error.text();
    }

    Listener listener_{"127.0.0.1"};
    std::unique_ptr<http::net::Stream> stream_;
    Descriptor server_;
};

TEST_F(DialTcpStream, ReadWithoutDataTimesOutAtTheDeadline) {
    stream_->set_deadline(in(100ms));
    char buffer[16];
    auto got = stream_->read(buffer, sizeof buffer);
    ASSERT_FALSE(got.ok());
    expect_timeout(got.error(), "read");
}

// Without a deadline a read blocks in the kernel (no readiness poll in front of
// it); with one the socket turns non-blocking so that every wait is bounded.
// Each switch must hold whichever mode the stream was in before.
TEST_F(DialTcpStream, ReadsBlockWithoutDeadlineAndStayBoundedWithOne) {
    const int fd = static_cast<int>(dynamic_cast<http::net::TcpStream&>(*stream_).handle());
    const auto non_blocking = [fd] { return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; };
    char buffer[16];

    ASSERT_EQ(::send(server_.get(), "a", 1, 0), 1);
    auto got = stream_->read(buffer, sizeof buffer);
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_FALSE(non_blocking());

    stream_->set_deadline(in(100ms));
    got = stream_->read(buffer, sizeof buffer);
    ASSERT_FALSE(got.ok());
    expect_timeout(got.error(), "read");
    EXPECT_TRUE(non_blocking());

    // Back without a deadline: a reply slower than any deadline used above still arrives.
    stream_->set_deadline(std::nullopt);
    std::thread late_reply([this] {
        std::this_thread::sleep_for(300ms);
        ::send(server_.get(), "late", 4, 0);
    });
    got = stream_->read(buffer, sizeof buffer);
    late_reply.join();
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(std::string(buffer, got.value()), "late");
    EXPECT_FALSE(non_blocking());
}

// What an idle connection's check sees: nothing while the peer is quiet, then
// unasked bytes, then (with those read) the peer's close.
TEST_F(DialTcpStream, ReadableNowTellsQuietFromBytesAndFromClose) {
    // Loopback delivers at once, but a loaded machine may take a moment.
    const auto becomes_readable = [this] {
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (stream_->readable_now()) {
                return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    };
    EXPECT_FALSE(stream_->readable_now());
    ASSERT_EQ(::send(server_.get(), "x", 1, 0), 1);
    EXPECT_TRUE(becomes_readable());
    char byte = 0;
    ASSERT_TRUE(stream_->read(&byte, 1).ok());
    EXPECT_FALSE(stream_->readable_now());
    server_ = Descriptor();
    EXPECT_TRUE(becomes_readable());
}

TEST_F(DialTcpStream, WriteThatFillsTheSocketTimesOutAtTheDeadline) {
    // Far more than loopback socket buffers hold, so the write must wait.
    const std::vector<char> data(64 << 20, 'x');
    stream_->set_deadline(in(100ms));
    expect_timeout(stream_->write(data.data(), data.size()), "write");
}

TEST_F(DialTcpStream, WritesToResetConnectionFailWithoutSignal) {
    const linger reset{1, 0};
    ASSERT_EQ(::setsockopt(server_.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    server_ = Descriptor();
    // The reset may arrive after the first write. The first failure reports it;
    // writing again on the dead socket is where a system raises SIGPIPE.
    const std::vector<char> data(64 << 10, 'x');
    std::vector<http::Error> failures;
    for (int attempt = 0; attempt < 100 && failures.size() < 2; ++attempt) {
        if (http::Error error = stream_->write(data.data(), data.size()); !error.ok()) {
            failures.push_back(error);
        }
    }
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_TRUE(ends_with(failures[0].text(), ": connection reset by peer")) << failures[0].text();
    EXPECT_TRUE(ends_with(failures[1].text(), ": broken pipe")) << failures[1].text();
    for (const http::Error& error : failures) {
        EXPECT_EQ(error.kind(), http::ErrorKind::network);
        EXPECT_TRUE(starts_with(error.text(), "write tcp 127.0.0.1:")) << error.text();
    }
}

}  // namespace
