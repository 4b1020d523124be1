#include "adjacency/adjacency_table.h"
#include "router.h"
namespace norvane {
// Placeholders until the adjacency table lands.
void NumberAdjacencySlots(Router&) {}
Adjacency* FindAdjacency(Router&, const StationAddress&) { return nullptr; }
void RouterHelloReceived(Router&, const StationAddress&, Circuit&, int32_t, uint8_t, int32_t, const uint8_t*, int) {}
void EndnodeHelloReceived(Router&, const StationAddress&, Circuit&, int32_t) {}
void PurgeExpiredAdjacencies(Router&, Timer&, const char*, void*) {}
void PurgeAllAdjacencies(Router&) {}
}  // namespace norvane
