// The update process: received routing messages into the tables, the send
// flags out as routing messages, and the periodic full decisions.
#pragma once
#include "routing/routing_message.h"
#include "sched/timer.h"

namespace norvane {

struct Circuit;

// The entries fill the column of the sending router adjacency when the
// message arrived on that adjacency's circuit; they count for routes once
// the adjacency is up. Counted on the arrival circuit either way.
void ApplyLevel1RoutingMessage(Router& r, Circuit& arrival, const RoutingMessage& message);
void ApplyLevel2RoutingMessage(Router& r, Circuit& arrival, const RoutingMessage& message);
void StartUpdateProcess(Router& r);
void UpdateTick(Router& r, Timer& timer, const char* name, void* context);
void T1Expired(Router& r, Timer& timer, const char* name, void* context);
void BCT1Expired(Router& r, Timer& timer, const char* name, void* context);
void SendLevel1Updates(Router& r, Circuit& circuit);

}  // namespace norvane
