// UDP sockets on Linux: plain BSD sockets, errno as the error code. A socket
// needs no event of its own: its descriptor is what the main loop polls.
// Every send and receive says MSG_DONTWAIT, so that none blocks whatever the
// descriptor's mode.
#include "platform/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace norvane {

namespace {

// The error of the last failed call of this layer, kept apart from errno so
// that a close or a log line in between does not change what is reported.
int lastError = 0;

// Call this before anything else that can change errno. It returns 0 so that functions whose
// failure value is 0 can write return Fail(); the ones that report -1 or kNoSocket call it and
// then return their own value.
int Fail() {
    lastError = errno;
    return 0;
}

// The port is copied without htons because the record already holds it in network order; swapping
// it again would send to the wrong port.
sockaddr_in ToSockaddr(const Ipv4SocketAddress& to) {
    sockaddr_in peer{};
    peer.sin_family = static_cast<sa_family_t>(to.family);
    peer.sin_port = to.portNetworkOrder;
    std::memcpy(&peer.sin_addr.s_addr, to.address, sizeof to.address);
    return peer;
}

}  // namespace

int PlatformStartSockets() { return 1; }

// A successful call does not clear the value, so it means something only straight after a call
// that reported failure.
int PlatformSocketError() { return lastError; }

bool PlatformWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

SocketHandle PlatformUdpSocket() {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        Fail();
        return kNoSocket;
    }
    return s;
}

void PlatformSetNonBlocking(SocketHandle s) {
    // The flags are read first and O_NONBLOCK is added to them, since F_SETFL replaces the whole
    // set. If the read fails, the mode stays as it was and the caller is not told.
    const int flags = fcntl(static_cast<int>(s), F_GETFL, 0);
    if (flags >= 0) fcntl(static_cast<int>(s), F_SETFL, flags | O_NONBLOCK);
}

// Binds on all local interfaces. A localPort of 0 lets the kernel pick a free port.
int PlatformBind(SocketHandle s, uint16_t localPort) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(localPort);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(static_cast<int>(s), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        return Fail();
    return 1;
}

void PlatformCloseSocket(SocketHandle s) {
    if (s >= 0) close(static_cast<int>(s));
}

// Unlike PlatformCloseSocket this has no guard for a negative handle: kNoSocket reaches close,
// which fails with EBADF, and the result is -1.
int PlatformCloseSocketResult(SocketHandle s) {
    if (close(static_cast<int>(s)) != 0) {
        Fail();
        return -1;
    }
    return 0;
}

// Nothing to create: the descriptor signals by itself. Any value but
// kNoWaitHandle says that the socket has its readiness signal.
WaitHandle PlatformCreateSocketEvent(const char*) { return 0; }

int PlatformSelectRead(SocketHandle, WaitHandle) { return 1; }

int PlatformSendTo(SocketHandle s, const uint8_t* data, size_t length, const Ipv4SocketAddress& to) {
    const sockaddr_in peer = ToSockaddr(to);
    const ssize_t sent = sendto(static_cast<int>(s), data, length, MSG_DONTWAIT,
                                reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    if (sent < 0) return Fail();
    return 1;
}

namespace {

// A sender that is not IPv4, or whose address came back too short, keeps only its family; port and
// address stay zero. The record's zero bytes are never written, which matters because
// SameSocketAddress compares them too.
Ipv4SocketAddress FromSender(const sockaddr_storage& sender, socklen_t senderLength) {
    Ipv4SocketAddress from;
    from.family = sender.ss_family;
    if (sender.ss_family == AF_INET && senderLength >= sizeof(sockaddr_in)) {
        sockaddr_in in;
        std::memcpy(&in, &sender, sizeof in);
        from.portNetworkOrder = in.sin_port;
        std::memcpy(from.address, &in.sin_addr.s_addr, sizeof from.address);
    }
    return from;
}

// Keeps a length from turning negative in an int, where it would read as an error: 0x80000000
// becomes 0x7FFFFFFF.
int ClampLength(size_t n) { return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n); }

}  // namespace

int PlatformReceiveFrom(SocketHandle s, uint8_t* buffer, size_t capacity, Ipv4SocketAddress& from) {
    sockaddr_storage sender{};
    socklen_t senderLength = sizeof sender;
    // MSG_TRUNC: the datagram's real length, so that one too large is seen.
    const ssize_t n = recvfrom(static_cast<int>(s), buffer, capacity, MSG_TRUNC | MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&sender), &senderLength);
    if (n < 0) {
        Fail();
        return -1;
    }
    from = FromSender(sender, senderLength);
    // Because of MSG_TRUNC the result can exceed capacity: a 3000-byte datagram read into 2048
    // bytes returns 3000 with 2048 bytes stored. Compare it with capacity before reading the
    // buffer. On failure, from is left untouched.
    return ClampLength(static_cast<size_t>(n));
}

