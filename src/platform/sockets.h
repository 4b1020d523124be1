// The thin layer over the platform's UDP sockets that the bridge port and the
// DNS client use.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/wait.h"

namespace norvane {

// An IPv4 socket address in the 16-byte layout the wire code compares:
// family, port in network byte order, address, eight zero bytes.
struct Ipv4SocketAddress {
    uint16_t family = 0;
    uint16_t portNetworkOrder = 0;
    uint8_t address[4] = {0, 0, 0, 0};
    uint8_t zero[8] = {0, 0, 0, 0, 0, 0, 0, 0};
};
bool SameSocketAddress(const Ipv4SocketAddress& a, const Ipv4SocketAddress& b);
Ipv4SocketAddress MakeIpv4SocketAddress(const uint8_t address[4], uint16_t port);

using SocketHandle = intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

inline constexpr int kAddressFamilyInet = 2;

// Starts the socket library (WSAStartup 1.1 on Windows; nothing on Linux).
// 1 on success.
int PlatformStartSockets();
int PlatformSocketError();  // the last socket error code
bool PlatformWouldBlock(int error);
SocketHandle PlatformUdpSocket();
void PlatformSetNonBlocking(SocketHandle s);
int PlatformBind(SocketHandle s, uint16_t localPort);  // 1 bound
void PlatformCloseSocket(SocketHandle s);
int PlatformCloseSocketResult(SocketHandle s);
// The readiness event for s (on Linux the descriptor itself). kNoWaitHandle on failure.
WaitHandle PlatformCreateSocketEvent(const char* name);
int PlatformSelectRead(SocketHandle s, WaitHandle event);  // 1 attached
// What the main loop waits on for socket s with readiness event event: the
// event on Windows; on Linux the descriptor itself, which poll sees readable.
inline WaitHandle PlatformSocketWaitHandle(SocketHandle s, WaitHandle event) {
#ifdef _WIN32
    (void)s;
    return event;
#else
    (void)event;
    return static_cast<WaitHandle>(s);
#endif
}
// sendto; returns 1 sent, 0 failed (the error is in PlatformSocketError()).
int PlatformSendTo(SocketHandle s, const uint8_t* data, size_t length, const Ipv4SocketAddress& to);
// recvfrom into buffer; returns the datagram's length (larger than capacity when
// it did not fit), or <= 0 when nothing was read.
int PlatformReceiveFrom(SocketHandle s, uint8_t* buffer, size_t capacity, Ipv4SocketAddress& from);
// Up to max datagrams in one call where the system has one (recvmmsg), else
// one recvfrom after another until none waits. Datagram i goes to
// buffers + i * capacity, its length (larger than capacity when it did not
// fit) to lengths[i], its sender to from[i]. Returns how many were read; fewer
// than max means that none was left waiting. When the socket counts its
// drops (PlatformCountReceiveDrops), drops gets the total so far.
int PlatformReceiveBatch(SocketHandle s, uint8_t* buffers, size_t capacity, int max, int32_t* lengths,
                         Ipv4SocketAddress* from, uint64_t& drops);
// Makes every receive on s report how many datagrams the system dropped for
// want of buffer space (SO_RXQ_OVFL); 0 where the system cannot.
int PlatformCountReceiveDrops(SocketHandle s);

// Whether datagrams for one destination are worth sending several to a call
// (Linux: sendmmsg, and UDP_SEGMENT for equal sizes); Windows sends each alone.
bool PlatformSendsInBatches();
inline constexpr int kMaxSendBatch = 64;  // UDP_SEGMENT's limit of segments per send
// Sends count (at most kMaxSendBatch) datagrams, frames[i] of lengths[i]
// bytes, to one destination in one call. segmented: all of one length, as one
// buffer that the system cuts into datagrams (UDP_SEGMENT). Returns how many
// were sent, the first ones (all of them when segmented), or -1 with the
// error in PlatformSocketError() when none was.
int PlatformSendBatch(SocketHandle s, const uint8_t* const* frames, const int32_t* lengths, int count,
                      bool segmented, const Ipv4SocketAddress& to);
// Whether a segmented send failed because the system does not segment.
bool PlatformRefusesSegments(int error);
// gethostbyname: 1 with the first IPv4 address, 0 when the name does not resolve.
int PlatformLookUpHost(const char* name, uint8_t address[4], int& error);
void PlatformSleepMs(int ms);

// TCP for the status server. Every socket is non-blocking.
// A listening socket on address:port (a queue of 16), or kNoSocket.
SocketHandle PlatformTcpListen(const uint8_t address[4], uint16_t port);
inline constexpr int kTcpSendBuffer = 64 * 1024;
// The next waiting connection (with a send buffer of kTcpSendBuffer), or kNoSocket when none waits (or on error).
SocketHandle PlatformTcpAccept(SocketHandle listener);
// > 0 bytes read, 0 when the peer closed, -1 on error (PlatformWouldBlock tells
// whether nothing was there yet).
int PlatformTcpReceive(SocketHandle s, uint8_t* buffer, size_t capacity);
// Bytes sent (0 when the send would block), -1 on error. Never raises SIGPIPE.
int PlatformTcpSend(SocketHandle s, const uint8_t* data, size_t length);
// Closes s at once, throwing away what it has not sent yet (the peer sees a reset).
void PlatformTcpAbort(SocketHandle s);
// Ends the sending direction (the peer reads to the end, then sees the close).
void PlatformTcpShutdownSend(SocketHandle s);
// Attaches s to event for accept, read, write and close readiness (Windows);
// nothing to do on Linux. 1 attached.
int PlatformSelectTcp(SocketHandle s, WaitHandle event);

}  // namespace norvane
