// Forwarding across routers on in-memory segments: hellos, routing messages
// and data packets all take the real paths, with a fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "router.h"
#include "support/memory_link.h"
#include "support/sim_network.h"

namespace norvane {
namespace {

using Bytes = std::vector<uint8_t>;
using test::MemorySegment;
using test::SimNetwork;

constexpr StationAddress Node(int area, int node) { return StationAddress{SingleNode, area, node}; }

// Gives the six-byte id of a station, used both as the address in a frame and as the id inside
// hellos and long headers, so tests can compare raw bytes. The node number goes in low byte first:
// 1.101 is 1 * 1024 + 101 = 1125 = 0x0465 and ends in 65 04.
Bytes Ethernet(const StationAddress& a) {
    Bytes b(6);
    EncodeStationAddress(a, b.data());
    return b;
}

// Builds a 16-byte header (destination, source, type, length) and appends the payload, so the
// payload always starts at offset 16. The destination is raw bytes, not a StationAddress, because
// hellos go to a multicast address that belongs to no station.
Bytes Frame(const Bytes& to, const StationAddress& from, const Bytes& payload) {
    Bytes f = to;
    const Bytes source = Ethernet(from);
    f.insert(f.end(), source.begin(), source.end());
    f.push_back(0x60);
    f.push_back(0x03);
    // The length counts the payload alone and goes low byte first, unlike the type before it: a
    // 32-byte hello gives 20 00.
    f.push_back(static_cast<uint8_t>(payload.size() & 0xFF));
    f.push_back(static_cast<uint8_t>(payload.size() >> 8));
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// The finished hello is 32 bytes long: 4 bytes of type and version, the 6-byte id, INFO, 17 zero
// bytes and the last 4. The fields have fixed offsets, so a byte added or dropped in between would
// shift what follows.
Bytes EndnodeHello(const StationAddress& self) {
    Bytes p = {0x0D, 2, 0, 0};
    const Bytes id = Ethernet(self);
    p.insert(p.end(), id.begin(), id.end());
    p.push_back(3);              // INFO: end node
    // 11 bytes are in place here, so the resize adds zeros at offsets 11 to 27 and T3 lands at
    // offset 28.
    p.resize(28, 0);             // block size, area, seed, neighbour
    p.push_back(15);             // T3
    p.push_back(0);
    p.push_back(0);              // MPD
    p.push_back(0);              // no test data
    return p;
}

// The short header has 6 bytes: flags, destination, source, visits. A router that passes the
// packet on replaces it with a 21-byte long one.
Bytes ShortData(uint8_t flags, const StationAddress& dst, const StationAddress& src, uint8_t visits,
                const Bytes& data) {
    // Sized once and filled in place: GCC 12 at -O3 misreads an insert that
    // grows a 6-byte vector as a copy out of bounds (-Warray-bounds).
    Bytes p(6 + data.size());
    p[0] = flags;
    // Area and node share 16 bits, with the node in the low ten: 1.102 becomes 1126 = 0x0466,
    // stored as 66 04.
    PutLe16(&p[1], static_cast<uint16_t>(dst.area * 1024 + dst.node));
    PutLe16(&p[3], static_cast<uint16_t>(src.area * 1024 + src.node));
    p[5] = visits;
    std::copy(data.begin(), data.end(), p.begin() + 6);
    return p;
}

// An end node here is only an address and the segment it sits on. Its frames are injected by the
// test, and what it would receive is read from the segment's trace. The pointer does not own the
// segment.
struct EndNode {
    StationAddress address;
    MemorySegment* segment;
};

// E1 - A(1.1) - B(1.2) - C(1.3) - E2, every router at Level 1.
class ForwardingNetwork : public ::testing::Test {
protected:
    // Neighbouring routers share one segment and each edge segment has a single router, so a
    // packet from E1 can reach E2 only through A, B and C in turn.
    void SetUp() override {
        a_ = &net_.AddRouter(1, 1, 1);
        b_ = &net_.AddRouter(1, 2, 1);
        c_ = &net_.AddRouter(1, 3, 1);
        MemorySegment& edge1 = net_.AddSegment();
        MemorySegment& ab = net_.AddSegment();
        MemorySegment& bc = net_.AddSegment();
        MemorySegment& edge2 = net_.AddSegment();
        net_.Connect(*a_, edge1);
        net_.Connect(*a_, ab);
        net_.Connect(*b_, ab);
        net_.Connect(*b_, bc);
        net_.Connect(*c_, bc);
        net_.Connect(*c_, edge2);
        e1_ = {Node(1, 101), &edge1};
        e2_ = {Node(1, 102), &edge2};
        net_.StartAll();
        // Hellos of both end nodes every 5 seconds while the routes settle.
        for (int t = 0; t < 60; t += 5) {
            // Twelve rounds, from t = 0 to 55, add up to 60 simulated seconds. The 5-second step
            // is well within the 15 seconds each hello announces as T3, so the end nodes should
            // not time out while routes form.
            for (const EndNode* e : {&e1_, &e2_})
                test::InjectFrame(*e->segment,
                                  Frame({0xAB, 0, 0, 3, 0, 0}, e->address, EndnodeHello(e->address)));
            net_.RunFor(5);
        }
    }

    // Routes formed: A reaches E2 and C reaches E1, each through the chain.
    ::testing::AssertionResult Converged() {
        // Reach is indexed by the node number within the area. Tests assert this first, so that
        // missing routes are reported as such and not as a lost packet.
        if (a_->routing.Reach[102] == 1 && c_->routing.Reach[101] == 1) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "routes did not form within a minute: A reaches 1.102 = "
                                             << int(a_->routing.Reach[102]) << ", C reaches 1.101 = "
                                             << int(c_->routing.Reach[101]);
    }

    // The data packets a router sent to the end node on its segment.
    static std::vector<Bytes> DataTo(const EndNode& e, Router* from) {
        // The trace is not cleared between sends, so the result covers the whole test so far, in
        // order. A later check has to allow for packets that earlier sends produced.
        std::vector<Bytes> out;
        const Bytes to = Ethernet(e.address);
        for (const auto& f : e.segment->trace) {
            if (f.sender != from || !std::equal(to.begin(), to.end(), f.bytes.begin())) continue;
            // The first payload byte holds the flags. Bit 0 is set in control messages such as the
            // hello (0x0D) and clear in data packets (0x02, 0x06, 0x16).
            const uint8_t flags = f.bytes[16];
            if ((flags & 1) == 0) out.emplace_back(f.bytes.begin() + 16, f.bytes.end());
        }
        return out;
    }

    // The frame is addressed to the first router, while the payload names the final destination.
    // Settling before the return lets callers read traces and logs straight away.
    void Send(const EndNode& from, const StationAddress& router, const Bytes& payload) {
        test::InjectFrame(*from.segment, Frame(Ethernet(router), from.address, payload));
        net_.Settle();
    }

    SimNetwork net_;
    Router* a_ = nullptr;
    Router* b_ = nullptr;
    Router* c_ = nullptr;
    EndNode e1_, e2_;
};

TEST_F(ForwardingNetwork, CrossesTheChainInLongFormat) {
    ASSERT_TRUE(Converged());
    const Bytes data = {'p', 'i', 'n', 'g', 0, 0xFF};
    Send(e1_, Node(1, 1), ShortData(0x02, Node(1, 102), Node(1, 101), 5, data));
    const auto got = DataTo(e2_, c_);
    ASSERT_EQ(got.size(), 1u);
    const Bytes& p = got[0];
    // The 6-byte short header has become a 21-byte long one, so 12 bytes went in and 27 come out.
    ASSERT_EQ(p.size(), 21 + data.size());
    EXPECT_EQ(p[0], 0x06);
    EXPECT_EQ(Bytes(p.begin() + 3, p.begin() + 9), Ethernet(Node(1, 102)));
    EXPECT_EQ(Bytes(p.begin() + 11, p.begin() + 17), Ethernet(Node(1, 101)));
    EXPECT_EQ(p[18], 8);  // one visit per router
    EXPECT_EQ(Bytes(p.begin() + 21, p.end()), data);
}

TEST_F(ForwardingNetwork, ReturnsUnreachableOnlyOnRequestAndStopsLoopsAtTheLimit) {
    ASSERT_TRUE(Converged());
    // Startup may already have written to the logs, so later checks compare against these copies.
    const std::string logA = net_.LogOf(*a_), logC = net_.LogOf(*c_);

    // 0x0A is the short format 0x02 plus 0x08, the request to return the packet. No station 1.200
    // exists, so A turns the packet round itself, with source and destination swapped and 0x10 set
    // to mark a return.
    Send(e1_, Node(1, 1), ShortData(0x0A, Node(1, 200), Node(1, 101), 2, {1}));
    auto back = DataTo(e1_, a_);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0][0], 0x16);
    EXPECT_EQ(Bytes(back[0].begin() + 3, back[0].begin() + 9), Ethernet(Node(1, 101)));
    EXPECT_EQ(Bytes(back[0].begin() + 11, back[0].begin() + 17), Ethernet(Node(1, 200)));
    // A alone handled the packet, so 2 visits became 3.
    EXPECT_EQ(back[0][18], 3);

