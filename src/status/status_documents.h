// What the status server shows, built from the router's tables and the
// status view's own record. Nothing here changes the router.
#pragma once
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace norvane {

struct Circuit;
struct Router;
struct StatusView;

// The whole picture: node, health, circuits with counters and rates,
// adjacencies, reachable routes, log tail.
nlohmann::ordered_json StatusDocument(const Router& r, const StatusView& view);

// Why the route to a node of this area (area = false) or to an area (area =
// true) is what it is: every column's offer, the one the decision chose and
// the rule that chose it. Null when the number names no row of this router.
nlohmann::ordered_json RouteDocument(const Router& r, const StatusView& view, bool area, int number);

// The text form of the route paths, "/routes/1.5" and "/areas/3".
std::string RoutePath(bool area, int areaNumber, int node);

// Local calendar time of a steady-clock second, "YYYY-MM-DD HH:MM:SS" (24-hour).
std::string LocalClockText(const Router& r, int64_t steadySeconds);

}  // namespace norvane
