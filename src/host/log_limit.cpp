#include "host/log_limit.h"

#include <cstdarg>
#include <cstring>

#include "host/log.h"
#include "router.h"

namespace norvane {

namespace {

void SaySuppressed(Router& r, LogLimitEntry& e) {
    if (e.suppressed == 0) return;
    size_t n = std::strlen(e.reason);
    while (n > 0 && (e.reason[n - 1] == '\n' || e.reason[n - 1] == ' ')) --n;
    Log(r, 1, kSuppressedFormat, e.suppressed, static_cast<int>(n), e.reason);
    e.suppressed = 0;
}

// True when the reason may write a line now; counts it otherwise. A reason
// beyond the table's size is never held back.
bool Allowed(Router& r, const char* reason) {
    LogLimits& limits = r.logLimits;
    // The log stamp's second: a reader sees at most one line per stamp. Any
    // other second lets the next line out, so a step of the calendar clock
    // cannot hold lines back.
    const int64_t now = r.clock->WallNow();
    for (int i = 0; i < limits.count; ++i) {
        LogLimitEntry& e = limits.entries[i];
        if (e.reason != reason) continue;
        if (e.second == now) {
            ++e.suppressed;
            return false;
        }
        SaySuppressed(r, e);
        e.second = now;
        return true;
    }
    if (limits.count < kLogLimitReasons) limits.entries[limits.count++] = {reason, now, 0};
    return true;
}

}  // namespace

void LogPacketProblem(Router& r, const char* format, ...) {
    if (!Allowed(r, format)) return;
    va_list args;
    va_start(args, format);
    LogV(r, 1, format, args);
    va_end(args);
}

void DumpProblemPacket(Router& r, const char* caption, const uint8_t* raw, int32_t rawLength) {
    if (Allowed(r, caption)) DumpPacket(r, caption, raw, rawLength);
}

void FlushLogLimits(Router& r) {
    for (int i = 0; i < r.logLimits.count; ++i) SaySuppressed(r, r.logLimits.entries[i]);
}

}  // namespace norvane
