/*
 * Backs each circuit with a datagram socket pair, so that the main loop can wait on a real
 * descriptor. SendToCircuit writes to the outside end, which makes the inside end readable, and
 * SocketRead takes one frame per call from there. Frames the router sends are dropped. The
 * optional vectors belong to the test and record the order of opens and reads across circuits, so
 * they must outlive the reads.
 */
#include "support/socket_link.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "link/frame.h"
#include "router.h"

namespace norvane::test {

namespace {

int SocketOpen(Router& r, CircuitPort& port) {
    auto& state = static_cast<SocketPortState&>(*port.state);
    Circuit& circuit = *port.circuit;
    // Recorded before openResult is looked at, so refused opens are listed too.
    if (state.opened) state.opened->push_back(circuit.slot);
    if (!state.openResult) return 0;
    circuit.waitHandle = state.inside;
    circuit.up = 1;
    if (r.CircuitStateHook) r.CircuitStateHook(r, circuit);
    return 1;
}

ReceivedPacket* SocketRead(Router& r, CircuitPort& port) {
    auto& state = static_cast<SocketPortState&>(*port.state);
    if (state.attempts) state.attempts->push_back(port.circuit->slot);
    // Datagram sockets keep boundaries, so one recv is one whole frame; MSG_DONTWAIT makes an
    // empty socket return at once.
    const ssize_t n = recv(state.inside, state.buffer, sizeof state.buffer, MSG_DONTWAIT);
    if (n < 0) return nullptr;
    // Set for an empty datagram as well, which was taken off the queue but yields no packet.
    port.circuit->tookFrame = 1;
    if (n == 0) return nullptr;
    if (state.reads) state.reads->push_back(port.circuit->slot);
    ReceivedPacket& packet = state.packet;
    packet = ReceivedPacket{};
    packet.raw = state.buffer;
    packet.rawLength = static_cast<int32_t>(n);
    if (state.tellsWhenEmpty) {
        uint8_t peek;
        // MSG_PEEK leaves the next frame queued, so looking costs nothing; a failed peek means no
        // frame waits. This must follow the reset of the packet, which would clear the mark.
        packet.lastWaiting = recv(state.inside, &peek, 1, MSG_DONTWAIT | MSG_PEEK) < 0;
    }
    if (!ValidateFrame(r, packet)) return nullptr;
    DecodeFrame(packet);
    return &packet;
}

// Reports success and discards the frame, so nothing reaches the outside end.
int SocketSend(Router&, CircuitPort&, const ReceivedPacket&) { return 1; }
int SocketClose(Router&, CircuitPort&) { return 0; }

const CircuitPortOps kSocketPortOps = {SocketOpen, SocketRead, SocketSend, SocketClose, nullptr};

}  // namespace

// An end is -1 when the pair was not created, and is then not closed.
SocketPortState::~SocketPortState() {
    if (inside >= 0) close(inside);
    if (outside >= 0) close(outside);
}

Circuit& AddSocketCircuit(Router& r, const std::string& name) {
    const int slot = ++r.circuits.count;
    Circuit& circuit = r.circuits[slot];
    auto state = std::make_unique<SocketPortState>();
    int fds[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds) == 0) {
        state->inside = fds[0];
        state->outside = fds[1];
    }
    InitCircuit(circuit, name, 3, std::move(state), &kSocketPortOps);
    circuit.slot = slot;
    return circuit;
}

SocketPortState& SocketPort(Circuit& circuit) { return static_cast<SocketPortState&>(*circuit.port->state); }

void SendToCircuit(Circuit& circuit) {
    // The source ends in 02 04, which is 0x0402 = 1 x 1024 + 2. The length word says 1, and the 43
    // bytes not listed are zero fill up to 60.
    uint8_t frame[60] = {0xAB, 0x00, 0x00, 0x03, 0x00, 0x00,   // All Routers
                         0xAA, 0x00, 0x04, 0x00, 0x02, 0x04,   // 1.2
                         0x60, 0x03, 0x01, 0x00, 0x05};        // one byte: hello and test
    ssize_t n;
    do {
        n = send(SocketPort(circuit).outside, frame, sizeof frame, 0);
    } while (n < 0 && errno == EINTR);
}

// Reads from the same queue as SocketRead, so frames the router already took are not counted. A
// frame longer than the buffer still counts once.
int PendingFrames(Circuit& circuit) {
    int count = 0;
    uint8_t buffer[1600];
    // Counting empties the queue, so call it only at the end of a test.
    while (recv(SocketPort(circuit).inside, buffer, sizeof buffer, MSG_DONTWAIT) > 0) ++count;
    return count;
}

}  // namespace norvane::test
