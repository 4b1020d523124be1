// The socket operations that the bridge port and the DNS client share.
#pragma once
#include <cstdint>

#include "link/received_packet.h"
#include "platform/sockets.h"

namespace norvane {

struct Router;

struct UdpSocket {
    SocketHandle socket = kNoSocket;
    WaitHandle event = kNoWaitHandle;
};

int OpenUdpSocket(Router& r, const char* eventName, UdpSocket& record, uint16_t localPort);
// Sends rawLength bytes from raw; 1 sent, 0 not sent.
int SendDatagram(Router& r, const ReceivedPacket& frame, UdpSocket& record,
                 const Ipv4SocketAddress& destination);
// true with the host's first IPv4 address and the given port.
bool LookUpHost(Router& r, const char* name, uint16_t port, Ipv4SocketAddress& out);

}  // namespace norvane
