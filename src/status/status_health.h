// The status view's verdict: Healthy, Degraded or Down, with the reasons,
// overall and per circuit. The rules are in the README's status section.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "link/circuit.h"
#include "link/station_address.h"

namespace norvane {

struct Router;
struct StatusView;

struct HealthReport {
    const char* state = "Healthy";  // "Healthy", "Degraded" or "Down"
    std::vector<std::string> reasons;  // every reason, those of a circuit named by it
    std::vector<std::string> circuitProblems[kMaxCircuits + 1];
};

HealthReport AssessHealth(const Router& r, const StatusView& view);

// The designated router of a broadcast circuit: the circuit's own record
// once the election fills it; otherwise this router while it holds the
// office, else the strongest router of the area heard on the circuit.
// Nothing before the election or on a non-broadcast circuit.
std::optional<StationAddress> DesignatedRouterOf(const Router& r, const Circuit& c);

// A circuit as the operator knows it: the interface, or host:port for a bridge.
std::string CircuitName(const Circuit& c);

// Whether that router is this one or an up adjacency on the circuit.
bool DesignatedRouterPresent(const Router& r, const Circuit& c);

}  // namespace norvane
