// The router's one log: time-stamped lines on one stream.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <string>

namespace norvane {

struct Router;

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
};

// The last error line as text.
inline std::string LastErrorLine(const LogState& log) { return std::string(log.LastError, log.LastErrorLength); }

// printf-style; severity 0 is information, 1 an error (the output is the same).
void Log(Router& r, int severity, const char* format, ...) __attribute__((format(printf, 3, 4)));
void LogV(Router& r, int severity, const char* format, va_list args) __attribute__((format(printf, 3, 0)));

// Caption line with the raw length, then one line holding every byte in hex.
void DumpPacket(Router& r, const char* caption, const uint8_t* raw, int32_t rawLength);

}  // namespace norvane
