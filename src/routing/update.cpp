#include "routing/update.h"
#include "router.h"
namespace norvane {
// Placeholders until the update process lands.
void ApplyLevel1RoutingMessage(Router&, const RoutingMessage&) {}
void ApplyLevel2RoutingMessage(Router&, const RoutingMessage&) {}
void StartUpdateProcess(Router&) {}
void UpdateTick(Router&, Timer&, const char*, void*) {}
void T1Expired(Router&, Timer&, const char*, void*) {}
void BCT1Expired(Router&, Timer&, const char*, void*) {}
void SendLevel1Updates(Router&, Circuit&) {}
}  // namespace norvane
