/*
 * Opens non-blocking UDP sockets paired with a wait handle, sends datagrams with bounded retries,
 * and resolves host names. Opening and look-up both go through one process-wide start of the
 * socket library, while sending relies on a record that an earlier successful open filled.
 * Failures are reported through return values, with the platform's error code going to the log.
 */
#include "link/udp_socket.h"

#include "router.h"

namespace norvane {

namespace {

// The socket library is started once, by whichever open or look-up comes first.
bool SocketsStarted = false;

// The flag is set only after success, so a failed start is tried again by the next caller.
bool StartSockets(Router& r) {
    if (SocketsStarted) return true;
    if (!PlatformStartSockets()) {
        Log(r, 1, "Sockets: %s error %d\n", "startup", PlatformSocketError());
        return false;
    }
    SocketsStarted = true;
    return true;
}

struct SendToArgs {
    const ReceivedPacket* frame;
    SocketHandle socket;
    const Ipv4SocketAddress* destination;
};

int SendToOnce(void* context, int& error) {
    const auto& a = *static_cast<SendToArgs*>(context);
    if (PlatformSendTo(a.socket, a.frame->raw, static_cast<size_t>(a.frame->rawLength), *a.destination))
        return 1;
    error = PlatformSocketError();
    return 0;
}

}  // namespace

// The record is cleared first and filled only at the end, so a return of 0 leaves it holding no
// socket and no event.
int OpenUdpSocket(Router& r, const char* eventName, UdpSocket& record, uint16_t localPort, const char* subject) {
    record.socket = kNoSocket;
    record.event = kNoWaitHandle;
    if (!StartSockets(r)) return 0;
    const SocketHandle s = PlatformUdpSocket();
    if (s == kNoSocket) {
        const int error = PlatformSocketError();
        Log(r, 1, "Sockets: %s error %d (%s: cannot make a UDP socket: %s)\n", "socket", error, subject,
            SystemErrorText(error).c_str());
        return 0;
    }
    PlatformSetNonBlocking(s);
    if (!PlatformBind(s, localPort)) {
        // The error is fetched before the socket is closed, since closing may replace the
        // platform's last error code.
        const int error = PlatformSocketError();
        PlatformCloseSocket(s);
        Log(r, 1, "Sockets: %s error %d (%s: cannot listen on port %u: %s)\n", "bind", error, subject,
            static_cast<unsigned>(localPort), SystemErrorText(error).c_str());
        return 0;
    }
    const WaitHandle event = PlatformCreateSocketEvent(eventName);
    if (event == kNoWaitHandle) {
        PlatformCloseSocket(s);
        return 0;
    }
    if (!PlatformSelectRead(s, event))
        Log(r, 1, "Sockets: %s error %d\n", "WSAEventSelect", PlatformSocketError());
    record.socket = s;
    record.event = PlatformSocketWaitHandle(s, event);
    return 1;
}

// Neither counter is ever reset, so both limits cover the whole call. The 1001st would-block gives
// up. Another error ends the call at once if no would-block came before it; otherwise three such
// errors are retried and the fourth returns 0.
int SendWithRetry(Router& r, SendAttemptFn attempt, void* context) {
    bool wouldBlockSeen = false;
    int waits = 0;
    int retriesAfterError = 0;
    for (;;) {
        int error = 0;
        if (attempt(context, error)) return 1;
        if (PlatformWouldBlock(error)) {
            wouldBlockSeen = true;
            if (waits == kMaxWouldBlockWaits) {
                Log(r, 1, "Sockets: %s error %d\n", "sendto", error);
                return 0;
            }
            ++waits;
            PlatformSleepMs(1);
            continue;
        }
        Log(r, 1, "Sockets: %s error %d\n", "sendto", error);
        if (!wouldBlockSeen || retriesAfterError == kMaxRetriesAfterError) return 0;
        ++retriesAfterError;
    }
}

int SendDatagram(Router& r, const ReceivedPacket& frame, UdpSocket& record,
                 const Ipv4SocketAddress& destination) {
    // A negative length would turn into a huge size_t in SendToOnce.
    if (frame.rawLength < 0) return 0;
    // The arguments can live on the stack because SendWithRetry finishes every attempt before it
    // returns.
    SendToArgs args{&frame, record.socket, &destination};
    return SendWithRetry(r, SendToOnce, &args);
}

bool LookUpHost(Router& r, const char* name, uint16_t port, Ipv4SocketAddress& out) {
    StartSockets(r);  // a failure is logged; the look-up then fails by itself
    uint8_t address[4];
    int error = 0;
    if (!PlatformLookUpHost(name, address, error)) {
        Log(r, 1, "Sockets: %s error %d\n", "gethostbyname", error);
        return false;
    }
    r.lookedUpHost = MakeIpv4SocketAddress(address, port);
    out = r.lookedUpHost;
    return true;
}

}  // namespace norvane
