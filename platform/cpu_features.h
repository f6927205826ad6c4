// What the processor offers that changes how the client configures itself:
// whether AES-GCM runs in hardware, which decides the order of the offered
// TLS cipher suites.
#pragma once

namespace platform {

// True when the processor has instructions that make AES-GCM fast (AES-NI and
// carry-less multiplication on x86-64). False on every other processor.
bool has_aes_gcm_acceleration();

}  // namespace platform
