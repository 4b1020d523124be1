/*
 * Exercises how a router takes in routing messages and sends its own. On the receiving side,
 * entries pass from a parsed message into one adjacency's column of the routing tables, the
 * decision recomputes reachability, and changed rows get send flags per circuit. On the sending
 * side, a tick turns those flags into frames on simulated segments and clears them. The tests
 * share the fixture's router, database, log and segments; Build starts a scenario afresh, and
 * ClearFlags comes after the set-up so that only the step under test can leave marks.
 */
#include "routing_fixture.h"

#include "adjacency/dispatch.h"
#include "link/frame.h"

namespace norvane::test {
namespace {

class Update : public RoutingFixture {
protected:
    // A routing message that arrived on the circuit in slot `arrival`.
    void Apply(const std::vector<uint8_t>& bytes, int arrival = 1) {
        // The parsed message lives in the router, so each call overwrites the one before. A failed
        // ASSERT here returns from Apply only; the calling test carries on.
        RoutingMessage& m = r().receivedRoutingMessage;
        ASSERT_TRUE(ParseRoutingMessage(r(), PayloadOf(bytes), m));
        // The first byte picks the handler: 9 goes to level 2, anything else to level 1. No frame
        // source is involved on this path, which is why the test of the sender's identity builds
        // whole frames instead.
        if (bytes[0] == 9) ApplyLevel2RoutingMessage(r(), r().circuits[arrival], m);
        else ApplyLevel1RoutingMessage(r(), r().circuits[arrival], m);
    }

