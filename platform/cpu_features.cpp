// Processor feature detection: the cpuid instruction on x86-64, the kernel's
// hardware capabilities on arm64 Linux; other processors report no
// acceleration.
#include "platform/cpu_features.h"

#if defined(_MSC_VER) && defined(_M_X64)
#include <intrin.h>
#elif defined(__x86_64__)
#include <cpuid.h>
#elif defined(__aarch64__) && defined(__linux__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace platform {

#if defined(__aarch64__) && defined(__linux__)
static_assert(arm64_hwcap_aes == HWCAP_AES && arm64_hwcap_pmull == HWCAP_PMULL);
#endif

bool arm64_hwcap_accelerates_aes_gcm(unsigned long hwcap) {
    constexpr unsigned long both = arm64_hwcap_aes | arm64_hwcap_pmull;
    return (hwcap & both) == both;
}

bool has_aes_gcm_acceleration() {
#if defined(__x86_64__) || (defined(_MSC_VER) && defined(_M_X64))
    // cpuid leaf 1 reports both features in ECX.
    constexpr unsigned pclmulqdq_bit = 1u << 1;
    constexpr unsigned aes_bit = 1u << 25;
    unsigned ecx = 0;
#if defined(_MSC_VER)
    int registers[4] = {};
    __cpuid(registers, 1);
    ecx = static_cast<unsigned>(registers[2]);
#else
    unsigned eax = 0, ebx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
        return false;
    }
#endif
    return (ecx & aes_bit) != 0 && (ecx & pclmulqdq_bit) != 0;
#elif defined(__aarch64__) && defined(__linux__)
    return arm64_hwcap_accelerates_aes_gcm(getauxval(AT_HWCAP));
#else
    return false;
#endif
}

}  // namespace platform
