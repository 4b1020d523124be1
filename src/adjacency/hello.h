// Router hellos (built, sent and received) and end-node hellos (received).
#pragma once
#include <cstdint>

#include "link/circuit.h"
#include "link/received_packet.h"
#include "sched/timer.h"

namespace norvane {

inline constexpr int kHelloBufferSize = 258;

// The extra router hellos that tell a circuit's routers at once of a change
// of its router adjacencies, at most one a second per circuit, by slot.
struct ChangeHelloState {
    int64_t nextAllowedMs[kMaxCircuits + 1] = {};  // steady clock's ms from which the next may go
    bool pending[kMaxCircuits + 1] = {};      // one is due on the timer list
};

// The router hello for the circuit: its RS-LIST names the routers heard there.
ReceivedPacket& BuildRouterHello(Router& r, const StationAddress& sender, const Circuit& circuit);
int ValidateRouterHello(Router& r, const ReceivedPacket& packet);
int ValidateEndnodeHello(Router& r, const ReceivedPacket& packet);
int StartHelloTimer(Router& r, Circuit& circuit);
void SendAllRoutersHello(Router& r, Timer& timer, const char* name, void* context);
// A router hello to all routers on the circuit at the next timer pass, or one
// second after the last such extra hello there; the periodic ones keep their time.
void SendRouterHelloSoon(Router& r, Circuit& circuit);

}  // namespace norvane
