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

// The designated router of a broadcast circuit as its election left it:
// this router or the neighbour that holds the office. Nothing before the
// election, while nobody holds it, or on a non-broadcast circuit.
std::optional<StationAddress> DesignatedRouterOf(const Router& r, const Circuit& c);

// Whether that router is this one or an up adjacency on the circuit.
bool DesignatedRouterPresent(const Router& r, const Circuit& c);

}  // namespace norvane
