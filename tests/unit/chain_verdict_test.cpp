// What Windows' chain building and SSL policy found, turned into OpenSSL's
// verification results (and so its error texts), and the limits of the fetches
// inside chain building.
#include "platform/chain_verdict.h"

#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

#include <string>

namespace platform::windows_chain {
namespace {

using namespace std::chrono_literals;

TEST(WindowsChainVerdict, Cases) {
    const struct {
        const char* name;
        ChainFindings findings;
        long result;
    } cases[] = {
        {"all good", {0, 0, 0, false}, X509_V_OK},
        // Unknown or offline revocation status never fails, from the chain or the policy.
        {"revocation unknown and offline",
         {trust_revocation_status_unknown | trust_is_offline_revocation, 0, 0, false},
         X509_V_OK},
        {"policy: no revocation check",
         {trust_revocation_status_unknown, crypt_e_no_revocation_check, 0, false},
         X509_V_OK},
        {"policy: revocation offline", {trust_is_offline_revocation, crypt_e_revocation_offline, 0, false}, X509_V_OK},
        {"policy (wine): revocation failure",
         {trust_is_offline_revocation, cert_e_revocation_failure, 0, false},
         X509_V_OK},
        // Known revocation always fails, even where the policy passed the chain.
        {"revoked, policy says so", {trust_is_revoked, crypt_e_revoked, 0, false}, X509_V_ERR_CERT_REVOKED},
        {"revoked, policy passed", {trust_is_revoked, 0, 0, false}, X509_V_ERR_CERT_REVOKED},
        {"revoked, policy (wine) says so", {0, cert_e_revoked, 0, false}, X509_V_ERR_CERT_REVOKED},
        {"revoked beside unknown status",
         {trust_is_revoked | trust_revocation_status_unknown, crypt_e_no_revocation_check, 0, false},
         X509_V_ERR_CERT_REVOKED},
        // The policy's verdict decides, with OpenSSL's words for it.
        {"name mismatch", {0, cert_e_cn_no_match, 0, false}, X509_V_ERR_HOSTNAME_MISMATCH},
        {"expired", {trust_is_not_time_valid, cert_e_expired, 1, false}, X509_V_ERR_CERT_HAS_EXPIRED},
        {"not yet valid", {trust_is_not_time_valid, cert_e_expired, -1, false}, X509_V_ERR_CERT_NOT_YET_VALID},
        {"self-signed server certificate",
         {trust_is_untrusted_root, cert_e_untrusted_root, 0, true},
         X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
        {"untrusted root above the server",
         {trust_is_untrusted_root, cert_e_untrusted_root, 0, false},
         X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN},
        {"no issuer, policy: untrusted root",
         {trust_is_partial_chain, cert_e_untrusted_root, 0, true},
         X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
        {"no issuer, policy: chaining",
         {trust_is_partial_chain, cert_e_chaining, 0, true},
         X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
        {"wrong usage", {trust_is_not_valid_for_usage, cert_e_wrong_usage, 0, false}, X509_V_ERR_INVALID_PURPOSE},
        {"not a CA", {0, cert_e_role, 0, false}, X509_V_ERR_INVALID_CA},
        {"bad signature",
         {trust_is_not_signature_valid, trust_e_cert_signature, 0, false},
         X509_V_ERR_CERT_SIGNATURE_FAILURE},
        {"explicitly distrusted",
         {trust_is_explicit_distrust, trust_e_explicit_distrust, 0, false},
         X509_V_ERR_CERT_REJECTED},
        // A policy error without a counterpart: described by the chain when it can be.
        {"other policy error, expired chain",
         {trust_is_not_time_valid, 0x800B0102, 1, false},
         X509_V_ERR_CERT_HAS_EXPIRED},
        {"other policy error, clean chain", {0, 0x80070057, 0, false}, X509_V_ERR_UNSPECIFIED},
        // wine's policy passes a chain that reaches no trusted root.
        {"policy passed, no issuer",
         {trust_is_partial_chain, 0, 0, true},
         X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
        {"policy passed, untrusted root", {trust_is_untrusted_root, 0, 0, false}, X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN},
        // Otherwise a chain the policy accepted passes, whatever other bits are set.
        {"policy passed, other bits", {trust_is_not_valid_for_usage | 0x00000200, 0, 0, false}, X509_V_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verify_result(c.findings), c.result) << X509_verify_cert_error_string(verify_result(c.findings));
    }
}

// Revocation never fetches; missing issuers are fetched within the time left.
TEST(WindowsChainRetrieval, BoundedByTheTimeLeft) {
    const std::uint32_t revocation = chain_revocation_check_chain_exclude_root | chain_revocation_check_cache_only;
    const std::uint32_t cache_only = chain_cache_only_url_retrieval;
    const struct {
        std::optional<std::chrono::milliseconds> time_left;
        std::uint32_t flags;
        std::uint32_t timeout_ms;
    } cases[] = {
        {9'876ms, revocation, 9'876},
        {1ms, revocation, 1},
        {0ms, revocation | cache_only, 0},
        {-5ms, revocation | cache_only, 0},
        {std::nullopt, revocation | cache_only, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time_left ? std::to_string(c.time_left->count()) + " ms" : "unknown");
        const ChainRetrieval retrieval = chain_retrieval(c.time_left);
        EXPECT_EQ(retrieval.flags, c.flags);
        EXPECT_EQ(retrieval.timeout_ms, c.timeout_ms);
    }
}

}  // namespace
}  // namespace platform::windows_chain
