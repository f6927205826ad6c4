// TLS client on OpenSSL. The context fixes what every handshake offers and
// loads the trusted roots once, when first needed or asked for; each
// TLS stream is one SSL object whose records travel through a BIO of our own
// over an inner Stream, so TLS runs over TCP, a proxy tunnel or another TLS stream.
#include "http/net/tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "http/error_text.h"
#include "http/ip_address.h"
#include "platform/cpu_features.h"
#include "platform/trusted_roots.h"

namespace http::net {
namespace {

// Room for several full records (16 KiB each) per read from the inner stream.
constexpr std::size_t tls_read_buffer_size = std::size_t{128} * 1024;

template <auto free_function>
struct Freer {
    template <class T>
    void operator()(T* pointer) const {
        free_function(pointer);
    }
};
using SslContextPtr = std::unique_ptr<SSL_CTX, Freer<SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, Freer<SSL_free>>;

// TLS 1.2 suites in OpenSSL's names, in the order offered when AES-GCM runs in hardware.
constexpr std::array<const char*, 10> tls12_suites = {
    "ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-RSA-AES128-GCM-SHA256",   "ECDHE-ECDSA-AES256-GCM-SHA384",
    "ECDHE-RSA-AES256-GCM-SHA384",   "ECDHE-ECDSA-CHACHA20-POLY1305", "ECDHE-RSA-CHACHA20-POLY1305",
    "ECDHE-ECDSA-AES128-SHA",        "ECDHE-RSA-AES128-SHA",          "ECDHE-ECDSA-AES256-SHA",
    "ECDHE-RSA-AES256-SHA",
};
constexpr std::array<const char*, 3> tls13_suites = {"TLS_AES_128_GCM_SHA256", "TLS_AES_256_GCM_SHA384",
                                                     "TLS_CHACHA20_POLY1305_SHA256"};

// Key-exchange groups in order of preference; older OpenSSL versions lack the
// post-quantum hybrids, so only the names the linked library accepts are offered.
constexpr std::array<const char*, 7> preferred_groups = {
    "X25519MLKEM768", "SecP256r1MLKEM768", "SecP384r1MLKEM1024", "x25519", "secp256r1", "secp384r1", "secp521r1"};
// Besides the first group offered, x25519 gets a key share, so that a server
// without the hybrids answers at once, without a HelloRetryRequest.
constexpr const char* classical_key_share_group = "x25519";

// The same line on every system and whatever the library's default: RSA and DH
// keys of 2048 bits or more, ECC keys of 224 bits or more, no SHA-1 signatures.
constexpr int tls_security_level = 2;

// A bounded wait for sending close_notify when a stream is destroyed.
constexpr std::chrono::seconds close_notify_timeout{1};

// The reason of the oldest queued OpenSSL error, such as "wrong version number";
// the queue is emptied.
std::string openssl_reason() {
    const unsigned long code = ERR_peek_error();
    std::string reason;
    if (code == 0) {
        reason = "unknown error";
    } else if (const char* text = ERR_reason_error_string(code)) {
        reason = text;
    } else {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        reason = buffer;
    }
    ERR_clear_error();
    return reason;
}

Error openssl_failure() {
    return Error(ErrorKind::tls, "tls: " + openssl_reason());
}

// The suites joined by ":", ChaCha20 ones moved to the front when AES-GCM would
// run in software and ChaCha20 is the faster cipher.
std::string suite_list(std::span<const char* const> suites, bool aes_gcm_accelerated) {
    std::vector<std::string> ordered(suites.begin(), suites.end());
    if (!aes_gcm_accelerated) {
        std::stable_partition(ordered.begin(), ordered.end(),
                              [](const std::string& suite) { return suite.find("CHACHA20") != std::string::npos; });
    }
    std::string list;
    for (const std::string& suite : ordered) {
        list += list.empty() ? "" : ":";
        list += suite;
    }
    return list;
}

// The preferred groups that the linked OpenSSL knows, joined by ":", each name
// tried alone on a scratch context. When the first one is not x25519 and the
// library takes key-share marks (OpenSSL 3.5: a "*" before a name), the first
// group and x25519 are marked; otherwise only the first group gets a share.
Result<std::string> supported_group_list() {
    const SslContextPtr scratch(SSL_CTX_new(TLS_client_method()));
    if (!scratch) {
        return openssl_failure();
    }
    std::vector<std::string> groups;
    for (const char* group : preferred_groups) {
        if (SSL_CTX_set1_groups_list(scratch.get(), group) == 1) {
            groups.emplace_back(group);
        }
    }
    const bool marks_key_shares =
        SSL_CTX_set1_groups_list(scratch.get(), (std::string("*") + classical_key_share_group).c_str()) == 1;
    ERR_clear_error();  // the rejected names left errors behind
    const bool two_key_shares = marks_key_shares && !groups.empty() && groups.front() != classical_key_share_group &&
                                std::find(groups.begin(), groups.end(), classical_key_share_group) != groups.end();
    std::string list;
    for (std::size_t index = 0; index < groups.size(); ++index) {
        const bool key_share = two_key_shares && (index == 0 || groups[index] == classical_key_share_group);
        list += index == 0 ? "" : ":";
        list += (key_share ? "*" : "") + groups[index];
    }
    return list;
}

// The address when `name` is an IP literal, without an IPv6 zone; nullopt for a
// host name.
std::optional<std::string> ip_literal(const std::string& name) {
    if (!parse_ip_address(name)) {
        return std::nullopt;
    }
    return without_zone(name);
}

// ALPN's wire format: each protocol name preceded by its length in one byte.
Result<std::string> alpn_wire_format(const std::vector<std::string>& protocols) {
    std::string wire;
    for (const std::string& protocol : protocols) {
        if (protocol.empty() || protocol.size() > 255) {
            return Error(ErrorKind::tls,
                         "tls: invalid ALPN protocol name of " + std::to_string(protocol.size()) + " bytes");
        }
        wire += static_cast<char>(protocol.size());
        wire += protocol;
    }
    return wire;
}

std::string verify_failure_reason(long result, const std::string& server_name) {
    if (result == X509_V_ERR_HOSTNAME_MISMATCH || result == X509_V_ERR_IP_ADDRESS_MISMATCH) {
        return "certificate is not valid for " + quote(server_name);
    }
    return X509_verify_cert_error_string(result);
}

const BIO_METHOD* stream_bio_method();

class OpenSslStream final : public TlsStream {
public:
    OpenSslStream(std::unique_ptr<Stream> inner, SslPtr ssl) : inner_(std::move(inner)), ssl_(std::move(ssl)) {}

