#include "link/circuit.h"

#include <cstring>
#include <vector>

#include "adjacency/hello.h"
#include "common/bytes.h"
#include "link/frame.h"
#include "router.h"

namespace norvane {

void InitCircuit(Circuit& entry, const std::string& name, int cost, std::unique_ptr<PortState> state,
                 const CircuitPortOps* ops) {
    entry.name = name;
    entry.port = std::make_unique<CircuitPort>();
    entry.port->circuit = &entry;
    entry.port->state = std::move(state);
    entry.port->ops = ops;
    entry.waitHandle = kNoWaitHandle;
    entry.nonBroadcast = 0;
    entry.up = 0;
    entry.cost = cost;
    entry.updateStart = 0;
    entry.maxFrameLength = kMaxFrameLength;
    entry.counters = CircuitCounters{};
}

int Circuit::Open(Router& r) { return port->ops->Open(r, *port); }

int Circuit::Start(Router& r) { return StartHelloTimer(r, *this); }

namespace {

// The log limit keeps its count per circuit and station: what is logged
// about this frame is about its circuit, and once it is read its source.
ReceivedPacket* Accepted(Router& r, Circuit& circuit, ReceivedPacket* packet) {
    if (packet == nullptr) return nullptr;
    NoteLogSubject(r, circuit.slot, &packet->source);
    if (!packet->isRoutingFrame(*packet) || !AcceptsDestination(r, *packet)) {
        ++circuit.counters.notForUs;
        return nullptr;
    }
    return packet;
}

}  // namespace

ReceivedPacket* Circuit::Read(Router& r) {
    tookFrame = 0;
    NoteLogSubject(r, slot, nullptr);
    return Accepted(r, *this, port->ops->Read(r, *port));
}

int Circuit::Send(Router& r, const StationAddress& source, const StationAddress& destination,
                  const ReceivedPacket& message) {
    // A negative length describes no message; nothing to frame.
    if (message.payloadLength < 0) return 0;
    // Frames up to the largest Ethernet frame are built on the stack, so that a
    // forwarded packet costs no allocation; a larger message gets a buffer of
    // its own, released as soon as the port has sent it.
    const size_t length = static_cast<size_t>(message.payloadLength) + kFrameHeaderLength;
    uint8_t onStack[kMaxFrameLength];
    std::vector<uint8_t> large;
    uint8_t* frame = onStack;
    if (length > sizeof onStack) {
        large.resize(length);
        frame = large.data();
    }
    EncodeStationAddress(destination, frame);
    EncodeStationAddress(source, frame + 6);
    frame[12] = 0x60;
    frame[13] = 0x03;
    PutLe16(frame + 14, static_cast<uint16_t>(message.payloadLength));
    if (message.payloadLength > 0)
        std::memcpy(frame + kFrameHeaderLength, message.payload, static_cast<size_t>(message.payloadLength));
    ReceivedPacket described;
    described.raw = frame;
    described.rawLength = static_cast<int32_t>(length);
    described.payload = frame + kFrameHeaderLength;
    described.payloadLength = message.payloadLength;
    ++counters.framesSent;
    counters.bytesSent += length;
    return port->ops->Send(r, *port, described);
}

void Circuit::Flush(Router& r) {
    if (port && port->ops->Flush) port->ops->Flush(r, *port);
}

int Circuit::Close(Router& r) { return port->ops->Close(r, *port); }

int AcceptsDestination(const Router& r, const ReceivedPacket& packet) {
    const int level = r.config.level;
    switch (packet.destination.kind) {
        case AllRouters: return level == 1 || level == 2;
        case AllLevel2Routers: return level == 2;
        case AllEndNodes: return level == 3;
        case SingleNode: {
            const StationAddress own = OwnAddress(r);
            return own.kind == SingleNode && packet.destination.area == own.area &&
                   packet.destination.node == own.node;
        }
        default: return 0;
    }
}

}  // namespace norvane
