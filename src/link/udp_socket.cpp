#include "link/udp_socket.h"
#include "router.h"
namespace norvane {
// Placeholders until the socket operations land.
int OpenUdpSocket(Router&, const char*, UdpSocket&, uint16_t) { return 0; }
int SendDatagram(Router&, const ReceivedPacket&, UdpSocket&, const Ipv4SocketAddress&) { return 0; }
bool LookUpHost(Router&, const char*, uint16_t, Ipv4SocketAddress&) { return false; }
}  // namespace norvane
