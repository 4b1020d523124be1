#include "adjacency/adjacency_table.h"

#include <gtest/gtest.h>

#include "unit/adjacency/hello_frames.h"

namespace norvane::test {
namespace {

struct HookCall {
    int slot;
    int isUp;
    size_t linesBefore;  // adjacency lines in the log when the hook ran
};
std::vector<HookCall> hookCalls;

void RecordHook(Router& r, Adjacency& a) {
    const std::string log = ReadLog(r.log.LogStream);
    size_t lines = 0;
    for (size_t at = log.find("Adjacency "); at != std::string::npos; at = log.find("Adjacency ", at + 1)) ++lines;
    hookCalls.push_back({a.slot, a.isUp, lines});
}

struct Table : ::testing::Test {
    LoneRouter lone{1, 11, 2, 64};
    Router& r = *lone.r;
    const StationAddress self = OwnAddress(r);
    Timer purgeTimer;

    void SetUp() override {
        hookCalls.clear();
        r.AdjacencyChangeHook = RecordHook;
    }
    void HearRouter(const StationAddress& a, bool listsUs, uint8_t priority = 64, uint16_t t3 = 15,
                Circuit* on = nullptr) {
        std::vector<RsEntry> list;
        if (listsUs) list = {{{SingleNode, 1, 99}, 0}, {self, 0x40}};
        lone.Receive(RouterHello(a, 1, priority, list, t3), on);
    }
    void HearEndnode(const StationAddress& a, uint16_t t3 = 15, Circuit* on = nullptr) {
        lone.Receive(EndnodeHello(a, 3, t3), on);
    }
    void Purge() { PurgeExpiredAdjacencies(r, purgeTimer, "PurgeAdjacencies", nullptr); }
};

TEST_F(Table, RouterComesUpOnlyWhenItListsUs) {
    const StationAddress n{SingleNode, 1, 20};
    HearRouter(n, false);
    EXPECT_EQ(r.adjacencies[17].type, Level2Router);
    EXPECT_EQ(r.adjacencies[17].isUp, 0);
    EXPECT_EQ(lone.NewLog(), "");
    EXPECT_TRUE(hookCalls.empty());

    HearRouter(n, true);
    EXPECT_EQ(lone.NewLog(), "Adjacency up 1.20 (Slot 17) on eth0\n");
    ASSERT_EQ(hookCalls.size(), 1u);
    EXPECT_EQ(hookCalls[0].slot, 17);
    EXPECT_EQ(hookCalls[0].isUp, 1);
    EXPECT_EQ(hookCalls[0].linesBefore, 0u);  // the hook runs before the line

    HearRouter(n, true);  // refresh only
    EXPECT_EQ(lone.NewLog(), "");
    EXPECT_EQ(hookCalls.size(), 1u);

    HearRouter(n, false);  // the neighbour forgot us
    EXPECT_EQ(lone.NewLog(), "Adjacency down 1.20 (Slot 17) on eth0: no longer lists this router\n");
    ASSERT_EQ(hookCalls.size(), 2u);
    EXPECT_EQ(hookCalls[1].isUp, 0);
    EXPECT_EQ(hookCalls[1].linesBefore, 1u);
    EXPECT_EQ(r.adjacencies[17].type, Level2Router);

    HearRouter(n, true);
    EXPECT_EQ(lone.NewLog(), "Adjacency up 1.20 (Slot 17) on eth0\n");
    EXPECT_EQ(r.adjacencies.RouterAdjacencyCount, 1);
    EXPECT_EQ(lone.Occupied(), 1);
}

TEST_F(Table, ExpiryAfterThreeListenTimes) {
    struct Case {
        uint16_t t3;
        int after;
        bool present;
    };
    const Case cases[] = {{15, 45, true}, {15, 46, false}, {0, 0, true}, {0, 1, false},
                          {300, 900, true}, {300, 901, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "T3 " << c.t3 << " after " << c.after);
        LoneRouter fresh;
        Timer timer;
        fresh.Receive(EndnodeHello({SingleNode, 1, 30}, 3, c.t3));
        fresh.Receive(RouterHello({SingleNode, 1, 20}, 2, 64, {{OwnAddress(*fresh.r), 0}}, c.t3));
        fresh.NewLog();
        fresh.clock.Advance(c.after);
        PurgeExpiredAdjacencies(*fresh.r, timer, "PurgeAdjacencies", nullptr);
        EXPECT_EQ(fresh.Occupied(), c.present ? 2 : 0);
        EXPECT_EQ(fresh.NewLog(), c.present ? "" : "Adjacency down 1.20 (Slot 17) on eth0: not heard for " + std::to_string(c.after) + " s\n"
                                                     "Adjacency down 1.30 (Slot 51) on eth0: not heard for " + std::to_string(c.after) + " s\n");
        EXPECT_EQ(fresh.r->adjacencies.RouterAdjacencyCount, c.present ? 1 : 0);
        EXPECT_EQ(fresh.r->adjacencies.EndnodeAdjacencyCount, c.present ? 1 : 0);
    }
}

TEST_F(Table, ExpiredSlotIsReusedUnderItsNumber) {
    HearRouter({SingleNode, 1, 20}, false);
    lone.clock.Advance(30);
    HearRouter({SingleNode, 1, 21}, false);  // slot 18
    lone.clock.Advance(20);
    Purge();  // 1.20 silent for 50 s: gone, and it was never up, so nothing is logged
    EXPECT_EQ(lone.NewLog(), "");
    EXPECT_EQ(r.adjacencies[17].type, Free);
    EXPECT_EQ(r.adjacencies[17].slot, 17);
    HearRouter({SingleNode, 1, 22}, true);
    EXPECT_EQ(lone.NewLog(), "Adjacency up 1.22 (Slot 17) on eth0\n");
}

// A station that moved keeps its old adjacency until that expires: hellos on
// another circuit neither refresh it nor bring it up. The next hello after
// the expiry makes it on the new circuit.
TEST_F(Table, HellosOnAnotherCircuitDoNotRefreshAndTheStationMovesAfterExpiry) {
    struct Case {
        const char* what;
        bool router;
    };
    for (const Case& c : {Case{"router", true}, Case{"end node", false}}) {
        SCOPED_TRACE(c.what);
        LoneRouter fresh;
        const StationAddress n{SingleNode, 1, 20};
        const int slot = c.router ? 17 : 51;
        auto hear = [&](Circuit* on) {
            if (c.router) fresh.Receive(RouterHello(n, 1, 64, {{OwnAddress(*fresh.r), 0}}), on);
            else fresh.Receive(EndnodeHello(n), on);
        };
        Timer timer;
        hear(fresh.circuit);
        EXPECT_EQ(fresh.NewLog(), "Adjacency up 1.20 (Slot " + std::to_string(slot) + ") on eth0\n");
        const int64_t heard = fresh.clock.now;
        for (int i = 0; i < 4; ++i) {  // moved: says hello on eth1 every 15 s
            fresh.clock.Advance(15);
            hear(fresh.second);
            PurgeExpiredAdjacencies(*fresh.r, timer, "PurgeAdjacencies", nullptr);
            if (i < 3) {
                EXPECT_EQ(fresh.r->adjacencies[slot].circuit, fresh.circuit);
                EXPECT_EQ(fresh.r->adjacencies[slot].lastHeard, heard);
            }
        }
        // The purge at 60 s takes the old adjacency; the hello just before it was still ignored.
        EXPECT_EQ(fresh.NewLog(), "Adjacency down 1.20 (Slot " + std::to_string(slot) + ") on eth0: not heard for 60 s\n");
        EXPECT_EQ(fresh.Occupied(), 0);
        hear(fresh.second);
        EXPECT_EQ(fresh.NewLog(), "Adjacency up 1.20 (Slot " + std::to_string(slot) + ") on eth1\n");
        ASSERT_NE(FindAdjacency(*fresh.r, n), nullptr);
        EXPECT_EQ(FindAdjacency(*fresh.r, n)->circuit, fresh.second);
        EXPECT_EQ(fresh.Occupied(), 1);
    }
}

// A router hello whose level is not the adjacency's type is a new neighbour:
// the old adjacency goes down (its routes with it) and a new one is made.
TEST_F(Table, RouterThatChangesLevelIsMadeAnew) {
    const StationAddress n{SingleNode, 1, 20};
    const std::vector<RsEntry> listsUs = {{self, 0}};
    lone.Receive(RouterHello(n, 2, 64, listsUs));  // Level 1
    EXPECT_EQ(lone.NewLog(), "Adjacency up 1.20 (Slot 17) on eth0\n");
    EXPECT_EQ(r.adjacencies[17].type, Level1Router);
    lone.Receive(RouterHello(n, 2, 64, listsUs));  // the same level: a refresh
    EXPECT_EQ(lone.NewLog(), "");
    hookCalls.clear();

    lone.Receive(RouterHello(n, 1, 70, listsUs));  // now Level 2
    EXPECT_EQ(lone.NewLog(), "Adjacency down 1.20 (Slot 17) on eth0: level changed\nAdjacency up 1.20 (Slot 17) on eth0\n");
    ASSERT_EQ(hookCalls.size(), 2u);
    EXPECT_EQ(hookCalls[0].isUp, 0);
    EXPECT_EQ(hookCalls[1].isUp, 1);
    EXPECT_EQ(r.adjacencies[17].type, Level2Router);
    EXPECT_EQ(r.adjacencies[17].priority, 70);

    // Back to Level 1 in a hello that does not list us yet: down, and the new
    // adjacency waits for the two-way test.
    lone.Receive(RouterHello(n, 2, 64));
    EXPECT_EQ(lone.NewLog(), "Adjacency down 1.20 (Slot 17) on eth0: level changed\n");
    EXPECT_EQ(r.adjacencies[17].type, Level1Router);
    EXPECT_EQ(r.adjacencies[17].isUp, 0);
    // A change of level before it ever came up logs nothing.
    lone.Receive(RouterHello(n, 1, 64));
    EXPECT_EQ(lone.NewLog(), "");
    EXPECT_EQ(r.adjacencies[17].type, Level2Router);
    EXPECT_EQ(r.adjacencies.RouterAdjacencyCount, 1);
    EXPECT_EQ(lone.Occupied(), 1);
}

TEST_F(Table, EndnodeAndRouterHellosOfOneStation) {
    // An end-node hello brings up a router adjacency that is not up.
    const StationAddress m{SingleNode, 1, 21};
    HearRouter(m, false);
    HearEndnode(m);
    EXPECT_EQ(lone.NewLog(), "Adjacency up 1.21 (Slot 17) on eth0\n");
    EXPECT_EQ(r.adjacencies[17].type, Level2Router);

    // An end node that has become a router: the end-node adjacency goes and
    // a router adjacency is made, which waits for the two-way test.
    const StationAddress e{SingleNode, 1, 30};
    HearEndnode(e, 15, lone.second);
    EXPECT_EQ(lone.NewLog(), "Adjacency up 1.30 (Slot 51) on eth1\n");
    HearRouter(e, false, 77, 40, lone.second);
    EXPECT_EQ(lone.NewLog(), "Adjacency down 1.30 (Slot 51) on eth1: level changed\n");
    EXPECT_EQ(r.adjacencies[51].type, Free);
    ASSERT_NE(FindAdjacency(r, e), nullptr);
    const Adjacency& a = *FindAdjacency(r, e);
    EXPECT_EQ(a.slot, 18);
    EXPECT_EQ(a.type, Level2Router);
    EXPECT_EQ(a.priority, 77);
    EXPECT_EQ(a.listenTime, 40);
    EXPECT_EQ(a.circuit, lone.second);
    EXPECT_EQ(r.adjacencies.RouterAdjacencyCount, 2);
    EXPECT_EQ(r.adjacencies.EndnodeAdjacencyCount, 0);
    EXPECT_EQ(lone.Occupied(), 2);
}

TEST_F(Table, EvictionKeepsTheThirtyThreeMostWanted) {
    struct Case {
        const char* what;
        uint8_t newcomerPriority;
        StationAddress newcomer;
        int victimNode;  // 0: the newcomer itself
    };
    // Routers 2.1 .. 2.33 (other area, Level 2) with priority 64, except 2.5 at 40.
    const Case cases[] = {
        {"lowest priority goes first", 100, {SingleNode, 2, 500}, 5},
        {"newcomer below everybody", 10, {SingleNode, 2, 500}, 0},
        {"newcomer ties the lowest, lower address", 40, {SingleNode, 1, 900}, 0},
        {"newcomer ties the lowest, higher address", 40, {SingleNode, 2, 600}, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoneRouter fresh(1, 11, 2, 64);
        for (int node = 1; node <= 33; ++node)
            fresh.Receive(RouterHello({SingleNode, 2, node}, 1, node == 5 ? 40 : 64,
                                      {{OwnAddress(*fresh.r), 0}}));
        fresh.NewLog();
        ASSERT_EQ(fresh.r->adjacencies.RouterAdjacencyCount, 33);
        const StationAddress newcomer = c.newcomer;
        fresh.Receive(RouterHello(newcomer, 1, c.newcomerPriority));
        EXPECT_EQ(fresh.r->adjacencies.RouterAdjacencyCount, 33);
        EXPECT_EQ(fresh.r->adjacencies[50].type, Free);
        EXPECT_EQ(fresh.r->adjacencies[50].slot, 50);
        EXPECT_EQ(fresh.NewLog(), c.victimNode ? "Adjacency down 2." + std::to_string(c.victimNode) +
                                                     " (Slot " + std::to_string(16 + c.victimNode) +
                                                     ") on eth0: its slot was given to a router of higher priority\n"
                                               : "");
        Adjacency* found = FindAdjacency(*fresh.r, newcomer);
        if (c.victimNode == 0) {
            EXPECT_EQ(found, nullptr);
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->slot, 16 + c.victimNode);  // the victim's slot
            EXPECT_EQ(found->priority, c.newcomerPriority);
            EXPECT_EQ(found->isUp, 0);
            EXPECT_EQ(FindAdjacency(*fresh.r, {SingleNode, 2, c.victimNode}), nullptr);
        }
    }
}

TEST_F(Table, EvictedUpRouterGoesDownAndAddressBreaksTies) {
    // Equal priorities everywhere: the lowest 16-bit address goes, area first.
    for (int i = 0; i < 33; ++i)
        HearRouter({SingleNode, i == 20 ? 1 : 3, 100 + i}, i == 20);
    EXPECT_EQ(lone.NewLog(), "Adjacency up 1.120 (Slot 37) on eth0\n");
    hookCalls.clear();
    HearRouter({SingleNode, 3, 1}, true);
    EXPECT_EQ(lone.NewLog(), "Adjacency down 1.120 (Slot 37) on eth0: its slot was given to a router of higher priority\n"
              "Adjacency up 3.1 (Slot 37) on eth0\n");
    ASSERT_EQ(hookCalls.size(), 2u);
    EXPECT_EQ(hookCalls[0].slot, 37);
    EXPECT_EQ(hookCalls[0].isUp, 0);
    EXPECT_EQ(hookCalls[1].slot, 37);
    EXPECT_EQ(hookCalls[1].isUp, 1);
}

TEST_F(Table, EndnodeSlotsRunOutAndComeBack) {
    // One area holds only 1024 node numbers, ours among them, so the full
    // table is laid out by hand: 1024 end nodes, all heard just now.
    for (int slot = kFirstEndnodeSlot; slot <= kLastAdjacencySlot; ++slot) {
        Adjacency& a = r.adjacencies[slot];
        a.type = Endnode;
        a.address = {SingleNode, 2, slot - kFirstEndnodeSlot};
        a.circuit = lone.circuit;
        a.listenTime = 15;
        a.lastHeard = lone.clock.now;
        a.isUp = 1;
    }
    r.adjacencies.EndnodeAdjacencyCount = 1024;

    const StationAddress late{SingleNode, 1, 30};
    HearEndnode(late);
    EXPECT_EQ(FindAdjacency(r, late), nullptr);
    EXPECT_EQ(lone.NewLog(), "");
    EXPECT_TRUE(hookCalls.empty());
    EXPECT_EQ(r.adjacencies.EndnodeAdjacencyCount, 1024);

    // Router slots are apart: a router still gets in.
    HearRouter({SingleNode, 1, 20}, true);
    EXPECT_EQ(lone.NewLog(), "Adjacency up 1.20 (Slot 17) on eth0\n");

    r.adjacencies[600].lastHeard -= 46;  // one end node fell silent
    Purge();
    EXPECT_EQ(lone.NewLog(), "Adjacency down 2.549 (Slot 600) on eth0: not heard for 46 s\n");
    HearEndnode(late);
    ASSERT_NE(FindAdjacency(r, late), nullptr);
    EXPECT_EQ(FindAdjacency(r, late)->slot, 600);
    EXPECT_EQ(lone.NewLog(), "Adjacency up 1.30 (Slot 600) on eth0\n");
    EXPECT_EQ(r.adjacencies.EndnodeAdjacencyCount, 1024);
}

TEST_F(Table, PurgeAllTakesEverythingDownEvenWhatNeverCameUp) {
    HearRouter({SingleNode, 1, 20}, true);
    HearRouter({SingleNode, 1, 21}, false);
    HearEndnode({SingleNode, 1, 30});
    lone.NewLog();
    hookCalls.clear();
    PurgeAllAdjacencies(r);
    EXPECT_EQ(lone.NewLog(),
              "Adjacency down 1.20 (Slot 17) on eth0: shutdown\nAdjacency down 1.21 (Slot 18) on eth0: shutdown\n"
              "Adjacency down 1.30 (Slot 51) on eth0: shutdown\n");
    EXPECT_EQ(hookCalls.size(), 3u);
    EXPECT_EQ(lone.Occupied(), 0);
    EXPECT_EQ(r.adjacencies.RouterAdjacencyCount, 0);
    EXPECT_EQ(r.adjacencies.EndnodeAdjacencyCount, 0);
    for (int slot = 1; slot <= kLastAdjacencySlot; ++slot) ASSERT_EQ(r.adjacencies[slot].slot, slot);
}

}  // namespace
}  // namespace norvane::test
