// Classification of every received routing-layer message.
#pragma once
#include <cstdint>

#include "link/received_packet.h"

namespace norvane {

// Strips leading padding from the packet in place, then passes it by its flags byte to forwarding
// or a control handler.
struct Router;
struct Circuit;

void DispatchMessage(Router& r, Circuit& circuit, ReceivedPacket& packet);
// Swaps 1 and 2 in the low two bits: info 2 gives level 1.
int MapNodeType(uint8_t info);
int AcceptRouterHello(const Router& r, uint8_t info, const StationAddress& sender);
int AcceptEndnodeHello(const Router& r, uint8_t info, const StationAddress& sender);
int CheckVersion(Router& r, const uint8_t version[3]);

}  // namespace norvane
