#include "platform/sockets.h"
namespace norvane {
// Placeholders until the Linux socket layer lands.
bool SameSocketAddress(const Ipv4SocketAddress&, const Ipv4SocketAddress&) { return false; }
Ipv4SocketAddress MakeIpv4SocketAddress(const uint8_t*, uint16_t) { return {}; }
}  // namespace norvane
