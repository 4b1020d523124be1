#include "adjacency/dispatch.h"
#include "router.h"
namespace norvane {
// Placeholders until dispatch lands.
void DispatchMessage(Router&, Circuit&, ReceivedPacket&) {}
int MapNodeType(uint8_t) { return 0; }
int AcceptRouterHello(const Router&, uint8_t, const StationAddress&) { return 0; }
int AcceptEndnodeHello(const Router&, uint8_t, const StationAddress&) { return 0; }
int CheckVersion(Router&, const uint8_t*) { return 0; }
}  // namespace norvane
