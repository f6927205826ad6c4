// Windows' chain findings in OpenSSL's words, and the time budget of the fetches inside
// chain building; see chain_verdict.h.
#include "platform/chain_verdict.h"

#include <openssl/x509_vfy.h>

#include <algorithm>

namespace platform::windows_chain {
namespace {

long untrusted_root_result(const ChainFindings& findings) {
    if ((findings.trust_errors & trust_is_partial_chain) != 0) {
        return X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY;
    }
    // A lone certificate that signed itself, or a chain up to a root that is not trusted.
    return findings.lone_certificate ? X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT : X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN;
}

long time_result(const ChainFindings& findings) {
    return findings.time_validity < 0 ? X509_V_ERR_CERT_NOT_YET_VALID : X509_V_ERR_CERT_HAS_EXPIRED;
}

// The result that the SSL policy's error names; unspecified for one it does not.
long policy_result(std::uint32_t error, const ChainFindings& findings) {
    switch (error) {
    case cert_e_cn_no_match:
        return X509_V_ERR_HOSTNAME_MISMATCH;
    case cert_e_expired:
        return time_result(findings);
    case cert_e_untrusted_root:
        return untrusted_root_result(findings);
    case cert_e_chaining:
        return X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY;
    case cert_e_wrong_usage:
        return X509_V_ERR_INVALID_PURPOSE;
    case cert_e_role:
        return X509_V_ERR_INVALID_CA;
    case crypt_e_revoked:
    case cert_e_revoked:
        return X509_V_ERR_CERT_REVOKED;
    case trust_e_cert_signature:
        return X509_V_ERR_CERT_SIGNATURE_FAILURE;
    case trust_e_explicit_distrust:
        return X509_V_ERR_CERT_REJECTED;
    default:
        return X509_V_ERR_UNSPECIFIED;
    }
}

// The result that the chain's own trust errors call for, the first in this
// order; X509_V_OK when none of these is set.
long trust_errors_result(const ChainFindings& findings) {
    const std::uint32_t errors = findings.trust_errors;
    if ((errors & (trust_is_partial_chain | trust_is_untrusted_root)) != 0) {
        return untrusted_root_result(findings);
    }
    if ((errors & trust_is_explicit_distrust) != 0) {
        return X509_V_ERR_CERT_REJECTED;
    }
    if ((errors & trust_is_not_signature_valid) != 0) {
        return X509_V_ERR_CERT_SIGNATURE_FAILURE;
    }
    if ((errors & trust_is_not_time_valid) != 0) {
        return time_result(findings);
    }
    if ((errors & trust_is_not_valid_for_usage) != 0) {
        return X509_V_ERR_INVALID_PURPOSE;
    }
    return X509_V_OK;
}

}  // namespace

long verify_result(const ChainFindings& findings) {
    if ((findings.trust_errors & trust_is_revoked) != 0) {
        return X509_V_ERR_CERT_REVOKED;
    }
    const std::uint32_t error = findings.policy_error;
    // Windows says "no data" or "offline"; wine says "revocation failure" for both.
    const bool revocation_unknown = error == crypt_e_no_revocation_check || error == crypt_e_revocation_offline ||
                                    error == cert_e_revocation_failure;
    if (error != 0 && !revocation_unknown) {
        const long result = policy_result(error, findings);
        if (result != X509_V_ERR_UNSPECIFIED) {
            return result;
        }
        // An error without an OpenSSL counterpart: the chain's own errors may
        // say more, but the chain fails either way.
        const long described = trust_errors_result(findings);
        return described != X509_V_OK ? described : X509_V_ERR_UNSPECIFIED;
    }
    // The policy accepted the chain. wine's does so for a chain that reaches no
    // trusted root; Windows' own policy never would.
    if ((findings.trust_errors & (trust_is_partial_chain | trust_is_untrusted_root)) != 0) {
        return untrusted_root_result(findings);
    }
    return X509_V_OK;
}

ChainRetrieval chain_retrieval(std::optional<std::chrono::milliseconds> time_left) {
    ChainRetrieval retrieval;
    // Revocation from the system's cache only, always: a CRL or OCSP fetch
    // could take the rest of the handshake's time, inside the timed run.
    retrieval.flags = chain_revocation_check_chain_exclude_root | chain_revocation_check_cache_only;
    if (!time_left || time_left->count() <= 0) {
        // A timeout of 0 would mean the system's default, so no fetch at all.
        retrieval.flags |= chain_cache_only_url_retrieval;
        return retrieval;
    }
    retrieval.timeout_ms =
        static_cast<std::uint32_t>(std::min<std::chrono::milliseconds::rep>(time_left->count(), UINT32_MAX));
    return retrieval;
}

}  // namespace platform::windows_chain
