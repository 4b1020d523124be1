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

void WriteStamp(Router& r) {
    std::tm local{};
    char stamp[kStampBufferSize];
    size_t n = 0;
    if (ToLocalTime(r.clock->WallNow(), local)) n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
    std::fwrite(stamp, 1, n, r.log.LogStream);
}

}  // namespace

void Log(Router& r, int /*severity*/, const char* format, ...) {
    if (r.log.LogStream == nullptr) return;
    if (r.log.AtLineStart) WriteStamp(r);
    char text[kMessageBufferSize];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) n = 0;
    const size_t length = std::min(static_cast<size_t>(n), sizeof text - 1);
    r.log.AtLineStart = length > 0 && text[length - 1] == '\n';
    // Written as it stands: a "%" from a host or device name is not formatted again.
    std::fwrite(text, 1, length, r.log.LogStream);
    std::fflush(r.log.LogStream);
}

void DumpPacket(Router& r, const char* caption, const uint8_t* raw, int32_t rawLength) {
    Log(r, 0, "%s Packet raw length = %d\n", caption, rawLength);
    for (int32_t i = 0; i < rawLength; ++i) Log(r, 0, "%02X ", raw[i]);
    Log(r, 0, "\n");
}

}  // namespace norvane
