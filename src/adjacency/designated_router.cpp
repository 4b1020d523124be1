#include "adjacency/designated_router.h"
#include "router.h"
namespace norvane {
// Placeholders until the designated router lands.
void StartDesignatedRouter(Router&, CircuitTable&, int) {}
void StopDesignatedRouter(Router&) {}
void ElectDesignatedRouter(Router&) {}
void DesignatedRouterTimerExpired(Router&, Timer&, const char*, void*) {}
void SendAllEndNodesHello(Router&, Timer&, const char*, void*) {}
}  // namespace norvane
