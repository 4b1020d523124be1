// What the status view keeps of its own beside the router it reads: when it
// started, the node names, and the last minute of counters.
#pragma once
#include <cstdint>

#include "status/node_names.h"
#include "status/status_history.h"

namespace norvane {

struct StatusView {
    int64_t startedAt = 0;  // steady seconds at start-up
    NodeNames names;
    StatusHistory history;
};

// What a circuit's counters moved by over the last `seconds` (or as much of
// them as the history holds), and over how many seconds; 0 seconds when the
// history holds nothing older than now.
struct CounterWindow {
    int64_t seconds = 0;
    CircuitCounters moved;
};
CounterWindow WindowOf(const Router& r, const StatusView& view, int slot, int seconds);

// Adds every counter of k to those of into.
void AddCounters(CircuitCounters& into, const CircuitCounters& k);

// Sums of the counters that make a circuit less than healthy.
inline uint64_t LinkDrops(const CircuitCounters& k) { return k.malformed + k.badLength + k.tooLong + k.foreignSender; }
inline uint64_t RoutingDrops(const CircuitCounters& k) {
    return k.droppedUnreachable + k.droppedLooping + k.droppedTooLong;
}
// Routing messages refused as forgeries or strays (not those of a neighbour
// still coming up, nor Level 2 messages a Level 1 router is not meant to use).
inline uint64_t RoutingRefused(const CircuitCounters& k) { return k.routingOtherCircuit + k.routingSourceMismatch; }

}  // namespace norvane
