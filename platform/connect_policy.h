// How a TCP connect goes on Windows: the SYN schedule each connect gets (one
// SYN, waited for as long as TCP's retransmission timer would) and what follows
// each way a connect fails. Pure functions of plain numbers: built and
// unit-tested on every system; platform/socket_windows.cpp applies them and
// checks the constants against the SDK's.
#pragma once

#include <chrono>
#include <cstdint>

namespace platform::windows_connect {

// Winsock errors that end a connect (winerror.h).
inline constexpr int wsaenetunreach = 10051;
inline constexpr int wsaetimedout = 10060;
inline constexpr int wsaeconnrefused = 10061;
inline constexpr int wsaehostunreach = 10065;

// TCP_INITIAL_RTO_PARAMETERS.MaxSynRetransmissions for "send the SYN once" (mstcpip.h).
inline constexpr std::uint8_t no_syn_retransmissions = 0xFE;

// The SIO_TCP_INITIAL_RTO parameters of one connect (TCP_INITIAL_RTO_PARAMETERS).
struct InitialRto {
    std::uint16_t rtt_milliseconds = 0;  // Rtt: the round-trip estimate the SYN's wait is worked out from
    std::uint8_t max_syn_retransmissions = 0;
};

// How long the SYN of a connect waits for its answer, when `earlier_connects`
// connects to the same address went unanswered in this dial before it: 1 s for
// the first (RFC 6298's initial retransmission timeout), doubling each time,
// up to 60 s (the least cap RFC 6298 allows).
std::chrono::milliseconds syn_wait(int earlier_connects);

// The parameters that give a connect that schedule, the same on every address
// (loopback, IPv4-mapped, any other): the SYN is never sent again, and the Rtt
// is a third of the wait, rounded up, since Windows waits three times the
// estimate for the first answer (RFC 2988 section 2.2, which the parameters
// follow: SRTT + 4 * RTTVAR with RTTVAR = SRTT / 2).
InitialRto initial_rto(int earlier_connects);

// What follows a connect that failed with a Winsock error before the dial's
// deadline.
enum class AfterFailedConnect {
    report,         // the dial fails with the system's message for the error
    connect_again,  // a new socket connects again, on the next step of the schedule
};

// Only an unanswered SYN (WSAETIMEDOUT) connects again: at the dial's deadline
// the last connect still under way gives the time-out text, as on Linux. A
// refusal, an unreachable network or host, and any other error are reported.
AfterFailedConnect after_failed_connect(int error);

}  // namespace platform::windows_connect
