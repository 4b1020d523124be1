/*
 * Checks how a single router validates, forwards, returns or drops data packets. A test typically
 * writes neighbours and routes straight into the router's tables, passes a hand-built frame
 * through Receive, and then reads the outcome from the segment traces, the log and the circuit
 * counters. No hellos or routing messages run here, so a route exists only where a test sets one.
 * Build replaces the router and empties both traces, so tables and circuit limits must be set
 * after it, and whatever is sent later adds up until the next Build.
 */
#include "forward/forward.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "link/frame.h"
#include "router.h"
#include "support/memory_link.h"
#include "support/sim_network.h"

namespace norvane {
namespace {

using Bytes = std::vector<uint8_t>;
using test::MemorySegment;

constexpr StationAddress Node(int area, int node) { return StationAddress{SingleNode, area, node}; }

// Overwrites six bytes in place and does not grow the vector, so the caller must have sized it to
// at least at + 6.
void PutAddress(Bytes& b, size_t at, const StationAddress& a) {
    uint8_t six[6];
    EncodeStationAddress(a, six);
    for (int i = 0; i < 6; ++i) b[at + i] = six[i];
}

// Takes the last header byte as given, including values whose two top bits make the header
// invalid, so the validation test can use it too.
Bytes ShortPacket(uint8_t flags, StationAddress dst, StationAddress src, uint8_t forward,
                  const Bytes& data) {
    // Sized once and filled in place: GCC 12 at -O3 misreads an insert that
    // grows a 6-byte vector as a copy out of bounds (-Warray-bounds).
    Bytes p(6 + data.size());
    p[0] = flags;
    // Only 16 bits travel in a short header: 1.9 is 1033 = 0x0409, stored as 09 04. Area 0 leaves
    // the bare node number.
    PutLe16(&p[1], static_cast<uint16_t>(dst.area * 1024 + dst.node));
    PutLe16(&p[3], static_cast<uint16_t>(src.area * 1024 + src.node));
    p[5] = forward;
    std::copy(data.begin(), data.end(), p.begin() + 6);
    return p;
}

// Flags are at offset 0, the destination id at 3 to 8, the source id at 11 to 16 and the visits at
// 18. The other header bytes stay zero, as validation demands.
Bytes LongPacket(uint8_t flags, StationAddress dst, StationAddress src, uint8_t visits,
                 const Bytes& data) {
    Bytes p(21, 0);
    p[0] = flags;
    PutAddress(p, 3, dst);
    PutAddress(p, 11, src);
    p[18] = visits;
    p.insert(p.end(), data.begin(), data.end());
    return p;
}

// What the router put on a segment, taken apart.
struct Sent {
    // These are the addresses of the frame, which change at each hop. The packet's own source and
    // destination are inside the payload.
    StationAddress to;
    StationAddress from;
    Bytes payload;
};

// Router 1.11 with two memory circuits; neighbours and routes are set by hand.
class Forwarding : public ::testing::Test {
protected:
    void SetUp() override { Build(2); }

    // A fresh router; the segments forget the previous one and what it sent.
    void Build(int level) {
        // The old router is destroyed before the segments are emptied and the new one joins them.
        // A Router reference or circuit pointer taken before this call belongs to the old router
        // and must be fetched again.
        t_ = nullptr;
        for (MemorySegment* s : {&seg1_, &seg2_}) {
            s->members.clear();
            s->trace.clear();
        }
        t_ = test::MakeTestRouter(clock_, 1, 11, level);
        Router& r = *t_->router;
        c1_ = &test::AddMemoryCircuit(r, seg1_, "mem1", 3);
        c2_ = &test::AddMemoryCircuit(r, seg2_, "mem2", 5);
        // Tests fill the table by hand, so each entry gets its own index here. Slots start at 1,
        // and those a test does not fill hold no neighbour.
        for (int slot = 1; slot <= kLastAdjacencySlot; ++slot) r.adjacencies[slot].slot = slot;
    }

    Router& R() { return *t_->router; }

    // Puts an adjacency in place as if its hellos had already been accepted, so it counts as up at
    // once. A test that needs one that is not up must clear isUp after this call.
    void Neighbour(int slot, int type, StationAddress address, Circuit& circuit) {
        Adjacency& a = R().adjacencies[slot];
        a.type = type;
        a.address = address;
        a.circuit = &circuit;
        a.isUp = 1;
        a.listenTime = 15;
    }

