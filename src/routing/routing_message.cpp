#include "routing/routing_message.h"
#include "router.h"
namespace norvane {
// Placeholders until routing messages land.
uint16_t RoutingSegment::Entry(int) const { return 0; }
ReceivedPacket& BuildLevel1RoutingMessage(Router& r, int) { return r.level1MessagePacket; }
ReceivedPacket& BuildLevel2RoutingMessage(Router& r) { return r.level2MessagePacket; }
uint16_t RoutingChecksum(uint16_t start, const uint8_t*, int) { return start; }
int CountRoutingSegments(Router&, const ReceivedPacket&) { return -1; }
bool ParseRoutingMessage(Router&, const ReceivedPacket&, RoutingMessage&) { return false; }
}  // namespace norvane
