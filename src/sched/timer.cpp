#include "sched/timer.h"

#include <cstdint>
#include <new>

#include "router.h"

namespace norvane {

TimerList::~TimerList() {
    while (head) {
        Timer* next = head->next;
        delete head;
        head = next;
    }
}

void AddTimer(Router& r, const char* name, int64_t due, int32_t period, void* context,
              TimerHandler handler) {
    Timer* t = new (std::nothrow) Timer;
    if (t == nullptr) {
        // Without memory the timer's work cannot be scheduled; say so rather than crash.
        Log(r, 1, "Out of memory creating timer %s\n", name);
        return;
    }
    t->name = name;
    t->due = due;
    t->period = period > 0 ? period : 0;
    t->context = context;
    t->handler = handler;
    t->next = r.timers.head;
    r.timers.head = t;
}

void RunDueTimers(Router& r) {
    // Lines the log limit held back are said once their second has passed.
    SayPassedLogLimits(r);
    const int64_t now = r.clock->Now();
    Timer* previous = nullptr;
    Timer* t = r.timers.head;
    while (t) {
        Timer* successor = t->next;
        if (t->due > now) {
            previous = t;
            t = successor;
            continue;
        }
        if (t->period >= 0) t->handler(r, *t, t->name, t->context);
        if (previous == nullptr) {
            // The handler may have put new timers at the head.
            for (Timer* p = r.timers.head; p != t; p = p->next) previous = p;
        }
        if (t->period <= 0) {
            if (previous) previous->next = t->next;
            else r.timers.head = t->next;
            delete t;
        } else {
            t->due += t->period;  // counts from the old due time
            previous = t;
        }
        t = successor;
    }
}

int32_t SecondsToNextTimer(Router& r) {
    if (r.timers.head == nullptr) return -1;
    const int64_t now = r.clock->Now();
    int64_t earliest = r.timers.head->due;
    for (Timer* t = r.timers.head->next; t; t = t->next)
        if (t->due < earliest) earliest = t->due;
    if (earliest <= now) return 0;
    const int64_t ahead = earliest - now;
    return ahead > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ahead);
}

}  // namespace norvane
