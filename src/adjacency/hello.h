// Router hellos (built, sent and received) and end-node hellos (received).
#pragma once
#include <cstdint>

#include "link/received_packet.h"
#include "sched/timer.h"

namespace norvane {

struct Circuit;

inline constexpr int kHelloBufferSize = 258;

ReceivedPacket& BuildRouterHello(Router& r, const StationAddress& sender);
int ValidateRouterHello(Router& r, const ReceivedPacket& packet);
int ValidateEndnodeHello(Router& r, const ReceivedPacket& packet);
int StartHelloTimer(Router& r, Circuit& circuit);
void SendAllRoutersHello(Router& r, Timer& timer, const char* name, void* context);

}  // namespace norvane
