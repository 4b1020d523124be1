#include "routing/decision.h"
#include "router.h"
namespace norvane {
// Placeholders until the decision process lands.
int32_t SelectMinimum(Router&, int, int32_t (*)[kColumns], int32_t*) { return Infc; }
void DecideLevel1(Router&, int, int) {}
void DecideLevel2(Router&, int, int) {}
}  // namespace norvane
