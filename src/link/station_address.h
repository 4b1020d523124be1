// DECnet station addresses and their 6-byte Ethernet form.
#pragma once
#include <cstdint>

namespace norvane {

// The numbers are stored in adjacency records and compared, so they are fixed.
enum StationKind : int32_t {
    SingleNode = 0,
    AllRouters = 1,
    AllLevel2Routers = 2,
    AllEndNodes = 3,
};

struct StationAddress {
    int32_t kind = SingleNode;
    int32_t area = 0;
    int32_t node = 0;
};

// Equal in kind, area and node: the comparison used everywhere a station is looked up.
inline bool SameStation(const StationAddress& a, const StationAddress& b) {
    return a.kind == b.kind && a.area == b.area && a.node == b.node;
}

inline constexpr StationAddress AllRoutersAddress{AllRouters, 0, 0};
inline constexpr StationAddress AllEndNodesAddress{AllEndNodes, 0, 0};

StationAddress DecodeStationAddress(const uint8_t bytes[6]);
void EncodeStationAddress(const StationAddress& address, uint8_t out[6]);

// Text form for log lines: "All Routers", "All Level 2 Routers", "All End Nodes" or "%d.%d".
struct StationText {
    char text[32];
    const char* c_str() const { return text; }
};
StationText StationAddressText(const StationAddress& address);

// area x 1024 + node as an unsigned 16-bit number (the tie-break and eviction key).
inline uint16_t NodeAddress16(const StationAddress& a) {
    return static_cast<uint16_t>(a.area * 1024 + a.node);
}

}  // namespace norvane
