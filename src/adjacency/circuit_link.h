// Following the link state of the Ethernet circuits' devices: a circuit whose
// link goes down loses its neighbours at once instead of after three hello
// periods, and comes back with a hello when the link returns.
#pragma once
#include "link/circuit.h"
#include "sched/timer.h"

namespace norvane {

// Takes in the links' states as they are after start-up, and from then on
// follows them: through a handle that the main loop waits on (r.linkStateHandle),
// or where the system has none, by asking once a second. Nothing when no
// circuit has a link state to follow.
void StartLinkStateWatch(Router& r);
void StopLinkStateWatch(Router& r);
// The handle woke: reads it and looks at every followed circuit.
void LinkStateChanged(Router& r);
void PollLinkStates(Router& r, Timer& timer, const char* name, void* context);
// The circuit's link went down (linkUp 0) or came back (1).
void CircuitLinkChanged(Router& r, Circuit& circuit, int linkUp);

}  // namespace norvane
