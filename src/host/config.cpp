#include "host/config.h"
#include "router.h"
namespace norvane {
// Placeholder until the configuration reader lands.
int LoadConfiguration(Router&) { return 0; }
}  // namespace norvane