    // Sets a route within the router's own area: Reach says the node can be reached and OA names
    // the slot to use. The slot is not checked, so tests can also plant routes that lead nowhere.
    void RouteNode(int node, int slot) {
        R().routing.Reach[node] = 1;
        R().routing.OA[node] = slot;
    }

    // Hands the packet to forwarding as the dispatcher would, from station `from`.
    void Receive(StationAddress from, const Bytes& payload) { Receive(from, payload, *c1_); }

    // The frame is kept in a member because the packet only points into it. The next Receive
    // overwrites it, so nothing may hold on to those pointers.
    void Receive(StationAddress from, const Bytes& payload, Circuit& arrived) {
        frame_.assign(16, 0);
        PutAddress(frame_, 0, OwnAddress(R()));
        PutAddress(frame_, 6, from);
        frame_[12] = 0x60;
        frame_[13] = 0x03;
        PutLe16(&frame_[14], static_cast<uint16_t>(payload.size()));
        frame_.insert(frame_.end(), payload.begin(), payload.end());
        ReceivedPacket packet;
        packet.raw = frame_.data();
        packet.rawLength = static_cast<int32_t>(frame_.size());
        // A failed ASSERT leaves only this helper, not the calling test, which then goes on to its
        // own checks.
        ASSERT_EQ(ValidateFrame(R(), packet), 1);
        DecodeFrame(packet);
        // A packet whose route header is refused never reaches forwarding, so malformed input
        // cannot change the forwarding counters or send anything.
        if (ValidateDataPacket(R(), packet)) ForwardDataPacket(R(), arrived, packet);
    }

    // Splits each traced frame into addresses and payload, and checks its type and length on the
    // way, so every test that reads a segment checks the frame header too. It returns all frames
    // since the last Build.
    static std::vector<Sent> Frames(const MemorySegment& segment) {
        std::vector<Sent> out;
        for (const auto& f : segment.trace) {
            Sent s;
            s.to = DecodeStationAddress(f.bytes.data());
            s.from = DecodeStationAddress(f.bytes.data() + 6);
            EXPECT_EQ(f.bytes[12], 0x60);
            EXPECT_EQ(f.bytes[13], 0x03);
            // The length field leaves out the 16 header bytes: a 43-byte frame must say 27.
            EXPECT_EQ(GetLe16(f.bytes.data() + 14), f.bytes.size() - 16);
            s.payload.assign(f.bytes.begin() + 16, f.bytes.end());
            out.push_back(s);
        }
        return out;
    }
    std::vector<Sent> On1() { return Frames(seg1_); }
    std::vector<Sent> On2() { return Frames(seg2_); }
    size_t SentCount() { return seg1_.trace.size() + seg2_.trace.size(); }
    // Tests compare the complete text, so an unexpected extra line fails as well as a missing one.
    std::string LogText() { return test::WithoutStamps(test::ReadLog(t_->logFile)); }

