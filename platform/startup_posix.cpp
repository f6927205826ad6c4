// Start-up and end on POSIX systems: broken pipes are errors, not signals, so
// that a reader that went away cannot change the exit status; the portable
// binary's own OpenSSL reads no configuration file; the end is _Exit.
#include "platform/startup.h"

#include <openssl/ssl.h>

#include <csignal>
#include <cstdlib>

namespace platform {

void start_up() {
    std::signal(SIGPIPE, SIG_IGN);
#ifdef FETCHBENCH_BUNDLED_OPENSSL
    // It would otherwise load openssl.cnf from its compiled-in folder (another
    // OpenSSL's, of whatever version the system has), or from wherever
    // OPENSSL_CONF points, at its first use. The system's OpenSSL follows the
    // system's configuration, as the distribution means it to.
    OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
#endif
}

void end_process(int status) {
    std::_Exit(status);
}

}  // namespace platform
