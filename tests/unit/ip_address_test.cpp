// IP address literals: which texts are addresses, the 16-byte form both
// spellings of an IPv4 address share, loopback and prefix tests.
#include "http/ip_address.h"

#include <gtest/gtest.h>

namespace http {
namespace {

TEST(IpAddressParse, AcceptsAddressesAndRejectsEverythingElse) {
    const char* addresses[] = {
        "0.0.0.0",
        "255.255.255.255",
        "192.0.2.1",
        "::",
        "::1",
        "1::",
        "2001:db8::1",
        "2001:DB8:0:0:0:0:0:1",
        "1:2:3:4:5:6:7:8",
        "::ffff:192.0.2.1",
        "1:2:3:4:5:6:1.2.3.4",
        "fe80::1%eth0",
    };
    for (const char* text : addresses) {
        EXPECT_TRUE(parse_ip_address(text).has_value()) << text;
    }

    const char* not_addresses[] = {
        "",
        "1.2.3",
        "1.2.3.4.5",
        "256.0.0.1",
        "01.2.3.4",
        "1.2.3.4 ",
        "1..2.3",
        "-1.2.3.4",
        "1.2.3.4:80",
        "localhost",
        ":",
        ":::",
        "1:2",
        "1::2::3",
        ":1::",
        "1:",
        "12345::",
        "1:2:3:4:5:6:7:8:9",
        "1:2:3:4:5:6:7::8:9",
        "::1.2.3",
        "::1.2.3.4:5",
        "fe80::1%",
        "[::1]",
        "g::1",
    };
    for (const char* text : not_addresses) {
        EXPECT_FALSE(parse_ip_address(text).has_value()) << text;
    }
}

TEST(IpAddressParse, Ipv4AndItsMappedFormAreEqual) {
    auto ipv4 = parse_ip_address("192.0.2.1");
    auto mapped = parse_ip_address("::FFFF:c000:0201");
    ASSERT_TRUE(ipv4 && mapped);
    EXPECT_EQ(*ipv4, *mapped);
    EXPECT_TRUE(ipv4->written_as_ipv4);
    EXPECT_FALSE(mapped->written_as_ipv4);
    EXPECT_EQ(*parse_ip_address("fe80::1%eth0"), *parse_ip_address("fe80::1"));
}

TEST(IpAddressParse, Loopback) {
    for (const char* text : {"127.0.0.1", "127.255.0.9", "::ffff:127.0.0.2", "::1", "0:0:0:0:0:0:0:1"}) {
        EXPECT_TRUE(parse_ip_address(text)->is_loopback()) << text;
    }
    for (const char* text : {"128.0.0.1", "::", "::2", "::127.0.0.1", "1::1"}) {
        EXPECT_FALSE(parse_ip_address(text)->is_loopback()) << text;
    }
}

TEST(IpAddressParse, Prefix) {
    auto network = *parse_ip_address("10.128.0.0");
    EXPECT_TRUE(parse_ip_address("10.191.1.1")->has_prefix(network, 96 + 10));
    EXPECT_FALSE(parse_ip_address("10.192.1.1")->has_prefix(network, 96 + 10));
    EXPECT_TRUE(parse_ip_address("2001:db8::5")->has_prefix(*parse_ip_address("2001:db8::"), 32));
    EXPECT_TRUE(parse_ip_address("1::")->has_prefix(*parse_ip_address("2::"), 0));
    EXPECT_FALSE(parse_ip_address("::2")->has_prefix(*parse_ip_address("::3"), 128));
}

}  // namespace
}  // namespace http
