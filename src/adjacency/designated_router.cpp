#include "adjacency/designated_router.h"

#include "adjacency/adjacency_table.h"
#include "adjacency/hello.h"
#include "router.h"

namespace norvane {

namespace {

constexpr int64_t kElectionDelay = 5;
constexpr int32_t kEndNodesHelloPeriod = 15;

// Whether a router of the given priority and node number beats the other
// one for the office (priorities as unsigned bytes, then node numbers).
bool Beats(uint8_t priority, int node, uint8_t otherPriority, int otherNode) {
    if (priority != otherPriority) return priority > otherPriority;
    return node > otherNode;
}

// The strongest router of this area heard on the circuit, or none. Whether
// its adjacency is up does not matter: a router that hears us only one way
// still holds the office for the end nodes that hear it.
const Adjacency* StrongestNeighbour(const Router& r, const Circuit& circuit) {
    const Adjacency* best = nullptr;
    for (int slot = kFirstRouterSlot; slot <= kLastRouterSlot; ++slot) {
        const Adjacency& a = r.adjacencies.slots[slot];
        if (a.type == Free || a.circuit != &circuit || a.address.area != r.config.area) continue;
        if (best == nullptr || Beats(a.priority, a.address.node, best->priority, best->address.node))
            best = &a;
    }
    return best;
}

void ElectOnCircuit(Router& r, Circuit& circuit) {
    const Adjacency* best = StrongestNeighbour(r, circuit);
    // A circuit whose link is down has nobody to hold the office for.
    const int designated =
        circuit.linkUp && (best == nullptr || Beats(r.config.priority, r.config.node, best->priority,
                                                     best->address.node));
    if (!designated) circuit.designatedRouter = best ? best->address : StationAddress{};
    else circuit.designatedRouter = OwnAddress(r);
    if (designated == circuit.isDesignatedRouter) return;
    circuit.isDesignatedRouter = designated;
    if (designated) {
        Log(r, 0, "Now the designated router on %s\n", circuit.name.c_str());
        AddTimer(r, "AllEndNodesHello", r.clock->Now(), kEndNodesHelloPeriod, &circuit, SendAllEndNodesHello);
    } else {
        // The circuit's end-node hello timers notice at their next run and end themselves.
        Log(r, 0, "No longer the designated router on %s\n", circuit.name.c_str());
    }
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
    // Nothing changes during the first seconds, while the neighbours make themselves heard.
    DesignatedRouterState& d = r.designatedRouter;
    if (!d.ElectionStarted) return;
    for (int i = 0; i < d.electionCircuitCount; ++i) ElectOnCircuit(r, *d.ElectionCircuits[i]);
}

void SendAllEndNodesHello(Router& r, Timer& timer, const char*, void* context) {
    Circuit& circuit = *static_cast<Circuit*>(context);
    if (!circuit.isDesignatedRouter) {
        CancelTimer(timer);
        return;
    }
    const ReceivedPacket& hello = BuildRouterHello(r, OwnAddress(r), circuit);
    circuit.Send(r, OwnAddress(r), AllEndNodesAddress, hello);
}

void StopDesignatedRouter(Router& r) {
    PurgeAllAdjacencies(r);
    DesignatedRouterState& d = r.designatedRouter;
    for (int i = 0; i < d.electionCircuitCount; ++i) {
        Circuit& circuit = *d.ElectionCircuits[i];
        const ReceivedPacket& hello = BuildRouterHello(r, OwnAddress(r), circuit);
        circuit.Send(r, OwnAddress(r), AllRoutersAddress, hello);
    }
}

}  // namespace norvane
