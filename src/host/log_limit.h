// Bounds what a flood of bad packets can write to the log: each line kind
// (the line's format, or a packet dump's caption) gets one line per second of
// the log's time stamps for each station and circuit it is about, so that one
// station's flood never hides the line about another. The lines held back
// are counted and said, once their second has passed, by the timer pass:
//   "<n> similar lines suppressed: <kind> (from <station> on <circuit>)"
#pragma once
#include <cstdint>

namespace norvane {

struct Router;
struct StationAddress;

inline constexpr int kLogLimitReasons = 32;
inline constexpr const char* kSuppressedFormat = "%d similar lines suppressed: %.*s";

struct LogLimitEntry {
    const char* reason = nullptr;  // a string literal; compared by address
    int32_t slot = 0;              // the circuit the packet came in on (0: none)
    int32_t station = -1;          // its source station, area x 1024 + node (-1: not known)
    int64_t second = 0;            // the stamp second of its last line
    int32_t suppressed = 0;        // lines held back since then
};

struct LogLimits {
    LogLimitEntry entries[kLogLimitReasons];
    int count = 0;
    // The packet being handled: its circuit, and its source once its frame
    // has been read (set by the circuit's Read).
    int32_t slot = 0;
    int32_t station = -1;
    // Lines held back because every entry was taken by a line in the same
    // second: a flood from ever new stations stays bounded too.
    int64_t overflowSecond = 0;
    int32_t overflowSuppressed = 0;
};

// What the lines logged from now on are about (station == nullptr: not known yet).
void NoteLogSubject(Router& r, int32_t slot, const StationAddress* station);

// A packet problem's line, at most one a second for its format and subject.
void LogPacketProblem(Router& r, const char* format, ...) __attribute__((format(printf, 2, 3)));
// DumpPacket, at most one a second for its caption and subject.
void DumpProblemPacket(Router& r, const char* caption, const uint8_t* raw, int32_t rawLength);
// Says the counts whose second has passed (from the timer pass).
void SayPassedLogLimits(Router& r);
// Says the counts still held back (at shutdown).
void FlushLogLimits(Router& r);

}  // namespace norvane
