/*
 * Checks that the first usable IPv4 name server is picked out of resolv.conf text, which the tests
 * pass in as a string, so no system file is read.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/name_server.h"

namespace norvane {
namespace {

// An unusable line is skipped and does not end the search. 1.2.3 has too few parts, 1.2.3.4.5 too
// many, and 256 exceeds a byte. A last line without a newline still counts.
TEST(ResolvConf, TheFirstIpv4NameServer) {
    const struct {
        const char* what;
        std::string text;
        std::string server;
    } cases[] = {
        {"one server", "nameserver 192.168.1.1\n", "192.168.1.1"},
        {"the first of several", "nameserver 10.0.0.1\nnameserver 10.0.0.2\n", "10.0.0.1"},
        {"comments, search and options around it", "# by dhclient\nsearch lan\noptions edns0\n nameserver\t10.1.2.3  # x\n",
         "10.1.2.3"},
        {"an IPv6 server passed over", "nameserver fe80::1%eth0\nnameserver ::1\nnameserver 127.0.0.53\n", "127.0.0.53"},
        {"a commented-out server", "#nameserver 10.9.9.9\n;nameserver 10.8.8.8\nnameserver 10.0.0.7", "10.0.0.7"},
        {"not an address", "nameserver dns.example\nnameserver 1.2.3\nnameserver 1.2.3.4.5\nnameserver 256.1.1.1\n", ""},
        {"a keyword that only begins alike", "nameservers 10.0.0.1\n", ""},
        {"a keyword without an address", "nameserver\n", ""},
        {"empty", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(FirstResolvConfNameServer(c.text), c.server) << c.what;
}

}  // namespace
}  // namespace norvane
