// Start-up on Windows: Winsock, binary standard streams, and OpenSSL
// initialised before anything else can make it read a configuration file.
#include "platform/startup.h"

#include <fcntl.h>
#include <io.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <winsock2.h>

#include <cstdio>

namespace platform {

void start_up() {
    // Winsock 2.2 lives until the process ends; a failure shows up at the first socket call.
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);

    // Output goes out through WriteFile, but nothing written through the C
    // runtime may gain a CR before each LF either.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);

    // A static OpenSSL would otherwise load openssl.cnf from its compiled-in
    // folder, or from wherever OPENSSL_CONF points, at its first use.
    OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
}

}  // namespace platform
