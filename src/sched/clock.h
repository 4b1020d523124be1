// The router's time. Injected so that tests move time themselves.
#pragma once
#include <cstdint>

namespace norvane {

struct Clock {
    virtual ~Clock() = default;
    // Whole seconds of a steady clock: timers' due times and ages. A step of
    // the calendar clock (a date change, the first NTP answer at boot) must
    // neither bring every timer due at once nor hold them all back.
    virtual int64_t Now() = 0;
    // Milliseconds of the same steady clock, for checks finer than a second
    // (how long the circuits have kept the main loop busy).
    virtual int64_t NowMs() { return Now() * 1000; }
    // Seconds since the epoch, UTC: the calendar time, for the log's stamps only.
    virtual int64_t WallNow() { return Now(); }
};

struct SystemClock final : Clock {
    int64_t Now() override { return NowMs() / 1000; }
    int64_t NowMs() override;
    int64_t WallNow() override;
};

// One time for all three readings: the steady clock stands at the calendar time.
struct FakeClock final : Clock {
    int64_t now = 1'700'000'000;
    int64_t ms = 0;  // within the current second, 0 to 999
    int64_t Now() override { return now; }
    int64_t NowMs() override { return now * 1000 + ms; }
    void Advance(int64_t seconds) { now += seconds; }
    void AdvanceMs(int64_t milliseconds) {
        ms += milliseconds;
        now += ms / 1000;
        ms %= 1000;
    }
};

}  // namespace norvane
