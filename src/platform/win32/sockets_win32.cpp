// UDP sockets over Windows Sockets 1.1, with WSAEventSelect readiness events.
#include "platform/sockets.h"

#include <winsock2.h>
#include <windows.h>

#include <cstring>

namespace norvane {

namespace {

SOCKET AsSocket(SocketHandle s) { return static_cast<SOCKET>(s); }

sockaddr_in ToSockaddr(const Ipv4SocketAddress& a) {
    sockaddr_in sin;
    std::memset(&sin, 0, sizeof sin);
    sin.sin_family = static_cast<decltype(sin.sin_family)>(a.family);
    // Already in network order, so it is copied without htons; PlatformBind and PlatformTcpListen
    // take their ports in host order instead.
    sin.sin_port = a.portNetworkOrder;
    std::memcpy(&sin.sin_addr, a.address, sizeof a.address);
    return sin;
}

Ipv4SocketAddress FromSockaddr(const sockaddr_in& sin) {
    Ipv4SocketAddress a;
    a.family = static_cast<uint16_t>(sin.sin_family);
    a.portNetworkOrder = sin.sin_port;
    std::memcpy(a.address, &sin.sin_addr, sizeof a.address);
    return a;  // the eight trailing bytes stay zero whatever the stack left there
}

// A UDP socket on Windows reports an ICMP port-unreachable for an earlier send
// as WSAECONNRESET on a later receive. That is no datagram; the ones queued
// behind it are still to be read.
constexpr int kMaxResetsSkipped = 16;

}  // namespace

// Returns 1 on success and 0 on failure, and has to succeed before the other socket calls here can
// work.
int PlatformStartSockets() {
    WSADATA data;
    const int rc = ::WSAStartup(MAKEWORD(1, 1), &data);
    if (rc == 0) return 1;
    // WSAStartup returns its error instead of setting it; keep it for PlatformSocketError.
    ::WSASetLastError(rc);
    return 0;
}

int PlatformSocketError() { return ::WSAGetLastError(); }

bool PlatformWouldBlock(int error) { return error == WSAEWOULDBLOCK; }

SocketHandle PlatformUdpSocket() {
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, 0);
    return s == INVALID_SOCKET ? kNoSocket : static_cast<SocketHandle>(s);
}

void PlatformSetNonBlocking(SocketHandle s) {
    u_long on = 1;
    ::ioctlsocket(AsSocket(s), FIONBIO, &on);
}

int PlatformBind(SocketHandle s, uint16_t localPort) {
    sockaddr_in sin;
    std::memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_port = htons(localPort);
    // Receives on all local interfaces; a localPort of 0 lets the system pick a free port.
    sin.sin_addr.s_addr = htonl(INADDR_ANY);
    return ::bind(AsSocket(s), reinterpret_cast<const sockaddr*>(&sin), sizeof sin) == 0 ? 1 : 0;
}

void PlatformCloseSocket(SocketHandle s) { ::closesocket(AsSocket(s)); }

int PlatformCloseSocketResult(SocketHandle s) { return ::closesocket(AsSocket(s)); }

WaitHandle PlatformCreateSocketEvent(const char* name) {
    // Named and auto-reset: sockets opened under one name share the event.
    HANDLE event = ::CreateEventA(nullptr, FALSE, FALSE, name);
    // The wait that wakes on an auto-reset event also clears it, and with a shared event the
    // wake-up does not tell which socket has data.
    return event ? reinterpret_cast<WaitHandle>(event) : kNoWaitHandle;
}

int PlatformSelectRead(SocketHandle s, WaitHandle event) {
    // WSAEventSelect also makes the socket non-blocking. After a signal, FD_READ is reported again
    // only once a receive has been called on the socket.
    return ::WSAEventSelect(AsSocket(s), reinterpret_cast<WSAEVENT>(event), FD_READ) == 0 ? 1 : 0;
}

int PlatformSendTo(SocketHandle s, const uint8_t* data, size_t length, const Ipv4SocketAddress& to) {
    const sockaddr_in sin = ToSockaddr(to);
    const int n = ::sendto(AsSocket(s), reinterpret_cast<const char*>(data), static_cast<int>(length), 0,
                           reinterpret_cast<const sockaddr*>(&sin), sizeof sin);
    return n == SOCKET_ERROR ? 0 : 1;
}

// Returns the datagram's length, where 0 is a valid empty datagram, capacity + 1 for one that did
// not fit, or -1 when nothing could be read. The reason for -1 stays available through
// PlatformSocketError.
int PlatformReceiveFrom(SocketHandle s, uint8_t* buffer, size_t capacity, Ipv4SocketAddress& from) {
    for (int attempt = 0; attempt <= kMaxResetsSkipped; ++attempt) {
        sockaddr_in sin;
        std::memset(&sin, 0, sizeof sin);
        int sinLength = sizeof sin;
        const int n = ::recvfrom(AsSocket(s), reinterpret_cast<char*>(buffer), static_cast<int>(capacity), 0,
                                 reinterpret_cast<sockaddr*>(&sin), &sinLength);
        if (n != SOCKET_ERROR) {
            from = FromSockaddr(sin);
            return n;
        }
        const int error = ::WSAGetLastError();
        if (error == WSAEMSGSIZE) {
            // Windows cuts the datagram and drops the rest; say that it did not fit.
            from = FromSockaddr(sin);
            // With a capacity of 1500 this gives 1501, while the buffer holds only the first 1500
            // bytes. Callers must compare the result with capacity before using it as a length.
            return static_cast<int>(capacity) + 1;
        }
        if (error != WSAECONNRESET) return -1;
    }
    // Reached after 17 resets in a row, the first attempt and 16 more. The last error is then
    // WSAECONNRESET and not "would block".
    return -1;
}

