// The operating system's trusted certificate roots for server authentication,
// loaded into an OpenSSL context. Each operating system has its own source file.
#pragma once

#include <openssl/ssl.h>

#include "http/error.h"

namespace platform {

// Makes `context` trust the system's roots. On Linux these are OpenSSL's default
// verify paths; on Windows the system verifies each chain itself. On both, the
// SSL_CERT_FILE and SSL_CERT_DIR variables replace the system's roots.
http::Error load_trusted_roots(SSL_CTX* context);

}  // namespace platform
