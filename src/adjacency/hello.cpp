#include "adjacency/hello.h"
#include "router.h"
namespace norvane {
// Placeholders until hellos land.
ReceivedPacket& BuildRouterHello(Router& r, const StationAddress&) { return r.helloPacket; }
int ValidateRouterHello(Router&, const ReceivedPacket&) { return 0; }
int ValidateEndnodeHello(Router&, const ReceivedPacket&) { return 0; }
int StartHelloTimer(Router&, Circuit&) { return 0; }
void SendAllRoutersHello(Router&, Timer&, const char*, void*) {}
}  // namespace norvane
