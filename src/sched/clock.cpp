#include "sched/clock.h"

#include <ctime>

#ifdef _WIN32
#include <windows.h>
#endif

namespace norvane {

// Linux: CLOCK_MONOTONIC, which date changes and NTP steps leave alone.
// Windows: GetTickCount64, milliseconds since boot.
int64_t SystemClock::NowMs() {
#ifdef _WIN32
    return static_cast<int64_t>(GetTickCount64());
#else
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
#endif
}

int64_t SystemClock::WallNow() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace norvane
