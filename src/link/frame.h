// The frame both circuit kinds carry: destination, source, type 0x6003,
// length word, DECnet routing-layer message, fill.
#pragma once
#include "link/received_packet.h"

namespace norvane {

inline constexpr int kFrameHeaderLength = 16;
inline constexpr int kMaxFrameLength = 1518;

// 1 if the frame may be decoded, 0 to drop it (the reason is logged).
int ValidateFrame(Router& r, const ReceivedPacket& packet);

struct CircuitCounters;
// Counts a frame that ValidateFrame refused under its reason.
void CountInvalidFrame(CircuitCounters& counters, const ReceivedPacket& packet);

// 1 when frame bytes 12..13 are 0x60 0x03.
int IsRoutingFrame(const ReceivedPacket& packet);

// Fills source, destination, payload, payloadLength and isRoutingFrame of a
// frame that passed ValidateFrame.
void DecodeFrame(ReceivedPacket& packet);

}  // namespace norvane
