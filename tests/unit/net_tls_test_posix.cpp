// TLS client against an OpenSSL server on loopback: certificates made at test
// time with the openssl tool, a trusted test CA through SSL_CERT_FILE, the
// ClientHello inspected on the server side, and every failure's text.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "http/endpoint.h"
#include "http/net/tls.h"
#include "platform/cpu_features.h"
#include "tests/support/request_to.h"

namespace {

using namespace std::chrono_literals;
using http::ErrorKind;
using http::Result;
using http::net::TlsStream;

// No wait in these tests lasts longer, whatever the deadline.
constexpr auto longest_wait = 10s;

// Clamped at zero because poll() takes a negative timeout as "wait forever"; a limit already
// passed then means one immediate check.
int milliseconds_until(http::Clock::time_point limit) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - http::Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// A blocking TCP client socket as a Stream; waits honour the deadline.
class SocketStream final : public http::net::Stream {
public:
    // Every deadline the stream is given, in order, for the tests to inspect.
    using DeadlineLog = std::vector<http::Deadline>;

    // Connects during construction and keeps the outcome in connected_, since a constructor has no
    // result to return. The descriptor belongs to this object and is closed with it, which is how
    // the server notices that the client has gone.
    SocketStream(std::uint16_t port, std::shared_ptr<DeadlineLog> log, std::chrono::milliseconds deadline_cap)
        : fd_(::socket(AF_INET, SOCK_STREAM, 0)), log_(std::move(log)), deadline_cap_(deadline_cap) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~SocketStream() override { ::close(fd_); }

    bool connected() const { return connected_; }

    // Returns 0 when the peer has closed its side, as recv() does; whether that is a proper end is
    // for the TLS layer above to decide.
    Result<std::size_t> read(char* buffer, std::size_t size) override {
        // The socket is blocking, so the wait has to come before recv(), which knows nothing of
        // the deadline.
        if (http::Error error = wait_for(POLLIN); !error.ok()) {
            return error;
        }
        const ssize_t received = ::recv(fd_, buffer, size, 0);
        if (received < 0) {
            return http::Error(ErrorKind::network, std::string("read: ") + std::strerror(errno));
        }
        return static_cast<std::size_t>(received);
    }

    // send() may take only part of the data, so the loop advances by what was sent and waits anew
    // before the next part. MSG_NOSIGNAL turns a write to a closed peer into an error instead of
    // SIGPIPE.
    http::Error write(const char* data, std::size_t size) override {
        while (size > 0) {
            if (http::Error error = wait_for(POLLOUT); !error.ok()) {
                return error;
            }
            const ssize_t sent = ::send(fd_, data, size, MSG_NOSIGNAL);
            if (sent < 0) {
                return http::Error(ErrorKind::network, std::string("write: ") + std::strerror(errno));
            }
            data += sent;
            size -= static_cast<std::size_t>(sent);
        }
        return {};
    }

    // Logs the clearing of a deadline as well, as an empty entry, so a test can check both the
    // order and the number of calls. The log may be null when a test has no interest in it.
    void set_deadline(http::Deadline deadline) override {
        deadline_ = deadline;
        if (log_) {
            log_->push_back(deadline);
        }
    }

    bool readable_now() const override { return false; }

private:
    // While a deadline is set, a wait also ends after deadline_cap_, so that a
    // time-out test need not last the real handshake limit.
    http::Error wait_for(short events) {
        const auto now = http::Clock::now();
        // Takes the earliest of the limits that apply. With a deadline several seconds away and a
        // cap of 200 ms the wait ends after 200 ms; with no deadline set the cap is ignored and
        // longest_wait applies. The cap counts from the start of each wait, not from
        // set_deadline().
        auto limit = now + longest_wait;
        if (deadline_) {
            limit = std::min({limit, *deadline_, now + deadline_cap_});
        }
        pollfd descriptor{fd_, events, 0};
        const int ready = ::poll(&descriptor, 1, milliseconds_until(limit));
        if (ready == 0) {
            return http::Error(ErrorKind::timeout, "i/o timeout");
        }
        if (ready < 0) {
            return http::Error(ErrorKind::network, std::string("poll: ") + std::strerror(errno));
        }
        return {};
    }

