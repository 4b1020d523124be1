#include "routing/consistency.h"
#include "router.h"
namespace norvane {
// Placeholder until the consistency checks land.
void CheckConsistency(Router&) {}
}  // namespace norvane
