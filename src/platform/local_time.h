// Calendar seconds to broken-down local time.
#pragma once
#include <cstdint>
#include <ctime>

namespace norvane {

inline bool ToLocalTime(int64_t seconds, std::tm& out) {
    const std::time_t t = static_cast<std::time_t>(seconds);
#ifdef _WIN32
    return localtime_s(&out, &t) == 0;
#else
    return localtime_r(&t, &out) != nullptr;
#endif
}

}  // namespace norvane
