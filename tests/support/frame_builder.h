// Frames for tests, built byte by byte as they appear on the wire.
#pragma once
#include <cstdint>
#include <vector>

#include "link/station_address.h"

namespace norvane::test {

// destination, source, type, length word = payload size, payload, then
// zero fill up to totalLength (when it is larger).
inline std::vector<uint8_t> MakeFrame(const StationAddress& destination, const StationAddress& source,
                                      uint16_t type, const std::vector<uint8_t>& payload,
                                      size_t totalLength = 0) {
    std::vector<uint8_t> f(16);
    EncodeStationAddress(destination, f.data());
    EncodeStationAddress(source, f.data() + 6);
    f[12] = static_cast<uint8_t>(type >> 8);
    f[13] = static_cast<uint8_t>(type & 0xFF);
    f[14] = static_cast<uint8_t>(payload.size() & 0xFF);
    f[15] = static_cast<uint8_t>(payload.size() >> 8);
    f.insert(f.end(), payload.begin(), payload.end());
    if (f.size() < totalLength) f.resize(totalLength, 0);
    return f;
}

inline std::vector<uint8_t> Counting(size_t n, uint8_t first = 1) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
    return v;
}

}  // namespace norvane::test
