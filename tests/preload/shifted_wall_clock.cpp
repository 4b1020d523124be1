// Preloaded into the router by a process test: moves the calendar clock that
// time() reads to NORVANE_WALL_CLOCK (seconds, UTC) at the first call and
// lets it run on from there. libfaketime moves only the classic calls, while
// a 32-bit program built with 64-bit time calls __time64, which it lets
// through. The classic 32-bit call fails with EOVERFLOW past January 2038,
// as glibc's own does.
//
// This file gives the classic calls their own meaning: no 64-bit time here.
#undef _TIME_BITS
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace {

int64_t Shifted() {
    using Time = time_t (*)(time_t*);
    static const Time real = reinterpret_cast<Time>(dlsym(RTLD_NEXT, "time"));
    const int64_t now = real(nullptr);  // before 2038 on every system
    static const int64_t offset = [now] {
        const char* target = std::getenv("NORVANE_WALL_CLOCK");
        return target ? std::strtoll(target, nullptr, 10) - now : 0;
    }();
    return now + offset;
}

}  // namespace

extern "C" {

int64_t __time64(int64_t* out) {
    const int64_t seconds = Shifted();
    if (out) *out = seconds;
    return seconds;
}

time_t time(time_t* out) {
    const int64_t seconds = Shifted();
    if (seconds > std::numeric_limits<time_t>::max()) {
        errno = EOVERFLOW;
        return static_cast<time_t>(-1);
    }
    if (out) *out = static_cast<time_t>(seconds);
    return static_cast<time_t>(seconds);
}

}  // extern "C"
