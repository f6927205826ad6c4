// Trusted roots on POSIX systems: OpenSSL's default certificate file and
// directory, or the ones named by SSL_CERT_FILE and SSL_CERT_DIR.
#include "platform/trusted_roots.h"

namespace platform {

Error load_trusted_roots(SSL_CTX* context) {
    if (SSL_CTX_set_default_verify_paths(context) != 1) {
        return Error("cannot load the system's trusted roots");
    }
    return {};
}

void set_verification_deadline(SSL*, const VerificationDeadline*) {}

}  // namespace platform
