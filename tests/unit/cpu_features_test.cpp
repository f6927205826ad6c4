// The processor detection that orders the TLS cipher suites: the arm64 rule on
// hardware-capability values (on every platform), and on Linux the answer for
// the processor the tests run on against what its kernel reports.
#include "platform/cpu_features.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using platform::arm64_hwcap_aes;
using platform::arm64_hwcap_pmull;

TEST(CpuFeatures, Arm64NeedsBothAesAndPmull) {
    const unsigned long both = arm64_hwcap_aes | arm64_hwcap_pmull;
    const struct {
        const char* name;
        unsigned long hwcap;
        bool accelerated;
    } cases[] = {
        {"nothing", 0, false},
        {"AES alone", arm64_hwcap_aes, false},
        {"PMULL alone", arm64_hwcap_pmull, false},
        {"AES and PMULL", both, true},
        // A Cortex-A53 with the crypto extension, as the kernel reports it.
        {"fp asimd evtstrm aes pmull sha1 sha2 crc32 cpuid", 0x8fb, true},
        // A Cortex-A53 without it (as in the Raspberry Pi 3 and 4).
        {"fp asimd evtstrm crc32 cpuid", 0x8fb & ~both, false},
        {"every other bit", ~both, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::arm64_hwcap_accelerates_aes_gcm(c.hwcap), c.accelerated) << c.name;
    }
}

#if defined(__linux__)
// The processor's features in the words of /proc/cpuinfo: its "flags" line on
// x86-64, its "Features" line on arm64. FETCHBENCH_TEST_CPU_FEATURES gives
// them instead where /proc/cpuinfo describes another processor than the one
// that runs the tests (an emulated one, under qemu-user).
std::string processor_features() {
    if (const char* given = std::getenv("FETCHBENCH_TEST_CPU_FEATURES")) {
        return given;
    }
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("flags", 0) == 0 || line.rfind("Features", 0) == 0) {
            return line.substr(line.find(':') + 1);
        }
    }
    ADD_FAILURE() << "no flags or Features line in /proc/cpuinfo";
    return "";
}

TEST(CpuFeatures, AesGcmAccelerationMatchesWhatTheKernelReports) {
    std::istringstream words(processor_features());
    bool aes = false, multiply = false;
    for (std::string word; words >> word;) {
        aes = aes || word == "aes";
#if defined(__x86_64__)
        multiply = multiply || word == "pclmulqdq";
#elif defined(__aarch64__)
        multiply = multiply || word == "pmull";
#endif
    }
    EXPECT_EQ(platform::has_aes_gcm_acceleration(), aes && multiply);
}
#endif

}  // namespace
