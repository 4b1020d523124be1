// The designated router of each broadcast circuit: elected on the circuit
// among the routers of this area heard there, and while this router holds
// the office, its hellos to all end nodes on that circuit.
#pragma once
#include "link/circuit.h"
#include "sched/timer.h"

namespace norvane {

// What the election shares between circuits; the office itself is kept in
// each Circuit (isDesignatedRouter, designatedRouter).
struct DesignatedRouterState {
    Circuit* ElectionCircuits[kMaxCircuits] = {};
    int electionCircuitCount = 0;
    int ElectionStarted = 0;
};

void StartDesignatedRouter(Router& r, CircuitTable& table, int count);
void StopDesignatedRouter(Router& r);
// Elects again on every broadcast circuit.
void ElectDesignatedRouter(Router& r);
void DesignatedRouterTimerExpired(Router& r, Timer& timer, const char* name, void* context);
void SendAllEndNodesHello(Router& r, Timer& timer, const char* name, void* context);

}  // namespace norvane
