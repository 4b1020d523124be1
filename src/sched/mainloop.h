// Start-up, the main loop and shutdown.
#pragma once

namespace norvane {

struct Router;

// Reads the configuration and builds the router; 1 when every circuit opened.
int StartUp(Router& r);
// Everything StartUp does after the configuration was read (tests fill the
// configuration and circuits themselves and call this).
int StartRouter(Router& r);
// Runs the main loop until the stop event, then shuts down.
void Run(Router& r);
void MainLoop(Router& r);
// Passes of one read per circuit, each packet dispatched, until a pass reads
// nothing; due timers run between passes once 100 ms have gone by. Returns the
// number of packets dispatched.
int DrainCircuits(Router& r);

}  // namespace norvane
