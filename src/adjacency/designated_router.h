// The designated router of the broadcast circuits.
#pragma once
#include "link/circuit.h"
#include "sched/timer.h"

namespace norvane {

struct DesignatedRouterState {
    Circuit* ElectionCircuits[kMaxCircuits] = {};
    int electionCircuitCount = 0;
    int ElectionStarted = 0;
    int IsDesignatedRouter = 0;
};

void StartDesignatedRouter(Router& r, CircuitTable& table, int count);
void StopDesignatedRouter(Router& r);
void ElectDesignatedRouter(Router& r);
void DesignatedRouterTimerExpired(Router& r, Timer& timer, const char* name, void* context);
void SendAllEndNodesHello(Router& r, Timer& timer, const char* name, void* context);

}  // namespace norvane
