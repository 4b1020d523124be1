// Start-up, the main loop and shutdown.
#pragma once
#include <cstdint>

namespace norvane {

struct Router;

// Reads the configuration and builds the router; 1 when every circuit opened.
int StartUp(Router& r);
// Everything StartUp does after the configuration was read (tests fill the
// configuration and circuits themselves and call this).
int StartRouter(Router& r);
// Runs the main loop until the stop event, then shuts down.
void Run(Router& r);
// Waits on every handle and serves what is ready: circuits in slot order,
// then DNS, then the status server, then the stop event. A bridge circuit
// whose frames come less than a millisecond apart, and no other's, is then
// served alone, waiting on its own socket, until it is quiet for a
// millisecond or another handle is ready (asked every 16 frames and every
// millisecond, when the due timers also run).
void MainLoop(Router& r);
// Passes of one read per circuit in slot order, each packet dispatched, until
// a pass reads nothing. With ready (indexed by slot - 1) only the circuits it
// marks are read, and after the first pass only those that yielded a frame in
// the pass before (or took one and dropped it) and whose port did not say it
// was left empty: a circuit with nothing waiting is not read again. Every 16 passes the other circuits are
// asked whether something came, and those that have join in slot order; due
// timers run between passes once 100 ms have gone by. Returns the number of
// packets dispatched. With alone, also the slot of the circuit that gave every
// packet dispatched, when one did (else 0).
int DrainCircuits(Router& r, const bool* ready = nullptr, int32_t* alone = nullptr);

}  // namespace norvane