namespace {

int ReceiveBatch(SocketHandle s, uint8_t* buffers, size_t capacity, int max, int32_t* lengths,
                 Ipv4SocketAddress* from, uint64_t& drops) {
    constexpr int kMaxBatch = 64;
    // The arrays below live on the stack with 64 entries, so max must be capped before the loop
    // indexes them.
    if (max > kMaxBatch) max = kMaxBatch;
    if (max <= 0) return 0;
    mmsghdr messages[kMaxBatch];
    iovec vectors[kMaxBatch];
    sockaddr_storage senders[kMaxBatch];
    // Room for the drop count that SO_RXQ_OVFL adds to every datagram.
    alignas(cmsghdr) uint8_t control[kMaxBatch][CMSG_SPACE(sizeof(uint32_t))];
    for (int i = 0; i < max; ++i) {
        vectors[i] = iovec{buffers + static_cast<size_t>(i) * capacity, capacity};
        // The headers are built afresh for every call because the kernel overwrites msg_namelen
        // and msg_controllen with the sizes it actually used.
        messages[i] = mmsghdr{};
        messages[i].msg_hdr.msg_name = &senders[i];
        messages[i].msg_hdr.msg_namelen = sizeof senders[i];
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_control = control[i];
        messages[i].msg_hdr.msg_controllen = sizeof control[i];
    }
    // MSG_TRUNC as in PlatformReceiveFrom: each datagram's real length.
    int n;
    do {
        n = recvmmsg(static_cast<int>(s), messages, static_cast<unsigned>(max), MSG_TRUNC | MSG_DONTWAIT, nullptr);
    } while (n < 0 && errno == EINTR);
    // An empty queue also lands here: the result is 0, with EAGAIN in lastError to tell it from a
    // real error.
    if (n < 0) {
        Fail();
        return 0;
    }
    for (int i = 0; i < n; ++i) {
        lengths[i] = ClampLength(messages[i].msg_len);
        from[i] = FromSender(senders[i], messages[i].msg_hdr.msg_namelen);
    }
    // Each datagram carries the socket's running total of drops; the last
    // one's is the latest.
    if (n > 0) {
        msghdr& h = messages[n - 1].msg_hdr;
        for (cmsghdr* c = CMSG_FIRSTHDR(&h); c != nullptr; c = CMSG_NXTHDR(&h, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL && c->cmsg_len >= CMSG_LEN(sizeof(uint32_t))) {
                uint32_t total;
                std::memcpy(&total, CMSG_DATA(c), sizeof total);
                drops = total;
            }
    }
    return n;
}

}  // namespace

int PlatformReceiveBatch(SocketHandle s, uint8_t* buffers, size_t capacity, int max, int32_t* lengths,
                         Ipv4SocketAddress* from, uint64_t& drops) {
    return ReceiveBatch(s, buffers, capacity, max, lengths, from, drops);
}

int PlatformCountReceiveDrops(SocketHandle s) {
    const int on = 1;
    if (setsockopt(static_cast<int>(s), SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) != 0) return Fail();
    return 1;
}

bool PlatformSendsInBatches() { return true; }

int PlatformSendBatch(SocketHandle s, const uint8_t* const* frames, const int32_t* lengths, int count,
                      bool segmented, const Ipv4SocketAddress& to) {
    if (count <= 0 || count > kMaxSendBatch) {
        // No system call has failed here, so errno is set by hand for Fail to pick up.
        errno = EINVAL;
        Fail();
        return -1;
    }
    // One datagram by itself: the plain call.
    if (count == 1 && !segmented) return PlatformSendTo(s, frames[0], static_cast<size_t>(lengths[0]), to) ? 1 : -1;
    sockaddr_in peer = ToSockaddr(to);
    iovec vectors[kMaxSendBatch];
    // The cast is needed because iovec has no const form; sending only reads the frames.
    for (int i = 0; i < count; ++i)
        vectors[i] = iovec{const_cast<uint8_t*>(frames[i]), static_cast<size_t>(lengths[i])};
    // The frames are gathered into one payload that the kernel cuts every lengths[0] bytes: three
    // frames of 1200 make 3600 bytes and leave as three datagrams. Only the last may be shorter; a
    // short frame earlier on would shift all later boundaries.
    if (segmented) {
        msghdr h{};
        h.msg_name = &peer;
        h.msg_namelen = sizeof peer;
        h.msg_iov = vectors;
        h.msg_iovlen = static_cast<size_t>(count);
        alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(uint16_t))] = {};
        h.msg_control = control;
        h.msg_controllen = sizeof control;
        // CMSG_FIRSTHDR looks at msg_control and msg_controllen, so both must be set before it is
        // called.
        cmsghdr* c = CMSG_FIRSTHDR(&h);
        c->cmsg_level = SOL_UDP;
        c->cmsg_type = UDP_SEGMENT;
        c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
        const uint16_t segment = static_cast<uint16_t>(lengths[0]);
        std::memcpy(CMSG_DATA(c), &segment, sizeof segment);
        if (sendmsg(static_cast<int>(s), &h, MSG_DONTWAIT) < 0) {
            Fail();
            return -1;
        }
        return count;
    }
    // Unsegmented, each frame gets its own header, all sharing one peer. sendmmsg stops at the
    // first datagram it cannot send, so n may be less than count; the unsent ones start at
    // frames[n].
    mmsghdr messages[kMaxSendBatch];
    for (int i = 0; i < count; ++i) {
        messages[i] = mmsghdr{};
        messages[i].msg_hdr.msg_name = &peer;
        messages[i].msg_hdr.msg_namelen = sizeof peer;
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int n = sendmmsg(static_cast<int>(s), messages, static_cast<unsigned>(count), MSG_DONTWAIT);
    if (n <= 0) {
        // A result of 0 sets no errno, so EAGAIN is put there, and PlatformWouldBlock then tells
        // the caller to try later.
        if (n == 0) errno = EAGAIN;
        Fail();
        return -1;
    }
    return n;
}