    ~OpenSslStream() override {
        // A polite close_notify, unless the session can no longer carry an alert.
        if (!broken_ && SSL_is_init_finished(ssl_.get()) && (SSL_get_shutdown(ssl_.get()) & SSL_SENT_SHUTDOWN) == 0) {
            inner_->set_deadline(Clock::now() + close_notify_timeout);
            start_call();
            SSL_shutdown(ssl_.get());
            ERR_clear_error();
        }
    }

    // Runs the handshake within tls_handshake_timeout; `server_name` is the name
    // (or address) the certificate was checked against, for error texts.
    Error handshake(const std::string& server_name) {
        BIO* bio = BIO_new(stream_bio_method());
        if (bio == nullptr) {
            return openssl_failure();
        }
        BIO_set_data(bio, this);
        BIO_set_init(bio, 1);
        SSL_set_bio(ssl_.get(), bio, bio);  // the SSL owns the BIO from here

        handshake_deadline_ = Clock::now() + tls_handshake_timeout;
        inner_->set_deadline(handshake_deadline_);
        platform::set_verification_deadline(ssl_.get(), &handshake_deadline_);
        start_call();
        const int result = SSL_connect(ssl_.get());
        inner_->set_deadline(std::nullopt);
        if (result == 1) {
            const unsigned char* protocol = nullptr;
            unsigned int length = 0;
            SSL_get0_alpn_selected(ssl_.get(), &protocol, &length);
            alpn_.assign(reinterpret_cast<const char*>(protocol), length);
            return {};
        }
        Error error = failure(result);
        if (first_bytes_ == "HTTP/") {
            return Error(ErrorKind::protocol, "http: server gave HTTP response to HTTPS client");
        }
        if (error.kind() == ErrorKind::timeout) {
            return Error(ErrorKind::timeout, "TLS handshake timeout");
        }
        const long verify_result = SSL_get_verify_result(ssl_.get());
        if (verify_result != X509_V_OK) {
            return Error(ErrorKind::tls,
                         "tls: failed to verify certificate: " + verify_failure_reason(verify_result, server_name));
        }
        return error;
    }