    // Members are destroyed in reverse order, so the clock and the segments outlive the router
    // that was built on them. Keep them declared before t_.
    FakeClock clock_;
    MemorySegment seg1_, seg2_;
    std::unique_ptr<test::TestRouter> t_;
    Circuit* c1_ = nullptr;
    Circuit* c2_ = nullptr;
    Bytes frame_;
};

// Compares a whole outgoing packet, byte by byte. The size is asserted first because the checks
// after it index up to byte 20. Being an ASSERT in a helper, it does not stop the calling test.
void ExpectLongHeader(const Bytes& p, uint8_t flags, StationAddress dst, StationAddress src,
                      int visits, const Bytes& data) {
    ASSERT_EQ(p.size(), 21 + data.size());
    EXPECT_EQ(p[0], flags);
    Bytes dstId(p.begin() + 3, p.begin() + 9), srcId(p.begin() + 11, p.begin() + 17);
    Bytes want(6);
    PutAddress(want, 0, dst);
    EXPECT_EQ(dstId, want);
    PutAddress(want, 0, src);
    EXPECT_EQ(srcId, want);
    for (int reserved : {1, 2, 9, 10, 17, 19, 20}) EXPECT_EQ(p[reserved], 0) << "byte " << reserved;
    EXPECT_EQ(p[18], visits);
    EXPECT_EQ(Bytes(p.begin() + 21, p.end()), data);
}

TEST_F(Forwarding, ValidatesRouteHeaders) {
    // A valid header to start from. The lambda changes one byte of a copy, so a refusal can only
    // come from that byte.
    const Bytes good = LongPacket(0x0E, Node(1, 9), Node(1, 5), 0, {});
    auto with = [&](size_t at, uint8_t v) {
        Bytes p = good;
        p[at] = v;
        return p;
    };
    struct Case {
        const char* what;
        Bytes payload;
        bool valid;
    };
    // The formats differ on purpose. Bit 0x20 is refused in a short header but accepted in a long
    // one, and the short visit byte must keep its two top bits clear while the long one may reach
    // 255. Offsets fall inside the ids: 6 is the fourth byte of the destination, 13 the third of
    // the source. The last case is read as long because of its flags, and its 6 bytes are fewer
    // than the 21 needed.
    const Case cases[] = {
        {"short, header only", ShortPacket(0x02, Node(1, 9), Node(1, 5), 3, {}), true},
        {"short, both return bits", ShortPacket(0x1A, Node(1, 9), Node(1, 5), 3, {1}), true},
        {"short, 5 bytes", Bytes{0x02, 9, 4, 5, 4}, false},
        {"short, intra-Ethernet bit", ShortPacket(0x22, Node(1, 9), Node(1, 5), 3, {}), false},
        {"short, bit 6", ShortPacket(0x42, Node(1, 9), Node(1, 5), 3, {}), false},
        {"short, forward byte 0x40", ShortPacket(0x02, Node(1, 9), Node(1, 5), 0x40, {}), false},
        {"short, forward byte 0x80", ShortPacket(0x02, Node(1, 9), Node(1, 5), 0x80, {}), false},
        {"long, header only", good, true},
        {"long, intra-Ethernet bit", with(0, 0x2E), true},
        {"long, visit byte 255", with(18, 0xFF), true},
        {"long, bit 6", with(0, 0x4E), false},
        {"long, 20 bytes", Bytes(good.begin(), good.end() - 1), false},
        {"long, destination area", with(1, 1), false},
        {"long, destination subarea", with(2, 1), false},
        {"long, source area", with(9, 1), false},
        {"long, source subarea", with(10, 1), false},
        {"long, next Level 2 router", with(17, 1), false},
        {"long, service class", with(19, 1), false},
        {"long, protocol type", with(20, 1), false},
        {"long, destination AA-00-04-01", with(6, 0x01), false},
        {"long, destination prefix AB", with(3, 0xAB), false},
        {"long, source AA-00-05-00", with(13, 0x05), false},
        {"format 4", Bytes{0x04, 0, 0, 0, 0, 0, 0}, false},
        {"format 0", Bytes{0x00, 0, 0, 0, 0, 0, 0}, false},
        {"long flags on a short header", Bytes{0x06, 9, 4, 5, 4, 0}, false},
    };
    for (const auto& c : cases) {
        Build(2);
        // Only the payload fields are set, since the route header check is called directly and no
        // frame is built.
        ReceivedPacket packet;
        packet.payload = c.payload.data();
        packet.payloadLength = static_cast<int32_t>(c.payload.size());
        EXPECT_EQ(ValidateDataPacket(R(), packet), c.valid ? 1 : 0) << c.what;
        EXPECT_EQ(LogText(), c.valid ? "" : "Message format error, data packet header\n") << c.what;
    }
}

TEST_F(Forwarding, ShortPacketToAdjacentEndNodeLeavesInLongFormat) {
    // The sender has an adjacency but no route, which is enough for its packet to be accepted.
    Neighbour(51, Endnode, Node(1, 5), *c1_);
    Neighbour(52, Endnode, Node(1, 9), *c2_);
    RouteNode(9, 52);
    const Bytes data = {'h', 'e', 'l', 'l', 'o', 0, 0xFF};
    Receive(Node(1, 5), ShortPacket(0x02, Node(1, 9), Node(1, 5), 3, data));

    EXPECT_TRUE(On1().empty());
    const auto sent = On2();
    ASSERT_EQ(sent.size(), 1u);
    // The destination is itself the neighbour, so frame and packet name the same station. The
    // frame's source is this router, while the packet keeps 1.5.
    EXPECT_TRUE(SameStation(sent[0].to, Node(1, 9)));
    EXPECT_TRUE(SameStation(sent[0].from, Node(1, 11)));
    ExpectLongHeader(sent[0].payload, 0x06, Node(1, 9), Node(1, 5), 4, data);
    // Spelled out as literal bytes, because the helper above builds its expected ids with the same
    // encoder the router may use. 1.9 is 0x0409, so the id ends in 09 04.
    EXPECT_EQ(Bytes(sent[0].payload.begin() + 3, sent[0].payload.begin() + 9),
              (Bytes{0xAA, 0x00, 0x04, 0x00, 0x09, 0x04}));
    EXPECT_EQ(LogText(), "");
}

// A forwarded packet leaves in long format with the sender's return request
// (0x06 or 0x0E), a returned one with 0x16; no other bit goes on.
TEST_F(Forwarding, VisitLimitsAndOutgoingFlags) {
    // When sent is false, flagsOut has no meaning and is left at 0.
    struct Case {
        const char* what;
        bool longFormat;
        uint8_t flags;
        uint8_t visitsIn;
        bool sent;
        uint8_t flagsOut;
        const char* log;
    };
    // The visit is counted first and then compared: 30 becomes 31 and passes, while 31 would
    // become 32 and is dropped. With 0x10 set the limit is 62 instead, so 61 still goes out and 62
    // does not. The value 200 shows that a long header's count is not cut to six bits, since 200 &
    // 0x3F is 8 and would pass. In the flags, 0x2E loses 0x20 and leaves as 0x0E, and a returning
    // short 0x12 leaves as 0x16.
    const Case cases[] = {
        {"short, 30 becomes 31", false, 0x02, 30, true, 0x06, ""},
        {"short, return request kept", false, 0x0A, 30, true, 0x0E, ""},
        {"short, 31 is looping", false, 0x02, 31, false, 0, "Dropping looping message\n"},
        {"long, 30 becomes 31", true, 0x06, 30, true, 0x06, ""},
        {"long, return request kept", true, 0x0E, 30, true, 0x0E, ""},
        {"long, 31 is looping", true, 0x0E, 31, false, 0, "Dropping looping message\n"},
        {"long, whole visit byte counts", true, 0x0E, 200, false, 0, "Dropping looping message\n"},
        {"long, intra-Ethernet bit cleared", true, 0x2E, 3, true, 0x0E, ""},
        {"long, intra-Ethernet bit cleared, no request", true, 0x26, 3, true, 0x06, ""},
        {"returning, 40 passes the 31 limit", true, 0x16, 40, true, 0x16, ""},
        {"returning, 61 becomes 62", true, 0x16, 61, true, 0x16, ""},
        {"returning, 62 is looping", true, 0x16, 62, false, 0, "Dropping looping return message\n"},
        {"returning short, 62 is looping", false, 0x12, 62, false, 0,
         "Dropping looping return message\n"},
        {"returning short", false, 0x12, 40, true, 0x16, ""},
    };
    for (const auto& c : cases) {
        Build(2);
        Neighbour(51, Endnode, Node(1, 5), *c1_);
        // The next hop 1.20 differs from the destination 1.40, so the checks below can tell the
        // frame's address from the packet's.
        Neighbour(17, Level1Router, Node(1, 20), *c2_);
        RouteNode(40, 17);
        const Bytes data = {1, 2, 3};
        Receive(Node(1, 5), c.longFormat ? LongPacket(c.flags, Node(1, 40), Node(1, 5), c.visitsIn, data)
                                         : ShortPacket(c.flags, Node(1, 40), Node(1, 5), c.visitsIn, data));
        EXPECT_TRUE(On1().empty()) << c.what;
        const auto sent = On2();
        ASSERT_EQ(sent.size(), c.sent ? 1u : 0u) << c.what;
        if (c.sent) {
            EXPECT_TRUE(SameStation(sent[0].to, Node(1, 20))) << c.what;
            ExpectLongHeader(sent[0].payload, c.flagsOut, Node(1, 40), Node(1, 5), c.visitsIn + 1, data);
        }
        EXPECT_EQ(LogText(), c.log) << c.what;
    }
}

TEST_F(Forwarding, UnreachableDestinationReturnedOnlyOnRequest) {
    struct Case {
        const char* what;
        int level;
        StationAddress destination;
        uint8_t flags;
        uint8_t visitsIn;
        bool returned;
    };
    // With 31 visits the packet would count as looping if its destination were reachable. Here it
    // is found unreachable first and goes back with 32. At Level 1 another area depends on a route
    // to a Level 2 router, and none is set, so that destination is unreachable too.
    const Case cases[] = {
        {"own area, return requested", 2, Node(1, 30), 0x0A, 3, true},
        {"own area, no return request", 2, Node(1, 30), 0x02, 3, false},
        {"31 visits do not stop a return", 2, Node(1, 30), 0x0A, 31, true},
        {"another area at Level 2, return requested", 2, Node(7, 3), 0x0A, 3, true},
        {"another area at Level 2, no request", 2, Node(7, 3), 0x02, 3, false},
        {"another area at Level 1 without a Level 2 router, request", 1, Node(7, 3), 0x0A, 3, true},
        {"another area at Level 1 without a Level 2 router", 1, Node(7, 3), 0x02, 3, false},
    };
    for (const auto& c : cases) {
        Build(c.level);
        Neighbour(51, Endnode, Node(1, 5), *c1_);
        RouteNode(5, 51);
        const Bytes data = {9, 8, 7};
        Receive(Node(1, 5), ShortPacket(c.flags, c.destination, Node(1, 5), c.visitsIn, data));
        EXPECT_TRUE(On2().empty()) << c.what;
        const auto back = On1();
        ASSERT_EQ(back.size(), c.returned ? 1u : 0u) << c.what;
        if (c.returned) {
            EXPECT_TRUE(SameStation(back[0].to, Node(1, 5))) << c.what;
            // A return swaps the addresses: the original sender becomes the destination and the
            // station that could not be reached becomes the source.
            ExpectLongHeader(back[0].payload, 0x16, Node(1, 5), c.destination, c.visitsIn + 1, data);
        }
        EXPECT_EQ(LogText(), "") << c.what;
    }
}

// A router whose adjacency is not up (it has not shown that it hears us) is
// no next hop, not even for a packet returned to it as its source.
TEST_F(Forwarding, ARouterNotYetUpIsNoNextHop) {
    // No route to 1.5 is set, so the return depends on the adjacency alone. In both runs the
    // packet is accepted from that neighbour; with isUp at 0 it finds no way back and counts as
    // unreachable.
    for (int up = 0; up <= 1; ++up) {
        SCOPED_TRACE(up);
        Build(2);
        Neighbour(17, Level2Router, Node(1, 5), *c1_);
        // Has to follow Neighbour, which sets isUp to 1.
        R().adjacencies[17].isUp = up;
        Receive(Node(1, 5), ShortPacket(0x0A, Node(1, 30), Node(1, 5), 3, {1, 2}));
        EXPECT_EQ(On1().size(), up ? 1u : 0u);
        EXPECT_EQ(c1_->counters.returnedToSender, up ? 1u : 0u);
        EXPECT_EQ(c1_->counters.droppedUnreachable, up ? 0u : 1u);
    }
}

// The visit byte of a returned packet holds at 255 rather than wrapping to 0.
TEST_F(Forwarding, ReturnedVisitCountStopsAt255) {
    // The destination has no route, so even these counts lead to a return and not to a drop for
    // looping. 253 becomes 254, 254 becomes 255, and 255 stays.
    for (uint8_t visitsIn : {253, 254, 255}) {
        Build(2);
        Neighbour(51, Endnode, Node(1, 5), *c1_);
        RouteNode(5, 51);
        Receive(Node(1, 5), LongPacket(0x0E, Node(1, 30), Node(1, 5), visitsIn, {9}));
        const auto back = On1();
        ASSERT_EQ(back.size(), 1u) << int(visitsIn);
        ExpectLongHeader(back[0].payload, 0x16, Node(1, 5), Node(1, 30), visitsIn == 253 ? 254 : 255, {9});
    }
}

// The long header adds 15 bytes to a short packet; a frame that no longer
// fits the next circuit is dropped here, with a line, rather than lost
// silently further on.
TEST_F(Forwarding, PacketTooLongForTheNextCircuitIsDropped) {
    struct Case {
        const char* what;
        int limit;  // the next circuit's longest frame
        bool longFormat;
        int dataLength;
        bool sent;
    };
    // The length that matters is that of the outgoing frame, 37 header bytes plus data, not of the
    // one that came in. A short packet with 1488 data bytes arrives as 16 + 6 + 1488 = 1510 bytes
    // but would leave as 1525. For the limit of 1514, 1477 data bytes give exactly 1514.
    const Case cases[] = {
        // Bridge: 1518 bytes = 16 header + 21 long header + 1481 data.
        {"bridge, short packet that just fits", 1518, false, 1481, true},
        {"bridge, short packet one byte over", 1518, false, 1482, false},
        {"bridge, 1488 data bytes from a short packet", 1518, false, 1488, false},
        {"bridge, long packet one byte over", 1518, true, 1482, false},
        // Ethernet: 1514 bytes without the frame check sequence.
        {"ethernet, just fits", 1514, false, 1477, true},
        {"ethernet, one byte over", 1514, true, 1478, false},
    };
    // The limits the two port kinds give their circuits.
    Circuit ethernet, bridge;
    // These two circuits only confirm that the limits used in the cases are the ones real circuits
    // get. The packets below still travel over the memory circuits.
    CreateEthernetCircuit(R(), ethernet, "eth0", 3);
    CreateBridgeCircuit(R(), bridge, "peer", 4712, 4711, 5);
    EXPECT_EQ(ethernet.maxFrameLength, 1514);
    EXPECT_EQ(bridge.maxFrameLength, 1518);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Build(2);
        // The limit belongs to the outgoing circuit and must be set after Build, which creates the
        // circuit anew.
        c2_->maxFrameLength = c.limit;
        Neighbour(51, Endnode, Node(1, 5), *c1_);
        Neighbour(52, Endnode, Node(1, 9), *c2_);
        RouteNode(9, 52);
        const Bytes data(static_cast<size_t>(c.dataLength), 0x5A);
        Receive(Node(1, 5), c.longFormat ? LongPacket(0x06, Node(1, 9), Node(1, 5), 0, data)
                                         : ShortPacket(0x02, Node(1, 9), Node(1, 5), 0, data));
        const auto sent = On2();
        ASSERT_EQ(sent.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            // Holds because each case that is sent fills the limit exactly. A new case with room
            // to spare would fail here.
            EXPECT_EQ(seg2_.trace[0].bytes.size(), static_cast<size_t>(c.limit));
            EXPECT_EQ(LogText(), "");
        } else {
            EXPECT_EQ(LogText(), "Dropping packet too long for circuit mem2\n");
        }
        EXPECT_TRUE(On1().empty());
    }
}

// Each packet is counted once, by what became of it, on the circuit it came
// in on (here circuit 2; the next hops are on circuit 1).
TEST_F(Forwarding, CountsWhatBecameOfEachPacketOnTheArrivingCircuit) {
    // The pointer to member names the one counter that must rise for this case, and the loop below
    // expects the other four to stay at 0.
    struct Case {
        const char* what;
        Bytes payload;
        uint64_t CircuitCounters::*counter;
    };
    // With headers this makes 16 + 21 + 1500 = 1537 bytes, over the limit of 1518 set below.
    const Bytes big(1500, 0x5A);
    const Case cases[] = {
        {"sent on", ShortPacket(0x02, Node(1, 40), Node(1, 9), 0, {1}), &CircuitCounters::forwarded},
        {"a returned packet sent on", LongPacket(0x16, Node(1, 40), Node(1, 9), 3, {1}),
         &CircuitCounters::forwarded},
        {"unreachable, returned on request", ShortPacket(0x0A, Node(1, 30), Node(1, 9), 0, {1}),
         &CircuitCounters::returnedToSender},
        {"unreachable", ShortPacket(0x02, Node(1, 30), Node(1, 9), 0, {1}), &CircuitCounters::droppedUnreachable},
        {"reachable but no adjacency in the slot", ShortPacket(0x02, Node(1, 41), Node(1, 9), 0, {1}),
         &CircuitCounters::droppedUnreachable},
        {"looping", ShortPacket(0x02, Node(1, 40), Node(1, 9), 31, {1}), &CircuitCounters::droppedLooping},
        {"looping on its way back", LongPacket(0x16, Node(1, 40), Node(1, 9), 62, {1}),
         &CircuitCounters::droppedLooping},
        {"too long for the next circuit", ShortPacket(0x02, Node(1, 40), Node(1, 9), 0, big),
         &CircuitCounters::droppedTooLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Build(2);
        // The roles are turned round from the other tests: the sender is on circuit 2 and the next
        // hop on circuit 1, so a count booked on the outgoing circuit would show up.
        Neighbour(51, Endnode, Node(1, 9), *c2_);
        Neighbour(17, Level1Router, Node(1, 20), *c1_);
        RouteNode(9, 51);
        RouteNode(40, 17);
        RouteNode(41, 18);  // a slot that holds no adjacency
        c1_->maxFrameLength = 1518;
        Receive(Node(1, 9), c.payload, *c2_);
        const CircuitCounters& k = c2_->counters;
        for (auto counter : {&CircuitCounters::forwarded, &CircuitCounters::returnedToSender,
                             &CircuitCounters::droppedUnreachable, &CircuitCounters::droppedLooping,
                             &CircuitCounters::droppedTooLong}) {
            EXPECT_EQ(k.*counter, counter == c.counter ? 1u : 0u);
            // Circuit 1 sends the packet on or would have been too small for it, yet none of these
            // counters may move there.
            EXPECT_EQ(c1_->counters.*counter, 0u);
        }
    }
}

TEST_F(Forwarding, AreaZeroTakesThisRoutersArea) {
    Neighbour(51, Endnode, Node(1, 5), *c1_);
    Neighbour(52, Endnode, Node(1, 9), *c2_);
    RouteNode(9, 52);
    // Both addresses carry area 0, so the packet holds just 9 and 5 as 16-bit values. The router
    // must fill in area 1 for both, or the long ids would end in 09 00 and 05 00.
    Receive(Node(1, 5), ShortPacket(0x02, Node(0, 9), Node(0, 5), 0, {0x55}));
    const auto sent = On2();
    ASSERT_EQ(sent.size(), 1u);
    ExpectLongHeader(sent[0].payload, 0x06, Node(1, 9), Node(1, 5), 1, {0x55});
}

TEST_F(Forwarding, SilentDrops) {
    // The member from is the station in the frame header. The packet's own source stays 1.5 in
    // every case, so the two can disagree.
    struct Case {
        const char* what;
        StationAddress from;
        StationAddress destination;
    };
    // In the second and third cases 1.40 has a usable route, so the drop is due to the sender. In
    // the last three Reach is 1 but the slot is of no use, and the packet is not returned although
    // its flags 0x0A ask for it: a return is for destinations marked unreachable.
    const Case cases[] = {
        {"addressed to this router", Node(1, 5), Node(1, 11)},
        {"sender has no adjacency", Node(1, 6), Node(1, 40)},
        {"sender of another area without a route", Node(3, 6), Node(1, 40)},
        {"route names a circuit column", Node(1, 5), Node(1, 41)},
        {"route names a cleared slot", Node(1, 5), Node(1, 42)},
        {"route names no slot of the table", Node(1, 5), Node(1, 43)},
    };
    for (const auto& c : cases) {
        Build(1);
        Neighbour(51, Endnode, Node(1, 5), *c1_);
        Neighbour(17, Level1Router, Node(1, 20), *c2_);
        RouteNode(11, 0);  // the own row: column 0
        RouteNode(40, 17);
        // The node is marked reachable in all three of these rows. 2 names a circuit and not a
        // neighbour, 18 is a slot nobody filled, and 5000 is outside the table, so the slot has to
        // be checked before it is used as an index.
        RouteNode(41, 2);
        RouteNode(42, 18);
        RouteNode(43, 5000);
        Receive(c.from, ShortPacket(0x0A, c.destination, Node(1, 5), 0, {1}));
        EXPECT_EQ(SentCount(), 0u) << c.what;
        EXPECT_EQ(LogText(), "") << c.what;
    }
}

TEST_F(Forwarding, OwnAreaDestinationThroughRouterSlot) {
    // Two routers are adjacent, but the route names slot 18, so the packet must leave on circuit 2
    // and not go to the router on the circuit it came from.
    Neighbour(51, Endnode, Node(1, 5), *c1_);
    Neighbour(17, Level1Router, Node(1, 20), *c1_);
    Neighbour(18, Level1Router, Node(1, 21), *c2_);
    RouteNode(40, 18);
    Receive(Node(1, 5), LongPacket(0x0E, Node(1, 40), Node(1, 5), 7, {4, 4}));
    EXPECT_TRUE(On1().empty());
    const auto sent = On2();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(SameStation(sent[0].to, Node(1, 21)));
    ExpectLongHeader(sent[0].payload, 0x0E, Node(1, 40), Node(1, 5), 8, {4, 4});
}

TEST_F(Forwarding, AttachedLevel2RouterUsesAreaRoutes) {
    Router& r = R();
    // Attached makes the router use the area tables AReach and AOA, which are indexed by area as
    // Reach and OA are by node.
    r.routing.Attached = 1;
    Neighbour(51, Endnode, Node(1, 5), *c1_);
    Neighbour(17, Level2Router, Node(2, 1), *c2_);
    Neighbour(18, Level2Router, Node(7, 3), *c2_);
    r.routing.AReach[7] = 1;
    r.routing.AReach[2] = 1;

    // Area 7 through the slot its route names.
    r.routing.AOA[7] = 17;
    // The frame goes to 2.1, the neighbour in slot 17, although slot 18 holds a router of area 7
    // itself: the area route decides.
    Receive(Node(1, 5), ShortPacket(0x02, Node(7, 9), Node(1, 5), 0, {1}));
    auto sent = On2();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(SameStation(sent[0].to, Node(2, 1)));

    // No area route: the neighbour with the destination's own address.
    r.routing.AOA[7] = 0;
    Receive(Node(1, 5), ShortPacket(0x02, Node(7, 3), Node(1, 5), 0, {2}));
    sent = On2();
    // There is no Build between the sends, so the trace still holds the first packet and the new
    // one is at index 1.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(SameStation(sent[1].to, Node(7, 3)));
    ExpectLongHeader(sent[1].payload, 0x06, Node(7, 3), Node(1, 5), 1, {2});

    // A frame from another area is taken when the area route of its sender
    // names an adjacency.
    RouteNode(5, 51);
    r.routing.AOA[2] = 17;
    // The frame comes from 2.1 but the packet from 2.77. Only the frame's sender has to be a known
    // neighbour, and the packet's source goes on unchanged.
    Receive(Node(2, 1), LongPacket(0x0E, Node(1, 5), Node(2, 77), 4, {3}));
    const auto delivered = On1();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_TRUE(SameStation(delivered[0].to, Node(1, 5)));
    ExpectLongHeader(delivered[0].payload, 0x0E, Node(1, 5), Node(2, 77), 5, {3});
}

// A Level 1 router, and a Level 2 router that reaches no other area, send
// traffic for other areas toward the nearest Level 2 router while one is reachable.
TEST_F(Forwarding, OtherAreasGoTowardNearestLevel2Router) {
    // Attached is not set in either run, so the Level 2 router has to fall back on row 0 just as
    // the Level 1 router does.
    for (int level : {1, 2}) {
        Build(level);
        Router& r = R();
        Neighbour(51, Endnode, Node(1, 5), *c1_);
        Neighbour(17, Level2Router, Node(1, 2), *c2_);
        RouteNode(0, 17);  // row 0: the nearest Level 2 router
        Receive(Node(1, 5), ShortPacket(0x02, Node(2, 100), Node(1, 5), 0, {6}));
        const auto sent = On2();
        ASSERT_EQ(sent.size(), 1u) << "level " << level;
        EXPECT_TRUE(SameStation(sent[0].to, Node(1, 2)));
        ExpectLongHeader(sent[0].payload, 0x06, Node(2, 100), Node(1, 5), 1, {6});
        // Confirms that no area route existed, so the next hop can only have come from row 0.
        EXPECT_EQ(r.routing.AReach[2], 0);
    }
}

TEST_F(Forwarding, BuildLongDataPacketFillsDataBuffer) {
    Router& r = R();
    // A nonzero fill makes bytes that the builder fails to write or clear stand out.
    std::memset(r.DataBuffer, 0x77, sizeof r.DataBuffer);
    const Bytes data(1500, 0x3C);
    // The visit count 0x141 does not fit in one byte, and only its low byte 0x41 is stored.
    ReceivedPacket& p = BuildLongDataPacket(r, 0x16, Node(63, 1023), Node(1, 1), 0x141,
                                            data.data(), static_cast<int32_t>(data.size()));
    // The result is the router's own packet, pointing into its single buffer, so the next call
    // overwrites it and a caller must be done with it by then.
    EXPECT_EQ(&p, &r.dataPacket);
    EXPECT_EQ(p.payload, r.DataBuffer);
    EXPECT_EQ(p.raw, r.DataBuffer);
    EXPECT_EQ(p.payloadLength, 1521);
    EXPECT_EQ(p.rawLength, 1521);
    ExpectLongHeader(Bytes(p.payload, p.payload + p.payloadLength), 0x16, Node(63, 1023), Node(1, 1),
                     0x41, data);
    EXPECT_EQ(r.DataBuffer[1521], 0);  // the rest of the buffer was cleared
    // A shorter packet after it leaves no trace of the longer one.
    const Bytes shorter(10, 0x5A);
    BuildLongDataPacket(r, 0x16, Node(1, 2), Node(1, 3), 1, shorter.data(), 10);
    // The shorter packet ends at 21 + 10 = 31, and from there on the buffer must be zero again.
    // ASSERT stops at the first bad byte instead of reporting thousands.
    for (int i = 31; i < kDataBufferSize; ++i) ASSERT_EQ(r.DataBuffer[i], 0) << i;

    // More data than the buffer holds is cut to fit instead of running past it.
    const Bytes huge(9000, 1);
    ReceivedPacket& cut = BuildLongDataPacket(r, 0x0E, Node(1, 2), Node(1, 3), 0, huge.data(),
                                              static_cast<int32_t>(huge.size()));
    // The limit covers header and data together, so 21 bytes of the buffer go to the header and
    // the data gets the rest.
    EXPECT_EQ(cut.payloadLength, kDataBufferSize);
}

}  // namespace
}  // namespace norvane
