// The router's one list of timers: whole seconds, run from the main loop.
#pragma once
#include <cstdint>

namespace norvane {

struct Router;
struct Timer;

// A handler may change its own timer's period and due (that is how it
// cancels itself) and may add new timers.
using TimerHandler = void (*)(Router& r, Timer& timer, const char* name, void* context);

struct Timer {
    const char* name = nullptr;  // not owned
    int64_t due = 0;
    int32_t period = 0;  // > 0 periodic, 0 one-shot, < 0 cancelled
    void* context = nullptr;
    TimerHandler handler = nullptr;
    Timer* next = nullptr;
};

// Newest timer first. The list owns its records.
struct TimerList {
    Timer* head = nullptr;
    TimerList() = default;
    TimerList(const TimerList&) = delete;
    TimerList& operator=(const TimerList&) = delete;
    ~TimerList();
};

void AddTimer(Router& r, const char* name, int64_t due, int32_t period, void* context,
              TimerHandler handler);
void RunDueTimers(Router& r);
// -1 for an empty list, else the seconds until the earliest due time (0 if past).
int32_t SecondsToNextTimer(Router& r);

inline void CancelTimer(Timer& timer) {
    timer.period = -1;
    timer.due = 0;
}

}  // namespace norvane
