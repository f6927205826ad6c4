// Trusted roots on Windows: the server's chain is verified the way Windows
// itself does it (CertGetCertificateChain, then the SSL policy with the server
// name), so roots that Windows fetches on demand count too, and revocation that
// the system knows of fails the chain. Keys and signatures are held to the
// context's security level as OpenSSL would. SSL_CERT_FILE and SSL_CERT_DIR,
// when set, replace the system with OpenSSL's own verification.

// CERT_CHAIN_PARA with the time limit of network fetches, as wincrypt.h has it
// only on request; defined before anything includes that header.
#define CERT_CHAIN_PARA_HAS_EXTRA_FIELDS
#include "platform/trusted_roots.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

// After OpenSSL: wincrypt.h defines X509_NAME and others as macros, which
// OpenSSL's headers take back only when they come second.
#include <windows.h>
#include <wincrypt.h>
#include <wininet.h>  // SECURITY_FLAG_IGNORE_REVOCATION

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/chain_verdict.h"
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

namespace chain = windows_chain;

static_assert(chain::trust_is_not_time_valid == CERT_TRUST_IS_NOT_TIME_VALID);
static_assert(chain::trust_is_revoked == CERT_TRUST_IS_REVOKED);
static_assert(chain::trust_is_not_signature_valid == CERT_TRUST_IS_NOT_SIGNATURE_VALID);
static_assert(chain::trust_is_not_valid_for_usage == CERT_TRUST_IS_NOT_VALID_FOR_USAGE);
static_assert(chain::trust_is_untrusted_root == CERT_TRUST_IS_UNTRUSTED_ROOT);
static_assert(chain::trust_revocation_status_unknown == CERT_TRUST_REVOCATION_STATUS_UNKNOWN);
static_assert(chain::trust_is_partial_chain == CERT_TRUST_IS_PARTIAL_CHAIN);
static_assert(chain::trust_is_offline_revocation == CERT_TRUST_IS_OFFLINE_REVOCATION);
static_assert(chain::trust_is_explicit_distrust == CERT_TRUST_IS_EXPLICIT_DISTRUST);
static_assert(chain::crypt_e_revoked == static_cast<std::uint32_t>(CRYPT_E_REVOKED));
static_assert(chain::crypt_e_no_revocation_check == static_cast<std::uint32_t>(CRYPT_E_NO_REVOCATION_CHECK));
static_assert(chain::crypt_e_revocation_offline == static_cast<std::uint32_t>(CRYPT_E_REVOCATION_OFFLINE));
static_assert(chain::trust_e_cert_signature == static_cast<std::uint32_t>(TRUST_E_CERT_SIGNATURE));
static_assert(chain::cert_e_expired == static_cast<std::uint32_t>(CERT_E_EXPIRED));
static_assert(chain::cert_e_role == static_cast<std::uint32_t>(CERT_E_ROLE));
static_assert(chain::cert_e_untrusted_root == static_cast<std::uint32_t>(CERT_E_UNTRUSTEDROOT));
static_assert(chain::cert_e_revoked == static_cast<std::uint32_t>(CERT_E_REVOKED));
static_assert(chain::cert_e_revocation_failure == static_cast<std::uint32_t>(CERT_E_REVOCATION_FAILURE));
static_assert(chain::cert_e_chaining == static_cast<std::uint32_t>(CERT_E_CHAINING));
static_assert(chain::cert_e_cn_no_match == static_cast<std::uint32_t>(CERT_E_CN_NO_MATCH));
static_assert(chain::cert_e_wrong_usage == static_cast<std::uint32_t>(CERT_E_WRONG_USAGE));
static_assert(chain::trust_e_explicit_distrust == static_cast<std::uint32_t>(TRUST_E_EXPLICIT_DISTRUST));
static_assert(chain::chain_cache_only_url_retrieval == CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL);
static_assert(chain::chain_revocation_check_chain_exclude_root == CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT);
static_assert(chain::chain_revocation_check_cache_only == CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY);

// The SSL object's slot for the handshake's deadline (set_verification_deadline).
int deadline_index() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// The time left for the handshake that `context` verifies for; nullopt when not known.
std::optional<std::chrono::milliseconds> verification_time_left(X509_STORE_CTX* context) {
    const auto* ssl =
        static_cast<const SSL*>(X509_STORE_CTX_get_ex_data(context, SSL_get_ex_data_X509_STORE_CTX_idx()));
    const auto* deadline =
        ssl != nullptr ? static_cast<const VerificationDeadline*>(SSL_get_ex_data(ssl, deadline_index())) : nullptr;
    if (deadline == nullptr) {
        return std::nullopt;
    }
    return std::chrono::floor<std::chrono::milliseconds>(*deadline - Clock::now());
}

// CertVerifyTimeValidity of the first certificate in the chain that is outside
// its validity period: -1 not yet valid, 1 expired; 0 when there is none.
int time_validity(const CERT_SIMPLE_CHAIN& simple_chain) {
    for (DWORD index = 0; index < simple_chain.cElement; ++index) {
        const CERT_CHAIN_ELEMENT& element = *simple_chain.rgpElement[index];
        if ((element.TrustStatus.dwErrorStatus & CERT_TRUST_IS_NOT_TIME_VALID) != 0) {
            return static_cast<int>(CertVerifyTimeValidity(nullptr, element.pCertContext->pCertInfo));
        }
    }
    return 0;
}

// The least security bits of keys and signatures at OpenSSL's verification
// security level `level` (as its own verification uses them); 0: no limit.
int minimum_security_bits(int level) {
    constexpr int bits_of_level[] = {80, 112, 128, 192, 256};
    return level <= 0 ? 0 : bits_of_level[std::min(level, 5) - 1];
}