    int fd_;
    bool connected_ = false;
    http::Deadline deadline_;
    // Shared with the test, because the stream is moved into the handshake and may be destroyed
    // there before the test looks at the log.
    std::shared_ptr<DeadlineLog> log_;
    std::chrono::milliseconds deadline_cap_;
};

// What the server saw in one ClientHello.
struct ClientHello {
    std::vector<std::string> ciphers;  // OpenSSL names, in the client's order
    std::vector<unsigned> groups;      // supported_groups code points, in order
    std::vector<unsigned> versions;    // supported_versions code points
    std::optional<std::string> sni;    // the host name, when sent
    std::string alpn;                  // the ALPN extension's protocol list, wire format
    std::vector<int> extensions;       // extension types present
};

// Big-endian 16-bit values after a length prefix of `prefix` bytes, bounds checked.
std::vector<unsigned> u16_list(const unsigned char* data, std::size_t size, std::size_t prefix) {
    std::vector<unsigned> values;
    // For the bytes 00 04 00 1d 00 17 and a prefix of 2 this yields 0x001d and 0x0017. A single
    // byte left at the end is dropped, and data no longer than the prefix gives an empty list.
    for (std::size_t at = prefix; at + 1 < size; at += 2) {
        values.push_back(static_cast<unsigned>(data[at] << 8 | data[at + 1]));
    }
    return values;
}

// Must run inside OpenSSL's ClientHello callback, as the SSL_client_hello_* functions work only
// there. The pointers they hand out refer to OpenSSL's own memory, so everything kept is copied
// into the result.
ClientHello read_client_hello(SSL* ssl) {
    ClientHello hello;
    const unsigned char* data = nullptr;
    std::size_t size = SSL_client_hello_get0_ciphers(ssl, &data);
    for (std::size_t at = 0; at + 1 < size; at += 2) {
        // Suites take two bytes each. One that this OpenSSL does not know yields null and is left
        // out, so the list can be shorter than what the client sent.
        if (const SSL_CIPHER* cipher = SSL_CIPHER_find(ssl, data + at)) {
            hello.ciphers.push_back(SSL_CIPHER_get_name(cipher));
        }
    }
    if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_supported_groups, &data, &size) == 1) {
        hello.groups = u16_list(data, size, 2);
    }
    if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_supported_versions, &data, &size) == 1) {
        // This list has a one-byte length in front, unlike the two bytes of supported_groups.
        hello.versions = u16_list(data, size, 1);
    }
    // server_name: list length (2), name type (1), name length (2), name.
    if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_server_name, &data, &size) == 1 && size >= 5) {
        // Takes all that follows the five header bytes as the name, which fits an extension with a
        // single entry. Without the extension sni stays empty as an optional, which differs from
        // an empty name.
        hello.sni = std::string(reinterpret_cast<const char*>(data + 5), size - 5);
    }
    if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_application_layer_protocol_negotiation, &data, &size) == 1 &&
        size >= 2) {
        // Drops the two-byte length of the whole list but keeps the length byte before each
        // protocol, so the test can compare the wire form.
        hello.alpn.assign(reinterpret_cast<const char*>(data + 2), size - 2);
    }
    int* types = nullptr;
    std::size_t count = 0;
    if (SSL_client_hello_get1_extensions_present(ssl, &types, &count) == 1) {
        hello.extensions.assign(types, types + count);
        // The get1 call allocates the array for the caller, who has to release it with
        // OPENSSL_free.
        OPENSSL_free(types);
    }
    return hello;
}

// How the test server treats each connection.
enum class Behaviour {
    echo_then_close_notify,  // TLS; echoes `echo_bytes`, then ends with close_notify
    echo_then_drop,          // TLS; echoes `echo_bytes`, then closes TCP without close_notify
    tls_in_tls,              // TLS inside TLS, as through an https proxy; the inner one echoes
    plain_http,              // answers the ClientHello with an HTTP/1.1 response
    close_after_hello,       // reads the ClientHello and closes
    silent,                  // accepts and never answers
};

// An empty certificate means that no TLS context is made, so the echo and tls_in_tls behaviours
// need both files. With echo_bytes at 0 the server ends the connection right after the handshake
// without reading application data.
struct ServerSetup {
    Behaviour behaviour = Behaviour::echo_then_close_notify;
    std::string certificate;  // chain file, for the TLS behaviours
    std::string key;
    std::vector<std::string> alpn;  // what the server supports, in its order
    std::size_t echo_bytes = 0;
    int connections = 1;
};

