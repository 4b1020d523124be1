// What the status server shows, built from the router's tables. Nothing
// here changes the router.
#pragma once
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace norvane {

struct Circuit;
struct Router;

// The whole picture: node, circuits, adjacencies, reachable routes, log tail.
// startedAt is the clock's time at start-up.
nlohmann::ordered_json StatusDocument(const Router& r, int64_t startedAt);

// Why the route to a node of this area (area = false) or to an area (area =
// true) is what it is: every column's offered hops and cost and the one the
// decision chose. Null when the number names no row of this router.
nlohmann::ordered_json RouteDocument(const Router& r, bool area, int number);

// A circuit as the status view names it: the interface, or host:port for a bridge.
std::string CircuitName(const Circuit& c);

// The text form of the route paths, "/routes/1.5" and "/areas/3".
std::string RoutePath(bool area, int areaNumber, int node);

}  // namespace norvane
