/*
 * Pins the mapping between a station address (kind, area, node) and its six Ethernet bytes, in
 * both directions, and its text form. A node address packs into the last two bytes as area * 1024
 * + node, low byte first, so 1.11 is 1035, or 0x040B, written 0B 04. The mapping is not symmetric:
 * decoding an all-routers address keeps the area and node found in its last bytes, while encoding
 * one writes zeros there.
 */
#include "link/station_address.h"

#include <gtest/gtest.h>

#include <array>

namespace norvane {
namespace {

struct DecodeCase {
    std::array<uint8_t, 6> bytes;
    StationAddress expected;
};

// Bytes that match no group form decode as a node whatever their prefix: 34 56 is 0x5634, or
// 22068, which is 21 * 1024 + 564. The all-routers form still matches with 12 34 at its end, but a
// final 01 turns the level 2 form into node 0.256.
TEST(StationAddress, DecodesEthernetForms) {
    const DecodeCase cases[] = {
        {{0xAA, 0x00, 0x04, 0x00, 0x0B, 0x04}, {SingleNode, 1, 11}},
        {{0xAA, 0x00, 0x04, 0x00, 0xFF, 0xFF}, {SingleNode, 63, 1023}},
        {{0xAB, 0x00, 0x00, 0x03, 0x12, 0x34}, {AllRouters, 13, 18}},
        {{0xAB, 0x00, 0x00, 0x04, 0x00, 0x00}, {AllEndNodes, 0, 0}},
        {{0xAB, 0x00, 0x00, 0x05, 0x00, 0x00}, {SingleNode, 0, 0}},
        {{0x09, 0x00, 0x2B, 0x02, 0x00, 0x00}, {AllLevel2Routers, 0, 0}},
        {{0x09, 0x00, 0x2B, 0x02, 0x00, 0x01}, {SingleNode, 0, 256}},
        {{0x02, 0x00, 0x00, 0x00, 0x34, 0x56}, {SingleNode, 21, 564}},
    };
    for (const auto& c : cases) {
        const StationAddress a = DecodeStationAddress(c.bytes.data());
        EXPECT_EQ(a.kind, c.expected.kind);
        EXPECT_EQ(a.area, c.expected.area);
        EXPECT_EQ(a.node, c.expected.node);
    }
}

TEST(StationAddress, EncodesAndRoundTrips) {
    uint8_t out[6];
    EncodeStationAddress({SingleNode, 1, 11}, out);
    EXPECT_EQ((std::array<uint8_t, 6>{out[0], out[1], out[2], out[3], out[4], out[5]}),
              (std::array<uint8_t, 6>{0xAA, 0x00, 0x04, 0x00, 0x0B, 0x04}));
    EncodeStationAddress({AllLevel2Routers, 5, 5}, out);  // area and node ignored
    EXPECT_EQ(out[0], 0x09);
    EXPECT_EQ(out[5], 0x00);
    // Areas 1, 32 and 63 meet nodes 1, 256, 511, 766 and 1021. Nodes above 255 spill into the byte
    // that also holds the area, where a wrong shift or mask would show.
    for (int area = 1; area <= 63; area += 31)
        for (int node = 1; node <= 1023; node += 255) {
            EncodeStationAddress({SingleNode, area, node}, out);
            const StationAddress back = DecodeStationAddress(out);
            EXPECT_TRUE(SameStation(back, {SingleNode, area, node}));
        }
}

TEST(StationAddress, TextForms) {
    EXPECT_STREQ(StationAddressText({SingleNode, 1, 20}).c_str(), "1.20");
    EXPECT_STREQ(StationAddressText(AllRoutersAddress).c_str(), "All Routers");
    EXPECT_STREQ(StationAddressText({AllLevel2Routers, 0, 0}).c_str(), "All Level 2 Routers");
    EXPECT_STREQ(StationAddressText(AllEndNodesAddress).c_str(), "All End Nodes");
}

}  // namespace
}  // namespace norvane

namespace norvane {
namespace {

// Node 2.256 is 2304, or 0x0900: the low byte is zero and the high byte carries bits of both area
// and node.
TEST(StationAddress, EncodesEveryKindExactly) {
    const struct {
        StationAddress address;
        std::array<uint8_t, 6> bytes;
    } cases[] = {
        {{SingleNode, 1, 11}, {0xAA, 0x00, 0x04, 0x00, 0x0B, 0x04}},
        {{SingleNode, 63, 1023}, {0xAA, 0x00, 0x04, 0x00, 0xFF, 0xFF}},
        {{SingleNode, 2, 256}, {0xAA, 0x00, 0x04, 0x00, 0x00, 0x09}},
        {{AllRouters, 13, 18}, {0xAB, 0x00, 0x00, 0x03, 0x00, 0x00}},
        {{AllLevel2Routers, 5, 5}, {0x09, 0x00, 0x2B, 0x02, 0x00, 0x00}},
        {{AllEndNodes, 1, 1}, {0xAB, 0x00, 0x00, 0x04, 0x00, 0x00}},
        // An unknown kind is written as a node address.
        {{7, 1, 11}, {0xAA, 0x00, 0x04, 0x00, 0x0B, 0x04}},
    };
    for (const auto& c : cases) {
        std::array<uint8_t, 6> out{};
        EncodeStationAddress(c.address, out.data());
        EXPECT_EQ(out, c.bytes) << c.address.kind << " " << c.address.area << "." << c.address.node;
    }
}

TEST(StationAddress, UnknownKindTextIsTheNodeForm) {
    EXPECT_STREQ(StationAddressText({9, 4, 7}).c_str(), "4.7");
    EXPECT_STREQ(StationAddressText({SingleNode, 63, 1023}).c_str(), "63.1023");
}

}  // namespace
}  // namespace norvane
