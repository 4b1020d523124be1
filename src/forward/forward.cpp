#include "forward/forward.h"
#include "router.h"
namespace norvane {
// Placeholders until forwarding lands.
int ValidateDataPacket(Router&, const ReceivedPacket&) { return 0; }
DataPacketHeader ParseDataPacket(const ReceivedPacket&) { return {}; }
Adjacency* NextHop(Router&, const StationAddress&) { return nullptr; }
Adjacency* RouteToward(Router&, const StationAddress&) { return nullptr; }
void ForwardDataPacket(Router&, const ReceivedPacket&) {}
ReceivedPacket& BuildLongDataPacket(Router& r, uint8_t, const StationAddress&, const StationAddress&, int32_t, const uint8_t*, int32_t) { return r.dataPacket; }
}  // namespace norvane
