/*
 * Feeds messages to DispatchMessage and checks what the router takes, refuses or passes over, as
 * shown by its log, adjacency slots and counters. RouterHello and EndnodeHello make the bytes, a
 * test spoils them where needed, and LoneRouter::Receive frames, decodes and dispatches them. The
 * first router takes slot 17 and the first end node slot 51. Log and slots add up over a router's
 * life, so cases that must not affect one another get a new LoneRouter. Tests of the election call
 * StartElection before the first message.
 */
#include "adjacency/dispatch.h"

#include <gtest/gtest.h>

#include "unit/adjacency/hello_frames.h"

namespace norvane::test {
namespace {

const StationAddress kNeighbour{SingleNode, 1, 20};

std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct ClassifyCase {
    const char* what;
    int level;
    std::vector<uint8_t> message;
    enum { Nothing, Line, Dump, RouterAdjacency, EndnodeAdjacency } outcome;
    const char* line = "";
};

TEST(Dispatch, ClassifiesByPaddingFlagsAndLevel) {
    const std::vector<uint8_t> hello = RouterHello(kNeighbour, 2, 64);
    std::vector<uint8_t> hello8B = hello;
    hello8B[0] = 0x8B;  // bit 7 of the flags byte is not padding again
    std::vector<uint8_t> hello1B = hello;
    hello1B[0] = 0x1B;  // bits 4..7 of a control flags byte are not examined
    // A first byte with bit 7 set is padding, and its low seven bits count the bytes to skip,
    // itself included: 0x83 skips three. 0x85 asks for five of four bytes and 0x84 for all four;
    // both are refused, as a message must be left over. In a control byte bit 0 is set and bits 1
    // to 3 give the type: 0x0B has type 5, 0x75 type 2, 0x0F type 7. In the empty routing messages
    // 0x63, 0x04 is 0x0463, station 1.99, which Receive uses as the frame's source.
    const ClassifyCase cases[] = {
        {"empty", 2, {}, ClassifyCase::Line, "Invalid message length, no flags.\n"},
        {"padding past the end", 2, {0x85, 0, 0, 0x0B}, ClassifyCase::Line,
         "Invalid message length, padding length error.\n"},
        {"padding is the whole message", 2, {0x84, 0, 0, 0x0B}, ClassifyCase::Line,
         "Invalid message length, padding length error.\n"},
        {"lone padding byte", 2, {0x81}, ClassifyCase::Line,
         "Invalid message length, padding length error.\n"},
        {"three bytes of padding", 2, Cat({0x83, 0xEE, 0xEE}, hello), ClassifyCase::RouterAdjacency},
        {"padding then 0x8B", 2, Cat({0x81}, hello8B), ClassifyCase::RouterAdjacency},
        {"0x1B is a router hello", 2, hello1B, ClassifyCase::RouterAdjacency},
        {"initialization", 2, {0x01, 1, 2, 3}, ClassifyCase::Nothing},
        {"verification", 2, {0x03, 1, 2, 3}, ClassifyCase::Nothing},
        {"hello and test", 2, {0x05, 1, 2, 3}, ClassifyCase::Nothing},
        {"hello and test, high bits", 1, {0x75}, ClassifyCase::Nothing},
        {"control type 7", 2, {0x0F, 1, 2, 3}, ClassifyCase::Dump},
        {"control type 7 after padding", 2, {0x82, 0, 0x0F}, ClassifyCase::Dump},
        {"data with bit 6", 2, {0x4A, 1, 2, 3}, ClassifyCase::Dump},
        // Normal traffic wherever a Level 2 router is: no line, no dump.
        {"level 2 routing at level 1", 1, {0x09, 0, 0, 0}, ClassifyCase::Nothing},
        // Taken routing messages reach the parser: a short one is reported by it,
        // an empty one with checksum 1 from the station it names parses silently.
        {"level 2 routing at level 2", 2, {0x09, 0, 0, 0}, ClassifyCase::Line, "Routing message too short\n"},
        {"level 1 routing at level 1", 1, {0x07, 0, 0, 0}, ClassifyCase::Line, "Routing message too short\n"},
        {"level 1 routing at level 2", 2, {0x07, 0, 0, 0}, ClassifyCase::Line, "Routing message too short\n"},
        {"empty level 2 routing message", 2, {0x09, 0x63, 0x04, 0, 0x01, 0x00}, ClassifyCase::Nothing},
        {"empty level 1 routing message", 1, {0x07, 0x63, 0x04, 0, 0x01, 0x00}, ClassifyCase::Nothing},
        {"short data packet", 2, {0x02, 0, 0, 0, 0, 0}, ClassifyCase::Nothing},
        {"end-node hello", 1, EndnodeHello(kNeighbour), ClassifyCase::EndnodeAdjacency},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoneRouter lone(1, 11, c.level);
        lone.Receive(c.message);
        const std::string log = lone.Log();
        switch (c.outcome) {
            case ClassifyCase::Nothing:
            case ClassifyCase::Line:
                // Rows that expect silence leave the line at its default, the empty string, so one
                // comparison of the whole log serves both outcomes.
                EXPECT_EQ(log, c.line);
                EXPECT_EQ(lone.Occupied(), 0);
                break;
            case ClassifyCase::Dump:
                // The dump covers the whole frame, skipped padding included: in the row with
                // padding before type 7, three message bytes and 16 header bytes give a raw length
                // of 19.
                EXPECT_EQ(log, "Discarding unknown packet. Packet raw length = " +
                                   std::to_string(lone.frame.size()) + "\n" + Hex(lone.frame) + "\n");
                EXPECT_EQ(lone.Occupied(), 0);
                break;
            case ClassifyCase::RouterAdjacency:
                // The hello has an empty RS-LIST, so the neighbour takes a slot without coming up,
                // and nothing is logged.
                EXPECT_EQ(log, "");
                EXPECT_TRUE(SameStation(lone.r->adjacencies[17].address, kNeighbour));
                EXPECT_EQ(lone.r->adjacencies[17].type, Level1Router);
                EXPECT_EQ(lone.Occupied(), 1);
                break;
            case ClassifyCase::EndnodeAdjacency:
                EXPECT_EQ(log, "Adjacency up 1.20 (Slot 51) on eth0\n");
                EXPECT_EQ(lone.Occupied(), 1);
                break;
        }
    }
}

TEST(Dispatch, PaddingAdvancesThePacketInPlace) {
    LoneRouter lone;
    const std::vector<uint8_t> hello = RouterHello(kNeighbour, 2, 64);
    lone.Receive(Cat({0x83, 0xEE, 0xEE}, hello));
    // Skipping padding moves the payload pointer past the 16 header bytes and the three padding
    // bytes, and shortens payloadLength to match. The raw length must still cover the full frame,
    // since the dump of an unknown packet prints all of it.
    EXPECT_EQ(lone.packet.payload, lone.frame.data() + 16 + 3);
    EXPECT_EQ(lone.packet.payloadLength, static_cast<int32_t>(hello.size()));
    EXPECT_EQ(lone.packet.rawLength, static_cast<int32_t>(lone.frame.size()));
}

TEST(Dispatch, NothingIsHandledWhileShuttingDown) {
    LoneRouter lone;
    // With the flag clear these messages would give a line about missing flags, a dump and an
    // end-node adjacency, so the silence below comes from the flag.
    lone.r->ShuttingDown = true;
    lone.Receive({});
    lone.Receive({0x0F});
    lone.Receive(EndnodeHello(kNeighbour));
    EXPECT_EQ(lone.Log(), "");
    EXPECT_EQ(lone.Occupied(), 0);
}

TEST(Dispatch, RouterHelloFieldsReachTheAdjacency) {
    struct Case {
        uint8_t info;
        int32_t type;
    };
    // The low two bits of the info byte choose the type: 2 gives Level1Router, and 0, 1 and 3 give
    // Level2Router. 0xFE ends in binary 10, so it counts as 2 and its upper bits change nothing.
    const Case cases[] = {{2, Level1Router}, {1, Level2Router}, {3, Level2Router}, {0, Level2Router},
                          {0xFE, Level1Router}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.info));
        LoneRouter lone;
        lone.Receive(RouterHello(kNeighbour, c.info, 0x91, {}, 300));
        const Adjacency& a = lone.r->adjacencies[17];
        EXPECT_EQ(a.type, c.type);
        EXPECT_EQ(a.priority, 0x11);  // modulo 128: bit 0x80 is no part of a priority
        EXPECT_EQ(a.listenTime, 300);
        EXPECT_EQ(a.circuit, lone.circuit);
        EXPECT_EQ(a.lastHeard, lone.clock.now);
    }
    LoneRouter lone;
    // The two bytes of 0x1234 differ, so reading them in the wrong order would give 0x3412 and
    // fail.
    lone.Receive(EndnodeHello(kNeighbour, 3, 0x1234, 5));
    EXPECT_EQ(lone.r->adjacencies[51].listenTime, 0x1234);
}

