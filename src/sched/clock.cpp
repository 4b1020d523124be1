#include "sched/clock.h"

#include <ctime>

namespace norvane {

int64_t SystemClock::Now() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace norvane