bool PlatformRefusesSegments(int error) { return error == EIO || error == EINVAL || error == ENOPROTOOPT; }

int PlatformLookUpHost(const char* name, uint8_t address[4], int& error) {
    hostent entry{};
    hostent* result = nullptr;
    char work[2048];
    int hostError = 0;
    const int rc = gethostbyname_r(name, &entry, work, sizeof work, &result, &hostError);
    // An unknown name can come back with rc 0 and a null result, so both are checked. The address
    // must be copied out before returning, as result points into entry and work on this stack.
    if (rc != 0 || result == nullptr || result->h_addrtype != AF_INET || result->h_length != 4 ||
        result->h_addr_list == nullptr || result->h_addr_list[0] == nullptr) {
        // The resolver's own code (HOST_NOT_FOUND, TRY_AGAIN, ...), else errno.
        error = hostError != 0 ? hostError : (rc != 0 ? rc : HOST_NOT_FOUND);
        // After a failed lookup PlatformSocketError gives this code, which may be a resolver code
        // and not an errno; the two number ranges overlap.
        lastError = error;
        return 0;
    }
    std::memcpy(address, result->h_addr_list[0], 4);
    return 1;
}

SocketHandle PlatformTcpListen(const uint8_t address[4], uint16_t port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) {
        Fail();
        return kNoSocket;
    }
    // A restarted router takes its port back while old connections linger.
    const int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    std::memcpy(&local.sin_addr.s_addr, address, 4);
    if (bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 || listen(s, 16) != 0) {
        // The error is saved before close, which could overwrite errno.
        Fail();
        close(s);
        return kNoSocket;
    }
    return s;
}

SocketHandle PlatformTcpAccept(SocketHandle listener) {
    // On Linux an accepted socket does not inherit the listener's non-blocking mode, so the flags
    // are given again.
    const int s = accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (s < 0) {
        Fail();
        return kNoSocket;
    }
    // A fixed send buffer: a client that does not read holds no more of the
    // kernel's memory than this.
    const int sendBuffer = kTcpSendBuffer;
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    return s;
}

int PlatformTcpReceive(SocketHandle s, uint8_t* buffer, size_t capacity) {
    const ssize_t n = recv(static_cast<int>(s), buffer, capacity, 0);
    if (n < 0) {
        Fail();
        return -1;
    }
    return static_cast<int>(n);
}

int PlatformTcpSend(SocketHandle s, const uint8_t* data, size_t length) {
    const ssize_t n = send(static_cast<int>(s), data, length, MSG_NOSIGNAL);
    // The count may be less than length when the send buffer fills; the caller must keep the rest
    // and send it later.
    if (n >= 0) return static_cast<int>(n);
    Fail();
    return PlatformWouldBlock(lastError) ? 0 : -1;
}

void PlatformTcpAbort(SocketHandle s) {
    // Lingering switched on with a time of zero makes close drop unsent data and reset the
    // connection.
    const linger now{1, 0};
    setsockopt(static_cast<int>(s), SOL_SOCKET, SO_LINGER, &now, sizeof now);
    close(static_cast<int>(s));
}

// Only the sending side ends; s can still receive and must still be closed.
void PlatformTcpShutdownSend(SocketHandle s) { shutdown(static_cast<int>(s), SHUT_WR); }

int PlatformSelectTcp(SocketHandle, WaitHandle) { return 1; }

void PlatformSleepMs(int ms) {
    // 1500 ms becomes 1 s and 500,000,000 ns. After a signal nanosleep leaves the remaining time
    // in t, so the loop sleeps just the rest; a negative ms fails with EINVAL and returns at once.
    timespec t{ms / 1000, static_cast<long>(ms % 1000) * 1'000'000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

}  // namespace norvane