// A server on 127.0.0.1 with a port of the system's choosing, serving a fixed
// number of connections on its own thread. Everything it waits for is bounded.
class TestServer {
public:
    // The socket is already listening when the constructor returns, so a client can connect even
    // before the thread reaches accept(). If the setup of the socket fails, no thread starts and
    // port() stays 0.
    explicit TestServer(ServerSetup setup) : setup_(std::move(setup)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The port in the address is 0, which lets the system choose one; getsockname() then
        // writes the chosen port back into the same structure.
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        if (!setup_.certificate.empty()) {
            context_ = SSL_CTX_new(TLS_server_method());
            SSL_CTX_use_certificate_chain_file(context_, setup_.certificate.c_str());
            SSL_CTX_use_PrivateKey_file(context_, setup_.key.c_str(), SSL_FILETYPE_PEM);
            // The callbacks receive this as their argument, so the object must stay in place for
            // as long as the thread may run a handshake.
            SSL_CTX_set_client_hello_cb(context_, &TestServer::on_client_hello, this);
            for (const std::string& protocol : setup_.alpn) {
                // Builds the wire form, a length byte before each name: h2 and http/1.1 become
                // \x02h2\x08http/1.1.
                alpn_wire_ += static_cast<char>(protocol.size());
                alpn_wire_ += protocol;
            }
            // With no protocols no callback is installed, so the server ignores the client's ALPN
            // offer and the client ends up with none selected.
            if (!alpn_wire_.empty()) {
                SSL_CTX_set_alpn_select_cb(context_, &TestServer::select_alpn, this);
            }
        }
        // Started last, because the thread reads the port's listener, the context and the ALPN
        // list without a lock.
        thread_ = std::thread([this] { serve(); });
    }

    // The order matters: raise the flag, join, and only then release the listener and the context,
    // which the thread uses until it ends. SSL_CTX_free() accepts the null context of a server
    // without a certificate.
    ~TestServer() {
        stopping_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        ::close(listener_);
        SSL_CTX_free(context_);
    }

    std::uint16_t port() const { return port_; }

    // Returns a copy made under the lock, as the server thread may still append. Once a client's
    // handshake has succeeded its ClientHello is in the list, because the server records it before
    // it answers.
    std::vector<ClientHello> hellos() {
        std::lock_guard lock(mutex_);
        return hellos_;
    }

private:
    // Runs on the server thread during SSL_accept(). The context is shared by both layers of
    // tls_in_tls, so such a connection records two entries.
    static int on_client_hello(SSL* ssl, int*, void* self) {
        auto* server = static_cast<TestServer*>(self);
        std::lock_guard lock(server->mutex_);
        server->hellos_.push_back(read_client_hello(ssl));
        return SSL_CLIENT_HELLO_SUCCESS;
    }

    static int select_alpn(SSL*, const unsigned char** out, unsigned char* out_length, const unsigned char* in,
                           unsigned int in_length, void* self) {
        const std::string& supported = static_cast<TestServer*>(self)->alpn_wire_;
        unsigned char* selected = nullptr;
        // The server's list is passed first, so its order of preference decides. Without a common
        // protocol the handshake goes on with no ALPN answer. The selected pointer refers into one
        // of the lists and is not a copy.
        if (SSL_select_next_proto(&selected, out_length, reinterpret_cast<const unsigned char*>(supported.data()),
                                  static_cast<unsigned int>(supported.size()), in,
                                  in_length) != OPENSSL_NPN_NEGOTIATED) {
            return SSL_TLSEXT_ERR_NOACK;
        }
        *out = selected;
        return SSL_TLSEXT_ERR_OK;
    }

    // Waits for `events` on `fd` until the server stops or longest_wait passes.
    bool wait_for(int fd, short events) const {
        // Polls in slices of 50 ms so that a stop request is noticed quickly. False means either
        // stopped or out of time. A hang-up also counts as ready, and the following recv() then
        // reports it.
        const auto limit = http::Clock::now() + longest_wait;
        while (!stopping_ && http::Clock::now() < limit) {
            pollfd descriptor{fd, events, 0};
            if (::poll(&descriptor, 1, 50) > 0) {
                return true;
            }
        }
        return false;
    }

