// A routing message that carried a change goes out again at the next two
// update ticks, so that one lost copy does not freeze a count; a newer change
// starts the repeats again; full refreshes are not repeated.
#include "link/frame.h"
#include "routing_fixture.h"
#include "support/sim_network.h"

namespace norvane::test {
namespace {

enum Action { Quiet, Change, SameAgain, Refresh };

struct Tick {
    Action action;
    int cost;      // of the route after a Change
    int messages;  // carrying the watched row on circuit 1 in this tick
};

struct Scenario {
    const char* what;
    std::vector<Tick> ticks;
};

// Node 40 (in the block from 32) and area 5 reached through 1.9 on circuit 2,
// so that circuit 1 is told the route as it is.
class Repeats : public RoutingFixture {
protected:
    void SetUp() override {
        Build(1, 1, 2, 2);
        r().circuits[1].up = 1;
        r().circuits[2].up = 1;
        Place(17, Level2Router, 1, 9, 2);
        ClearFlags();
    }

    void Offer(bool area, int cost) {
        if (area) {
            SetArea(5, 17, 1, cost);
            DecideLevel2(r(), 5, 5);
        } else {
            SetNode(40, 17, 1, cost);
            DecideLevel1(r(), 40, 40);
        }
    }

    // The messages of this tick on circuit 1 that carry the watched row, and
    // the row's entry in the last of them.
    int Watched(bool area, size_t from, uint16_t& entry) {
        int n = 0;
        const auto& trace = segments[0].trace;
        for (size_t i = from; i < trace.size(); ++i) {
            const uint8_t* m = trace[i].bytes.data() + kFrameHeaderLength;
            if (area ? m[0] != 9 : m[0] != 7 || GetLe16(m + 6) != 32) continue;
            ++n;
            entry = GetLe16(m + 8 + 2 * (area ? 5 - 1 : 40 - 32));
        }
        return n;
    }
};

TEST_F(Repeats, AChangeGoesOutThreeTimesAndANewerOneStartsAgain) {
    const Scenario scenarios[] = {
        {"a change: sent, then twice again", {{Change, 4, 1}, {Quiet, 0, 1}, {Quiet, 0, 1}, {Quiet, 0, 0}}},
        {"a second change restarts the repeats",
         {{Change, 4, 1}, {Quiet, 0, 1}, {Change, 6, 1}, {Quiet, 0, 1}, {Quiet, 0, 1}, {Quiet, 0, 0}}},
        {"a decision that changes nothing sends nothing", {{SameAgain, 0, 0}, {Quiet, 0, 0}}},
        {"a refresh goes out once", {{Refresh, 0, 1}, {Quiet, 0, 0}, {Quiet, 0, 0}}},
        {"a refresh while repeats are due is one of them",
         {{Change, 4, 1}, {Refresh, 0, 1}, {Quiet, 0, 1}, {Quiet, 0, 0}}},
    };
    for (bool area : {false, true}) {
        for (const Scenario& s : scenarios) {
            SCOPED_TRACE(::testing::Message() << (area ? "Level 2: " : "Level 1: ") << s.what);
            SetUp();
            Offer(area, 2);
            ClearFlags();
            int cost = 2;
            for (size_t t = 0; t < s.ticks.size(); ++t) {
                const Tick& tick = s.ticks[t];
                if (tick.action == Change) Offer(area, cost = tick.cost);
                if (tick.action == SameAgain) Offer(area, cost);
                if (tick.action == Refresh) BCT1Expired(r(), dummyTimer, "BCT1 Timer", nullptr);
                const size_t from = segments[0].trace.size();
                UpdateTick(r(), dummyTimer, "Update", nullptr);
                uint16_t entry = 0;
                EXPECT_EQ(Watched(area, from, entry), tick.messages) << "tick " << t;
                // Every copy carries the route as it is at its tick.
                if (tick.messages > 0) {
                    EXPECT_EQ(entry, Encode(1, cost)) << "tick " << t;
                }
            }
        }
    }
}

// Changes wait for a circuit that is down; one that comes up starts with its
// whole table, as a refresh, and repeats nothing of what it did not carry.
TEST_F(Repeats, ACircuitThatComesUpStartsWithoutRepeats) {
    r().circuits[1].up = 0;
    Offer(false, 4);
    r().circuits[1].up = 1;
    CircuitStateChanged(r(), r().circuits[1]);
    size_t from = segments[0].trace.size();
    UpdateTick(r(), dummyTimer, "Update", nullptr);
    EXPECT_EQ(segments[0].trace.size() - from, 33u);  // 32 blocks and the Level 2 message
    from = segments[0].trace.size();
    UpdateTick(r(), dummyTimer, "Update", nullptr);
    EXPECT_EQ(segments[0].trace.size(), from);
}

// The whole table a new neighbour is sent counts as a change on its circuit:
// one lost message of it would otherwise leave the neighbour without those
// routes until the next refresh, minutes later.
TEST_F(Repeats, ANewNeighboursTableIsRepeatedLikeAChange) {
    Adjacency& newcomer = Place(18, Level2Router, 1, 12, 1);
    AdjacencyStateChanged(r(), newcomer);
    for (int tick = 1; tick <= 4; ++tick) {
        SCOPED_TRACE(tick);
        const size_t from = segments[0].trace.size();
        UpdateTick(r(), dummyTimer, "Update", nullptr);
        // 32 blocks and the Level 2 message at the tick and the two after it.
        EXPECT_EQ(segments[0].trace.size() - from, tick <= 3 ? 33u : 0u);
    }
}

// Chain 1.1 - 1.2 - 1.3; 1.3 stops. The message in which 1.2 tells 1.1 that
// 1.3 is gone is lost: its repeat tells 1.1 a second later, instead of the
// next full refresh minutes later.
TEST(RepeatsNetwork, OneLostChangeIsMadeGoodAtTheNextTick) {
    Chain chain(1);
    SimNetwork& net = chain.net;
    Router &a = chain.a, &b = chain.b;
    MemorySegment& ab = chain.ab;
    net.StartAll();
    net.RunFor(40);
    ASSERT_EQ(a.routing.Reach[3], 1);

    MemoryPort(chain.c1).connected = false;
    ab.loseRoutingMessages = 1;  // the first routing message on 1.1's link from now on
    int seconds = 0;
    while (b.routing.Reach[3] == 1 && seconds++ < 60) net.RunFor(1);
    ASSERT_EQ(b.routing.Reach[3], 0);
    net.RunFor(2);
    EXPECT_EQ(ab.loseRoutingMessages, 0);  // the change was lost
    EXPECT_EQ(a.routing.Reach[3], 0);
}

}  // namespace
}  // namespace norvane::test