    Send(e1_, Node(1, 1), ShortData(0x02, Node(1, 200), Node(1, 101), 2, {2}));
    EXPECT_EQ(DataTo(e1_, a_).size(), 1u);  // nothing more came back
    EXPECT_EQ(net_.LogOf(*a_), logA);      // and nothing was logged

    // 29 leaves A as 30, B as 31; C counts 32 and drops it.
    Send(e1_, Node(1, 1), ShortData(0x02, Node(1, 102), Node(1, 101), 29, {3}));
    EXPECT_TRUE(DataTo(e2_, c_).empty());
    EXPECT_EQ(test::WithoutStamps(net_.LogOf(*c_).substr(logC.size())), "Dropping looping message\n");
}

// E1 - A1(1.1, L1) - B1(1.2, L2) - B2(2.2, L2) - A2(2.1, L1) - E2
TEST(ForwardingBetweenAreas, LevelOneRoutersSendTowardTheirLevelTwoRouter) {
    // Both end nodes have node number 101, so only the area tells them apart and a router that
    // ignored it would deliver to the wrong one.
    SimNetwork net;
    Router& a1 = net.AddRouter(1, 1, 1);
    Router& b1 = net.AddRouter(1, 2, 2);
    Router& b2 = net.AddRouter(2, 2, 2);
    Router& a2 = net.AddRouter(2, 1, 1);
    MemorySegment& edge1 = net.AddSegment();
    MemorySegment& inner1 = net.AddSegment();
    MemorySegment& between = net.AddSegment();
    MemorySegment& inner2 = net.AddSegment();
    MemorySegment& edge2 = net.AddSegment();
    net.Connect(a1, edge1);
    net.Connect(a1, inner1);
    net.Connect(b1, inner1);
    net.Connect(b1, between);
    net.Connect(b2, between);
    net.Connect(b2, inner2);
    net.Connect(a2, inner2);
    net.Connect(a2, edge2);
    const EndNode e1{Node(1, 101), &edge1}, e2{Node(2, 101), &edge2};
    net.StartAll();
    for (int t = 0; t < 60; t += 5) {
        for (const EndNode* e : {&e1, &e2})
            test::InjectFrame(*e->segment,
                              Frame({0xAB, 0, 0, 3, 0, 0}, e->address, EndnodeHello(e->address)));
        net.RunFor(5);
    }
    // These two conditions carry the rest of the test: A1 needs row 0 to find B1, and B1 must be
    // attached before it uses area routes.
    ASSERT_EQ(b1.routing.Attached, 1) << "B1 does not see itself attached to other areas";
    ASSERT_EQ(a1.routing.Reach[0], 1) << "A1 has no route to its nearest Level 2 router";

    // Works like DataTo, but takes any address, because between routers the frame is addressed to
    // the next hop and not to the end node.
    auto dataOn = [](MemorySegment& segment, Router* from, const StationAddress& to) {
        std::vector<Bytes> out;
        const Bytes dst = Ethernet(to);
        for (const auto& f : segment.trace)
            if (f.sender == from && std::equal(dst.begin(), dst.end(), f.bytes.begin()) &&
                (f.bytes[16] & 1) == 0)
                out.emplace_back(f.bytes.begin() + 16, f.bytes.end());
        return out;
    };

    test::InjectFrame(edge1, Frame(Ethernet(Node(1, 1)), e1.address,
                                   ShortData(0x02, e2.address, e1.address, 0, {7})));
    net.Settle();
    const auto first = dataOn(inner1, &a1, Node(1, 2));
    ASSERT_EQ(first.size(), 1u) << "A1 hands the packet to its Level 2 router";
    EXPECT_EQ(first[0][18], 1);
    const auto crossing = dataOn(between, &b1, Node(2, 2));
    ASSERT_EQ(crossing.size(), 1u) << "B1 takes the area route";
    const auto arrived = dataOn(edge2, &a2, e2.address);
    ASSERT_EQ(arrived.size(), 1u);
    EXPECT_EQ(arrived[0][0], 0x06);
    // The packet started at 0 and was counted by A1, B1, B2 and A2.
    EXPECT_EQ(arrived[0][18], 4);
    EXPECT_EQ(Bytes(arrived[0].begin() + 3, arrived[0].begin() + 9), Ethernet(e2.address));

    // Area 5 is reached by nobody: B1 sends the packet back, through A1.
    test::InjectFrame(edge1, Frame(Ethernet(Node(1, 1)), e1.address,
                                   ShortData(0x0A, Node(5, 1), e1.address, 0, {8})));
    net.Settle();
    const auto back = dataOn(edge1, &a1, e1.address);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0][0], 0x16);
    EXPECT_EQ(Bytes(back[0].begin() + 11, back[0].begin() + 17), Ethernet(Node(5, 1)));
    // A1 counts one on the way out, B1 one as it turns the packet round, and A1 one more on the
    // way back.
    EXPECT_EQ(back[0][18], 3);

    // Without the request A1 passes it on without one, and B1 drops it.
    test::InjectFrame(edge1, Frame(Ethernet(Node(1, 1)), e1.address,
                                   ShortData(0x02, Node(5, 1), e1.address, 0, {9})));
    net.Settle();
    const auto handed = dataOn(inner1, &a1, Node(1, 2));
    // The trace still holds the packet for area 2 and the one with the return request, so this one
    // is third, at index 2. Packets B1 returned to A1 have another sender and are not counted.
    ASSERT_EQ(handed.size(), 3u);
    EXPECT_EQ(handed[2][0], 0x06);
    EXPECT_EQ(dataOn(edge1, &a1, e1.address).size(), 1u);  // nothing more came back
}

}  // namespace
}  // namespace norvane
