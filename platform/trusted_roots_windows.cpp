// Trusted roots on Windows: the server's chain is verified the way Windows
// itself does it (CertGetCertificateChain, then the SSL policy with the server
// name), so roots that Windows fetches on demand count too. SSL_CERT_FILE and
// SSL_CERT_DIR, when set, replace the system with OpenSSL's own verification.
#include "platform/trusted_roots.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

// After OpenSSL: wincrypt.h defines X509_NAME and others as macros, which
// OpenSSL's headers take back only when they come second.
#include <windows.h>
#include <wincrypt.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/wide_text_windows.h"

namespace platform {
namespace {

struct StoreCloser {
    void operator()(void* store) const { CertCloseStore(store, 0); }
};
struct CertificateFreer {
    void operator()(const CERT_CONTEXT* certificate) const { CertFreeCertificateContext(certificate); }
};
struct ChainFreer {
    void operator()(const CERT_CHAIN_CONTEXT* chain) const { CertFreeCertificateChain(chain); }
};
using StorePtr = std::unique_ptr<void, StoreCloser>;
using CertificatePtr = std::unique_ptr<const CERT_CONTEXT, CertificateFreer>;
using ChainPtr = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFreer>;

// Adds an OpenSSL certificate to a Windows store; null when it cannot be encoded.
CertificatePtr add_to_store(HCERTSTORE store, X509* certificate) {
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    if (length <= 0) {
        return nullptr;
    }
    const CERT_CONTEXT* added = nullptr;
    CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der, static_cast<DWORD>(length),
                                     CERT_STORE_ADD_USE_EXISTING, &added);
    OPENSSL_free(der);
    return CertificatePtr(added);
}

// The OpenSSL verification result that tells what Windows found, so that error
// texts read the same on every system.
long verify_result_of(HRESULT status, const CERT_CHAIN_CONTEXT& chain) {
    switch (status) {
    case ERROR_SUCCESS:
        return X509_V_OK;
    case CERT_E_CN_NO_MATCH:
        return X509_V_ERR_HOSTNAME_MISMATCH;
    case CERT_E_EXPIRED:
        return X509_V_ERR_CERT_HAS_EXPIRED;
    case CERT_E_UNTRUSTEDROOT:
        // A lone certificate that signed itself, or a chain up to a root that is not trusted.
        return chain.cChain > 0 && chain.rgpChain[0]->cElement == 1 ? X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT
                                                                    : X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN;
    case CERT_E_CHAINING:
        return X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY;
    case CERT_E_WRONG_USAGE:
        return X509_V_ERR_INVALID_PURPOSE;
    case CERT_E_ROLE:
        return X509_V_ERR_INVALID_CA;
    case CRYPT_E_REVOKED:
        return X509_V_ERR_CERT_REVOKED;
    case TRUST_E_CERT_SIGNATURE:
        return X509_V_ERR_CERT_SIGNATURE_FAILURE;
    default:
        return X509_V_ERR_UNSPECIFIED;
    }
}

// The status that the chain's own trust errors call for. The SSL policy should
// report them too, but wine's passes a chain that ends without a root.
HRESULT chain_status(const CERT_CHAIN_CONTEXT& chain) {
    const DWORD errors = chain.TrustStatus.dwErrorStatus;
    const struct {
        DWORD error;
        HRESULT status;
    } checks[] = {
        {CERT_TRUST_IS_PARTIAL_CHAIN, CERT_E_CHAINING},
        {CERT_TRUST_IS_UNTRUSTED_ROOT, CERT_E_UNTRUSTEDROOT},
        {CERT_TRUST_IS_NOT_SIGNATURE_VALID, TRUST_E_CERT_SIGNATURE},
        {CERT_TRUST_IS_REVOKED, CRYPT_E_REVOKED},
        {CERT_TRUST_IS_NOT_TIME_VALID, CERT_E_EXPIRED},
        {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, CERT_E_WRONG_USAGE},
    };
    for (const auto& check : checks) {
        if ((errors & check.error) != 0) {
            return check.status;
        }
    }
    return errors == CERT_TRUST_NO_ERROR ? ERROR_SUCCESS : TRUST_E_FAIL;
}

// Verifies `leaf`, with the other certificates the server sent, for server
// authentication; `server_name` (null for an IP address) is matched by the
// system's SSL policy.
long windows_verify_result(X509* leaf, STACK_OF(X509) * sent, const char* server_name) {
    const StorePtr sent_store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    if (!sent_store) {
        return X509_V_ERR_OUT_OF_MEM;
    }
    const CertificatePtr leaf_context = add_to_store(sent_store.get(), leaf);
    if (!leaf_context) {
        return X509_V_ERR_UNSPECIFIED;
    }
    for (int index = 0; sent != nullptr && index < sk_X509_num(sent); ++index) {
        add_to_store(sent_store.get(), sk_X509_value(sent, index));
    }

    char server_auth[] = szOID_PKIX_KP_SERVER_AUTH;
    char* usages[] = {server_auth};
    CERT_CHAIN_PARA chain_parameters{};
    chain_parameters.cbSize = sizeof chain_parameters;
    chain_parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    chain_parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
    chain_parameters.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    const CERT_CHAIN_CONTEXT* built = nullptr;
    if (!CertGetCertificateChain(nullptr, leaf_context.get(), nullptr, sent_store.get(), &chain_parameters, 0, nullptr,
                                 &built)) {
        return X509_V_ERR_UNSPECIFIED;
    }
    const ChainPtr chain(built);

    std::wstring wide_name = server_name != nullptr ? to_utf16(server_name) : std::wstring();
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl_parameters{};
    ssl_parameters.cbSize = sizeof ssl_parameters;
    ssl_parameters.dwAuthType = AUTHTYPE_SERVER;
    ssl_parameters.pwszServerName = server_name != nullptr ? wide_name.data() : nullptr;
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl_parameters;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status)) {
        return X509_V_ERR_UNSPECIFIED;
    }
    const HRESULT chain_error = chain_status(*chain);
    return verify_result_of(chain_error != ERROR_SUCCESS ? chain_error : static_cast<HRESULT>(status.dwError), *chain);
}