    void serve() {
        // Serves one connection after the other. The count is tested before the wait, so the
        // thread ends right after the last connection instead of waiting for one more.
        for (int served = 0; served < setup_.connections && wait_for(listener_, POLLIN); ++served) {
            const int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) {
                return;
            }
            // OpenSSL's blocking reads and writes do not go through wait_for() and do not see
            // stopping_. The socket timeouts of 5 seconds bound them, so that the join in the
            // destructor cannot wait forever on a stuck peer.
            const timeval timeout{5, 0};
            ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
            handle(connection);
            ::close(connection);
        }
    }

    void handle(int connection) {
        switch (setup_.behaviour) {
        case Behaviour::silent:
            // Keeps the connection open and discards input, so the client runs into its deadline
            // and not into the end of the stream. The loop ends when the client closes, the server
            // stops or nothing arrives for longest_wait.
            while (wait_for(connection, POLLIN)) {
                char discard[256];
                if (::recv(connection, discard, sizeof discard, 0) <= 0) {
                    return;
                }
            }
            return;
        case Behaviour::close_after_hello:
        case Behaviour::plain_http:
            // The ClientHello is read before closing because closing a socket with unread input
            // can send a reset, and the client would then see that instead of an orderly end or
            // the HTTP answer.
            if (wait_for(connection, POLLIN)) {
                char hello[4096];
                (void)::recv(connection, hello, sizeof hello, 0);
                if (setup_.behaviour == Behaviour::plain_http) {
                    // The size sent is one less than the array's, leaving out the terminating
                    // zero.
                    const char response[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
                    (void)::send(connection, response, sizeof response - 1, MSG_NOSIGNAL);
                }
            }
            return;
        case Behaviour::echo_then_close_notify:
        case Behaviour::echo_then_drop:
        case Behaviour::tls_in_tls:
            serve_tls(connection);
            return;
        }
    }

    void serve_tls(int connection) {
        SSL* outer = SSL_new(context_);
        SSL_set_fd(outer, connection);
        // Fails when the client rejects the certificate, as the verification tests provoke;
        // nothing is echoed then, and only the cleanup remains.
        if (SSL_accept(outer) == 1) {
            if (setup_.behaviour == Behaviour::tls_in_tls) {
                SSL* inner = SSL_new(context_);
                // The filter BIO makes the inner connection's records travel as application data
                // of the outer one.
                BIO* through_outer = BIO_new(BIO_f_ssl());
                // BIO_NOCLOSE leaves outer in this function's hands; otherwise freeing the BIO
                // would free it as well, and the SSL_free(outer) below would do so a second time.
                BIO_set_ssl(through_outer, outer, BIO_NOCLOSE);
                SSL_set_bio(inner, through_outer, through_outer);
                if (SSL_accept(inner) == 1) {
                    echo(inner);
                }
                // Also frees the BIO that SSL_set_bio() handed over, so it has to come before
                // outer, which that BIO uses, is freed.
                SSL_free(inner);
            } else {
                echo(outer);
            }
        }
        SSL_free(outer);
    }

    void echo(SSL* ssl) {
        std::size_t echoed = 0;
        char buffer[16384];
        std::size_t count = 0;
        // The read sets count and the write overwrites it with what was written. A TLS record
        // holds at most 16384 bytes, so a message of 100000 bytes takes at least seven rounds. A
        // failed read or write ends the loop early.
        while (echoed < setup_.echo_bytes && SSL_read_ex(ssl, buffer, sizeof buffer, &count) == 1 &&
               SSL_write_ex(ssl, buffer, count, &count) == 1) {
            echoed += count;
        }
        if (setup_.behaviour != Behaviour::echo_then_drop) {
            // Sends close_notify, which tells the client that the data is complete. In tls_in_tls
            // only the inner connection gets one. For echo_then_drop it is skipped, and the caller
            // just closes the socket.
            SSL_shutdown(ssl);
        }
    }

    ServerSetup setup_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    SSL_CTX* context_ = nullptr;
    std::string alpn_wire_;
    // Atomic because the destructor sets it on the test's thread while the server thread polls it.
    std::atomic<bool> stopping_{false};
    // Guards hellos_, which the server thread fills while the test may read it.
    std::mutex mutex_;
    std::vector<ClientHello> hellos_;
    std::thread thread_;
};

bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The certificates and the TLS context are made once for the whole suite and shared by its tests,
// while each test starts its own servers.
class TlsTest : public ::testing::Test {
protected:
    // Certificate files, by name, in the suite's folder.
    static std::string file(const std::string& name) { return (folder() / name).string(); }

