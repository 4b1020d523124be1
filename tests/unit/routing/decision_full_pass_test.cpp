// A decision over many rows finds the end-node adjacencies of its rows in one
// pass over the end-node slots; a one-row decision scans them itself. Both
// must choose the same slot: the last end-node slot with the row's node number.
#include <cstring>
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

// A routing message's entries are decided with what was read of the adjacency
// table once for the whole message. The tables must end as they would with a
// decision of each row on its own, end-node step and send flags included.
TEST_F(DecisionFullPass, RoutingMessageSameAsDecidingEachRowAlone) {
    struct Case {
        uint32_t seed;
        bool level2;
    };
    for (const Case& c : {Case{1, false}, Case{2, false}, Case{3, true}, Case{4, true}}) {
        SCOPED_TRACE(c.seed);
        // Entries from the router in slot 17 (1.917): unreachable ones, cheap
        // ones that win their rows, dear ones that lose them; two segments.
        std::mt19937 random(c.seed);
        std::uniform_int_distribution<int> pick(0, 2), hops(0, 29), cost(0, 1000);
        auto entries = [&](size_t count) {
            std::vector<uint16_t> e(count);
            for (auto& v : e) {
                const int kind = pick(random);
                v = kind == 0 ? Encode(Infh, Infc) : kind == 1 ? Encode(0, pick(random)) : Encode(hops(random), cost(random));
            }
            return e;
        };
        const int rows = c.level2 ? kAreaRows : kNodeRows;
        const std::vector<SegmentSpec> segments =
            c.level2 ? std::vector<SegmentSpec>{{1, entries(30)}, {40, entries(23)}}
                     : std::vector<SegmentSpec>{{0, entries(700)}, {760, entries(264)}};
        const std::vector<uint8_t> bytes = MakeRoutingMessage(c.level2 ? 9 : 7, 1, 917, segments);

        auto populate = [&] {
            Build(1, 1, c.level2 ? 2 : 1);
            Populate(c.seed);
            std::mt19937 areas(c.seed);
            std::uniform_int_distribution<int> h(1, 40), k(1, 1100);
            for (int a = 1; a < kAreaRows && c.level2; ++a)
                for (int column = 1; column < kColumns; ++column) SetArea(a, column, h(areas), k(areas));
            if (c.level2)
                for (int slot = kFirstRouterSlot; slot < kFirstRouterSlot + 5; ++slot)
                    r().adjacencies[slot].type = Level2Router;
            DecideLevel1(r(), 0, kNodeRows - 1);
            if (c.level2) DecideLevel2(r(), 1, kAreaRows - 1);
            ClearFlags();
        };

        populate();
        RoutingMessage& m = r().receivedRoutingMessage;
        ASSERT_TRUE(ParseRoutingMessage(r(), PayloadOf(bytes), m));
        Circuit& arrival = *r().adjacencies[kFirstRouterSlot].circuit;
        if (c.level2) ApplyLevel2RoutingMessage(r(), arrival, m);
        else ApplyLevel1RoutingMessage(r(), arrival, m);
        const RoutingDatabase applied = db();
        int refined = 0;
        for (int n = 0; n < kNodeRows; ++n) refined += applied.OA[n] >= kFirstEndnodeSlot;

        // The same entries written by hand, each row then decided on its own.
        populate();
        const int32_t circuitCost = r().adjacencies[kFirstRouterSlot].circuit->cost;
        for (const SegmentSpec& segment : segments)
            for (size_t i = 0; i < segment.entries.size(); ++i) {
                const int id = segment.startId + static_cast<int>(i);
                if (id >= rows) break;
                const uint16_t e = segment.entries[i];
                if (c.level2) {
                    SetArea(id, kFirstRouterSlot, (e >> 10) + 1, (e & 1023) + circuitCost);
                    DecideLevel2(r(), id, id);
                } else {
                    SetNode(id, kFirstRouterSlot, (e >> 10) + 1, (e & 1023) + circuitCost);
                    DecideLevel1(r(), id, id);
                }
            }
        for (int n = 0; n < kNodeRows; ++n) {
            ASSERT_EQ(applied.OA[n], db().OA[n]) << "row " << n;
            ASSERT_EQ(applied.Minhop[n], db().Minhop[n]) << "row " << n;
            ASSERT_EQ(applied.Mincost[n], db().Mincost[n]) << "row " << n;
            ASSERT_EQ(applied.Reach[n], db().Reach[n]) << "row " << n;
            for (int s = 1; s <= kCircuitSlots; ++s) ASSERT_EQ(applied.SRM[n][s], db().SRM[n][s]) << "row " << n;
        }
        for (int a = 1; a < kAreaRows && c.level2; ++a) {
            ASSERT_EQ(applied.AOA[a], db().AOA[a]) << "area " << a;
            ASSERT_EQ(applied.AMinhop[a], db().AMinhop[a]) << "area " << a;
            ASSERT_EQ(applied.AMincost[a], db().AMincost[a]) << "area " << a;
            ASSERT_EQ(applied.AReach[a], db().AReach[a]) << "area " << a;
            for (int s = 1; s <= kCircuitSlots; ++s) ASSERT_EQ(applied.ASRM[a][s], db().ASRM[a][s]) << "area " << a;
        }
        EXPECT_EQ(applied.Attached, db().Attached);
        EXPECT_EQ(std::memcmp(&applied, &db(), sizeof applied), 0);
        EXPECT_GT(refined, 100);  // the end-node step was really taken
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