// OpenSSL's whole chain verification, replaced: Windows checks the chain and a
// host name; an IP address is matched against the certificate here, since the
// system's SSL policy matches names only.
int verify_with_windows(X509_STORE_CTX* context, void*) {
    X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context);
    const char* host = X509_VERIFY_PARAM_get0_host(parameters, 0);
    char* address = X509_VERIFY_PARAM_get1_ip_asc(parameters);
    X509* leaf = X509_STORE_CTX_get0_cert(context);
    long result = windows_verify_result(leaf, X509_STORE_CTX_get0_untrusted(context), host);
    if (result == X509_V_OK && address != nullptr && X509_check_ip_asc(leaf, address, 0) != 1) {
        result = X509_V_ERR_IP_ADDRESS_MISMATCH;
    }
    OPENSSL_free(address);
    X509_STORE_CTX_set_error(context, static_cast<int>(result));
    return result == X509_V_OK ? 1 : 0;
}

std::optional<std::string> non_empty_variable(const char* name) {
    std::optional<std::string> value = environment_variable(name);
    return value && !value->empty() ? value : std::nullopt;
}

}  // namespace

http::Error load_trusted_roots(SSL_CTX* context) {
    const std::optional<std::string> file = non_empty_variable("SSL_CERT_FILE");
    const std::optional<std::string> folder = non_empty_variable("SSL_CERT_DIR");
    if (!file && !folder) {
        SSL_CTX_set_cert_verify_callback(context, verify_with_windows, nullptr);
        return {};
    }
    // As OpenSSL's default paths on other systems: a file or folder that cannot
    // be read adds no root, and every server then fails verification.
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    if (file) {
        X509_STORE_load_file(store, file->c_str());
    }
    if (folder) {
        X509_STORE_load_path(store, folder->c_str());
    }
    ERR_clear_error();
    return {};
}

}  // namespace platform
