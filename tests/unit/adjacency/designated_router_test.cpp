/*
 * Checks which router holds the designated office on each circuit and when that office changes
 * hands. The table-driven test writes neighbours straight into adjacency slots and calls the
 * election by hand; the later tests feed in hello frames and, where time matters, step a clock.
 * Outcomes are read from the circuit fields, the log and the frames on the segment. Log and frame
 * checks build on what came before, so the order of hellos, clock steps and timer runs within a
 * test matters.
 */
#include "adjacency/designated_router.h"

#include <gtest/gtest.h>

#include "unit/adjacency/hello_frames.h"

namespace norvane::test {
namespace {

// Copied field by field into an adjacency slot without any hello. isUp is not set, so these cases
// also show that a neighbour counts before its adjacency is up.
struct Neighbour {
    int slot;
    int32_t type;
    int area;
    int node;
    uint8_t priority;
    int circuit = 0;  // 0 eth0, 1 eth1
};

struct ElectionCase {
    const char* what;
    uint8_t ownPriority;
    int ownNode;
    std::vector<Neighbour> neighbours;
    int holder[2];  // the node of area 1 that holds each circuit's office
};

// Priority decides first and the node number breaks ties. In "same priority, higher node" 64
// equals 64 and 12 beats 11, so node 12 holds eth0, while eth1, where it was not heard, stays with
// 11.
TEST(Election, EachCircuitsOwnAreaRoutersThatBeatUsDecideThere) {
    const ElectionCase cases[] = {
        {"alone", 64, 11, {}, {11, 11}},
        {"higher priority, not up", 64, 11, {{17, Level1Router, 1, 5, 65}}, {5, 11}},
        {"same priority, higher node", 64, 11, {{17, Level2Router, 1, 12, 64}}, {12, 11}},
        {"same priority, lower node", 64, 11, {{17, Level2Router, 1, 10, 64}}, {11, 11}},
        {"lower priority, higher node", 64, 11, {{17, Level1Router, 1, 900, 63}}, {11, 11}},
        {"priorities are unsigned: ours high", 200, 11, {{17, Level1Router, 1, 900, 100}}, {11, 11}},
        {"priorities are unsigned: theirs high", 100, 11, {{17, Level1Router, 1, 5, 200}}, {5, 11}},
        {"other areas never count", 64, 11, {{17, Level2Router, 2, 900, 127}, {18, Level2Router, 7, 1, 255}},
         {11, 11}},
        {"one winner among many, late slot",
         64,
         11,
         {{17, Level1Router, 1, 2, 64}, {18, Level1Router, 2, 999, 99}, {33, Level1Router, 1, 3, 10},
          {49, Level1Router, 1, 12, 64}},
         {12, 11}},
        {"the strongest of several winners holds it",
         64,
         11,
         {{17, Level1Router, 1, 12, 64}, {18, Level1Router, 1, 3, 90}, {19, Level1Router, 1, 30, 90}},
         {30, 11}},
        {"end-node slots never count", 64, 11, {{51, Endnode, 1, 900, 255}}, {11, 11}},
        {"an end node refreshed by a router hello", 64, 11, {{60, Endnode, 1, 12, 64}}, {11, 11}},
        {"a better router heard on the other circuit only", 64, 11, {{17, Level1Router, 1, 12, 100, 1}},
         {11, 12}},
        {"each circuit its own", 64, 11, {{17, Level1Router, 1, 12, 64, 0}, {18, Level2Router, 1, 5, 64, 1}},
         {12, 11}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoneRouter lone(1, c.ownNode, 2, c.ownPriority);
        // The order here must match both Neighbour::circuit and the holder array: index 0 is eth0,
        // index 1 is eth1.
        Circuit* circuits[2] = {lone.circuit, lone.second};
        for (const Neighbour& n : c.neighbours) {
            Adjacency& a = lone.r->adjacencies[n.slot];
            a.type = n.type;
            a.address = {SingleNode, n.area, n.node};
            a.priority = n.priority;
            a.circuit = circuits[n.circuit];
        }
        StartDesignatedRouter(*lone.r, lone.r->circuits, lone.r->circuits.count);
        // Before the start nothing changes, whatever the outcome.
        ElectDesignatedRouter(*lone.r);
        std::string lines;
        for (Circuit* circuit : circuits) {
            EXPECT_EQ(circuit->isDesignatedRouter, 0);
            EXPECT_EQ(circuit->designatedRouter.node, 0);
        }
        // Set by hand instead of waiting for the start timer, since this test never runs the
        // timers.
        lone.r->designatedRouter.ElectionStarted = 1;
        ElectDesignatedRouter(*lone.r);
        for (int i = 0; i < 2; ++i) {
            const bool own = c.holder[i] == c.ownNode;
            EXPECT_EQ(circuits[i]->isDesignatedRouter, own ? 1 : 0) << circuits[i]->name;
            EXPECT_TRUE(SameStation(circuits[i]->designatedRouter, (StationAddress{SingleNode, 1, c.holder[i]})))
                << circuits[i]->name << " held by " << StationAddressText(circuits[i]->designatedRouter).c_str();
            // Only winning is logged here. A circuit lost in its first election gives no line, as
            // the office was never held there.
            if (own) lines += "Now the designated router on " + circuits[i]->name + "\n";
        }
        EXPECT_EQ(lone.Log(), lines);
        ElectDesignatedRouter(*lone.r);  // no change, no line
        EXPECT_EQ(lone.Log(), lines);
    }
}

// Counts timers still in the list, so one that has ended itself no longer appears.
int EndNodesHelloTimers(Router& r) {
    int n = 0;
    for (Timer* t = r.timers.head; t; t = t->next) n += std::string(t->name) == "AllEndNodesHello";
    return n;
}

// Picks frames by the first and fourth bytes of the destination address. The trace keeps earlier
// frames, so the tests below compare running totals rather than new frames.
std::vector<std::vector<uint8_t>> FramesTo(MemorySegment& segment, uint8_t multicastByte3) {
    std::vector<std::vector<uint8_t>> out;
    for (const SentFrame& f : segment.trace)
        if (f.bytes[0] == 0xAB && f.bytes[3] == multicastByte3) out.push_back(f.bytes);
    return out;
}

TEST(Election, StartsAfterFiveSecondsAndEndNodeTimersEndThemselves) {
    LoneRouter lone(1, 11, 2, 64);
    Router& r = *lone.r;
    Circuit& eth0 = *lone.circuit;
    Circuit& eth1 = *lone.second;
    StartDesignatedRouter(r, r.circuits, r.circuits.count);
    ASSERT_EQ(r.designatedRouter.electionCircuitCount, 2);
    ASSERT_NE(r.timers.head, nullptr);
    EXPECT_STREQ(r.timers.head->name, "DesignatedRouter");
    EXPECT_EQ(r.timers.head->due, lone.clock.now + 5);
    EXPECT_EQ(r.timers.head->period, 0);

    // One second short of the due time, so no office may be taken yet.
    lone.clock.Advance(4);
    RunDueTimers(r);
    EXPECT_EQ(eth0.isDesignatedRouter + eth1.isDesignatedRouter, 0);
    lone.clock.Advance(1);
    RunDueTimers(r);  // election, then the end-node timers are due at once
    EXPECT_EQ(eth0.isDesignatedRouter + eth1.isDesignatedRouter, 2);
    EXPECT_EQ(lone.NewLog(), "Now the designated router on eth0\nNow the designated router on eth1\n");
    EXPECT_EQ(EndNodesHelloTimers(r), 2);
    RunDueTimers(r);
    // One hello per circuit to AB-00-00-04-00-00, from our address, as built.
    const auto sent = FramesTo(lone.segment, 4);
    ASSERT_EQ(sent.size(), 2u);
    // Destination, source, protocol type and length take 16 bytes. The source ends in 0B 04
    // because 1.11 is 1 * 1024 + 11 = 0x040B, low byte first; the length 27 is also stored low
    // byte first.
    EXPECT_EQ(std::vector<uint8_t>(sent[0].begin(), sent[0].begin() + 16),
              (std::vector<uint8_t>{0xAB, 0, 0, 4, 0, 0, 0xAA, 0, 4, 0, 0x0B, 0x04, 0x60, 0x03, 27, 0}));
    EXPECT_EQ(sent[0][16], 0x0B);
    lone.clock.Advance(15);
    RunDueTimers(r);
    EXPECT_EQ(FramesTo(lone.segment, 4).size(), 4u);

    // A better router appears on eth0: the office there goes, eth1 keeps its
    // own; eth0's comes back within the period.
    lone.Receive(RouterHello({SingleNode, 1, 12}, 2, 64));
    // Priorities are equal at 64, and node 12 beats our 11.
    EXPECT_EQ(lone.NewLog(), "No longer the designated router on eth0\n");
    EXPECT_EQ(eth1.isDesignatedRouter, 1);
    // The same neighbour now says priority 1, which loses to our 64.
    lone.Receive(RouterHello({SingleNode, 1, 12}, 2, 1));
    EXPECT_EQ(lone.NewLog(), "Now the designated router on eth0\n");
    // eth0's first timer has not come due since the office was lost, so it never noticed and is
    // still listed beside the new one; eth1's is the third.
    EXPECT_EQ(EndNodesHelloTimers(r), 3);
    RunDueTimers(r);  // the new timer sends at once
    EXPECT_EQ(FramesTo(lone.segment, 4).size(), 5u);
    lone.clock.Advance(15);
    RunDueTimers(r);  // eth0's old and new timers both send while designated
    // Five frames so far, plus two from eth0's timers and one from eth1's.
    EXPECT_EQ(FramesTo(lone.segment, 4).size(), 8u);

    lone.Receive(RouterHello({SingleNode, 1, 12}, 2, 100));
    EXPECT_EQ(lone.NewLog(), "No longer the designated router on eth0\n");
    lone.clock.Advance(15);
    RunDueTimers(r);
    EXPECT_EQ(FramesTo(lone.segment, 4).size(), 9u);  // eth1's alone
    // Both eth0 timers came due without the office and ended themselves.
    EXPECT_EQ(EndNodesHelloTimers(r), 1);
}

TEST(Election, OfficeComesBackWhenTheBetterRouterFallsSilent) {
    // Expiry elects again: on a circuit of end nodes no other router hello
    // may ever come to hand the office back.
    LoneRouter lone(1, 11, 2, 64);
    Router& r = *lone.r;
    lone.StartElection();
    // The last argument is the listen time. Silence is allowed for three times that, 30 s, so the
    // 31 s step below is just enough to expire the neighbour. The empty list keeps its adjacency
    // from coming up, so its expiry adds no "Adjacency down" line to the log.
    lone.Receive(RouterHello({SingleNode, 1, 12}, 2, 64, {}, 10));
    EXPECT_EQ(lone.circuit->isDesignatedRouter, 0);
    EXPECT_EQ(lone.NewLog(), "Now the designated router on eth1\n");
    lone.clock.Advance(31);
    PurgeExpiredAdjacencies(r, *r.timers.head, "PurgeAdjacencies", nullptr);
    EXPECT_EQ(lone.circuit->isDesignatedRouter, 1);
    EXPECT_EQ(lone.NewLog(), "Now the designated router on eth0\n");
}

TEST(Election, StopPurgesThenSendsTheEmptyHelloOnEveryCircuit) {
    LoneRouter lone(1, 11, 2, 64);
    Router& r = *lone.r;
    StartDesignatedRouter(r, r.circuits, r.circuits.count);
    // Listing our address brings this adjacency up at once.
    lone.Receive(RouterHello({SingleNode, 1, 20}, 2, 64, {{OwnAddress(r), 0}}));
    lone.Receive(EndnodeHello({SingleNode, 1, 30}));
    // Discards the "Adjacency up" lines, so the next read holds only what the stop writes.
    lone.NewLog();
    StopDesignatedRouter(r);
    EXPECT_EQ(lone.NewLog(), "Adjacency down 1.20 (Slot 17) on eth0: shutdown\nAdjacency down 1.30 (Slot 51) on eth0: shutdown\n");
    // The election never started in this test, yet the stop must still send one frame per circuit.
    const auto sent = FramesTo(lone.segment, 3);
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& f : sent) {
        // A 16-byte header and 27 bytes of message, 43 in all; the offsets below written as 16 + n
        // count from the start of the message.
        ASSERT_EQ(f.size(), 16u + 27u);
        EXPECT_EQ(f[14], 27);
        EXPECT_EQ(f[16 + 18], 8);
        EXPECT_EQ(f[16 + 26], 0);
    }
}

}  // namespace
}  // namespace norvane::test
