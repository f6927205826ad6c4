// TLS client on OpenSSL: the context shared by every connection (versions,
// suites, groups, trusted roots) and a TLS session running over any Stream.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "http/error.h"
#include "http/net/stream.h"

namespace http::net {

// How long one handshake may take.
inline constexpr std::chrono::seconds tls_handshake_timeout{10};

class TlsStream : public Stream {
public:
    // The protocol the server selected by ALPN, or empty.
    virtual const std::string& alpn_protocol() const = 0;
};

class TlsContext {
public:
    // Fixes the offered versions, suites and groups. Done once, when the client
    // is made. The trusted roots are not loaded yet: parsing a system bundle
    // takes far longer than everything else here, and a run that never
    // verifies a certificate needs none.
    static Result<std::unique_ptr<TlsContext>> create();
    virtual ~TlsContext() = default;

    // Loads the trusted roots now, unless they are loaded already; without
    // this, the first handshake loads them. Only the first call loads them;
    // later calls return its outcome. (The client runs on one thread, as
    // every object of it does.)
    virtual Error load_trusted_roots() = 0;

    // Runs a full handshake over `inner` within tls_handshake_timeout, sending
    // `server_name` (as an Endpoint holds it: no port, no
    // brackets, no trailing dot) as SNI unless it is an IP address, offering
    // `alpn` in order, and verifying the chain and the name. Verification failures read
    // "tls: failed to verify certificate: ..."; a plain-HTTP answer reads
    // "http: server gave HTTP response to HTTPS client".
    virtual Result<std::unique_ptr<TlsStream>> handshake(std::unique_ptr<Stream> inner, const std::string& server_name,
                                                         const std::vector<std::string>& alpn) = 0;
};

}  // namespace http::net