    // The routing messages sent on one segment: flags byte and start id of each.
    struct Sent {
        uint8_t flags;
        int start;
    };
    // Reads the segment's whole trace, which keeps growing from tick to tick, so later size checks
    // in a test count the earlier frames too. Frames are not filtered by kind: the caller checks
    // the flags.
    std::vector<Sent> SentOn(MemorySegment& segment) {
        std::vector<Sent> out;
        for (const auto& f : segment.trace) {
            const uint8_t* p = f.bytes.data() + kFrameHeaderLength;
            out.push_back({p[0], GetLe16(p + 6)});
        }
        return out;
    }
};

TEST_F(Update, EntriesGoIntoTheSendersColumn) {
    Build(1, 1, 1, 3);
    r().circuits[3].cost = 3;
    // The arguments are adjacency slot, router type, area, node and circuit. Slot 20 is the column
    // the entries must land in, and circuit 3 supplies the cost added to each of them.
    Place(20, Level1Router, 1, 9, 3);
    ClearFlags();
    Apply(MakeRoutingMessage(7, 1, 9, {{5, {Encode(2, 6)}}, {100, {Encode(30, 1020), Encode(0, 0)}}}), 3);
    // Each stored value is the advertised one plus this hop: 2 + 1 = 3 hops, and 6 + 3 = 9 for the
    // cost of circuit 3.
    EXPECT_EQ(db().Hop[5][20], 3);
    EXPECT_EQ(db().Cost[5][20], 9);
    EXPECT_EQ(db().Reach[5], 1);
    EXPECT_EQ(db().OA[5], 20);
    // A row whose result changed is marked for every circuit slot, not just for circuits that
    // exist. Row 100 below was unreachable before and stays so, hence it gets no marks although
    // its column was written.
    EXPECT_EQ(NodeFlagsSet(5), kCircuitSlots);
    EXPECT_EQ(db().Hop[100][20], 31);
    EXPECT_EQ(db().Cost[100][20], 1023);
    EXPECT_EQ(db().Reach[100], 0);
    EXPECT_EQ(NodeFlagsSet(100), 0);
    EXPECT_EQ(db().Hop[101][20], 1);
    EXPECT_EQ(db().Cost[101][20], 3);
    EXPECT_EQ(db().Mincost[101], 3);
    EXPECT_EQ(db().Hop[6][20], Infh);  // rows not in the message are untouched
    EXPECT_EQ(Log(), "");

    // Values are stored unclamped; the decision treats them as unreachable.
    Apply(MakeRoutingMessage(7, 1, 9, {{5, {0xFFFF}}}), 3);
    // 0xFFFF carries 63 hops and cost 1023, so the sums are 63 + 1 = 64 and 1023 + 3 = 1026.
    EXPECT_EQ(db().Hop[5][20], 64);
    EXPECT_EQ(db().Cost[5][20], 1026);
    EXPECT_EQ(db().Reach[5], 0);
}

TEST_F(Update, IdsPastTheTableAreIgnored) {
    Build(1, 1, 2, 1);
    Place(17, Level2Router, 1, 9, 1);
    Place(18, Level2Router, 2, 9, 1);
    std::vector<uint16_t> many(40, Encode(1, 1));
    // Forty entries from 1000 fill rows 1000 to 1023 and leave 16 past the end. From 65530, a
    // 16-bit row number would come round to 0 after six entries and overwrite low rows, which the
    // check on row 0 would catch.
    Apply(MakeRoutingMessage(7, 1, 9, {{1000, many}, {65530, many}, {1023, {Encode(1, 1)}}}));
    EXPECT_EQ(db().Cost[1023][17], 4);
    EXPECT_EQ(db().Reach[1000], 1);
    EXPECT_EQ(db().Reach[1023], 1);
    EXPECT_EQ(db().Reach[0], 0);  // 65530 + i wraps to nothing in the table
    CheckConsistency(r());
    EXPECT_FALSE(r().terminated);

    // The source is now 2.9, so column 18 is filled. Entries from 60 fit only up to area 63; the
    // other 36 must be dropped. The third entry of the first block lands in area 2 at cost 1 + 3 =
    // 4.
    Apply(MakeRoutingMessage(9, 2, 9, {{0, {0, 0, Encode(1, 1)}}, {60, many}}));
    EXPECT_EQ(db().AReach[2], 1);
    EXPECT_EQ(db().ACost[2][18], 4);
    EXPECT_EQ(db().AReach[0], 0);  // area row 0 is no destination
    EXPECT_EQ(db().ACost[0][18], Infc);
    EXPECT_EQ(db().AReach[1], 1);  // own area
    EXPECT_EQ(db().ACost[1][18], 3);
    EXPECT_EQ(db().AReach[63], 1);
    EXPECT_EQ(db().Attached, 1);
    // Once attached, the router itself is the nearest way out of the area, so node row 0 shows
    // zero hops.
    EXPECT_EQ(db().Minhop[0], 0);
    CheckConsistency(r());
    EXPECT_FALSE(r().terminated);
}

TEST_F(Update, MessagesWithoutAColumnChangeNothing) {
    // Each case places an adjacency that misses the message source 1.9 in just one respect: its
    // node, its type, its slot or its area. Both message levels must then be ignored without a log
    // line.
    struct Case {
        const char* what;
        int slot;
        int32_t type;
        int area, node;  // of the placed adjacency
    } cases[] = {
        {"unknown source", 17, Level1Router, 1, 8},
        {"end node", 70, Endnode, 1, 9},
        {"eviction slot", 50, Level1Router, 1, 9},
        {"other area, same node", 17, Level1Router, 2, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Build(1, 1, 2, 1);
        Place(c.slot, c.type, c.area, c.node, 1);
        ClearFlags();
        Apply(MakeRoutingMessage(7, 1, 9, {{5, {Encode(1, 1)}}}));
        Apply(MakeRoutingMessage(9, 1, 9, {{5, {Encode(1, 1)}}}));
        EXPECT_EQ(db().Reach[5], 0);
        EXPECT_EQ(db().AReach[5], 0);
        EXPECT_EQ(NodeFlagsSet(5), 0);
        EXPECT_EQ(Log(), "");
        EXPECT_FALSE(r().terminated);
    }
}

// A routing message counts as its source's only when that station sent the
// frame: any other station on the circuit could otherwise fill a
// neighbour's column and draw its traffic.
TEST_F(Update, OnlyTheStationTheSourceNamesIsHeard) {
    // The last two bytes of a source ID hold area * 1024 + node, low byte first: 0x32, 0x04 is
    // 0x0432 = 1074, which is 1.50, and 0x32, 0x08 is 2.50. The last case has the right node
    // bytes, so comparing those alone would wrongly accept it.
    struct Case {
        const char* what;
        uint8_t flags;
        std::vector<uint8_t> frameSource;  // the frame's source ID
        bool taken;
        const char* log;
    } cases[] = {
        {"level 1 from its source", 7, {0xAA, 0x00, 0x04, 0x00, 0x32, 0x04}, true, ""},
        {"level 2 from its source", 9, {0xAA, 0x00, 0x04, 0x00, 0x32, 0x04}, true, ""},
        {"level 1 from another neighbour", 7, {0xAA, 0x00, 0x04, 0x00, 0x33, 0x04}, false,
         "Routing message from 1.51 names 1.50 as its source, dropped\n"},
        {"level 2 from another neighbour", 9, {0xAA, 0x00, 0x04, 0x00, 0x33, 0x04}, false,
         "Routing message from 1.51 names 1.50 as its source, dropped\n"},
        {"level 1 from a stranger of another area", 7, {0xAA, 0x00, 0x04, 0x00, 0x32, 0x08}, false,
         "Routing message from 2.50 names 1.50 as its source, dropped\n"},
        {"source's node bytes behind a multicast prefix", 7, {0xAB, 0x00, 0x00, 0x03, 0x32, 0x04}, false,
         "Routing message from All Routers names 1.50 as its source, dropped\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Build(1, 1, 2, 1);
        Place(17, Level2Router, 1, 50, 1);
        // The second neighbour, 1.51, is a known router too, so the refusal comes from the
        // mismatch with the named source and not from a missing adjacency.
        Place(18, Level2Router, 1, 51, 1);
        ClearFlags();
        const std::vector<uint8_t> message =
            c.flags == 7 ? MakeRoutingMessage(7, 1, 50, {{5, {Encode(1, 1)}}})
                         : MakeRoutingMessage(9, 1, 50, {{5, {Encode(1, 1)}}});
        std::vector<uint8_t> frame(16);
        EncodeStationAddress(AllRoutersAddress, frame.data());
        std::copy(c.frameSource.begin(), c.frameSource.end(), frame.begin() + 6);
        frame[12] = 0x60;
        frame[13] = 0x03;
        // The length field counts the message alone, without the 16 header bytes, and is stored
        // low byte first.
        PutLe16(frame.data() + 14, static_cast<uint16_t>(message.size()));
        frame.insert(frame.end(), message.begin(), message.end());
        ReceivedPacket packet;
        packet.raw = frame.data();
        packet.rawLength = static_cast<int32_t>(frame.size());
        // Validation must succeed before the frame is decoded, and dispatch needs the decoded
        // source to compare with the one the message names.
        ASSERT_EQ(ValidateFrame(r(), packet), 1);
        DecodeFrame(packet);
        DispatchMessage(r(), r().circuits[1], packet);
        if (c.flags == 7) {
            EXPECT_EQ(db().Reach[5], c.taken ? 1 : 0);
            // Column 17 belongs to 1.50, the station named in the message. When the message is
            // taken, its cost is 1 + 3 = 4; otherwise the column keeps its infinite value.
            EXPECT_EQ(db().Cost[5][17], c.taken ? 4 : Infc);
        } else {
            EXPECT_EQ(db().AReach[5], c.taken ? 1 : 0);
            EXPECT_EQ(db().ACost[5][17], c.taken ? 4 : Infc);
        }
        EXPECT_EQ(Log(), c.log);
    }
}

TEST_F(Update, FatalEndsStopTheApply) {
    Build(1, 1, 2, 1);
    Place(17, Level2Router, 1, 9, 1);
    r().circuits[1].cost = 0;
    Apply(MakeRoutingMessage(7, 1, 9, {{5, {Encode(1, 1)}}}));
    EXPECT_TRUE(r().terminated);
    EXPECT_EQ(Log(), "Circuit cost must be greater than 0 when circuit goes up, terminating\n");
    // The column still holds its initial value, so the router ended before storing any entry. The
    // same holds for the area table in the second half, where the check of row 0 fails first.
    EXPECT_EQ(db().Hop[5][17], Infh);

    Build(1, 1, 2, 1);
    Place(17, Level2Router, 1, 9, 1);
    db().Hop[0][0] = 0;  // not attached, yet claims to be
    Apply(MakeRoutingMessage(9, 1, 9, {{3, {Encode(1, 1)}}}));
    EXPECT_TRUE(r().terminated);
    EXPECT_EQ(Log(), "Check 3 failed. Hop[0][0]=0 Cost[0][0]=1023\nCheck failed, exiting\n");
    EXPECT_EQ(db().AHop[3][17], Infh);
    EXPECT_EQ(db().AReach[3], 0);
}

TEST_F(Update, TickSendsEveryMarkedBlockStartingAtTheRotation) {
    Build(1, 1, 1, 2);
    r().circuits[1].up = 1;
    r().circuits[2].up = 1;
    ClearFlags();
    // Each message covers 32 rows, so a tick walks the blocks from updateStart and wraps at 1024.
    // Marks on 5, 1000 and 500 lie in blocks 0, 992 and 480; starting at 992 they go out as 992,
    // 0, 480.
    r().circuits[1].updateStart = 992;
    db().SRM[5][1] = 1;
    db().SRM[1000][1] = 1;
    db().SRM[500][1] = 1;
    // Rows 40 and 41 share the block that starts at 32, so two marks cost one message.
    db().SRM[40][2] = 1;
    db().SRM[41][2] = 1;
    db().SRM[7][3] = 1;  // circuit 3 does not exist: stays
    UpdateTick(r(), dummyTimer, "Update", nullptr);

    const auto one = SentOn(segments[0]);
    ASSERT_EQ(one.size(), 3u);
    EXPECT_EQ(one[0].start, 992);
    EXPECT_EQ(one[1].start, 0);
    EXPECT_EQ(one[2].start, 480);
    for (const auto& s : one) EXPECT_EQ(s.flags, 7);
    const auto two = SentOn(segments[1]);
    ASSERT_EQ(two.size(), 1u);
    EXPECT_EQ(two[0].start, 32);
    // The rotation moves one block per tick, however many were sent: 992 + 32 wraps to 0, and
    // circuit 2 goes from 0 to 32.
    EXPECT_EQ(r().circuits[1].updateStart, 0);
    EXPECT_EQ(r().circuits[2].updateStart, 32);
    for (int n = 0; n < kNodeRows; ++n) {
        ASSERT_EQ(db().SRM[n][1], 0) << n;
        ASSERT_EQ(db().SRM[n][2], 0) << n;
    }
    EXPECT_EQ(db().SRM[7][3], 1);

    // Frames go from this router to All Routers.
    const auto& frame = segments[0].trace[0].bytes;
    ASSERT_EQ(frame.size(), static_cast<size_t>(kFrameHeaderLength + kLevel1MessageLength));
    const StationAddress to = DecodeStationAddress(frame.data());
    const StationAddress from = DecodeStationAddress(frame.data() + 6);
    EXPECT_EQ(to.kind, AllRouters);
    EXPECT_TRUE(SameStation(from, OwnAddress(r())));

    // Nothing marked: nothing sent, the rotation still moves.
    UpdateTick(r(), dummyTimer, "Update", nullptr);
    EXPECT_EQ(segments[0].trace.size(), 3u);
    EXPECT_EQ(r().circuits[1].updateStart, 32);
    EXPECT_EQ(r().circuits[2].updateStart, 64);

    // A circuit that is down sends nothing and keeps its flags and rotation.
    r().circuits[2].up = 0;
    db().SRM[9][2] = 1;
    UpdateTick(r(), dummyTimer, "Update", nullptr);
    EXPECT_EQ(segments[1].trace.size(), 1u);
    EXPECT_EQ(db().SRM[9][2], 1);
    EXPECT_EQ(r().circuits[2].updateStart, 64);
}

TEST_F(Update, RoutingMessagesOnlyAfterChangesOrTheBroadcastTimer) {
    for (int level = 1; level <= 2; ++level) {
        SCOPED_TRACE(level);
        Build(1, 1, level, 2);
        r().circuits[1].up = 1;  // circuit 2 stays down
        ClearFlags();
        UpdateTick(r(), dummyTimer, "Update", nullptr);
        EXPECT_TRUE(segments[0].trace.empty());

        // The timer only sets flags, on all circuit slots; the frames leave with the next tick.
        // Area flags are set just at level 2.
        BCT1Expired(r(), dummyTimer, "BCT1 Timer", nullptr);
        for (int s = 1; s <= kCircuitSlots; ++s) EXPECT_EQ(db().SRM[1023][s], 1) << s;
        EXPECT_EQ(db().ASRM[63][16], level == 2 ? 1 : 0);
        UpdateTick(r(), dummyTimer, "Update", nullptr);
        const auto sent = SentOn(segments[0]);
        // The 1024 node rows make 32 level 1 messages, and a level 2 router adds one for its
        // areas, sent last.
        ASSERT_EQ(sent.size(), level == 2 ? 33u : 32u);
        for (int i = 0; i < 32; ++i) {  // the empty tick moved the rotation on by one block
            EXPECT_EQ(sent[i].flags, 7);
            EXPECT_EQ(sent[i].start, (i + 1) * 32 % 1024);
        }
        if (level == 2) {
            EXPECT_EQ(sent[32].flags, 9);
            EXPECT_EQ(segments[0].trace[32].bytes.size(),
                      static_cast<size_t>(kFrameHeaderLength + kLevel2MessageLength));
        }
        EXPECT_TRUE(segments[1].trace.empty());
        // Circuit 2 is down, so its marks wait for a tick that finds it up.
        EXPECT_EQ(db().SRM[0][2], 1);

        UpdateTick(r(), dummyTimer, "Update", nullptr);
        EXPECT_EQ(segments[0].trace.size(), sent.size());

        // One changed area: one Level 2 message, no Level 1 message.
        if (level == 2) {
            // Both marked areas travel in the same message, as one level 2 message serves the area
            // table.
            db().ASRM[7][1] = 1;
            db().ASRM[8][1] = 1;
            UpdateTick(r(), dummyTimer, "Update", nullptr);
            const auto after = SentOn(segments[0]);
            ASSERT_EQ(after.size(), sent.size() + 1);
            EXPECT_EQ(after.back().flags, 9);
        }
        EXPECT_EQ(Log(), "");
    }
}

TEST_F(Update, AdjacencyUpSendsTheWholeTableNextTick) {
    Build(5, 11, 2, 3);
    r().circuits[3].up = 1;
    r().circuits[3].updateStart = 320;
    ClearFlags();
    Adjacency& a = Place(17, Level2Router, 6, 1, 3);
    // The state change marks every row for the circuit; the sending is left to the tick. From 320
    // the last of the 32 blocks is (320 + 31 * 32) mod 1024 = 288.
    AdjacencyStateChanged(r(), a);
    UpdateTick(r(), dummyTimer, "Update", nullptr);
    const auto sent = SentOn(segments[2]);
    ASSERT_EQ(sent.size(), 33u);
    EXPECT_EQ(sent[0].start, 320);
    EXPECT_EQ(sent[31].start, 288);
    EXPECT_EQ(sent[32].flags, 9);
    EXPECT_EQ(r().circuits[3].updateStart, 352);
}

TEST_F(Update, PeriodicDecisionAndTimers) {
    Build(1, 1, 2, 1);
    Place(17, Level2Router, 3, 1, 1);
    SetNode(9, 17, 1, 3);
    SetArea(3, 17, 1, 3);
    ClearFlags();
    // The routes were put straight into column 17, so nothing is reachable until this handler runs
    // the decision. Reaching area 3 also makes the router attached.
    T1Expired(r(), dummyTimer, "T1 Timer", nullptr);
    EXPECT_EQ(db().Reach[9], 1);
    EXPECT_EQ(db().AReach[3], 1);
    EXPECT_EQ(db().Attached, 1);
    EXPECT_EQ(NodeFlagsSet(9), kCircuitSlots);
    EXPECT_EQ(NodeFlagsSet(10), 0);  // only changed rows are marked

    const int64_t now = clock.now;
    StartUpdateProcess(r());
    // An ASSERT, because the lines below dereference the head of the timer list.
    ASSERT_NE(r().timers.head, nullptr);
    EXPECT_STREQ(r().timers.head->name, "Update");
    EXPECT_EQ(r().timers.head->due, now + 1);
    EXPECT_EQ(r().timers.head->period, 1);

    // Levels 0 and 3 must start no update timer, so the head of the list stays the same.
    for (int level : {0, 3}) {
        Build(1, 1, level, 1);
        const Timer* before = r().timers.head;
        StartUpdateProcess(r());
        EXPECT_EQ(r().timers.head, before) << level;
    }
}

TEST_F(Update, TimersStopAfterAFailedCheck) {
    Build(1, 1, 1, 1);
    Place(17, Level1Router, 1, 2, 1);
    SetNode(9, 17, 1, 3);
    ClearFlags();
    // Breaks the router's own row, whose hops and cost must both be 0 in column 0, so the
    // consistency check fails before the decision can make node 9 reachable.
    db().Hop[1][0] = 2;
    T1Expired(r(), dummyTimer, "T1 Timer", nullptr);
    EXPECT_TRUE(r().terminated);
    EXPECT_EQ(db().Reach[9], 0);
    // This handler runs the check itself and stops before marking rows, which is why the log holds
    // the same two lines twice.
    BCT1Expired(r(), dummyTimer, "BCT1 Timer", nullptr);
    EXPECT_EQ(db().SRM[9][1], 0);
    EXPECT_EQ(Log(),
              "Check 1 failed. Hop is 2, cost is 0\nCheck failed, exiting\n"
              "Check 1 failed. Hop is 2, cost is 0\nCheck failed, exiting\n");
}

}  // namespace
}  // namespace norvane::test
