// Trusted roots on POSIX systems: OpenSSL's default certificate file and
// directory, or the ones named by SSL_CERT_FILE and SSL_CERT_DIR. Where the
// default ones do not exist (the portable binary's OpenSSL names Debian's
// folders, which other distributions lack), the first of the bundles that the
// common distributions keep serves instead.
#include "platform/trusted_roots.h"

#include <openssl/x509.h>
#include <sys/stat.h>

#include <cstdlib>

namespace platform {
namespace {

// Where distributions keep every trusted root in one file; all of them only
// root can write.
constexpr const char* well_known_bundles[] = {
    "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Arch, Gentoo
    "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL
    "/etc/ssl/ca-bundle.pem",                             // openSUSE
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // CentOS, RHEL
    "/etc/ssl/cert.pem",                                  // Alpine, Arch
};

bool exists(const char* path) {
    struct stat status {};
    return stat(path, &status) == 0;
}

bool variable_set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// The bundle to load instead of OpenSSL's defaults, or nullptr: the defaults
// serve when the user names files of their own or when either default exists.
const char* fallback_bundle() {
    if (variable_set(X509_get_default_cert_file_env()) || variable_set(X509_get_default_cert_dir_env()) ||
        exists(X509_get_default_cert_file()) || exists(X509_get_default_cert_dir())) {
        return nullptr;
    }
    for (const char* bundle : well_known_bundles) {
        if (exists(bundle)) {
            return bundle;
        }
    }
    return nullptr;
}

}  // namespace

Error load_trusted_roots(SSL_CTX* context) {
    const char* bundle = fallback_bundle();
    const int loaded =
        bundle != nullptr ? SSL_CTX_load_verify_file(context, bundle) : SSL_CTX_set_default_verify_paths(context);
    if (loaded != 1) {
        return Error("cannot load the system's trusted roots");
    }
    return {};
}

void set_verification_deadline(SSL*, const VerificationDeadline*) {}

}  // namespace platform
