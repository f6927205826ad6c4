// Windows' connect policy: the SIO_TCP_INITIAL_RTO parameters and SYN wait of
// each connect to an address, and which failed connects are made again.
#include "platform/connect_policy.h"

#include <gtest/gtest.h>

#include <chrono>

#include "http/net/dial.h"

namespace platform::windows_connect {
namespace {

using namespace std::chrono_literals;

TEST(WindowsConnectPolicy, EachConnectSendsOneSynAndWaitsLikeTcpsBackoff) {
    const struct {
        int earlier_connects;
        std::chrono::milliseconds wait;
        std::uint16_t rtt_milliseconds;  // a third of the wait, rounded up
    } cases[] = {
        {0, 1s, 334},
        {1, 2s, 667},
        {2, 4s, 1334},
        {3, 8s, 2667},
        {4, 16s, 5334},
        {5, 32s, 10667},
        // 60 s at most, and no overflow however many came before.
        {6, 60s, 20000},
        {7, 60s, 20000},
        {1000, 60s, 20000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.earlier_connects);
        EXPECT_EQ(syn_wait(c.earlier_connects), c.wait);
        const InitialRto rto = initial_rto(c.earlier_connects);
        EXPECT_EQ(rto.max_syn_retransmissions, no_syn_retransmissions);
        EXPECT_EQ(rto.rtt_milliseconds, c.rtt_milliseconds);
    }
}

// SYNs at 0, 1, 3, 7 and 15 s: the fifth is still waiting when the dial's
// 30 s end, so the deadline ends it with the time-out text.
TEST(WindowsConnectPolicy, ASilentAddressIsHeldToTheDialsDeadline) {
    std::chrono::milliseconds sent_at{0};
    int connects = 0;
    while (sent_at + syn_wait(connects) <= http::net::dial_timeout) {
        sent_at += syn_wait(connects);
        ++connects;
    }
    EXPECT_EQ(connects, 4);
    EXPECT_EQ(sent_at, 15s);
}

TEST(WindowsConnectPolicy, OnlyAnUnansweredSynConnectsAgain) {
    const struct {
        const char* name;
        int error;
        AfterFailedConnect after;
    } cases[] = {
        {"WSAETIMEDOUT", wsaetimedout, AfterFailedConnect::connect_again},
        {"WSAECONNREFUSED", wsaeconnrefused, AfterFailedConnect::report},
        {"WSAENETUNREACH", wsaenetunreach, AfterFailedConnect::report},
        {"WSAEHOSTUNREACH", wsaehostunreach, AfterFailedConnect::report},
        {"WSAEACCES", 10013, AfterFailedConnect::report},
        {"WSAEADDRNOTAVAIL", 10049, AfterFailedConnect::report},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(after_failed_connect(c.error), c.after);
    }
}

}  // namespace
}  // namespace platform::windows_connect
