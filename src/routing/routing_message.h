// Level 1 and Level 2 routing messages: builders, checksum and parser.
#pragma once
#include <cstdint>
#include <vector>

#include "link/received_packet.h"

namespace norvane {

struct Circuit;

inline constexpr int kLevel1MessageLength = 74;
inline constexpr int kLevel2MessageLength = 136;

struct RoutingSegment {
    const uint8_t* start;  // COUNT, START ID, entries, inside the received message
    uint16_t count;
    uint16_t startId;
    uint16_t Entry(int i) const;
};

struct RoutingMessage {
    uint8_t flags = 0;
    StationAddress source;
    int32_t segmentCount = 0;
    std::vector<RoutingSegment> segments;
};

// The messages for one circuit: a route leading through a router adjacency
// on that circuit is sent there as unreachable.
ReceivedPacket& BuildLevel1RoutingMessage(Router& r, int startNode, const Circuit& circuit);
ReceivedPacket& BuildLevel2RoutingMessage(Router& r, const Circuit& circuit);
uint16_t RoutingChecksum(uint16_t start, const uint8_t* words, int wordCount);
int CountRoutingSegments(Router& r, const ReceivedPacket& packet);
// Fills message and returns true, or logs why and returns false.
bool ParseRoutingMessage(Router& r, const ReceivedPacket& packet, RoutingMessage& message);

}  // namespace norvane
