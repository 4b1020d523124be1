#include "routing/routing_database.h"
#include "router.h"
namespace norvane {
// Placeholders until the routing database lands.
void InitRouting(Router& r) { for (int i = 0; i <= kMaxCircuits; ++i) r.circuits[i].slot = i; }
void AdjacencyStateChanged(Router&, Adjacency&) {}
void CircuitStateChanged(Router&, Circuit&) {}
}  // namespace norvane