// Bit 0x80 of a priority byte is the RS-LIST's "up" bit: a neighbour's
// priority 200 is 72, so it neither shows as up in our hellos while it is
// down, nor beats our 64 or loses to it by that bit.
TEST(Dispatch, ReceivedPriorityIsTakenModulo128) {
    // 200 is 0xC8, and without bit 0x80 it is 0x48, or 72, which beats our 64; 0x81 becomes 1 and
    // loses. The up bit in our own hello depends on whether the sender lists us, not on the byte
    // it sent. The rows without a listing show that a neighbour that is not up still counts in the
    // election.
    const struct {
        uint8_t sent;
        bool listsUs;
        uint8_t entry;    // its priority and state byte in our next hello
        bool weAreDesignated;
    } cases[] = {
        {200, false, 0x48, false}, {200, true, 0xC8, false}, {0x81, false, 0x01, true},
        {0x81, true, 0x81, true}, {0xFF, false, 0x7F, false}, {0x80, false, 0x00, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "priority " << int(c.sent) << (c.listsUs ? ", lists us" : ""));
        LoneRouter lone(1, 11, 2, 64);
        lone.StartElection();
        std::vector<RsEntry> list;
        if (c.listsUs) list = {{OwnAddress(*lone.r), 0xC0}};
        lone.Receive(RouterHello({SingleNode, 1, 5}, 2, c.sent, list));
        const ReceivedPacket& hello = BuildRouterHello(*lone.r, OwnAddress(*lone.r), *lone.circuit);
        // 27 fixed bytes and one seven-byte entry make 34, so offset 33 is the last byte of that
        // entry, its priority and state.
        ASSERT_EQ(hello.payloadLength, 34);
        EXPECT_EQ(hello.payload[33], c.entry);
        EXPECT_EQ(lone.circuit->isDesignatedRouter, c.weAreDesignated ? 1 : 0);
    }
}

