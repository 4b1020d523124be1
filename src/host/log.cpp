#include "host/log.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <ctime>

#include "platform/local_time.h"
#include "router.h"

namespace norvane {

namespace {

constexpr size_t kMessageBufferSize = 800;  // a message holds at most 799 characters
constexpr size_t kStampBufferSize = 80;

// Adds text to the line being kept; a line feed finishes it (and is not kept).
void KeepInTail(LogTail& tail, const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        uint16_t& used = tail.lengths[tail.next];
        if (text[i] == '\n') {
            tail.next = (tail.next + 1) % kLogTailSlots;
            tail.lengths[tail.next] = 0;
            tail.severities[tail.next] = 0;
            if (tail.complete < kLogTailLines) ++tail.complete;
        } else if (text[i] != '\r' && used < kLogTailLineSize) {
            tail.lines[tail.next][used++] = text[i];
        }
    }
}

// Every piece of the log goes here: into the tail the status view shows, the
// log stream and the copy for the journal.
void WriteBoth(Router& r, const char* text, size_t length) {
    if (r.log.holding) {
        r.log.held.append(text, length);
        return;
    }
    KeepInTail(r.log.tail, text, length);
    if (r.log.LogStream) std::fwrite(text, 1, length, r.log.LogStream);
    if (r.log.CopyStream) std::fwrite(text, 1, length, r.log.CopyStream);
}

void FlushBoth(Router& r) {
    if (r.log.LogStream) std::fflush(r.log.LogStream);
    if (r.log.CopyStream) std::fflush(r.log.CopyStream);
}

void WriteStamp(Router& r) {
    std::tm local{};
    char stamp[kStampBufferSize];
    size_t n = 0;
    if (ToLocalTime(r.clock->WallNow(), local)) n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
    WriteBoth(r, stamp, n);
}

void NoteError(LogState& log, int severity, const char* text, size_t length, bool lineStart) {
    if (lineStart) log.ErrorLineOpen = false;
    if (severity == 1 && !log.ErrorLineOpen) {
        log.LastErrorLength = 0;
        log.ErrorLineOpen = true;
    }
    if (!log.ErrorLineOpen) return;
    for (size_t i = 0; i < length && log.LastErrorLength < kLastErrorSize; ++i)
        if (text[i] != '\r' && text[i] != '\n') log.LastError[log.LastErrorLength++] = text[i];
}

}  // namespace

void HoldLog(Router& r) { r.log.holding = true; }

std::string EndLogHold(Router& r) {
    std::string held;
    held.swap(r.log.held);
    r.log.holding = false;
    return held;
}

void WriteLogText(Router& r, const char* text, size_t length) {
    WriteBoth(r, text, length);
    FlushBoth(r);
}

void Log(Router& r, int severity, const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogV(r, severity, format, args);
    va_end(args);
}

void LogV(Router& r, int severity, const char* format, va_list args) {
    const bool lineStart = r.log.AtLineStart;
    if (lineStart) WriteStamp(r);
    char text[kMessageBufferSize];
    int n = std::vsnprintf(text, sizeof text, format, args);
    if (n < 0) n = 0;
    const size_t length = std::min(static_cast<size_t>(n), sizeof text - 1);
    r.log.AtLineStart = length > 0 && text[length - 1] == '\n';
    NoteError(r.log, severity, text, length, lineStart);
    if (severity == 1) r.log.tail.severities[r.log.tail.next] = 1;
    // Written as it stands: a "%" from a host or device name is not formatted again.
    WriteBoth(r, text, length);
    FlushBoth(r);
}

// The hex line is written in pieces of whole bytes and flushed once, so a dump
// costs one write rather than one per byte.
void DumpPacket(Router& r, const char* caption, const uint8_t* raw, int32_t rawLength) {
    Log(r, 0, "%s Packet raw length = %d\n", caption, rawLength);
    if (r.log.AtLineStart) WriteStamp(r);
    r.log.ErrorLineOpen = false;
    static const char kHex[] = "0123456789ABCDEF";
    char piece[3 * 256];
    for (int32_t i = 0; i < rawLength;) {
        size_t n = 0;
        for (; i < rawLength && n < sizeof piece; ++i) {
            piece[n++] = kHex[raw[i] >> 4];
            piece[n++] = kHex[raw[i] & 15];
            piece[n++] = ' ';
        }
        WriteBoth(r, piece, n);
    }
    WriteBoth(r, "\n", 1);
    r.log.AtLineStart = true;
    FlushBoth(r);
}

}  // namespace norvane
