#include "forward/forward.h"

#include <cstring>

#include "adjacency/adjacency_table.h"
#include "common/bytes.h"
#include "link/frame.h"
#include "router.h"

namespace norvane {

namespace {

constexpr uint8_t kReturnRequest = 0x08;
constexpr uint8_t kReturnToSender = 0x10;
constexpr uint8_t kLongFormat = 0x06;
constexpr uint8_t kReturnedFlags = 0x16;
constexpr int kShortHeaderLength = 6;
constexpr int kLongHeaderLength = 21;
constexpr int kMaxDataLength = kDataBufferSize - kLongHeaderLength;
constexpr int kVisitLimit = 31;
constexpr int kReturnVisitLimit = 62;
constexpr int32_t kMaxVisits = 255;  // what the long format's visit byte holds
constexpr uint8_t kDecnetPrefix[4] = {0xAA, 0x00, 0x04, 0x00};

bool ValidArea(int area) { return area >= 0 && area < kAreaRows; }
bool ValidNode(int node) { return node >= 0 && node < kNodeRows; }

// The adjacency held in a slot that a routing table names. The tables can
// name a circuit column (1..16) or a slot that has since been cleared; both
// hold no neighbour to send to, and neither does a number outside the table.
Adjacency* AdjacencyInSlot(Router& r, int slot) {
    if (slot < 1 || slot > kLastAdjacencySlot) return nullptr;
    Adjacency& a = r.adjacencies[slot];
    if (a.type == Free || a.circuit == nullptr) return nullptr;
    return &a;
}

// A neighbour found by its address, once it is up: before that it has not
// shown that it hears us.
Adjacency* UpNeighbour(Router& r, const StationAddress& station) {
    Adjacency* a = FindAdjacency(r, station);
    return a != nullptr && a->isUp ? a : nullptr;
}

bool ValidShortHeader(const uint8_t* p, int32_t length) {
    return length >= kShortHeaderLength && (p[0] & 0x60) == 0 && (p[5] & 0xC0) == 0;
}

bool ValidLongHeader(const uint8_t* p, int32_t length) {
    if (length < kLongHeaderLength || (p[0] & 0x40) != 0) return false;
    for (int reserved : {1, 2, 9, 10, 17, 19, 20})
        if (p[reserved] != 0) return false;
    return std::memcmp(p + 3, kDecnetPrefix, 4) == 0 && std::memcmp(p + 11, kDecnetPrefix, 4) == 0;
}

StationAddress ShortFormAddress(const uint8_t* p) {
    return StationAddress{SingleNode, p[1] >> 2, (p[1] & 3) * 256 + p[0]};
}

// Whether the routing database has a route to the destination: the node row
// inside this area; outside it the area row in a Level 2 router that reaches
// other areas, else node row 0, the nearest Level 2 router, which is where
// NextHop sends such traffic.
bool Reachable(Router& r, const StationAddress& destination) {
    if (destination.area == r.config.area) {
        if (!ValidNode(destination.node)) return false;
        return r.routing.Reach[destination.node] != 0;
    }
    const int level = r.config.level;
    if (level == 1 || (level == 2 && r.routing.Attached == 0)) return r.routing.Reach[0] != 0;
    if (!ValidArea(destination.area)) return false;
    return r.routing.AReach[destination.area] != 0;
}

}  // namespace

int ValidateDataPacket(Router& r, const ReceivedPacket& packet) {
    const uint8_t* p = packet.payload;
    const int32_t length = packet.payloadLength;
    bool valid = false;
    if (p != nullptr && length >= 1) {
        switch (p[0] & 7) {
            case 2: valid = ValidShortHeader(p, length); break;
            case 6: valid = ValidLongHeader(p, length); break;
            default: break;
        }
    }
    if (valid) return 1;
    LogPacketProblem(r, "Message format error, data packet header\n");
    return 0;
}

DataPacketHeader ParseDataPacket(const ReceivedPacket& packet) {
    const uint8_t* p = packet.payload;
    DataPacketHeader h;
    h.flags = p[0];
    if ((p[0] & 7) == 2) {
        h.destination = ShortFormAddress(p + 1);
        h.source = ShortFormAddress(p + 3);
        h.visits = p[5] & 0x3F;
        h.data = p + kShortHeaderLength;
        h.dataLength = packet.payloadLength - kShortHeaderLength;
    } else {
        h.destination = DecodeStationAddress(p + 3);
        h.source = DecodeStationAddress(p + 11);
        h.visits = p[18];
        h.data = p + kLongHeaderLength;
        h.dataLength = packet.payloadLength - kLongHeaderLength;
    }
    return h;
}

Adjacency* NextHop(Router& r, const StationAddress& station) {
    if (station.area == r.config.area) return FindAdjacency(r, station);
    int slot = 0;
    if (r.config.level == 1 || (r.config.level == 2 && r.routing.Attached == 0)) {
        slot = r.routing.OA[0];
    } else if (r.config.level == 2) {
        if (ValidArea(station.area)) slot = r.routing.AOA[station.area];
    }
    if (slot != 0) return AdjacencyInSlot(r, slot);
    return UpNeighbour(r, station);
}

Adjacency* RouteToward(Router& r, const StationAddress& station) {
    if (station.area != r.config.area) return NextHop(r, station);
    if (!ValidNode(station.node)) return nullptr;
    const int slot = r.routing.OA[station.node];
    if (slot != 0) return AdjacencyInSlot(r, slot);
    return UpNeighbour(r, station);
}

ReceivedPacket& BuildLongDataPacket(Router& r, uint8_t flags, const StationAddress& destination,
                                    const StationAddress& source, int32_t visits,
                                    const uint8_t* data, int32_t length) {
    // Received frames are far shorter than the buffer; the bound keeps a
    // caller's mistake from running past it.
    if (length < 0 || data == nullptr) length = 0;
    if (length > kMaxDataLength) length = kMaxDataLength;
    // The buffer reads as if cleared before every build; only the header and
    // what the last packet left past this one's end need clearing.
    std::memset(r.DataBuffer, 0, kLongHeaderLength);
    const int32_t end = kLongHeaderLength + length;
    if (r.DataBufferUsed > end)
        std::memset(r.DataBuffer + end, 0, static_cast<size_t>(r.DataBufferUsed - end));
    r.DataBufferUsed = end;
    r.DataBuffer[0] = flags;
    EncodeStationAddress(destination, r.DataBuffer + 3);
    EncodeStationAddress(source, r.DataBuffer + 11);
    r.DataBuffer[18] = static_cast<uint8_t>(visits & 0xFF);
    if (length > 0) std::memcpy(r.DataBuffer + kLongHeaderLength, data, static_cast<size_t>(length));
    DescribeMessage(r.dataPacket, r.DataBuffer, kLongHeaderLength + length);
    return r.dataPacket;
}

void ForwardDataPacket(Router& r, Circuit& arrived, const ReceivedPacket& packet) {
    DataPacketHeader h = ParseDataPacket(packet);
    const int32_t visits = h.visits < kMaxVisits ? h.visits + 1 : kMaxVisits;
    // The sender's return request goes on with the packet; no other bit does.
    uint8_t outFlags = static_cast<uint8_t>(kLongFormat | (h.flags & kReturnRequest));
    CircuitCounters& counters = arrived.counters;

    // Only packets handed over by a known neighbour are taken.
    if (NextHop(r, packet.source) == nullptr) return;

    if (h.source.area == 0) h.source.area = r.config.area;
    if (h.destination.area == 0) h.destination.area = r.config.area;

    const bool returning = (h.flags & kReturnToSender) != 0;
    bool turnedBack = false;
    if (returning) {
        outFlags = kReturnedFlags;
        if (visits > kReturnVisitLimit) {
            LogPacketProblem(r, "Dropping looping return message\n");
            ++counters.droppedLooping;
            return;
        }
    }

    if (Reachable(r, h.destination)) {
        if (!returning && visits > kVisitLimit) {
            LogPacketProblem(r, "Dropping looping message\n");
            ++counters.droppedLooping;
            return;
        }
    } else if (h.flags & kReturnRequest) {
        const StationAddress destination = h.destination;
        h.destination = h.source;
        h.source = destination;
        outFlags = kReturnedFlags;
        turnedBack = true;
    } else {
        ++counters.droppedUnreachable;
        return;
    }

    Adjacency* next = RouteToward(r, h.destination);
    if (next == nullptr) {
        ++counters.droppedUnreachable;
        return;
    }
    // The long header can make a frame that came in whole too long for the
    // next circuit, whose far end would drop it without a word.
    if (h.dataLength > kMaxDataLength ||
        kFrameHeaderLength + kLongHeaderLength + h.dataLength > next->circuit->maxFrameLength) {
        if (h.dataLength <= kMaxDataLength)
            LogPacketProblem(r, "Dropping packet too long for circuit %s\n", next->circuit->name.c_str());
        ++counters.droppedTooLong;
        return;
    }
    ReceivedPacket& out =
        BuildLongDataPacket(r, outFlags, h.destination, h.source, visits, h.data, h.dataLength);
    next->circuit->Send(r, OwnAddress(r), next->address, out);
    ++(turnedBack ? counters.returnedToSender : counters.forwarded);
}

}  // namespace norvane