struct AcceptCase {
    int level;
    int ownArea;
    bool endnode;
    uint8_t info;
    int senderArea;
    bool taken;
};

TEST(Dispatch, SenderAcceptanceIsSilent) {
    // The info value tells the sender's kind: 1 is a Level 2 router, 2 a Level 1 router, 3 an end
    // node. The last row shows that even an end node of the own area is refused when the level is
    // 3.
    const AcceptCase cases[] = {
        // A Level 1 router hears only its own area.
        {1, 5, false, 1, 7, false},
        {1, 5, false, 2, 7, false},
        {1, 5, false, 1, 5, true},
        {1, 5, false, 2, 5, true},
        // A Level 2 router hears Level 2 routers of every area.
        {2, 5, false, 1, 7, true},
        {2, 5, false, 2, 7, false},
        {2, 5, false, 3, 7, false},
        {2, 5, false, 0, 7, false},
        {2, 5, false, 2, 5, true},
        {2, 5, false, 3, 5, true},
        // End nodes: node type 3 of the own area only.
        {2, 5, true, 3, 5, true},
        {1, 5, true, 3, 5, true},
        {2, 5, true, 2, 5, false},
        {2, 5, true, 1, 5, false},
        {2, 5, true, 0, 5, false},
        {2, 5, true, 3, 7, false},
        {3, 5, true, 3, 5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "level " << c.level << (c.endnode ? " end node" : " router")
                                          << " info " << int(c.info) << " area " << c.senderArea);
        LoneRouter lone(c.ownArea, 11, c.level);
        const StationAddress sender{SingleNode, c.senderArea, 12};
        EXPECT_EQ(c.endnode ? AcceptEndnodeHello(*lone.r, c.info, sender)
                            : AcceptRouterHello(*lone.r, c.info, sender),
                  c.taken ? 1 : 0);
        // A wrong version shows that refusal comes before the version check.
        const std::vector<uint8_t> badVersion = {2, 1, 0};
        lone.Receive(c.endnode ? EndnodeHello(sender, c.info, 15, 0, badVersion)
                               : RouterHello(sender, c.info, 64, {}, 15, badVersion));
        EXPECT_EQ(lone.Log(), c.taken ? "Received message for unsupported routing specification version 2.1.0\n"
                                      : "");
        // The same sender with the supported version must now get a slot if it is taken. The count
        // is not upset by the message before, because a hello of a wrong version leaves no
        // adjacency.
        lone.Receive(c.endnode ? EndnodeHello(sender, c.info) : RouterHello(sender, c.info, 64));
        EXPECT_EQ(lone.Occupied(), c.taken ? 1 : 0);
    }
}

