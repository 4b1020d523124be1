// Routes offered by a router whose adjacency never came up are held in its
// column, unused; they must not outlive the adjacency, neither after its
// expiry nor after its eviction, or the next router in the slot would start
// with them.
#include "adjacency/adjacency_table.h"
#include "routing_fixture.h"

namespace norvane::test {
namespace {

class RemovedRouter : public RoutingFixture {
protected:
    // A router 1.20 heard once (its hello did not list us), then its routing
    // message offering node 5 at 2 hops, cost 6: held, not used.
    Adjacency& LearnFromRouterThatIsNotUp() {
        Build(1, 11, 1);
        r().AdjacencyChangeHook = AdjacencyStateChanged;
        RouterHelloReceived(r(), StationAddress{SingleNode, 1, 20}, r().circuits[1], Level1Router, 64, 15,
                            nullptr, 0);
        Adjacency* a = FindAdjacency(r(), StationAddress{SingleNode, 1, 20});
        EXPECT_NE(a, nullptr);
        EXPECT_EQ(a->isUp, 0);
        const auto m = MakeRoutingMessage(7, 1, 20, {{5, {Encode(2, 6)}}});
        RoutingMessage parsed;
        EXPECT_TRUE(ParseRoutingMessage(r(), PayloadOf(m), parsed));
        ApplyLevel1RoutingMessage(r(), r().circuits[1], parsed);
        EXPECT_EQ(db().Hop[5][a->slot], 3);
        EXPECT_EQ(db().Reach[5], 0);
        return *a;
    }
};

TEST_F(RemovedRouter, ExpiryForgetsItsColumn) {
    const int slot = LearnFromRouterThatIsNotUp().slot;
    clock.Advance(46);
    PurgeExpiredAdjacencies(r(), dummyTimer, "PurgeAdjacencies", nullptr);
    EXPECT_EQ(FindAdjacency(r(), StationAddress{SingleNode, 1, 20}), nullptr);
    EXPECT_EQ(db().Hop[5][slot], Infh);
    EXPECT_EQ(db().Cost[5][slot], Infc);
    EXPECT_EQ(db().Reach[5], 0);
    EXPECT_EQ(Log().find("Adjacency down"), std::string::npos);  // it never was up
}

TEST_F(RemovedRouter, EvictionDoesNotHandItsRoutesToTheNewcomer) {
    const int slot = LearnFromRouterThatIsNotUp().slot;
    r().adjacencies[slot].priority = 1;  // the least wanted router
    for (int node = 100; r().adjacencies.RouterAdjacencyCount < kMaxRouterAdjacencies; ++node)
        RouterHelloReceived(r(), StationAddress{SingleNode, 1, node}, r().circuits[1], Level1Router, 64, 15,
                            nullptr, 0);
    RouterHelloReceived(r(), StationAddress{SingleNode, 1, 900}, r().circuits[1], Level1Router, 64, 15,
                        nullptr, 0);
    EXPECT_EQ(FindAdjacency(r(), StationAddress{SingleNode, 1, 20}), nullptr);
    ASSERT_TRUE(SameStation(r().adjacencies[slot].address, StationAddress{SingleNode, 1, 900}));
    EXPECT_EQ(db().Hop[5][slot], Infh);
    EXPECT_EQ(db().Reach[5], 0);
}

}  // namespace
}  // namespace norvane::test
