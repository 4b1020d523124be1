/*
 * Turns the chosen routes in the routing database into Level 1 and Level 2 messages, and turns
 * received payloads back into segments. A message is a 4-byte header, segments of count, start id
 * and entries, then a 16-bit checksum over the segments. Each builder writes into a buffer the
 * router owns and returns the router's packet for it, so the next build of the same level
 * overwrites the last. Parsed segments point into the received payload and are usable only as long
 * as it is.
 */
#include "routing/routing_message.h"

#include <cstring>

#include "common/bytes.h"
#include "router.h"

namespace norvane {

namespace {

constexpr int kHeaderLength = 4;    // flags, source, reserved
constexpr int kChecksumLength = 2;  // after the last segment

// Hops go above the low ten bits and cost into them, so a cost above 1023 would spill into the
// hops. Unreachable is 31 * 1024 + 1023 = 0x7FFF.
uint16_t Entry(int32_t hops, int32_t cost) { return static_cast<uint16_t>(hops * 1024 + cost); }

// The entry of a chosen route as told on a circuit.
uint16_t RouteEntry(const Router& r, int32_t hops, int32_t cost, int32_t output, const Circuit& circuit) {
    const int poisoned = PoisonedCircuit(r, output);
    // 0 means the output leads through no router adjacency, so it must not be compared as a slot.
    if (poisoned != 0 && poisoned == circuit.slot) return Entry(Infh, Infc);
    return Entry(hops, cost);
}

// Writes 8 bytes: the 4-byte header and also the count and start id of the only segment, which the
// checksum covers.
void PutHeader(Router& r, uint8_t* buffer, uint8_t flags, uint16_t count, uint16_t startId) {
    buffer[0] = flags;
    PutLe16(buffer + 1, NodeAddress16(OwnAddress(r)));
    buffer[3] = 0;
    PutLe16(buffer + 4, count);
    PutLe16(buffer + 6, startId);
}

}  // namespace

uint16_t RoutingSegment::Entry(int i) const { return GetLe16(start + 4 + 2 * i); }

// Adds 16-bit words with the carry brought back in at the bottom: 0xFFFF + 2 = 0x10001 becomes 2.
// Passing one call's result as the next call's start gives the same sum as a single run over both.
uint16_t RoutingChecksum(uint16_t start, const uint8_t* words, int wordCount) {
    uint32_t sum = start;
    for (int i = 0; i < wordCount; ++i) {
        sum += GetLe16(words + 2 * i);
        if (sum > 0xFFFF) sum = (sum - 0x10000) + 1;
    }
    return static_cast<uint16_t>(sum);
}

ReceivedPacket& BuildLevel1RoutingMessage(Router& r, int startNode, const Circuit& circuit) {
    uint8_t* buffer = r.level1MessageBuffer;
    std::memset(buffer, 0, kLevel1MessageLength);
    PutHeader(r, buffer, 7, 32, static_cast<uint16_t>(startNode));
    const RoutingDatabase& db = r.routing;
    for (int i = 0; i < 32; ++i) {
        const int n = startNode + i;
        // Only whole blocks are ever asked for; anything past the table is unreachable.
        const uint16_t e = n >= 0 && n < kNodeRows ? RouteEntry(r, db.Minhop[n], db.Mincost[n], db.OA[n], circuit)
                                                   : Entry(Infh, Infc);
        PutLe16(buffer + 8 + 2 * i, e);
    }
    const int checksumAt = kLevel1MessageLength - kChecksumLength;
    // For 74 bytes the checksum sits at 72 and covers (72 - 4) / 2 = 34 words: count, start id and
    // 32 entries.
    PutLe16(buffer + checksumAt,
            RoutingChecksum(1, buffer + kHeaderLength, (checksumAt - kHeaderLength) / 2));
    DescribeMessage(r.level1MessagePacket, buffer, kLevel1MessageLength);
    return r.level1MessagePacket;
}

ReceivedPacket& BuildLevel2RoutingMessage(Router& r, const Circuit& circuit) {
    uint8_t* buffer = r.level2MessageBuffer;
    std::memset(buffer, 0, kLevel2MessageLength);
    PutHeader(r, buffer, 9, 63, 1);
    const RoutingDatabase& db = r.routing;
    // The start id is 1, so area a is entry a - 1 and row 0 is not sent.
    for (int a = 1; a < kAreaRows; ++a)
        PutLe16(buffer + 8 + 2 * (a - 1), RouteEntry(r, db.AMinhop[a], db.AMincost[a], db.AOA[a], circuit));
    const int checksumAt = kLevel2MessageLength - kChecksumLength;
    PutLe16(buffer + checksumAt,
            RoutingChecksum(1, buffer + kHeaderLength, (checksumAt - kHeaderLength) / 2));
    DescribeMessage(r.level2MessagePacket, buffer, kLevel2MessageLength);
    return r.level2MessagePacket;
}

// Returns -1 unless the segments end exactly where the checksum begins; a break leaves position
// short of end.
int CountRoutingSegments(Router& r, const ReceivedPacket& packet) {
    const int32_t length = packet.payloadLength;
    const int32_t end = length - kChecksumLength;
    int32_t position = kHeaderLength;
    int count = 0;
    while (position < end) {
        const int32_t remaining = end - position;
        if (remaining < 4) {
            LogPacketProblem(r, "Routing message segment header incorrect\n");
            break;
        }
        // Worked out in 32 bits, as a count of 65535 gives 131074 bytes. A count of 32 gives 68.
        const int32_t size = 2 * GetLe16(packet.payload + position) + 4;
        if (remaining < size) {
            LogPacketProblem(r, "Routing message segment length incorrect\n");
            break;
        }
        position += size;
        ++count;
    }
    return position == end ? count : -1;
}

bool ParseRoutingMessage(Router& r, const ReceivedPacket& packet, RoutingMessage& message) {
    message.segments.clear();
    message.segmentCount = 0;
    const int32_t length = packet.payloadLength;
    if (length < kHeaderLength + kChecksumLength) {
        LogPacketProblem(r, "Routing message too short\n");
        return false;
    }
    const int count = CountRoutingSegments(r, packet);
    if (count < 0) {
        LogPacketProblem(r, "Invalid routing message\n");
        return false;
    }

    const uint8_t* p = packet.payload;
    message.flags = p[0];
    // The area is the upper six bits of p[2]; its lower two are the top of the node number. Bytes
    // 0x0A, 0x05 give area 1, node 266.
    message.source = StationAddress{SingleNode, p[2] >> 2, (p[2] & 3) * 256 + p[1]};
    message.segmentCount = count;

    // The segments were measured above, so every one lies inside the message.
    uint16_t sum = 1;
    int32_t position = kHeaderLength;
    for (int i = 0; i < count; ++i) {
        RoutingSegment segment;
        segment.start = p + position;
        segment.count = GetLe16(p + position);
        segment.startId = GetLe16(p + position + 2);
        message.segments.push_back(segment);
        // The two extra words are the count and start id. With no segments the sum stays 1.
        sum = RoutingChecksum(sum, segment.start, segment.count + 2);
        position += 2 * segment.count + 4;
    }

    const uint16_t received = GetLe16(p + length - kChecksumLength);
    if (received != sum) {
        LogPacketProblem(r, "Level 2 Routing Checksum error, expected %04X, was %04X\n", received, sum);
        // Flags and source stay filled in here, so the caller must go by the return value.
        message.segments.clear();
        message.segmentCount = 0;
        return false;
    }
    return true;
}

}  // namespace norvane
