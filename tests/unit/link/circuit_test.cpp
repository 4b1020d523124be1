/*
 * Checks how a circuit sorts incoming frames and wraps outgoing messages, using a router on a fake
 * clock and an in-memory segment in place of a network card. Destination matching is tested alone
 * first, over address kind and router level. The read test then injects raw frames and looks at
 * what Read hands back and at the not-for-us counter. The send tests go the other way:
 * DescribeMessage wraps the payload, Send builds the frame, and the bytes are taken from the
 * segment's trace.
 */
#include "link/circuit.h"

#include <gtest/gtest.h>

#include <vector>

#include "router.h"
#include "support/frame_builder.h"
#include "support/memory_link.h"
#include "support/sim_network.h"

namespace norvane {
namespace {

using test::MakeFrame;

const StationAddress kOwn{SingleNode, 1, 11};
const StationAddress kPeer{SingleNode, 1, 20};

struct AcceptCase {
    int level;
    StationAddress destination;
    int expected;
};

// A single-node address must match in both area and node: 1.12 shares the area and 2.11 the node,
// and both are refused. The level 2 multicast is taken at level 2 alone, All Routers at levels 1
// and 2, and All End Nodes at level 3.
TEST(AcceptsDestination, ByKindAndLevel) {
    const StationAddress l2{AllLevel2Routers, 0, 0};
    const AcceptCase cases[] = {
        {1, AllRoutersAddress, 1},     {2, AllRoutersAddress, 1},     {3, AllRoutersAddress, 0},
        {1, l2, 0},                    {2, l2, 1},                    {3, l2, 0},
        {1, AllEndNodesAddress, 0},    {2, AllEndNodesAddress, 0},    {3, AllEndNodesAddress, 1},
        {1, kOwn, 1},                  {2, kOwn, 1},                  {3, kOwn, 1},
        {2, {SingleNode, 1, 12}, 0},   {2, {SingleNode, 2, 11}, 0},   {2, {SingleNode, 0, 0}, 0},
        // Multicast kinds carry area and node from their last bytes; they do not matter.
        {2, {AllRouters, 1, 11}, 1},   {1, {AllLevel2Routers, 1, 11}, 0},
        {2, {7, 1, 11}, 0},
    };
    for (const auto& c : cases) {
        FakeClock clock;
        auto t = test::MakeTestRouter(clock, kOwn.area, kOwn.node, c.level);
        ReceivedPacket p;
        p.destination = c.destination;
        EXPECT_EQ(AcceptsDestination(*t->router, p), c.expected)
            << "level " << c.level << " kind " << c.destination.kind << " " << c.destination.area << "."
            << c.destination.node;
    }
}

struct ReadCase {
    const char* what;
    int level;
    std::vector<uint8_t> frame;
    bool yielded;
};

TEST(CircuitRead, KeepsRoutingFramesForThisRouter) {
    std::vector<uint8_t> level2Dest = MakeFrame(kOwn, kPeer, 0x6003, {1, 2, 3});
    const uint8_t l2[6] = {0x09, 0x00, 0x2B, 0x02, 0x00, 0x00};
    // The destination takes up the first six bytes, so overwriting them leaves the source, type
    // and length word from MakeFrame intact.
    std::copy(l2, l2 + 6, level2Dest.begin());
    const ReadCase cases[] = {
        {"router hello to All Routers", 2, MakeFrame(AllRoutersAddress, kPeer, 0x6003, {1, 2, 3}), true},
        {"type 0x6001", 2, MakeFrame(AllRoutersAddress, kPeer, 0x6001, {1, 2, 3}), false},
        {"type 0x6002", 2, MakeFrame(AllRoutersAddress, kPeer, 0x6002, {1, 2, 3}), false},
        {"type 0x6004", 2, MakeFrame(AllRoutersAddress, kPeer, 0x6004, {1, 2, 3}), false},
        {"type 0x9000", 2, MakeFrame(AllRoutersAddress, kPeer, 0x9000, {1, 2, 3}), false},
        {"Level 2 multicast at level 1", 1, level2Dest, false},
        {"Level 2 multicast at level 2", 2, level2Dest, true},
        {"All End Nodes at level 1", 1, MakeFrame(AllEndNodesAddress, kPeer, 0x6003, {1}), false},
        {"All End Nodes at level 2", 2, MakeFrame(AllEndNodesAddress, kPeer, 0x6003, {1}), false},
        {"another node's address", 2, MakeFrame({SingleNode, 1, 12}, kPeer, 0x6003, {1}), false},
        {"own address", 2, MakeFrame(kOwn, kPeer, 0x6003, {1}), true},
        {"malformed (15 bytes)", 2, std::vector<uint8_t>(15, 0), false},
    };
    for (const auto& c : cases) {
        FakeClock clock;
        auto t = test::MakeTestRouter(clock, kOwn.area, kOwn.node, c.level);
        test::MemorySegment segment;
        segment.fillTo128 = false;
        Circuit& circuit = test::AddMemoryCircuit(*t->router, segment, "mem1", 3);
        test::InjectFrame(segment, c.frame);
        ReceivedPacket* p = circuit.Read(*t->router);
        EXPECT_EQ(p != nullptr, c.yielded) << c.what;
        if (p && c.yielded) {
            EXPECT_TRUE(SameStation(p->source, kPeer)) << c.what;
            // The length word at offset 14 is little-endian: payload {1, 2, 3} gives 3 + 256 * 0 =
            // 3. The payload pointer must point into the packet's own raw buffer, right behind the
            // 16 header bytes.
            EXPECT_EQ(p->payloadLength, c.frame[14] + 256 * c.frame[15]) << c.what;
            EXPECT_EQ(p->payload, p->raw + 16) << c.what;
        }
        EXPECT_EQ(circuit.Read(*t->router), nullptr) << c.what << ": one frame per read";
        // Frames of other types or for other stations count as not for us.
        EXPECT_EQ(circuit.counters.notForUs, c.yielded || c.frame.size() < 16 ? 0u : 1u) << c.what;
    }
}

TEST(CircuitSend, BuildsTheFrameAroundTheMessage) {
    const struct {
        // 300 is 0x012C, so byte 14 must be 0x2C and byte 15 must be 0x01; the two shorter lengths
        // leave the high byte zero.
        size_t length;
    } cases[] = {{0}, {20}, {300}};
    for (const auto& c : cases) {
        FakeClock clock;
        auto t = test::MakeTestRouter(clock);
        test::MemorySegment segment;
        segment.fillTo128 = false;
        Circuit& circuit = test::AddMemoryCircuit(*t->router, segment, "mem1", 3);
        const std::vector<uint8_t> message = test::Counting(c.length, 0x40);
        ReceivedPacket m;
        DescribeMessage(m, message.data(), static_cast<int32_t>(message.size()));
        circuit.Send(*t->router, kOwn, AllRoutersAddress, m);
        ASSERT_EQ(segment.trace.size(), 1u);
        const std::vector<uint8_t>& f = segment.trace[0].bytes;
        EXPECT_EQ(f, MakeFrame(AllRoutersAddress, kOwn, 0x6003, message)) << c.length;
        ASSERT_EQ(f.size(), 16 + c.length);
        EXPECT_EQ(f[14], c.length & 0xFF);
        EXPECT_EQ(f[15], c.length >> 8);
    }
}

TEST(CircuitSend, TwentyByteMessageGivesThirtySixByteFrame) {
    FakeClock clock;
    auto t = test::MakeTestRouter(clock);
    test::MemorySegment segment;
    segment.fillTo128 = false;
    Circuit& circuit = test::AddMemoryCircuit(*t->router, segment, "mem1", 3);
    const std::vector<uint8_t> message(20, 0x55);
    ReceivedPacket m;
    DescribeMessage(m, message.data(), 20);
    circuit.Send(*t->router, kOwn, {SingleNode, 2, 5}, m);
    ASSERT_EQ(segment.trace.size(), 1u);
    // The destination comes first on the wire although Send takes the source first. A node address
    // is area * 1024 + node, low byte first: 2.5 is 2053 = 0x0805, sent as 05 08, and 1.11 is 1035
    // = 0x040B, sent as 0B 04. The type is high byte first, but the length word is low byte first:
    // 20 gives 14 00.
    const std::vector<uint8_t> expected = {0xAA, 0x00, 0x04, 0x00, 0x05, 0x08,   // 2.5
                                           0xAA, 0x00, 0x04, 0x00, 0x0B, 0x04,   // 1.11
                                           0x60, 0x03, 0x14, 0x00};
    const std::vector<uint8_t>& f = segment.trace[0].bytes;
    ASSERT_EQ(f.size(), 36u);
    EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 16), expected);
}

}  // namespace
}  // namespace norvane
