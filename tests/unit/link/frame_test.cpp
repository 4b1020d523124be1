/*
 * Checks how a received Ethernet frame is judged, classified and decoded, using byte vectors built
 * in memory. The layout is 6 bytes of destination, 6 of source, 2 of type, a 2-byte length word
 * with its low byte first, then the payload at offset 16. Validation cases compare both the
 * verdict and the exact log text, so rewording a log line breaks them. Decoding is checked apart
 * from validation, on a well-formed frame.
 */
#include "link/frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "router.h"
#include "support/frame_builder.h"
#include "support/sim_network.h"

namespace norvane {
namespace {

using test::MakeFrame;
using test::WithoutStamps;

// The record borrows the vector's memory, so the vector must outlive it. A length below the
// vector's size plays a frame cut short on receipt.
ReceivedPacket Describe(const std::vector<uint8_t>& bytes, size_t length) {
    ReceivedPacket p;
    p.raw = bytes.data();
    p.rawLength = static_cast<int32_t>(length);
    return p;
}

struct ValidateCase {
    const char* what;
    std::vector<uint8_t> bytes;
    size_t length;  // the bytes received; the vector may hold more so overreads would go unseen
    int expected;
    std::string log;
};

TEST(ValidateFrame, AcceptsOrDropsWithItsLine) {
    const StationAddress to = AllRoutersAddress, from{SingleNode, 1, 20};
    const std::vector<uint8_t> sixty = MakeFrame(to, from, 0x6003, test::Counting(44), 60);
    std::vector<uint8_t> sixtyClaiming45 = sixty;
    // Byte 14 is the low half of the length word, which now claims 45 while 60 - 16 leaves 44, so
    // the frame is dropped.
    sixtyClaiming45[14] = 45;
    std::vector<uint8_t> huge = MakeFrame(to, from, 0x6003, {}, 60);
    huge[14] = 0xFF;
    huge[15] = 0xFF;
    const std::vector<uint8_t> fifteen(15, 0xAB);
    const ValidateCase cases[] = {
        {"15 bytes is malformed", fifteen, 15, 0,
         "Malformed ethernet packet ignored. Packet raw length = 15\n"
         "AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB \n"},
        {"14 bytes with a routing type is malformed", MakeFrame(to, from, 0x6003, {}), 14, 0,
         "Malformed ethernet packet ignored. Packet raw length = 14\n"
         "AB 00 00 03 00 00 AA 00 04 00 14 04 60 03 \n"},
        {"empty frame", fifteen, 0, 0, "Malformed ethernet packet ignored. Packet raw length = 0\n\n"},
        {"16 bytes, length word 0", MakeFrame(to, from, 0x6003, {}), 16, 1, ""},
        {"60 bytes, length word 44, fill ignored", sixty, 60, 1, ""},
        {"60 bytes, length word 45", sixtyClaiming45, 60, 0,
         "Ethernet payload length error, expected 45, was 44\n"},
        {"length word 65535", huge, 60, 0, "Ethernet payload length error, expected 65535, was 44\n"},
        {"payload cut short by the receive", sixty, 59, 0,
         "Ethernet payload length error, expected 44, was 43\n"},
        {"20 bytes of type 0x6002 is not length-checked", MakeFrame(to, from, 0x6002, test::Counting(200)), 20,
         1, ""},
    };
    for (const auto& c : cases) {
        FakeClock clock;
        auto t = test::MakeTestRouter(clock);
        const ReceivedPacket p = Describe(c.bytes, c.length);
        EXPECT_EQ(ValidateFrame(*t->router, p), c.expected) << c.what;
        EXPECT_EQ(WithoutStamps(test::ReadLog(t->logFile)), c.log) << c.what;
    }
}

TEST(ValidateFrame, NoFrameIsDroppedSilently) {
    FakeClock clock;
    auto t = test::MakeTestRouter(clock);
    ReceivedPacket p;
    EXPECT_EQ(ValidateFrame(*t->router, p), 0);
    EXPECT_EQ(test::ReadLog(t->logFile), "");
}

TEST(IsRoutingFrame, OnlyType6003) {
    // 0x0360 is the routing type with its bytes swapped, while 0x6002 and 0x6103 each match it in
    // one byte only, so both bytes and their order must count.
    const struct {
        uint16_t type;
        int expected;
    } cases[] = {{0x6003, 1}, {0x6002, 0}, {0x6001, 0}, {0x6004, 0}, {0x9000, 0}, {0x0360, 0}, {0x6103, 0}};
    for (const auto& c : cases) {
        const auto f = MakeFrame(AllRoutersAddress, {SingleNode, 1, 2}, c.type, {});
        EXPECT_EQ(IsRoutingFrame(Describe(f, f.size())), c.expected) << std::hex << c.type;
    }
    // A record too short to hold the type field is not read past its end.
    const auto f = MakeFrame(AllRoutersAddress, {SingleNode, 1, 2}, 0x6003, {});
    // The type ends at byte 13, so 14 bytes are needed. The vector still holds 0x6003 there, and a
    // check that ignored rawLength would answer 1.
    EXPECT_EQ(IsRoutingFrame(Describe(f, 13)), 0);
    EXPECT_EQ(IsRoutingFrame(ReceivedPacket{}), 0);
}

TEST(DecodeFrame, FillsAddressesAndPayload) {
    const auto f = MakeFrame({SingleNode, 63, 1023}, {SingleNode, 1, 20}, 0x6003, {7, 8, 9}, 60);
    ReceivedPacket p = Describe(f, f.size());
    DecodeFrame(p);
    EXPECT_TRUE(SameStation(p.destination, {SingleNode, 63, 1023}));
    EXPECT_TRUE(SameStation(p.source, {SingleNode, 1, 20}));
    EXPECT_EQ(p.payload, f.data() + 16);
    // The length word decides, not the received size: 44 bytes follow offset 16, but 41 of them
    // are fill.
    EXPECT_EQ(p.payloadLength, 3);
    EXPECT_EQ(p.rawLength, 60);
    ASSERT_NE(p.isRoutingFrame, nullptr);
    EXPECT_EQ(p.isRoutingFrame(p), 1);
}

}  // namespace
}  // namespace norvane
