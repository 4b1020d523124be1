// Builders of received frames for hostile-input tests and fuzz seeds. They are
// written from the wire formats independently of the router's own builders,
// so a fault shared by both cannot hide.
#pragma once
#include <cstdint>
#include <vector>

namespace norvane::hostile {

using Bytes = std::vector<uint8_t>;

// AA-00-04-00 followed by area x 1024 + node, least significant byte first.
Bytes NodeMac(int area, int node);
Bytes AllRoutersMac();
Bytes AllLevel2RoutersMac();
Bytes AllEndNodesMac();

// Destination, source, type 0x60 0x03, length word, payload.
Bytes EthernetFrame(const Bytes& destination, const Bytes& source, const Bytes& payload);

struct RsEntry {
    int area, node;
    uint8_t priorityAndState;
};
// nodeType: 1 Level 2 router, 2 Level 1 router.
Bytes RouterHello(int area, int node, int nodeType, uint8_t priority, uint16_t t3,
                  const std::vector<RsEntry>& rsList);
Bytes EndnodeHello(int area, int node, uint16_t t3);

// A routing message of one segment: flags 7 (Level 1) or 9 (Level 2), the
// entries for consecutive ids from startId, each hops x 1024 + cost.
Bytes RoutingMessageBytes(uint8_t flags, int area, int node, uint16_t startId,
                          const std::vector<uint16_t>& entries);
uint16_t Entry(int hops, int cost);
uint16_t ChecksumOf(const Bytes& message);  // over offsets 4 .. length - 2

Bytes ShortData(uint8_t flags, int dstArea, int dstNode, int srcArea, int srcNode, uint8_t visits,
                const Bytes& data);
Bytes LongData(uint8_t flags, int dstArea, int dstNode, int srcArea, int srcNode, uint8_t visits,
               const Bytes& data);

}  // namespace norvane::hostile
