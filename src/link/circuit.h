// Circuits: the configured links, each an Ethernet interface or a UDP bridge,
// seen by the rest of the router through one record and five operations.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "link/frame.h"
#include "link/received_packet.h"
#include "platform/wait.h"

namespace norvane {

struct Router;
struct Circuit;
struct CircuitPort;

// The port kind's private state (capture handle, bridge socket, test link).
struct PortState {
    virtual ~PortState() = default;
};

struct CircuitPortOps {
    // Nonzero when usable; on full success sets waitHandle and up and calls
    // the circuit state hook.
    int (*Open)(Router& r, CircuitPort& port);
    // At most one frame; nullptr when none waits or the frame was dropped
    // (see Circuit::tookFrame).
    ReceivedPacket* (*Read)(Router& r, CircuitPort& port);
    // frame.raw / frame.rawLength describe a complete frame.
    int (*Send)(Router& r, CircuitPort& port, const ReceivedPacket& frame);
    int (*Close)(Router& r, CircuitPort& port);
    // Sends what Send held back while the main loop dispatched a receive
    // batch (Router::holdSends). nullptr for a port that never holds frames.
    void (*Flush)(Router& r, CircuitPort& port);
};

struct CircuitPort {
    Circuit* circuit = nullptr;
    std::unique_ptr<PortState> state;
    const CircuitPortOps* ops = nullptr;
};

// What a circuit has carried, counted where it happens (plain increments,
// read by the status view).
struct CircuitCounters {
    uint64_t framesReceived = 0;  // every frame or datagram the port read
    uint64_t bytesReceived = 0;
    uint64_t framesSent = 0;      // every frame handed to the port
    uint64_t bytesSent = 0;
    uint64_t notForUs = 0;        // another frame type or a destination not ours
    uint64_t malformed = 0;       // shorter than a frame header
    uint64_t badLength = 0;       // length word beyond the frame
    uint64_t tooLong = 0;         // a datagram larger than any frame
    uint64_t foreignSender = 0;   // a datagram from other than the bridge peer
    uint64_t kernelDrops = 0;     // dropped by the kernel before the port read them
                                  // (socket overflow, capture drops): the latest total
    // Routing layer, counted on the circuit the packet or message came in on.
    uint64_t forwarded = 0;           // data packets sent on towards their destination
    uint64_t returnedToSender = 0;    // data packets sent back on request
    uint64_t droppedUnreachable = 0;  // data packets for an unreachable destination
    uint64_t droppedLooping = 0;      // data packets whose visit count ran out
    uint64_t droppedTooLong = 0;      // data packets too long for the next circuit
    uint64_t routingTaken = 0;        // routing messages whose routes were taken
    uint64_t routingNotUp = 0;        // ignored: the sender's adjacency is not up
    uint64_t routingOtherCircuit = 0; // ignored: the sender's adjacency is on another circuit
    uint64_t routingSourceMismatch = 0;  // ignored: the source field names another station
    uint64_t routingLevel2AtLevel1 = 0;  // ignored: a Level 2 message at a Level 1 router
    uint64_t hellosRejected = 0;      // hellos refused (malformed, own, wrong area or level)
};

struct Circuit {
    int32_t slot = 0;
    std::string name;
    std::unique_ptr<CircuitPort> port;
    WaitHandle waitHandle = kNoWaitHandle;
    int32_t nonBroadcast = 0;
    int32_t up = 0;
    int32_t cost = 0;
    int32_t updateStart = 0;
    // The device's link state (Ethernet); a bridge is always linked.
    int32_t linkUp = 1;
    // The designated router office on a broadcast circuit: whether this router
    // holds it, and the station that holds it (this router or a neighbour;
    // the zero address while nobody does).
    int32_t isDesignatedRouter = 0;
    StationAddress designatedRouter;
    int32_t maxFrameLength = kMaxFrameLength;  // the longest frame the port can put on the wire, header included
    CircuitCounters counters;
    // Set by the port's Read when it took a frame off the link (also one it
    // then dropped) and a further read may find more before the next wait:
    // the main loop reads such a circuit again.
    int32_t tookFrame = 0;

    int Open(Router& r);
    int Start(Router& r);
    // The port's frame if it is of type 0x6003 and addressed to this router.
    ReceivedPacket* Read(Router& r);
    // Builds the 16 + n byte frame around message.payload and hands it to the port.
    int Send(Router& r, const StationAddress& source, const StationAddress& destination,
             const ReceivedPacket& message);
    // Sends the frames the port held back, if it holds any.
    void Flush(Router& r);
    int Close(Router& r);
};

inline constexpr int kMaxCircuits = 16;

// Entry 0 is never a configured circuit; configured circuits fill 1..count.
struct CircuitTable {
    Circuit entries[kMaxCircuits + 1];
    int count = 0;
    Circuit& operator[](int slot) { return entries[slot]; }
};

void CreateEthernetCircuit(Router& r, Circuit& entry, const std::string& interfaceName, int cost);
void CreateBridgeCircuit(Router& r, Circuit& entry, const std::string& host, uint16_t peerPort,
                         uint16_t localPort, int cost);
// Shared part of both creations: everything but the port.
void InitCircuit(Circuit& entry, const std::string& name, int cost, std::unique_ptr<PortState> state,
                 const CircuitPortOps* ops);

// Whether a received frame's destination concerns this router.
int AcceptsDestination(const Router& r, const ReceivedPacket& packet);

}  // namespace norvane
