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
// Waits on every handle and serves every one that is ready, in this order:
// the circuits (one drain), DNS, the status server, the stop event.
void MainLoop(Router& r);
// Passes of one read per circuit in slot order, each packet dispatched, until
// a pass reads nothing. With ready (indexed by slot - 1) only the circuits it
// marks are read, and after the first pass only those that yielded a frame in
// the pass before (or took one and dropped it) and whose port said neither
// that it was left empty nor that it handed up the last of a receive batch:
// such a circuit is read again only after the next wait. Every 16 passes the
// other circuits are asked whether something came, and those that have join
// in slot order; due timers run between passes once 100 ms have gone by.
// Bridge sends made meanwhile are held and sent at the end (and before those
// timers run). Returns the number of packets dispatched.
int DrainCircuits(Router& r, const bool* ready = nullptr);

}  // namespace norvane
