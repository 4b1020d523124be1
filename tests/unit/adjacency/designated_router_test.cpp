#include "adjacency/designated_router.h"

#include <gtest/gtest.h>

#include "unit/adjacency/hello_frames.h"

namespace norvane::test {
namespace {

struct Neighbour {
    int slot;
    int32_t type;
    int area;
    int node;
    uint8_t priority;
};

struct ElectionCase {
    const char* what;
    uint8_t ownPriority;
    int ownNode;
    std::vector<Neighbour> neighbours;
    bool designated;
};

TEST(Election, OwnAreaRoutersThatBeatUsDecide) {
    const ElectionCase cases[] = {
        {"alone", 64, 11, {}, true},
        {"higher priority, not up", 64, 11, {{17, Level1Router, 1, 5, 65}}, false},
        {"same priority, higher node", 64, 11, {{17, Level2Router, 1, 12, 64}}, false},
        {"same priority, lower node", 64, 11, {{17, Level2Router, 1, 10, 64}}, true},
        {"lower priority, higher node", 64, 11, {{17, Level1Router, 1, 900, 63}}, true},
        {"priorities are unsigned: ours high", 200, 11, {{17, Level1Router, 1, 900, 100}}, true},
        {"priorities are unsigned: theirs high", 100, 11, {{17, Level1Router, 1, 5, 200}}, false},
        {"other areas never count", 64, 11, {{17, Level2Router, 2, 900, 127}, {18, Level2Router, 7, 1, 255}}, true},
        {"one winner among many, late slot",
         64,
         11,
         {{17, Level1Router, 1, 2, 64}, {18, Level1Router, 2, 999, 99}, {33, Level1Router, 1, 3, 10},
          {49, Level1Router, 1, 12, 64}},
         false},
        {"end-node slots never count", 64, 11, {{51, Endnode, 1, 900, 255}}, true},
        {"an end node refreshed by a router hello", 64, 11, {{60, Endnode, 1, 12, 64}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoneRouter lone(1, c.ownNode, 2, c.ownPriority);
        for (const Neighbour& n : c.neighbours) {
            Adjacency& a = lone.r->adjacencies[n.slot];
            a.type = n.type;
            a.address = {SingleNode, n.area, n.node};
            a.priority = n.priority;
        }
        // Before the start nothing changes, whatever the outcome.
        ElectDesignatedRouter(*lone.r);
        EXPECT_EQ(lone.r->designatedRouter.IsDesignatedRouter, 0);
        lone.r->designatedRouter.ElectionStarted = 1;
        ElectDesignatedRouter(*lone.r);
        EXPECT_EQ(lone.r->designatedRouter.IsDesignatedRouter, c.designated ? 1 : 0);
        EXPECT_EQ(lone.Log(), c.designated ? "Now the designated router\n" : "");
        ElectDesignatedRouter(*lone.r);  // no change, no line
        EXPECT_EQ(lone.Log(), c.designated ? "Now the designated router\n" : "");
    }
}

int EndNodesHelloTimers(Router& r) {
    int n = 0;
    for (Timer* t = r.timers.head; t; t = t->next) n += std::string(t->name) == "AllEndNodesHello";
    return n;
}

std::vector<std::vector<uint8_t>> FramesTo(MemorySegment& segment, uint8_t multicastByte3) {
    std::vector<std::vector<uint8_t>> out;
    for (const SentFrame& f : segment.trace)
        if (f.bytes[0] == 0xAB && f.bytes[3] == multicastByte3) out.push_back(f.bytes);
    return out;
}

TEST(Election, StartsAfterFiveSecondsAndEndNodeTimersEndThemselves) {
    LoneRouter lone(1, 11, 2, 64);
    Router& r = *lone.r;
    StartDesignatedRouter(r, r.circuits, r.circuits.count);
    ASSERT_EQ(r.designatedRouter.electionCircuitCount, 2);
    ASSERT_NE(r.timers.head, nullptr);
    EXPECT_STREQ(r.timers.head->name, "DesignatedRouter");
    EXPECT_EQ(r.timers.head->due, lone.clock.now + 5);
    EXPECT_EQ(r.timers.head->period, 0);

    lone.clock.Advance(4);
    RunDueTimers(r);
    EXPECT_EQ(r.designatedRouter.IsDesignatedRouter, 0);
    lone.clock.Advance(1);
    RunDueTimers(r);  // election, then the end-node timers are due at once
    EXPECT_EQ(r.designatedRouter.IsDesignatedRouter, 1);
    EXPECT_EQ(EndNodesHelloTimers(r), 2);
    RunDueTimers(r);
    // One hello per circuit to AB-00-00-04-00-00, from our address, as built.
    const auto sent = FramesTo(lone.segment, 4);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(std::vector<uint8_t>(sent[0].begin(), sent[0].begin() + 16),
              (std::vector<uint8_t>{0xAB, 0, 0, 4, 0, 0, 0xAA, 0, 4, 0, 0x0B, 0x04, 0x60, 0x03, 27, 0}));
    EXPECT_EQ(sent[0][16], 0x0B);
    lone.clock.Advance(15);
    RunDueTimers(r);
    EXPECT_EQ(FramesTo(lone.segment, 4).size(), 4u);

    // A better router appears: lose the office; regain it within the period.
    lone.Receive(RouterHello({SingleNode, 1, 12}, 2, 64));
    EXPECT_EQ(lone.NewLog(), "Now the designated router\nNo longer the designated router\n");
    lone.Receive(RouterHello({SingleNode, 1, 12}, 2, 1));
    EXPECT_EQ(lone.NewLog(), "Now the designated router\n");
    EXPECT_EQ(EndNodesHelloTimers(r), 4);
    RunDueTimers(r);  // the new timers send at once
    EXPECT_EQ(FramesTo(lone.segment, 4).size(), 6u);
    lone.clock.Advance(15);
    RunDueTimers(r);  // old and new timers both send while designated
    EXPECT_EQ(FramesTo(lone.segment, 4).size(), 10u);

    lone.Receive(RouterHello({SingleNode, 1, 12}, 2, 100));
    EXPECT_EQ(lone.NewLog(), "No longer the designated router\n");
    lone.clock.Advance(15);
    RunDueTimers(r);
    EXPECT_EQ(FramesTo(lone.segment, 4).size(), 10u);
    EXPECT_EQ(EndNodesHelloTimers(r), 0);
}

TEST(Election, StopPurgesThenSendsTheEmptyHelloOnEveryCircuit) {
    LoneRouter lone(1, 11, 2, 64);
    Router& r = *lone.r;
    StartDesignatedRouter(r, r.circuits, r.circuits.count);
    lone.Receive(RouterHello({SingleNode, 1, 20}, 2, 64, {{OwnAddress(r), 0}}));
    lone.Receive(EndnodeHello({SingleNode, 1, 30}));
    lone.NewLog();
    StopDesignatedRouter(r);
    EXPECT_EQ(lone.NewLog(), "Adjacency down 1.20 (Slot 17) on eth0: shutdown\nAdjacency down 1.30 (Slot 51) on eth0: shutdown\n");
    const auto sent = FramesTo(lone.segment, 3);
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& f : sent) {
        ASSERT_EQ(f.size(), 16u + 27u);
        EXPECT_EQ(f[14], 27);
        EXPECT_EQ(f[16 + 18], 8);
        EXPECT_EQ(f[16 + 26], 0);
    }
}

}  // namespace
}  // namespace norvane::test
