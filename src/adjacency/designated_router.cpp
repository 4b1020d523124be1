#include "adjacency/designated_router.h"

#include "adjacency/adjacency_table.h"
#include "adjacency/hello.h"
#include "router.h"

namespace norvane {

namespace {

constexpr int64_t kElectionDelay = 5;
constexpr int32_t kEndNodesHelloPeriod = 15;

// Whether this router beats the given neighbour for the office.
bool Beats(const Router& r, const Adjacency& a) {
    const uint8_t own = r.config.priority;
    if (own != a.priority) return own > a.priority;
    return r.config.node > a.address.node;
}

}  // namespace

void StartDesignatedRouter(Router& r, CircuitTable& table, int count) {
    DesignatedRouterState& d = r.designatedRouter;
    d.electionCircuitCount = 0;
    for (int slot = 1; slot <= count && d.electionCircuitCount < kMaxCircuits; ++slot)
        if (table[slot].nonBroadcast == 0) d.ElectionCircuits[d.electionCircuitCount++] = &table[slot];
    d.ElectionStarted = 0;
    AddTimer(r, "DesignatedRouter", r.clock->Now() + kElectionDelay, 0, nullptr,
             DesignatedRouterTimerExpired);
}

void DesignatedRouterTimerExpired(Router& r, Timer&, const char*, void*) {
    r.designatedRouter.ElectionStarted = 1;
    ElectDesignatedRouter(r);
}

void ElectDesignatedRouter(Router& r) {
    DesignatedRouterState& d = r.designatedRouter;
    int designated = 1;
    for (int slot = kFirstRouterSlot; slot <= kLastRouterSlot; ++slot) {
        const Adjacency& a = r.adjacencies[slot];
        if (a.type == Free || a.address.area != r.config.area) continue;
        if (!Beats(r, a)) designated = 0;
    }
    if (!d.ElectionStarted) return;
    if (designated == d.IsDesignatedRouter) return;
    d.IsDesignatedRouter = designated;
    if (designated) {
        Log(r, 0, "Now the designated router\n");
        const int64_t now = r.clock->Now();
        for (int i = 0; i < d.electionCircuitCount; ++i)
            AddTimer(r, "AllEndNodesHello", now, kEndNodesHelloPeriod, d.ElectionCircuits[i],
                     SendAllEndNodesHello);
    } else {
        // The end-node hello timers notice at their next run and end themselves.
        Log(r, 0, "No longer the designated router\n");
    }
}

void SendAllEndNodesHello(Router& r, Timer& timer, const char*, void* context) {
    if (!r.designatedRouter.IsDesignatedRouter) {
        CancelTimer(timer);
        return;
    }
    Circuit& circuit = *static_cast<Circuit*>(context);
    const ReceivedPacket& hello = BuildRouterHello(r, OwnAddress(r));
    circuit.Send(r, OwnAddress(r), AllEndNodesAddress, hello);
}

void StopDesignatedRouter(Router& r) {
    PurgeAllAdjacencies(r);
    DesignatedRouterState& d = r.designatedRouter;
    for (int i = 0; i < d.electionCircuitCount; ++i) {
        const ReceivedPacket& hello = BuildRouterHello(r, OwnAddress(r));
        d.ElectionCircuits[i]->Send(r, OwnAddress(r), AllRoutersAddress, hello);
    }
}

}  // namespace norvane
