// Whole seconds of calendar time. Injected so that tests move time themselves.
#pragma once
#include <cstdint>

namespace norvane {

struct Clock {
    virtual ~Clock() = default;
    virtual int64_t Now() = 0;  // seconds since the epoch, UTC
};

struct SystemClock final : Clock {
    int64_t Now() override;
};

struct FakeClock final : Clock {
    int64_t now = 1'700'000'000;
    int64_t Now() override { return now; }
    void Advance(int64_t seconds) { now += seconds; }
};

}  // namespace norvane