    static void SetUpTestSuite() {
        // The server may write to a client that has already gone.
        std::signal(SIGPIPE, SIG_IGN);
        std::filesystem::create_directories(folder());
        const std::string dir = folder().string() + "/";
        // The option -nodes leaves the keys unencrypted, so the server can load them without a
        // passphrase.
        const std::string new_key = "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes ";
        // Two CAs, of which only the first is trusted.
        bool made =
            run(new_key + "-x509 -days 2 -subj /CN=Test\\ CA -keyout " + dir + "ca.key -out " + dir + "ca.pem") &&
            run(new_key + "-x509 -days 2 -subj /CN=Other\\ CA -keyout " + dir + "other_ca.key -out " + dir +
                "other_ca.pem");
        // A leaf: key, request and certificate with the given names, signed by `ca` for `days`.
        const auto leaf = [&](const std::string& name, const std::string& ca, const std::string& san, int days) {
            // The temporary stream is closed at the end of this statement, so the file is complete
            // before openssl reads it.
            std::ofstream(dir + name + ".ext") << "subjectAltName=" << san << "\n";
            return run(new_key + "-subj /CN=" + name + " -keyout " + dir + name + ".key -out " + dir + name + ".csr") &&
                   run("openssl x509 -req -in " + dir + name + ".csr -CA " + dir + ca + ".pem -CAkey " + dir + ca +
                       ".key -CAcreateserial -days " + std::to_string(days) + " -extfile " + dir + name + ".ext -out " +
                       dir + name + ".pem");
        };
        // The chain stops at the first command that fails. The expired leaf has the right names
        // and the right CA, and only its lifetime of -1 days puts its end in the past, so no other
        // check should reject it.
        made = made && leaf("localhost", "ca", "DNS:localhost,IP:127.0.0.1", 2) &&
               leaf("expired", "ca", "DNS:localhost,IP:127.0.0.1", -1) && leaf("wrong", "ca", "DNS:wrong.example", 2) &&
               leaf("untrusted", "other_ca", "DNS:localhost", 2) &&
               run(new_key + "-x509 -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost -keyout " + dir +
                   "self_signed.key -out " + dir + "self_signed.pem");
        if (!made) {
            // Leaves context() null, which SetUp() turns into a failure with a message for each
            // test.
            return;
        }
        ::setenv("SSL_CERT_FILE", file("ca.pem").c_str(), 1);
        ::setenv("SSL_CERT_DIR", folder().c_str(), 1);  // holds no hashed roots: only the test CA is trusted
        // Comes after the environment variables are set, since they have to be in place when the
        // root certificates are loaded.
        Result<std::unique_ptr<http::net::TlsContext>> created = http::net::TlsContext::create();
        if (created.ok()) {
            context() = std::move(created).value();
        }
    }

    static void TearDownTestSuite() {
        // Released here and not at program exit, where the static pointer would otherwise destroy
        // it.
        context().reset();
        std::filesystem::remove_all(folder());
    }

    // A fatal failure in SetUp() makes GoogleTest skip the test body, so the tests can use
    // context() without checking it.
    void SetUp() override { ASSERT_NE(context(), nullptr) << "test certificates or the TLS context are missing"; }

    static std::unique_ptr<http::net::TlsContext>& context() {
        static std::unique_ptr<http::net::TlsContext> shared;
        return shared;
    }

    // The other fields keep their defaults: one connection, nothing echoed and an end with
    // close_notify. Tests change what they need before they construct the server.
    static ServerSetup tls_server(const std::string& certificate, std::vector<std::string> alpn = {"h2", "http/1.1"}) {
        ServerSetup setup;
        setup.certificate = file(certificate + ".pem");
        setup.key = file(certificate + ".key");
        setup.alpn = std::move(alpn);
        return setup;
    }

    static Result<std::unique_ptr<TlsStream>> connect(const TestServer& server, const std::string& name,
                                                      std::shared_ptr<SocketStream::DeadlineLog> log = nullptr,
                                                      std::chrono::milliseconds deadline_cap = longest_wait) {
        // The handshake takes ownership of the socket stream. After that a test can follow the
        // socket only through the deadline log.
        auto inner = std::make_unique<SocketStream>(server.port(), std::move(log), deadline_cap);
        EXPECT_TRUE(inner->connected());
        return context()->handshake(std::move(inner), name, {"h2", "http/1.1"});
    }

private:
    static std::filesystem::path folder() {
        // The process id keeps test processes that run at the same time out of each other's
        // folder, and gives the same path on each call within one process.
        return std::filesystem::temp_directory_path() / ("tls_test_" + std::to_string(::getpid()));
    }
};

// Sends `text` and reads until as many bytes came back.
std::string echo(TlsStream& stream, const std::string& text) {
    EXPECT_TRUE(stream.write(text.data(), text.size()).ok());
    std::string back;
    char buffer[8192];
    while (back.size() < text.size()) {
        Result<std::size_t> count = stream.read(buffer, sizeof buffer);
        // A count of zero is the end of the stream and has to stop the loop, which would otherwise
        // never reach the wanted size. The partial text is returned, so the caller's comparison
        // fails too.
        if (!count.ok() || count.value() == 0) {
            ADD_FAILURE() << "echo stopped after " << back.size() << " bytes";
            break;
        }
        back.append(buffer, count.value());
    }
    return back;
}

