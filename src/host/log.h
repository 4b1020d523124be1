// The router's one log: time-stamped lines on one stream.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <string>
#include <type_traits>

namespace norvane {

struct Router;

// The last lines written, for the status view: fixed slots, so that logging
// allocates nothing. Longer lines are kept cut to the slot.
inline constexpr int kLogTailLines = 100;
inline constexpr int kLogTailLineSize = 240;

// One slot more than the lines shown: the line being written has its own.
inline constexpr int kLogTailSlots = kLogTailLines + 1;

struct LogTail {
    char lines[kLogTailSlots][kLogTailLineSize];
    uint16_t lengths[kLogTailSlots] = {};
    uint8_t severities[kLogTailSlots] = {};  // 1 where a part of the line had severity 1
    int next = 0;       // the slot the line being written goes to
    int complete = 0;   // finished lines held, at most kLogTailLines
};

inline constexpr size_t kLastErrorSize = 400;

struct LogState {
    FILE* LogStream = stdout;    // chosen by the run mode before start-up
    FILE* CopyStream = nullptr;  // a second stream that gets every line too (the journal)
    bool AtLineStart = true;     // the next message begins a line and gets a stamp
    // The last line that held an error (severity 1), without its stamp and
    // line feed, cut to the buffer: what a failed start-up reports as its
    // reason. A fixed buffer, so that logging allocates nothing.
    char LastError[kLastErrorSize] = {};
    size_t LastErrorLength = 0;
    bool ErrorLineOpen = false;  // LastError is the line being written now
    LogTail tail;                // the last lines, for the status view
    // While held (start-up's configuration lines), what is written waits in
    // held, stamps and all, until EndLogHold.
    bool holding = false;
    std::string held;
};

// The last error line as text.
inline std::string LastErrorLine(const LogState& log) { return std::string(log.LastError, log.LastErrorLength); }

// Calls each(text, length) for the finished lines held, oldest first;
// each(text, length, severity) where it takes the severity too.
template <typename Each>
void ForEachTailLine(const LogTail& tail, Each each) {
    const int first = (tail.next - tail.complete + kLogTailSlots) % kLogTailSlots;
    for (int i = 0; i < tail.complete; ++i) {
        const int slot = (first + i) % kLogTailSlots;
        if constexpr (std::is_invocable_v<Each, const char*, size_t, int>)
            each(tail.lines[slot], static_cast<size_t>(tail.lengths[slot]), static_cast<int>(tail.severities[slot]));
        else
            each(tail.lines[slot], static_cast<size_t>(tail.lengths[slot]));
    }
}

// printf-style; severity 0 is information, 1 an error (the output is the same).
void Log(Router& r, int severity, const char* format, ...) __attribute__((format(printf, 3, 4)));
void LogV(Router& r, int severity, const char* format, va_list args) __attribute__((format(printf, 3, 0)));

// Holds back what is logged from now on.
void HoldLog(Router& r);
// Ends the hold and returns what was held back, for WriteLogText.
std::string EndLogHold(Router& r);
// Writes text as it stands, without stamps (held lines carry their own).
void WriteLogText(Router& r, const char* text, size_t length);

// Caption line with the raw length, then one line holding every byte in hex.
void DumpPacket(Router& r, const char* caption, const uint8_t* raw, int32_t rawLength);

}  // namespace norvane