    Result<std::size_t> read(char* buffer, std::size_t size) override {
        std::size_t received = 0;
        start_call();
        const int result = SSL_read_ex(ssl_.get(), buffer, size, &received);
        if (result == 1) {
            return received;
        }
        if (SSL_get_error(ssl_.get(), result) == SSL_ERROR_ZERO_RETURN) {
            return std::size_t{0};  // close_notify: the orderly end
        }
        return failure(result);
    }

    Error write(const char* data, std::size_t size) override {
        if (size == 0) {
            return {};
        }
        std::size_t written = 0;
        start_call();
        // Partial writes are not enabled, so success means every byte went out.
        const int result = SSL_write_ex(ssl_.get(), data, size, &written);
        if (result == 1) {
            return {};
        }
        return failure(result);
    }

    void set_deadline(Deadline deadline) override { inner_->set_deadline(deadline); }

    // Decrypted bytes, buffered records, or anything on the stream below.
    bool readable_now() const override {
        return SSL_pending(ssl_.get()) > 0 || SSL_has_pending(ssl_.get()) == 1 || inner_->readable_now();
    }

    const std::string& alpn_protocol() const override { return alpn_; }

    // The BIO's read: bytes from the inner stream. Returning 0 without a retry
    // flag tells OpenSSL the stream failed or ended.
    int receive(char* data, std::size_t size, std::size_t* received) {
        Result<std::size_t> count = inner_->read(data, size);
        if (!count.ok()) {
            inner_error_ = count.error();
            return 0;
        }
        if (count.value() == 0) {
            inner_ended_ = true;
            return 0;
        }
        if (first_bytes_.size() < 5) {
            first_bytes_.append(data, std::min(count.value(), 5 - first_bytes_.size()));
        }
        *received = count.value();
        return 1;
    }

    // The BIO's write: every byte to the inner stream.
    int send(const char* data, std::size_t size, std::size_t* sent) {
        Error error = inner_->write(data, size);
        if (!error.ok()) {
            inner_error_ = std::move(error);
            return 0;
        }
        *sent = size;
        return 1;
    }

private:
    // OpenSSL wants an empty error queue before each call whose failure it explains.
    void start_call() {
        ERR_clear_error();
        inner_error_ = {};
    }

    // Why an SSL call that returned `result` failed: the inner stream's own error,
    // an end without close_notify, or OpenSSL's reason.
    Error failure(int result) {
        const int code = SSL_get_error(ssl_.get(), result);
        if (code == SSL_ERROR_SSL || code == SSL_ERROR_SYSCALL) {
            broken_ = true;
        }
        if (!inner_error_.ok()) {
            ERR_clear_error();
            return inner_error_;
        }
        if (inner_ended_) {
            ERR_clear_error();
            // Without close_notify a truncated body could pass for a complete one.
            return unexpected_eof(ErrorKind::network);
        }
        return openssl_failure();
    }

    std::unique_ptr<Stream> inner_;
    SslPtr ssl_;
    std::string alpn_;
    Error inner_error_;  // why the inner stream failed during the current call
    bool inner_ended_ = false;
    bool broken_ = false;      // a fatal error: no more alerts may be sent
    std::string first_bytes_;  // the first five bytes received, to spot a plain-HTTP answer
    Clock::time_point handshake_deadline_;
};

OpenSslStream& stream_of(BIO* bio) {
    return *static_cast<OpenSslStream*>(BIO_get_data(bio));
}

// Made once and kept for the life of the process: streams may outlive any context.
const BIO_METHOD* stream_bio_method() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "http::Stream");
        if (made != nullptr) {
            BIO_meth_set_read_ex(made, [](BIO* bio, char* data, std::size_t size, std::size_t* received) {
                return stream_of(bio).receive(data, size, received);
            });
            BIO_meth_set_write_ex(made, [](BIO* bio, const char* data, std::size_t size, std::size_t* sent) {
                return stream_of(bio).send(data, size, sent);
            });
            // Writes go straight through, so a flush has nothing to do.
            BIO_meth_set_ctrl(made,
                              [](BIO*, int command, long, void*) -> long { return command == BIO_CTRL_FLUSH ? 1 : 0; });
        }
        return made;
    }();
    return method;
}