int PlatformReceiveBatch(SocketHandle s, uint8_t* buffers, size_t capacity, int max, int32_t* lengths,
                         Ipv4SocketAddress* from, uint64_t&) {
    int n = 0;
    while (n < max) {
        // Datagram n gets its own slot: with a capacity of 2048 the third one starts at byte 4096.
        // A length can be capacity + 1 here too, which marks that slot as cut.
        const int length = PlatformReceiveFrom(s, buffers + static_cast<size_t>(n) * capacity, capacity, from[n]);
        if (length < 0) break;  // none waiting, or an error
        lengths[n++] = length;
    }
    // 0 means either that nothing was waiting or that the first receive failed.
    return n;
}

// Windows Sockets tells no drop count.
int PlatformCountReceiveDrops(SocketHandle) { return 0; }

bool PlatformSendsInBatches() { return false; }

// One sendto per datagram, for callers that batch regardless.
int PlatformSendBatch(SocketHandle s, const uint8_t* const* frames, const int32_t* lengths, int count, bool,
                      const Ipv4SocketAddress& to) {
    int sent = 0;
    while (sent < count && PlatformSendTo(s, frames[sent], static_cast<size_t>(lengths[sent]), to)) ++sent;
    // Sending stops at the first failure: if the third of five fails, the result is 2 and the
    // caller knows where to go on. -1 means that none was sent, which includes a count of 0.
    return sent > 0 ? sent : -1;
}

bool PlatformRefusesSegments(int) { return true; }

int PlatformLookUpHost(const char* name, uint8_t address[4], int& error) {
    // Blocks until the name is resolved. The result belongs to Windows Sockets and is reused by
    // the thread's next lookup, so the address is copied out and nothing is freed.
    const hostent* host = ::gethostbyname(name);
    if (host == nullptr) {
        error = ::WSAGetLastError();
        return 0;
    }
    if (host->h_addrtype != AF_INET || host->h_length != 4 || host->h_addr_list == nullptr ||
        host->h_addr_list[0] == nullptr) {
        // An answer without a usable IPv4 address sets no error of its own, so one is supplied.
        error = WSANO_DATA;
        return 0;
    }
    std::memcpy(address, host->h_addr_list[0], 4);
    return 1;
}

SocketHandle PlatformTcpListen(const uint8_t address[4], uint16_t port) {
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) return kNoSocket;
    u_long on = 1;
    ::ioctlsocket(s, FIONBIO, &on);
    sockaddr_in sin;
    std::memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    std::memcpy(&sin.sin_addr, address, 4);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) != 0 || ::listen(s, 16) != 0) {
        // Saved because closesocket can replace the error that explains why the bind or listen
        // failed.
        const int error = ::WSAGetLastError();
        ::closesocket(s);
        ::WSASetLastError(error);
        return kNoSocket;
    }
    return static_cast<SocketHandle>(s);
}

SocketHandle PlatformTcpAccept(SocketHandle listener) {
    const SOCKET s = ::accept(AsSocket(listener), nullptr, nullptr);
    // Also the result when no connection is waiting, as the listener is non-blocking.
    if (s == INVALID_SOCKET) return kNoSocket;
    // The accepted socket takes over the listener's event selection; it is
    // non-blocking because of it, and explicitly so as well.
    u_long on = 1;
    ::ioctlsocket(s, FIONBIO, &on);
    const int sendBuffer = kTcpSendBuffer;
    ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&sendBuffer), sizeof sendBuffer);
    return static_cast<SocketHandle>(s);
}

int PlatformTcpReceive(SocketHandle s, uint8_t* buffer, size_t capacity) {
    const int n = ::recv(AsSocket(s), reinterpret_cast<char*>(buffer), static_cast<int>(capacity), 0);
    // 0 means that the peer has closed its sending side. -1 covers "nothing there yet" as well, so
    // the caller has to tell them apart with PlatformSocketError and PlatformWouldBlock.
    return n == SOCKET_ERROR ? -1 : n;
}

// May take fewer bytes than length, and the caller sends the rest later. 0 means that the send
// buffer is full, and FD_WRITE signals when there is room again; -1 is a real failure.
int PlatformTcpSend(SocketHandle s, const uint8_t* data, size_t length) {
    const int n = ::send(AsSocket(s), reinterpret_cast<const char*>(data), static_cast<int>(length), 0);
    if (n != SOCKET_ERROR) return n;
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

void PlatformTcpAbort(SocketHandle s) {
    linger now;
    now.l_onoff = 1;
    // Lingering for zero seconds makes the close reset the connection and discard unsent data.
    now.l_linger = 0;
    ::setsockopt(AsSocket(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&now), sizeof now);
    ::closesocket(AsSocket(s));
}

// Ends only the sending direction; the peer's remaining data can still be received, and the socket
// still has to be closed.
void PlatformTcpShutdownSend(SocketHandle s) { ::shutdown(AsSocket(s), SD_SEND); }

int PlatformSelectTcp(SocketHandle s, WaitHandle event) {
    // All events go into one call because each WSAEventSelect on a socket replaces the selection
    // before it.
    const long events = FD_ACCEPT | FD_READ | FD_WRITE | FD_CLOSE;
    return ::WSAEventSelect(AsSocket(s), reinterpret_cast<WSAEVENT>(event), events) == 0 ? 1 : 0;
}

// A negative value would become a huge unsigned one, and -1 would mean sleeping forever.
void PlatformSleepMs(int ms) { ::Sleep(static_cast<DWORD>(ms < 0 ? 0 : ms)); }

}  // namespace norvane
