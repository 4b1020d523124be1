// The router's time. Injected so that tests move time themselves.
#pragma once
#include <cstdint>

namespace norvane {

struct Clock {
    virtual ~Clock() = default;
    virtual int64_t Now() = 0;  // whole seconds: timers' due times and ages
    // Milliseconds of a steady clock, for checks finer than a second (how long
    // the circuits have kept the main loop busy). Only differences count.
    virtual int64_t NowMs() { return Now() * 1000; }
};

struct SystemClock final : Clock {
    int64_t Now() override;
    int64_t NowMs() override;
};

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
