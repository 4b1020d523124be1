/*
 * Converts between six address bytes and a kind, area and node, and renders that triple for logs.
 * The last two bytes hold area times 1024 plus node, low byte first: 1.300 is stored as 0x2C 0x05,
 * and decoding gives 5 >> 2 = 1 and 1 * 256 + 44 = 300. Group addresses are matched on their
 * leading bytes instead.
 */
#include "link/station_address.h"

#include <cstdio>

namespace norvane {

StationAddress DecodeStationAddress(const uint8_t b[6]) {
    // Area and node come from the last two bytes whatever the kind; the
    // first four bytes are not checked against the DECnet prefix.
    StationAddress a{SingleNode, b[5] >> 2, (b[5] & 3) * 256 + b[4]};
    if (b[0] == 0xAB && b[1] == 0 && b[2] == 0) {
        // Bytes 4 and 5 are not tested here, so a group address with nonzero ones keeps a nonzero
        // area or node, and SameStation then finds it unequal to AllRoutersAddress or
        // AllEndNodesAddress.
        if (b[3] == 3) a.kind = AllRouters;
        else if (b[3] == 4) a.kind = AllEndNodes;
    } else if (b[0] == 0x09 && b[1] == 0x00 && b[2] == 0x2B && b[3] == 0x02 && b[4] == 0 &&
               b[5] == 0) {
        a.kind = AllLevel2Routers;
    }
    return a;
}

void EncodeStationAddress(const StationAddress& a, uint8_t out[6]) {
    static const uint8_t kAllRouters[6] = {0xAB, 0x00, 0x00, 0x03, 0x00, 0x00};
    static const uint8_t kAllLevel2Routers[6] = {0x09, 0x00, 0x2B, 0x02, 0x00, 0x00};
    static const uint8_t kAllEndNodes[6] = {0xAB, 0x00, 0x00, 0x04, 0x00, 0x00};
    const uint8_t* fixed = nullptr;
    switch (a.kind) {
        case AllRouters: fixed = kAllRouters; break;
        case AllLevel2Routers: fixed = kAllLevel2Routers; break;
        case AllEndNodes: fixed = kAllEndNodes; break;
        default: break;
    }
    if (fixed) {
        for (int i = 0; i < 6; ++i) out[i] = fixed[i];
        return;
    }
    out[0] = 0xAA;
    out[1] = 0x00;
    out[2] = 0x04;
    out[3] = 0x00;
    out[4] = static_cast<uint8_t>(a.node & 0xFF);
    // Round trips need node at most 1023 and area at most 63; a larger node spills into the area
    // bits, and the mask cuts a larger area.
    out[5] = static_cast<uint8_t>((a.area * 4 + (a.node >> 8)) & 0xFF);
}

StationText StationAddressText(const StationAddress& a) {
    StationText t{};
    switch (a.kind) {
        case AllRouters: std::snprintf(t.text, sizeof t.text, "All Routers"); break;
        case AllLevel2Routers: std::snprintf(t.text, sizeof t.text, "All Level 2 Routers"); break;
        case AllEndNodes: std::snprintf(t.text, sizeof t.text, "All End Nodes"); break;
        default: std::snprintf(t.text, sizeof t.text, "%d.%d", a.area, a.node); break;
    }
    return t;
}

}  // namespace norvane
