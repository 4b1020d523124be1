/*
 * Carries frames between circuits through queues in memory, without descriptors or threads.
 * MemorySend records a frame in the segment's trace and Deliver copies it into the members'
 * inboxes, where it stays until MemoryRead takes it. The segment keeps plain pointers to port
 * states that the circuits own, so nothing may be sent on it once one of its routers is gone.
 */
#include "support/memory_link.h"

#include "link/frame.h"
#include "router.h"

namespace norvane::test {

namespace {

// The circuit is marked up before the hook runs, so the hook sees its new state.
int MemoryOpen(Router& r, CircuitPort& port) {
    Circuit& circuit = *port.circuit;
    circuit.waitHandle = 1000 + circuit.slot;  // never waited on: tests drain by hand
    circuit.up = 1;
    if (r.CircuitStateHook) r.CircuitStateHook(r, circuit);
    return 1;
}

// Takes at most one frame. A null result means an empty inbox or a frame that ValidateFrame
// refused; tookFrame, set before the check, tells the two apart.
ReceivedPacket* MemoryRead(Router& r, CircuitPort& port) {
    auto& state = static_cast<MemoryPortState&>(*port.state);
    if (state.inbox.empty()) return nullptr;
    // The packet points into state.current, so the bytes outlive the pop but last only until the
    // next frame is taken.
    state.current = std::move(state.inbox.front());
    state.inbox.pop_front();
    port.circuit->tookFrame = 1;
    ReceivedPacket& packet = state.packet;
    packet = ReceivedPacket{};
    packet.raw = state.current.data();
    packet.rawLength = static_cast<int32_t>(state.current.size());
    if (!ValidateFrame(r, packet)) return nullptr;
    DecodeFrame(packet);
    return &packet;
}

// The frame comes by value, so filling it here leaves the traced bytes at the length they were
// sent with.
void Deliver(MemorySegment& segment, const MemoryPortState* from, std::vector<uint8_t> frame) {
    if (segment.fillTo128 && frame.size() < 128) frame.resize(128, 0);
    for (MemoryPortState* member : segment.members)
        if ((member != from || segment.echo) && member->connected) member->inbox.push_back(frame);
}

int MemorySend(Router& r, CircuitPort& port, const ReceivedPacket& frame) {
    auto& state = static_cast<MemoryPortState&>(*port.state);
    if (!state.connected) return 0;
    std::vector<uint8_t> bytes(frame.raw, frame.raw + frame.rawLength);
    state.segment->trace.push_back({&r, bytes});
    // The size check comes first, since a frame without payload has no flags byte to look at.
    const bool routing = bytes.size() > kFrameHeaderLength &&
                         (bytes[kFrameHeaderLength] == 0x07 || bytes[kFrameHeaderLength] == 0x09);
    if (routing && state.segment->loseRoutingMessages > 0) {
        --state.segment->loseRoutingMessages;
        // Reports success, so the sender cannot tell that the message was lost.
        return 1;
    }
    Deliver(*state.segment, &state, std::move(bytes));
    return 1;
}

int MemoryClose(Router&, CircuitPort&) { return 0; }

const CircuitPortOps kMemoryPortOps = {MemoryOpen, MemoryRead, MemorySend, MemoryClose, nullptr};

}  // namespace

Circuit& AddMemoryCircuit(Router& r, MemorySegment& segment, const std::string& name, int cost) {
    Circuit& circuit = r.circuits[++r.circuits.count];
    auto state = std::make_unique<MemoryPortState>();
    state->owner = &r;
    state->segment = &segment;
    // The address is noted before the state is moved into the circuit; moving the unique_ptr does
    // not move the object.
    segment.members.push_back(state.get());
    InitCircuit(circuit, name, cost, std::move(state), &kMemoryPortOps);
    return circuit;
}

MemoryPortState& MemoryPort(Circuit& circuit) {
    return static_cast<MemoryPortState&>(*circuit.port->state);
}

// With no sender to leave out, every connected member gets the frame, and its trace entry has a
// null sender.
void InjectFrame(MemorySegment& segment, const std::vector<uint8_t>& frame) {
    segment.trace.push_back({nullptr, frame});
    Deliver(segment, nullptr, frame);
}

}  // namespace norvane::test
