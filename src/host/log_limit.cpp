#include "host/log_limit.h"

#include <cstdarg>
#include <cstring>

#include "host/log.h"
#include "router.h"

namespace norvane {

namespace {

// Ends the suppressed line with what its lines were about.
void SaySubject(Router& r, const LogLimitEntry& e) {
    const bool onCircuit = e.slot >= 1 && e.slot <= r.circuits.count;
    const char* circuit = onCircuit ? r.circuits[e.slot].name.c_str() : "";
    if (e.station >= 0) {
        const StationAddress station{SingleNode, e.station >> 10, e.station & 1023};
        Log(r, 1, " (from %s%s%s)\n", StationAddressText(station).c_str(), onCircuit ? " on " : "", circuit);
    } else if (onCircuit) {
        Log(r, 1, " (on %s)\n", circuit);
    } else {
        Log(r, 1, "\n");
    }
}

void SaySuppressed(Router& r, LogLimitEntry& e) {
    if (e.suppressed == 0) return;
    size_t n = std::strlen(e.reason);
    while (n > 0 && (e.reason[n - 1] == '\n' || e.reason[n - 1] == ' ')) --n;
    Log(r, 1, kSuppressedFormat, e.suppressed, static_cast<int>(n), e.reason);
    SaySubject(r, e);
    e.suppressed = 0;
}

void SayOverflow(Router& r) {
    LogLimits& limits = r.logLimits;
    if (limits.overflowSuppressed == 0) return;
    Log(r, 1, "%d similar lines suppressed: packet problems of still more stations\n", limits.overflowSuppressed);
    limits.overflowSuppressed = 0;
}

// True when the line may be written now; counts it otherwise.
bool Allowed(Router& r, const char* reason) {
    LogLimits& limits = r.logLimits;
    // The log stamp's second: a reader sees at most one line per stamp. Any
    // other second lets the next line out, so a step of the calendar clock
    // cannot hold lines back.
    const int64_t now = r.clock->WallNow();
    LogLimitEntry* spare = nullptr;  // an entry that may be given to this line
    for (int i = 0; i < limits.count; ++i) {
        LogLimitEntry& e = limits.entries[i];
        if (e.reason == reason && e.slot == limits.slot && e.station == limits.station) {
            if (e.second == now) {
                ++e.suppressed;
                return false;
            }
            SaySuppressed(r, e);
            e.second = now;
            return true;
        }
        if (spare == nullptr && e.second != now) spare = &e;
    }
    if (limits.count < kLogLimitReasons) spare = &limits.entries[limits.count++];
    if (spare == nullptr) {
        if (limits.overflowSecond != now) {
            SayOverflow(r);
            limits.overflowSecond = now;
        }
        ++limits.overflowSuppressed;
        return false;
    }
    // An entry of a past second is said before it is taken over.
    SaySuppressed(r, *spare);
    *spare = {reason, limits.slot, limits.station, now, 0};
    return true;
}

}  // namespace

void NoteLogSubject(Router& r, int32_t slot, const StationAddress* station) {
    r.logLimits.slot = slot;
    r.logLimits.station = station ? NodeAddress16(*station) : -1;
}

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

void SayPassedLogLimits(Router& r) {
    LogLimits& limits = r.logLimits;
    const int64_t now = r.clock->WallNow();
    for (int i = 0; i < limits.count; ++i)
        if (limits.entries[i].second != now) SaySuppressed(r, limits.entries[i]);
    if (limits.overflowSecond != now) SayOverflow(r);
}

void FlushLogLimits(Router& r) {
    for (int i = 0; i < r.logLimits.count; ++i) SaySuppressed(r, r.logLimits.entries[i]);
    SayOverflow(r);
}

}  // namespace norvane
