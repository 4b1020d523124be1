// The descriptor of one frame: received frames as the ports hand them up, and
// built messages and frames on their way down to a circuit send.
#pragma once
#include <cstdint>

#include "link/station_address.h"

namespace norvane {

struct Router;

struct ReceivedPacket {
    StationAddress source;       // decoded from frame bytes 6..11
    StationAddress destination;  // decoded from frame bytes 0..5
    int32_t rawLength = 0;       // frame bytes held at raw
    int32_t payloadLength = 0;   // the frame's length word (bytes 14..15)
    const uint8_t* raw = nullptr;
    const uint8_t* payload = nullptr;  // raw + 16 on receipt; the dispatcher may advance it
    int (*isRoutingFrame)(const ReceivedPacket& packet) = nullptr;
    // Set by a port that knows nothing else was waiting when it handed this
    // frame up: the main loop then does not read the circuit again before the
    // next wait. false when the port cannot tell.
    bool lastWaiting = false;
    // Set by a port that takes several frames from the system at once, on the
    // last of them: the main loop waits on every handle again before the
    // circuit's next batch, so that it does not come before what other
    // circuits have waiting.
    bool endsBatch = false;
};

// Describes a message that a builder made in a buffer of its own.
inline void DescribeMessage(ReceivedPacket& packet, const uint8_t* buffer, int32_t length) {
    packet.raw = buffer;
    packet.payload = buffer;
    packet.rawLength = length;
    packet.payloadLength = length;
}

}  // namespace norvane
