// The operating system's trusted certificate roots for server authentication,
// loaded into an OpenSSL context. Each operating system has its own source file.
#pragma once

#include <openssl/ssl.h>

#include "platform/clock.h"
#include "platform/error.h"

namespace platform {

// Makes `context` trust the system's roots. On Linux these are OpenSSL's default
// verify paths, or the distribution's bundle file where those do not exist; on
// Windows the system verifies each chain itself. On both, the SSL_CERT_FILE and
// SSL_CERT_DIR variables replace the system's roots.
Error load_trusted_roots(SSL_CTX* context);

using VerificationDeadline = Clock::time_point;

// Tells the verification of the server's chain on `ssl` by when the handshake
// must end. Windows fetches missing certificates and revocation data within the
// time left; OpenSSL's verification fetches nothing and ignores it. `deadline`
// must outlive the handshake.
void set_verification_deadline(SSL* ssl, const VerificationDeadline* deadline);

}  // namespace platform
