// The 16-byte IPv4 socket address record, the same on every platform.
#include <cstring>

#include "platform/sockets.h"

namespace norvane {

bool SameSocketAddress(const Ipv4SocketAddress& a, const Ipv4SocketAddress& b) {
    return a.family == b.family && a.portNetworkOrder == b.portNetworkOrder &&
           std::memcmp(a.address, b.address, sizeof a.address) == 0 &&
           std::memcmp(a.zero, b.zero, sizeof a.zero) == 0;
}

Ipv4SocketAddress MakeIpv4SocketAddress(const uint8_t address[4], uint16_t port) {
    Ipv4SocketAddress a;
    a.family = kAddressFamilyInet;
    // Network byte order: the high byte first in memory.
    const uint8_t bytes[2] = {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port & 0xFF)};
    std::memcpy(&a.portNetworkOrder, bytes, sizeof bytes);
    std::memcpy(a.address, address, sizeof a.address);
    return a;
}

}  // namespace norvane
