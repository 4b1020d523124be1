// The status view's memory of the last minute: once a second, every
// circuit's counters and the router neighbours that were up. Rates and
// "in the last minute" figures are differences against it. Only the status
// view writes it; the router's tables are only read.
#pragma once
#include <cstdint>

#include "adjacency/adjacency_table.h"
#include "link/circuit.h"

namespace norvane {

struct Router;

struct StatusSample {
    int64_t at = 0;  // steady seconds
    CircuitCounters circuits[kMaxCircuits + 1];
    // The router adjacencies that were up, as 16-bit node addresses.
    uint16_t upRouters[kMaxRouterAdjacencies + 1];
    int upRouterCount = 0;
};

// One more than a minute, so that a sample a whole minute old is kept.
inline constexpr int kStatusSamples = 61;

struct StatusHistory {
    StatusSample samples[kStatusSamples];
    int next = 0;   // where the next sample goes
    int count = 0;  // samples held
};

void TakeSample(const Router& r, StatusHistory& history);

// The newest sample taken at least `seconds` before `now`; failing that the
// oldest one held; nullptr when none is.
const StatusSample* SampleAgo(const StatusHistory& history, int64_t now, int seconds);

}  // namespace norvane
