// Bounds what a flood of bad packets can write to the log: each reason (the
// line's format, or a packet dump's caption) gets one line per second of the
// log's time stamps; the lines held back are counted and said in one line
// before that reason's next line:
//   "<n> similar lines suppressed: <reason>"
#pragma once
#include <cstdint>

namespace norvane {

struct Router;

inline constexpr int kLogLimitReasons = 32;
inline constexpr const char* kSuppressedFormat = "%d similar lines suppressed: %.*s\n";

struct LogLimitEntry {
    const char* reason = nullptr;  // a string literal; compared by address
    int64_t second = 0;            // the stamp second of its last line
    int32_t suppressed = 0;        // lines held back since then
};

struct LogLimits {
    LogLimitEntry entries[kLogLimitReasons];
    int count = 0;
};

// A packet problem's line, at most one a second for its format.
void LogPacketProblem(Router& r, const char* format, ...) __attribute__((format(printf, 2, 3)));
// DumpPacket, at most one a second for its caption.
void DumpProblemPacket(Router& r, const char* caption, const uint8_t* raw, int32_t rawLength);
// Says the counts still held back (at shutdown).
void FlushLogLimits(Router& r);

}  // namespace norvane