TEST_F(TlsTest, CarriesDataBothWaysAndEndsAtCloseNotify) {
    const std::string message(100000, 'x');  // spans several records
    ServerSetup setup = tls_server("localhost");
    // The server stops echoing exactly at the last byte of the message, so its close_notify is the
    // next thing the client reads.
    setup.echo_bytes = message.size();
    TestServer server(setup);

    Result<std::unique_ptr<TlsStream>> stream = connect(server, "localhost");
    ASSERT_TRUE(stream.ok()) << stream.error().text();
    EXPECT_EQ(echo(*stream.value(), message), message);
    char byte;
    // The end after close_notify must be a success with a count of zero, in contrast to the
    // dropped connection in the next test.
    Result<std::size_t> end = stream.value()->read(&byte, 1);
    ASSERT_TRUE(end.ok()) << end.error().text();
    EXPECT_EQ(end.value(), 0u);
}

TEST_F(TlsTest, EndWithoutCloseNotifyIsAnError) {
    ServerSetup setup = tls_server("localhost");
    setup.behaviour = Behaviour::echo_then_drop;
    setup.echo_bytes = 4;
    TestServer server(setup);

    Result<std::unique_ptr<TlsStream>> stream = connect(server, "localhost");
    ASSERT_TRUE(stream.ok()) << stream.error().text();
    EXPECT_EQ(echo(*stream.value(), "ping"), "ping");
    char byte;
    // All four bytes have arrived, yet the end of TCP without close_notify must not pass as a
    // normal end, or a truncated body would look complete.
    Result<std::size_t> end = stream.value()->read(&byte, 1);
    ASSERT_FALSE(end.ok());
    EXPECT_EQ(end.error().kind(), ErrorKind::network);
    EXPECT_EQ(end.error().text(), "unexpected EOF");
}

TEST_F(TlsTest, RunsInsideAnotherTlsStream) {
    ServerSetup setup = tls_server("localhost");
    setup.behaviour = Behaviour::tls_in_tls;
    setup.echo_bytes = 4;
    TestServer server(setup);
    auto deadlines = std::make_shared<SocketStream::DeadlineLog>();

    // The log belongs to the socket at the bottom, so it also shows what the second handshake
    // passes down through the outer stream.
    Result<std::unique_ptr<TlsStream>> outer = connect(server, "localhost", deadlines);
    ASSERT_TRUE(outer.ok()) << outer.error().text();
    Result<std::unique_ptr<TlsStream>> inner =
        context()->handshake(std::move(outer).value(), "localhost", {"h2", "http/1.1"});
    ASSERT_TRUE(inner.ok()) << inner.error().text();
    EXPECT_EQ(inner.value()->alpn_protocol(), "h2");
    EXPECT_EQ(echo(*inner.value(), "ping"), "ping");
    // Both handshakes set their deadline on the socket and cleared it.
    ASSERT_EQ(deadlines->size(), 4u);
    // Entries 0 and 1 are the outer handshake's set and clear; 2 and 3 are the inner one's,
    // forwarded by the outer TLS stream.
    EXPECT_TRUE(deadlines->at(2).has_value());
    EXPECT_EQ(deadlines->at(3), std::nullopt);
}

TEST_F(TlsTest, AlpnSelectsWhatTheServerSupports) {
    const struct {
        std::vector<std::string> server_supports;
        std::string selected;
    } cases[] = {
        {{"h2", "http/1.1"}, "h2"},
        {{"http/1.1"}, "http/1.1"},
        {{}, ""},
    };
    for (const auto& c : cases) {
        // The stream below is declared after the server and so is destroyed first, which closes
        // the socket before the server's destructor joins its thread.
        TestServer server(tls_server("localhost", c.server_supports));
        Result<std::unique_ptr<TlsStream>> stream = connect(server, "localhost");
        ASSERT_TRUE(stream.ok()) << stream.error().text();
        EXPECT_EQ(stream.value()->alpn_protocol(), c.selected);
    }
}

