// A decision over many rows finds the end-node adjacencies of its rows in one
// pass over the end-node slots; a one-row decision scans them itself. Both
// must choose the same slot: the last end-node slot with the row's node number.
#include <random>

#include "routing_fixture.h"

namespace norvane::test {
namespace {

class DecisionFullPass : public RoutingFixture {
protected:
    // Costs in every column 1..49 of every row, end nodes in most end-node
    // slots (node numbers repeat across areas, circuits and states), a few
    // router adjacencies: about a third of the rows choose a circuit column.
    void Populate(uint32_t seed) {
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> hops(1, 40), cost(1, 1100), node(0, 1023), pick(0, 9);
        for (int row = 0; row < kNodeRows; ++row)
            for (int column = 1; column < kColumns; ++column) SetNode(row, column, hops(random), cost(random));
        for (int slot = kFirstRouterSlot; slot < kFirstRouterSlot + 5; ++slot)
            Place(slot, Level1Router, 1, 900 + slot, 1);
        for (int slot = kFirstEndnodeSlot; slot <= kLastAdjacencySlot; ++slot) {
            if (pick(random) == 0) continue;  // leave some slots free
            Place(slot, Endnode, 1 + pick(random) % 3, node(random), 1 + pick(random) % 2, pick(random) % 2);
        }
    }
};

TEST_F(DecisionFullPass, SameRoutesAsOneRowAtATime) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        Build(1, 1, 1);
        Populate(seed);
        DecideLevel1(r(), 0, kNodeRows - 1);
        std::vector<int32_t> oa(db().OA, db().OA + kNodeRows);
        std::vector<int32_t> minhop(db().Minhop, db().Minhop + kNodeRows);
        std::vector<int32_t> mincost(db().Mincost, db().Mincost + kNodeRows);
        std::vector<int32_t> reach(db().Reach, db().Reach + kNodeRows);

        Build(1, 1, 1);
        Populate(seed);
        for (int n = 0; n < kNodeRows; ++n) DecideLevel1(r(), n, n);
        int refined = 0;
        for (int n = 0; n < kNodeRows; ++n) {
            ASSERT_EQ(db().OA[n], oa[n]) << "row " << n;
            ASSERT_EQ(db().Minhop[n], minhop[n]) << "row " << n;
            ASSERT_EQ(db().Mincost[n], mincost[n]) << "row " << n;
            ASSERT_EQ(db().Reach[n], reach[n]) << "row " << n;
            refined += oa[n] >= kFirstEndnodeSlot;
        }
        EXPECT_GT(refined, 100);  // the refinement was really exercised
    }
}

TEST_F(DecisionFullPass, LastSlotOfTheNodeWins) {
    Build(1, 1, 1);
    SetNode(300, 2, 1, 3);
    SetNode(301, 1, 1, 3);
    Place(60, Endnode, 1, 300, 2);
    Place(700, Endnode, 4, 300, 1, 0);  // later slot, other area, down: still wins
    Place(80, Endnode, 1, 301, 1);
    DecideLevel1(r(), 0, kNodeRows - 1);
    EXPECT_EQ(db().OA[300], 700);
    EXPECT_EQ(db().OA[301], 80);
    EXPECT_EQ(db().OA[302], 0);  // unreachable, no end node: keeps the own column
}

}  // namespace
}  // namespace norvane::test