TEST(Dispatch, VersionCheck) {
    struct Case {
        std::vector<uint8_t> version;
        const char* line;
    };
    // Of these versions 2.0.0 alone passes; the 2.0.255 row shows that the third byte is compared
    // too.
    const Case cases[] = {
        {{2, 0, 0}, ""},
        {{2, 1, 0}, "Received message for unsupported routing specification version 2.1.0\n"},
        {{1, 3, 0}, "Received message for unsupported routing specification version 1.3.0\n"},
        {{2, 0, 255}, "Received message for unsupported routing specification version 2.0.255\n"},
        {{3, 0, 0}, "Received message for unsupported routing specification version 3.0.0\n"},
    };
    for (const auto& c : cases) {
        for (bool endnode : {false, true}) {
            SCOPED_TRACE(c.line);
            LoneRouter lone;
            // The router hello lists 1.11, our own address, so the neighbour comes up at once, as
            // an end node does, and both kinds can be checked for the same text.
            lone.Receive(endnode ? EndnodeHello(kNeighbour, 3, 15, 0, c.version)
                                 : RouterHello(kNeighbour, 2, 64, {{{SingleNode, 1, 11}, 0}}, 15, c.version));
            const bool good = c.line[0] == '\0';
            EXPECT_EQ(lone.Occupied(), good ? 1 : 0);
            if (good) EXPECT_NE(lone.Log().find("Adjacency up 1.20"), std::string::npos);
            else EXPECT_EQ(lone.Log(), c.line);
        }
    }
}

TEST(Dispatch, MalformedHellosStopAtValidation) {
    LoneRouter lone;
    std::vector<uint8_t> hello = RouterHello(kNeighbour, 2, 64);
    hello[18] = 9;  // E-LIST no longer RS-LIST + 8, and past the end
    lone.Receive(hello);
    // Just the start is compared, as the dump with the frame's bytes follows. NewLog also marks
    // this text as read, so the next check sees the end-node line alone.
    EXPECT_EQ(lone.NewLog().rfind("Router Hello message too short for E-LIST.\nBad packet dump. ", 0), 0u);
    std::vector<uint8_t> endnode = EndnodeHello(kNeighbour);
    endnode.pop_back();
    lone.Receive(endnode);
    EXPECT_EQ(lone.NewLog(), "Endnode Hello message too short\n");
    EXPECT_EQ(lone.Occupied(), 0);
}

