// What Windows found when it built and checked a server's chain, as plain
// numbers, turned into OpenSSL's verification result (so that error texts read
// as they do on Linux), and the limits of the network fetches inside chain
// building. Pure functions of integers: built and unit-tested on every system;
// platform/trusted_roots_windows.cpp checks that the constants match the SDK's.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace platform::windows_chain {

// Bits of CERT_TRUST_STATUS.dwErrorStatus (wincrypt.h).
inline constexpr std::uint32_t trust_is_not_time_valid = 0x00000001;
inline constexpr std::uint32_t trust_is_revoked = 0x00000004;
inline constexpr std::uint32_t trust_is_not_signature_valid = 0x00000008;
inline constexpr std::uint32_t trust_is_not_valid_for_usage = 0x00000010;
inline constexpr std::uint32_t trust_is_untrusted_root = 0x00000020;
inline constexpr std::uint32_t trust_revocation_status_unknown = 0x00000040;
inline constexpr std::uint32_t trust_is_partial_chain = 0x00010000;
inline constexpr std::uint32_t trust_is_offline_revocation = 0x01000000;
inline constexpr std::uint32_t trust_is_explicit_distrust = 0x04000000;

// CERT_CHAIN_POLICY_STATUS.dwError values of the SSL policy (winerror.h).
inline constexpr std::uint32_t crypt_e_revoked = 0x80092010;
inline constexpr std::uint32_t crypt_e_no_revocation_check = 0x80092012;
inline constexpr std::uint32_t crypt_e_revocation_offline = 0x80092013;
inline constexpr std::uint32_t trust_e_cert_signature = 0x80096004;
inline constexpr std::uint32_t cert_e_expired = 0x800B0101;
inline constexpr std::uint32_t cert_e_role = 0x800B0103;
inline constexpr std::uint32_t cert_e_untrusted_root = 0x800B0109;
inline constexpr std::uint32_t cert_e_revoked = 0x800B010C;
inline constexpr std::uint32_t cert_e_revocation_failure = 0x800B010E;
inline constexpr std::uint32_t cert_e_chaining = 0x800B010A;
inline constexpr std::uint32_t cert_e_cn_no_match = 0x800B010F;
inline constexpr std::uint32_t cert_e_wrong_usage = 0x800B0110;
inline constexpr std::uint32_t trust_e_explicit_distrust = 0x800B0111;

// CertGetCertificateChain's flags for network fetches (wincrypt.h).
inline constexpr std::uint32_t chain_cache_only_url_retrieval = 0x00000004;
inline constexpr std::uint32_t chain_revocation_check_chain_exclude_root = 0x40000000;
inline constexpr std::uint32_t chain_revocation_check_cache_only = 0x80000000;

struct ChainFindings {
    std::uint32_t trust_errors = 0;  // the chain's dwErrorStatus
    std::uint32_t policy_error = 0;  // the SSL policy's dwError; 0 when it accepted the chain
    // CertVerifyTimeValidity of the certificate found outside its validity
    // period: -1 not yet valid, 1 expired, 0 none.
    int time_validity = 0;
    bool lone_certificate = false;  // the chain is the server's certificate alone
};

// The OpenSSL verification result (X509_V_OK or an X509_V_ERR_ value) for what
// Windows found. The SSL policy's verdict decides; revocation that the system
// knows of always fails, unknown or offline revocation status never does, and
// a chain that reaches no trusted root fails even where the policy (wine's)
// passed it.
long verify_result(const ChainFindings& findings);

// dwFlags and dwUrlRetrievalTimeout (milliseconds) for CertGetCertificateChain.
struct ChainRetrieval {
    std::uint32_t flags = 0;
    std::uint32_t timeout_ms = 0;
};

// Revocation checked for every certificate but the root, from the system's
// cache only (what it already knows to be revoked fails; nothing is fetched);
// missing issuers fetched within `time_left`, from the system's caches only
// when no time is left or the time is not known.
ChainRetrieval chain_retrieval(std::optional<std::chrono::milliseconds> time_left);

}  // namespace platform::windows_chain