TEST_F(TlsTest, ClientHelloOffersTheConfiguredVersionsSuitesGroupsAndNames) {
    ServerSetup setup = tls_server("localhost");
    setup.connections = 2;
    TestServer server(setup);
    // The name a URL written with a trailing dot gives the handshake.
    const http::Endpoint target = http::test_support::endpoint_of("https://localhost./");
    // The second connection shows that nothing of the first is resumed.
    for (int i = 0; i < 2; ++i) {
        Result<std::unique_ptr<TlsStream>> stream = connect(server, target.server_name);
        ASSERT_TRUE(stream.ok()) << stream.error().text();
    }
    const std::vector<ClientHello> hellos = server.hellos();
    ASSERT_EQ(hellos.size(), 2u);

    // OpenSSL always lists the TLS 1.3 suites first.
    const std::vector<std::string> aes_first = {
        "TLS_AES_128_GCM_SHA256",        "TLS_AES_256_GCM_SHA384",        "TLS_CHACHA20_POLY1305_SHA256",
        "ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-RSA-AES128-GCM-SHA256",   "ECDHE-ECDSA-AES256-GCM-SHA384",
        "ECDHE-RSA-AES256-GCM-SHA384",   "ECDHE-ECDSA-CHACHA20-POLY1305", "ECDHE-RSA-CHACHA20-POLY1305",
        "ECDHE-ECDSA-AES128-SHA",        "ECDHE-RSA-AES128-SHA",          "ECDHE-ECDSA-AES256-SHA",
        "ECDHE-RSA-AES256-SHA",
    };
    // The same suites as above with ChaCha20 moved ahead of AES-GCM in both the TLS 1.3 group and
    // the ECDHE group; the CBC suites stay last.
    const std::vector<std::string> chacha_first = {
        "TLS_CHACHA20_POLY1305_SHA256",  "TLS_AES_128_GCM_SHA256",        "TLS_AES_256_GCM_SHA384",
        "ECDHE-ECDSA-CHACHA20-POLY1305", "ECDHE-RSA-CHACHA20-POLY1305",   "ECDHE-ECDSA-AES128-GCM-SHA256",
        "ECDHE-RSA-AES128-GCM-SHA256",   "ECDHE-ECDSA-AES256-GCM-SHA384", "ECDHE-RSA-AES256-GCM-SHA384",
        "ECDHE-ECDSA-AES128-SHA",        "ECDHE-RSA-AES128-SHA",          "ECDHE-ECDSA-AES256-SHA",
        "ECDHE-RSA-AES256-SHA",
    };
    // The expected order depends on the machine that runs the test: AES comes first only where the
    // processor accelerates AES-GCM.
    const std::vector<std::string>& expected_suites = platform::has_aes_gcm_acceleration() ? aes_first : chacha_first;

    // X25519MLKEM768, SecP256r1MLKEM768, SecP384r1MLKEM1024 where the library has them,
    // then x25519, secp256r1, secp384r1 and secp521r1 always.
    const std::vector<unsigned> all_groups = {0x11ec, 0x11eb, 0x11ed, 0x001d, 0x0017, 0x0018, 0x0019};
    // The last four entries, x25519 to secp521r1, which must be offered whatever the library
    // supports.
    const std::vector<unsigned> classic_groups(all_groups.end() - 4, all_groups.end());

    for (const ClientHello& hello : hellos) {
        std::vector<std::string> suites = hello.ciphers;
        // This is a signalling value in the suite list and not a cipher, so it must not affect the
        // comparison.
        std::erase(suites, "TLS_EMPTY_RENEGOTIATION_INFO_SCSV");
        EXPECT_EQ(suites, expected_suites);
        // 0x0304 is TLS 1.3 and 0x0303 is TLS 1.2; their order is not checked.
        EXPECT_THAT(hello.versions, ::testing::UnorderedElementsAre(0x0304u, 0x0303u));
        // Has to be fatal, because the range starting at end() - 4 further down needs at least
        // four elements.
        ASSERT_GE(hello.groups.size(), 4u);
        // The comparison ranks groups by their position in all_groups and not by value, so this
        // checks for a subset in the same order. For example, 0x11ec followed by the four classic
        // groups has positions 0, 3, 4, 5 and 6 and passes.
        EXPECT_TRUE(std::includes(all_groups.begin(), all_groups.end(), hello.groups.begin(), hello.groups.end(),
                                  [&](unsigned a, unsigned b) {
                                      return std::find(all_groups.begin(), all_groups.end(), a) <
                                             std::find(all_groups.begin(), all_groups.end(), b);
                                  }));
        EXPECT_EQ(std::vector<unsigned>(hello.groups.end() - 4, hello.groups.end()), classic_groups);
        EXPECT_EQ(hello.sni, "localhost");  // the trailing dot is not sent
        EXPECT_EQ(hello.alpn, std::string("\x02h2\x08http/1.1"));
        // Neither a session ticket nor a pre-shared key may be offered, on the second connection
        // as on the first.
        EXPECT_THAT(hello.extensions, ::testing::Not(::testing::Contains(TLSEXT_TYPE_session_ticket)));
        EXPECT_THAT(hello.extensions, ::testing::Not(::testing::Contains(TLSEXT_TYPE_psk)));
    }
}

TEST_F(TlsTest, IpAddressIsCheckedAgainstTheCertificateAndNotSentAsSni) {
    TestServer server(tls_server("localhost"));
    Result<std::unique_ptr<TlsStream>> stream = connect(server, "127.0.0.1");
    ASSERT_TRUE(stream.ok()) << stream.error().text();
    const std::vector<ClientHello> hellos = server.hellos();
    ASSERT_EQ(hellos.size(), 1u);
    EXPECT_EQ(hellos[0].sni, std::nullopt);
}