TEST(Dispatch, OwnHelloHeardBackIsIgnored) {
    // A bridge peer can hand the router its own frames back.
    LoneRouter lone(1, 11, 2, 64);
    lone.StartElection();
    const StationAddress self = OwnAddress(*lone.r);
    const ReceivedPacket& own = BuildRouterHello(*lone.r, self, *lone.circuit);
    // The built packet points into the router's own hello buffer, which a later build overwrites,
    // so the bytes are copied before they are handed back.
    const std::vector<uint8_t> ownHello(own.payload, own.payload + own.payloadLength);
    // Even a copy that lists the router itself must not make a self-adjacency.
    const std::vector<uint8_t> listingSelf = RouterHello(self, 1, 64, {{self, 0x40}});
    lone.Receive(ownHello);
    lone.Receive(listingSelf);
    lone.Receive(EndnodeHello(self));
    // Our area and node bytes behind a multicast prefix name us just as well.
    for (uint8_t kind : {3, 4}) {
        // 0x0B, 0x04 is 0x040B, low byte first: area 1 times 1024 plus node 11. The sender's ID
        // starts at offset 4 in both kinds of hello.
        const std::vector<uint8_t> id = {0xAB, 0x00, 0x00, kind, 0x0B, 0x04};
        std::vector<uint8_t> router = listingSelf, endnode = EndnodeHello(self);
        std::copy(id.begin(), id.end(), router.begin() + 4);
        std::copy(id.begin(), id.end(), endnode.begin() + 4);
        lone.Receive(router);
        lone.Receive(endnode);
    }
    EXPECT_EQ(lone.Occupied(), 0);
    EXPECT_EQ(lone.Log(), "");
    // A real neighbour that loses the election to us: no self-adjacency
    // stands in the way of the office (it would tie with us and win).
    lone.Receive(RouterHello({SingleNode, 1, 5}, 1, 64, {{self, 0x40}}));
    EXPECT_EQ(lone.Log(),
              "Adjacency up 1.5 (Slot 17) on eth0\nNow the designated router on eth0\n"
              "Now the designated router on eth1\n");
    EXPECT_EQ(lone.Occupied(), 1);
}

TEST(Dispatch, RefusedHellosAreCountedOnTheirCircuit) {
    LoneRouter lone(1, 11, 1, 64);
    std::vector<uint8_t> shortHello = RouterHello({SingleNode, 1, 5}, 2, 64);
    shortHello.resize(18);
    const std::vector<std::vector<uint8_t>> refused = {
        shortHello,                                                   // malformed
        RouterHello(OwnAddress(*lone.r), 2, 64),                      // our own, handed back
        RouterHello({SingleNode, 2, 5}, 2, 64),                       // another area at Level 1
        RouterHello({SingleNode, 1, 5}, 2, 64, {}, 15, {3, 0, 0}),    // another version
        EndnodeHello({SingleNode, 2, 40}),                            // an end node of another area
    };
    for (const auto& m : refused) lone.Receive(m, lone.second);
    lone.Receive(RouterHello({SingleNode, 1, 5}, 2, 64), lone.second);
    lone.Receive(EndnodeHello({SingleNode, 1, 40}), lone.second);
    // Each refused hello counts once whatever the reason, and the two good ones sent after them
    // add nothing. Sending on eth1 makes a count kept on the wrong circuit show up on eth0.
    EXPECT_EQ(lone.second->counters.hellosRejected, refused.size());
    EXPECT_EQ(lone.circuit->counters.hellosRejected, 0u);
    EXPECT_EQ(lone.Occupied(), 2);
}

}  // namespace
}  // namespace norvane::test
