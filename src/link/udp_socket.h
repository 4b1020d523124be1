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

// subject names the socket's user in the log lines of a failure ("Bridge
// gw:4712", "DNS").
int OpenUdpSocket(Router& r, const char* eventName, UdpSocket& record, uint16_t localPort, const char* subject);
// Sends rawLength bytes from raw; 1 sent, 0 not sent.
int SendDatagram(Router& r, const ReceivedPacket& frame, UdpSocket& record,
                 const Ipv4SocketAddress& destination);
// true with the host's first IPv4 address and the given port (also left in
// r.lookedUpHost, which the next look-up overwrites).
bool LookUpHost(Router& r, const char* name, uint16_t port, Ipv4SocketAddress& out);

// A send that would block is tried again every millisecond, but not for ever:
// after this many waits (about a second) the datagram is given up.
inline constexpr int kMaxWouldBlockWaits = 1000;
// Other errors after a would-block are tried again at once, this many times.
inline constexpr int kMaxRetriesAfterError = 3;

// One sendto: 1 sent, 0 failed with the error code in error.
using SendAttemptFn = int (*)(void* context, int& error);
// SendDatagram's retry rule around one attempt; tests drive it with their own.
int SendWithRetry(Router& r, SendAttemptFn attempt, void* context);

}  // namespace norvane
