// The router's one log: time-stamped lines on one stream.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace norvane {

struct Router;

struct LogState {
    FILE* LogStream = stdout;  // chosen by the run mode before start-up
    bool AtLineStart = true;   // the next message begins a line and gets a stamp
};

// printf-style; severity 0 is information, 1 an error (the output is the same).
void Log(Router& r, int severity, const char* format, ...) __attribute__((format(printf, 3, 4)));
void LogV(Router& r, int severity, const char* format, va_list args) __attribute__((format(printf, 3, 0)));

// Caption line with the raw length, then one line holding every byte in hex.
void DumpPacket(Router& r, const char* caption, const uint8_t* raw, int32_t rawLength);

}  // namespace norvane
