// What the processor offers that changes how the client configures itself:
// whether AES-GCM runs in hardware, which decides the order of the offered
// TLS cipher suites.
#pragma once

namespace platform {

// True when the processor has instructions that make AES-GCM fast: AES-NI and
// carry-less multiplication (PCLMULQDQ) on x86-64, the AES and polynomial
// multiplication (PMULL) instructions on arm64. False on every other processor.
bool has_aes_gcm_acceleration();

// The bits of the arm64 Linux kernel's hardware capabilities (AT_HWCAP) that
// report the AES and PMULL instructions.
inline constexpr unsigned long arm64_hwcap_aes = 1ul << 3;
inline constexpr unsigned long arm64_hwcap_pmull = 1ul << 4;

// Whether the arm64 hardware capabilities HWCAP report both instructions: the
// answer of has_aes_gcm_acceleration() on arm64 Linux, given on every platform.
bool arm64_hwcap_accelerates_aes_gcm(unsigned long hwcap);

}  // namespace platform