TEST_F(TlsTest, VerificationFailuresSayWhy) {
    const struct {
        std::string certificate;
        std::string name;
        std::string reason;
    } cases[] = {
        {"expired", "localhost", "certificate has expired"},
        {"untrusted", "localhost", "unable to get local issuer certificate"},
        {"self_signed", "localhost", "self-signed certificate"},
        {"wrong", "localhost", "certificate is not valid for \"localhost\""},
        {"localhost", "wrong.example", "certificate is not valid for \"wrong.example\""},
        {"wrong", "127.0.0.1", "certificate is not valid for \"127.0.0.1\""},
        // Looks like an address to a lax parser, but is a name.
        {"localhost", "127.0.0.1.example", "certificate is not valid for \"127.0.0.1.example\""},
    };
    // A new server is started for each case, as it loads one certificate and serves one
    // connection.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.certificate + " as " + c.name);
        TestServer server(tls_server(c.certificate));
        Result<std::unique_ptr<TlsStream>> stream = connect(server, c.name);
        ASSERT_FALSE(stream.ok());
        // A rejected certificate must be reported as a TLS failure, although the connection itself
        // works.
        EXPECT_EQ(stream.error().kind(), ErrorKind::tls);
        EXPECT_EQ(stream.error().text(), "tls: failed to verify certificate: " + c.reason);
    }
}

TEST_F(TlsTest, HandshakeWithAServerThatIsNotTlsFails) {
    const struct {
        Behaviour behaviour;
        ErrorKind kind;
        std::string text;
    } cases[] = {
        {Behaviour::plain_http, ErrorKind::protocol, "http: server gave HTTP response to HTTPS client"},
        {Behaviour::close_after_hello, ErrorKind::network, "unexpected EOF"},
    };
    for (const auto& c : cases) {
        // No certificate is set, so the server has no TLS context; these behaviours work on the
        // plain socket.
        ServerSetup setup;
        setup.behaviour = c.behaviour;
        TestServer server(setup);
        Result<std::unique_ptr<TlsStream>> stream = connect(server, "localhost");
        ASSERT_FALSE(stream.ok());
        EXPECT_EQ(stream.error().kind(), c.kind);
        EXPECT_EQ(stream.error().text(), c.text);
    }
}

TEST_F(TlsTest, HandshakeTimesOutAtItsDeadlineAndClearsIt) {
    ServerSetup setup;
    setup.behaviour = Behaviour::silent;
    TestServer server(setup);
    auto deadlines = std::make_shared<SocketStream::DeadlineLog>();

    // The handshake computes its deadline at some moment between start and end, so the logged
    // value must lie between those two times plus tls_handshake_timeout. This avoids relying on an
    // exact time.
    const auto start = http::Clock::now();
    // The stream gives up 200 ms into the wait, as if the deadline had come.
    Result<std::unique_ptr<TlsStream>> stream = connect(server, "localhost", deadlines, 200ms);
    const auto end = http::Clock::now();

    ASSERT_FALSE(stream.ok());
    EXPECT_EQ(stream.error().kind(), ErrorKind::timeout);
    EXPECT_EQ(stream.error().text(), "TLS handshake timeout");
    // One entry sets the deadline and one clears it, even though the handshake failed.
    ASSERT_EQ(deadlines->size(), 2u);
    ASSERT_TRUE(deadlines->front().has_value());
    EXPECT_GE(*deadlines->front(), start + http::net::tls_handshake_timeout);
    EXPECT_LE(*deadlines->front(), end + http::net::tls_handshake_timeout);
    EXPECT_EQ(deadlines->back(), std::nullopt);
}

TEST_F(TlsTest, RejectsAnEmptyServerName) {
    ServerSetup setup;
    setup.behaviour = Behaviour::silent;
    // A silent server would turn a handshake that was attempted anyway into a timeout, so the kind
    // tls below shows that the name itself was refused.
    TestServer server(setup);
    // A host of only a dot has no name left once the endpoint's server name drops the dot.
    const std::string dot = http::test_support::endpoint_of("https://./").server_name;
    for (const std::string& name : {std::string(), dot}) {
        // The server handles only one connection, but its listening socket stays open, so the
        // second connect still succeeds through the backlog.
        Result<std::unique_ptr<TlsStream>> stream = connect(server, name);
        ASSERT_FALSE(stream.ok());
        EXPECT_EQ(stream.error().kind(), ErrorKind::tls);
    }
}

}  // namespace