bool key_is_strong_enough(X509* certificate, int bits) {
    const EVP_PKEY* key = X509_get0_pubkey(certificate);
    return bits == 0 || (key != nullptr && EVP_PKEY_get_security_bits(key) >= bits);
}

bool signature_is_strong_enough(const X509* certificate, int bits) {
    int signature_bits = -1;
    return bits == 0 ||
           (X509_get_signature_info(const_cast<X509*>(certificate), nullptr, nullptr, &signature_bits, nullptr) == 1 &&
            signature_bits >= bits);
}

// OpenSSL's own security-level checks, over the chain that Windows built: the
// keys of the issuers, and the signatures of every certificate but the root's own.
long chain_strength_result(const CERT_SIMPLE_CHAIN& simple_chain, int bits) {
    for (DWORD index = 0; index < simple_chain.cElement; ++index) {
        const CERT_CONTEXT& context = *simple_chain.rgpElement[index]->pCertContext;
        const unsigned char* der = context.pbCertEncoded;
        const std::unique_ptr<X509, decltype(&X509_free)> certificate(
            d2i_X509(nullptr, &der, static_cast<long>(context.cbCertEncoded)), X509_free);
        if (!certificate) {
            return X509_V_ERR_UNSPECIFIED;
        }
        if (index > 0 && !key_is_strong_enough(certificate.get(), bits)) {
            return X509_V_ERR_CA_KEY_TOO_SMALL;
        }
        if (index + 1 < simple_chain.cElement && !signature_is_strong_enough(certificate.get(), bits)) {
            return X509_V_ERR_CA_MD_TOO_WEAK;
        }
    }
    return X509_V_OK;
}

// Verifies `leaf`, with the other certificates the server sent, for server
// authentication; `server_name` (null for an IP address) is matched by the
// system's SSL policy. Fetches over the network take at most `time_left`.
long windows_verify_result(X509* leaf, STACK_OF(X509) * sent, const char* server_name,
                           std::optional<std::chrono::milliseconds> time_left, int security_bits) {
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
    const chain::ChainRetrieval retrieval = chain::chain_retrieval(time_left);
    CERT_CHAIN_PARA chain_parameters{};
    chain_parameters.cbSize = sizeof chain_parameters;
    chain_parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    chain_parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
    chain_parameters.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    chain_parameters.dwUrlRetrievalTimeout = retrieval.timeout_ms;
    const CERT_CHAIN_CONTEXT* built = nullptr;
    if (!CertGetCertificateChain(nullptr, leaf_context.get(), nullptr, sent_store.get(), &chain_parameters,
                                 retrieval.flags, nullptr, &built)) {
        return X509_V_ERR_UNSPECIFIED;
    }
    const ChainPtr chain_context(built);
    if (chain_context->cChain == 0 || chain_context->rgpChain[0]->cElement == 0) {
        return X509_V_ERR_UNSPECIFIED;
    }
    const CERT_SIMPLE_CHAIN& simple_chain = *chain_context->rgpChain[0];

    std::wstring wide_name = server_name != nullptr ? to_utf16(server_name) : std::wstring();
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl_parameters{};
    ssl_parameters.cbSize = sizeof ssl_parameters;
    ssl_parameters.dwAuthType = AUTHTYPE_SERVER;
    // Revocation is judged from the chain's own status (chain_verdict.h):
    // wine's policy would otherwise stop at an unknown revocation status and
    // never check the name.
    ssl_parameters.fdwChecks = SECURITY_FLAG_IGNORE_REVOCATION;
    ssl_parameters.pwszServerName = server_name != nullptr ? wide_name.data() : nullptr;
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    // Revocation that could not be checked (no data, or offline) is no failure.
    policy.dwFlags = CERT_CHAIN_POLICY_IGNORE_ALL_REV_UNKNOWN_FLAGS;
    policy.pvExtraPolicyPara = &ssl_parameters;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain_context.get(), &policy, &status)) {
        return X509_V_ERR_UNSPECIFIED;
    }

    chain::ChainFindings findings;
    findings.trust_errors = chain_context->TrustStatus.dwErrorStatus;
    findings.policy_error = status.dwError;
    findings.time_validity = time_validity(simple_chain);
    findings.lone_certificate = simple_chain.cElement == 1;
    // The security level first, as OpenSSL checks it before signatures, times and names.
    const long strength = chain_strength_result(simple_chain, security_bits);
    return strength != X509_V_OK ? strength : chain::verify_result(findings);
}

// OpenSSL's whole chain verification, replaced: Windows checks the chain and a
// host name; an IP address is matched against the certificate here, since the
// system's SSL policy matches names only. The server's key is held to the
// context's security level first, as OpenSSL's own verification does.
int verify_with_windows(X509_STORE_CTX* context, void*) {
    X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context);
    const int security_bits = minimum_security_bits(X509_VERIFY_PARAM_get_auth_level(parameters));
    const char* host = X509_VERIFY_PARAM_get0_host(parameters, 0);
    char* address = X509_VERIFY_PARAM_get1_ip_asc(parameters);
    X509* leaf = X509_STORE_CTX_get0_cert(context);
    long result = X509_V_OK;
    if (!key_is_strong_enough(leaf, security_bits)) {
        result = X509_V_ERR_EE_KEY_TOO_SMALL;
    } else {
        result = windows_verify_result(leaf, X509_STORE_CTX_get0_untrusted(context), host,
                                       verification_time_left(context), security_bits);
    }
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

void set_verification_deadline(SSL* ssl, const VerificationDeadline* deadline) {
    SSL_set_ex_data(ssl, deadline_index(), const_cast<VerificationDeadline*>(deadline));
}

Error load_trusted_roots(SSL_CTX* context) {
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
