// Windows' connect schedule and the verdict on a failed connect; see
// connect_policy.h.
//
// Why the dial owns the SYN schedule on Windows. Windows answers a reset to
// its SYN by sending the SYN again, as many times as its SYN retransmission
// count allows, and reports "actively refused" only when the count is used up
// (Microsoft KB 175523, "Winsock TCP Connection Performance to Unused Ports"):
// with the default count a refused connect takes about two seconds, even on
// loopback. The same count bounds a silent address: measured on Windows
// runners, a connect to a black-holed address gave up after 7 s with 2
// retransmissions, 21 s with 4 (their default), 123 s with 6 and more than
// 150 s with 8; 10 was rejected. No single count gives both a prompt refusal
// and the dial's 30 s for a silent address. TCP_MAXRT does not help either: it
// bounds the whole connect and ends it with WSAETIMEDOUT, resets or not.
//
// So every connect sends its SYN once (SIO_TCP_INITIAL_RTO with
// TCP_INITIAL_RTO_NO_SYN_RETRANSMISSIONS, Windows 8 and later): a reset ends it
// at once with WSAECONNREFUSED. An unanswered SYN ends it with WSAETIMEDOUT
// after the wait its Rtt gives (three times the Rtt, as measured: the default
// Rtt of 333 ms gives the first SYN its 1 s), and the dial connects again on a
// new socket, the wait doubling, as TCP's own retransmissions would: SYNs at
// 0, 1, 3, 7 and 15 s, as Linux sends them, until the dial's deadline ends the
// last with the time-out text. A system that ignores the option (wine) keeps
// its own behaviour, and its WSAETIMEDOUT, if it comes before the deadline,
// connects again just the same.
#include "platform/connect_policy.h"

#include <algorithm>

namespace platform::windows_connect {
namespace {

constexpr std::chrono::milliseconds first_syn_wait{1000};
constexpr std::chrono::milliseconds longest_syn_wait{60'000};

}  // namespace

std::chrono::milliseconds syn_wait(int earlier_connects) {
    std::chrono::milliseconds wait = first_syn_wait;
    for (int doubled = 0; doubled < earlier_connects && wait < longest_syn_wait; ++doubled) {
        wait *= 2;
    }
    return std::min(wait, longest_syn_wait);
}

InitialRto initial_rto(int earlier_connects) {
    const auto rtt = (syn_wait(earlier_connects).count() + 2) / 3;
    return {static_cast<std::uint16_t>(rtt), no_syn_retransmissions};
}

AfterFailedConnect after_failed_connect(int error) {
    return error == wsaetimedout ? AfterFailedConnect::connect_again : AfterFailedConnect::report;
}

}  // namespace platform::windows_connect
