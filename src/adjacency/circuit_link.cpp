#include "adjacency/circuit_link.h"

#include "adjacency/adjacency_table.h"
#include "adjacency/designated_router.h"
#include "adjacency/hello.h"
#include "link/ethernet_port.h"
#include "platform/link_state.h"
#include "router.h"

namespace norvane {

namespace {

constexpr int32_t kLinkPollPeriod = 1;

// Brings every circuit whose device reports another state than it has in line;
// true when at least one circuit has a state to follow.
bool FollowLinkStates(Router& r) {
    bool followed = false;
    for (int slot = 1; slot <= r.circuits.count && !r.terminated; ++slot) {
        Circuit& circuit = r.circuits[slot];
        const int state = EthernetLinkState(r, circuit);
        if (state < 0) continue;
        followed = true;
        if (state != circuit.linkUp) CircuitLinkChanged(r, circuit, state);
    }
    return followed;
}

}  // namespace

void StartLinkStateWatch(Router& r) {
    if (!FollowLinkStates(r)) return;
    r.linkStateHandle = OpenLinkStateWatch();
    if (r.linkStateHandle == kNoWaitHandle)
        AddTimer(r, "LinkState", r.clock->Now() + kLinkPollPeriod, kLinkPollPeriod, nullptr, PollLinkStates);
}

void StopLinkStateWatch(Router& r) {
    CloseLinkStateWatch(r.linkStateHandle);
    r.linkStateHandle = kNoWaitHandle;
}

void LinkStateChanged(Router& r) {
    DrainLinkStateWatch(r.linkStateHandle);
    FollowLinkStates(r);
}

void PollLinkStates(Router& r, Timer&, const char*, void*) { FollowLinkStates(r); }

void CircuitLinkChanged(Router& r, Circuit& circuit, int linkUp) {
    circuit.linkUp = linkUp;
    // Only a circuit that was up is followed, so up follows the link.
    circuit.up = linkUp;
    if (!linkUp) {
        Log(r, 0, "Circuit %s link down\n", circuit.name.c_str());
        // Routes through its neighbours are decided again as each goes down.
        PurgeCircuitAdjacencies(r, circuit);
        return;
    }
    Log(r, 0, "Circuit %s link up\n", circuit.name.c_str());
    if (r.CircuitStateHook) r.CircuitStateHook(r, circuit);
    if (r.terminated) return;
    SendRouterHelloSoon(r, circuit);
    ElectDesignatedRouter(r);
}

}  // namespace norvane
