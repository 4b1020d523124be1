// Data packet forwarding: validate, count the visit, choose the next hop,
// re-encode in long format.
#pragma once
#include <cstdint>

#include "link/received_packet.h"

namespace norvane {

struct Adjacency;
struct Circuit;

inline constexpr int kDataBufferSize = 8213;

struct DataPacketHeader {
    StationAddress source;
    StationAddress destination;
    uint8_t flags = 0;
    int32_t visits = 0;
    const uint8_t* data = nullptr;
    int32_t dataLength = 0;
};

int ValidateDataPacket(Router& r, const ReceivedPacket& packet);
DataPacketHeader ParseDataPacket(const ReceivedPacket& packet);
Adjacency* NextHop(Router& r, const StationAddress& station);
Adjacency* RouteToward(Router& r, const StationAddress& station);
// Counts what became of the packet on the circuit it arrived on.
void ForwardDataPacket(Router& r, Circuit& arrived, const ReceivedPacket& packet);
ReceivedPacket& BuildLongDataPacket(Router& r, uint8_t flags, const StationAddress& destination,
                                    const StationAddress& source, int32_t visits,
                                    const uint8_t* data, int32_t length);

}  // namespace norvane