class OpenSslContext final : public TlsContext {
public:
    explicit OpenSslContext(SslContextPtr context) : context_(std::move(context)) {}

    Error load_trusted_roots() override {
        if (!roots_loaded_) {
            roots_loaded_ = true;
            if (const platform::Error error = platform::load_trusted_roots(context_.get()); !error.ok()) {
                roots_error_ = Error(ErrorKind::tls, "tls: " + error.text());
            }
        }
        return roots_error_;
    }

    Result<std::unique_ptr<TlsStream>> handshake(std::unique_ptr<Stream> inner, const std::string& name,
                                                 const std::vector<std::string>& alpn) override {
        // Nothing made from the context before this point has used the roots.
        if (Error error = load_trusted_roots(); !error.ok()) {
            return error;
        }
        // An empty name would switch the certificate's name check off.
        if (name.empty() || name.find('\0') != std::string::npos) {
            return Error(ErrorKind::tls, "tls: invalid server name " + quote(name));
        }
        SslPtr ssl(SSL_new(context_.get()));
        if (!ssl) {
            return openssl_failure();
        }
        ERR_clear_error();
        if (const std::optional<std::string> address = ip_literal(name)) {
            // No SNI for an address: the name check is against the certificate's IP entries.
            if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), address->c_str()) != 1) {
                return openssl_failure();
            }
        } else {
            SSL_set_hostflags(ssl.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            if (SSL_set_tlsext_host_name(ssl.get(), name.c_str()) != 1 || SSL_set1_host(ssl.get(), name.c_str()) != 1) {
                return openssl_failure();
            }
        }
        Result<std::string> wire = alpn_wire_format(alpn);
        if (!wire.ok()) {
            return wire.error();
        }
        if (!wire->empty() && SSL_set_alpn_protos(ssl.get(), reinterpret_cast<const unsigned char*>(wire->data()),
                                                  static_cast<unsigned int>(wire->size())) != 0) {  // 0 is success here
            return openssl_failure();
        }
        auto stream = std::make_unique<OpenSslStream>(std::move(inner), std::move(ssl));
        if (Error error = stream->handshake(name); !error.ok()) {
            return error;
        }
        return std::unique_ptr<TlsStream>(std::move(stream));
    }

private:
    SslContextPtr context_;
    bool roots_loaded_ = false;
    Error roots_error_;  // the outcome of loading them, once they were
};

}  // namespace

Result<std::unique_ptr<TlsContext>> TlsContext::create() {
    ERR_clear_error();
    if (stream_bio_method() == nullptr) {
        return openssl_failure();
    }
    SslContextPtr context(SSL_CTX_new(TLS_client_method()));
    if (!context) {
        return openssl_failure();
    }
    SSL_CTX* ctx = context.get();
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1) {
        return openssl_failure();
    }

    const bool aes_gcm_accelerated = platform::has_aes_gcm_acceleration();
    if (SSL_CTX_set_cipher_list(ctx, suite_list(tls12_suites, aes_gcm_accelerated).c_str()) != 1 ||
        SSL_CTX_set_ciphersuites(ctx, suite_list(tls13_suites, aes_gcm_accelerated).c_str()) != 1) {
        return openssl_failure();
    }
    Result<std::string> groups = supported_group_list();
    if (!groups.ok()) {
        return groups.error();
    }
    if (SSL_CTX_set1_groups_list(ctx, groups->c_str()) != 1) {
        return openssl_failure();
    }

    SSL_CTX_set_security_level(ctx, tls_security_level);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_purpose(ctx, X509_PURPOSE_SSL_SERVER) != 1) {
        return openssl_failure();
    }

    // Every connection makes a full handshake: no tickets, no cached sessions.
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    // Reads skip over post-handshake messages (such as TLS 1.3 session tickets) by themselves.
    SSL_CTX_set_mode(ctx, SSL_MODE_AUTO_RETRY);
    // Reads take whatever the inner stream has, several records at a time,
    // instead of a record header and a record body apart.
    SSL_CTX_set_read_ahead(ctx, 1);
    SSL_CTX_set_default_read_buffer_len(ctx, tls_read_buffer_size);

    return std::unique_ptr<TlsContext>(std::make_unique<OpenSslContext>(std::move(context)));
}

}  // namespace http::net
