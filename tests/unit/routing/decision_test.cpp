/*
 * Writes offers of hops and cost into columns of the routing tables, runs a decision over a range
 * of rows and checks the chosen column, the resulting route and the send flags per circuit. Other
 * tests report a changed adjacency or circuit instead and check what that writes, decides and
 * flags. Offers take effect at the next decision of their row, and flags stay set until
 * ClearFlags, so tests clear them before the step whose flags they examine.
 */
#include "routing_fixture.h"

namespace norvane::test {
namespace {

class Decision : public RoutingFixture {};

TEST_F(Decision, InitialTablesAndTimers) {
    Build(5, 11, 2);
    EXPECT_EQ(db().Hop[11][0], 0);
    EXPECT_EQ(db().Cost[11][0], 0);
    EXPECT_EQ(db().Minhop[11], 0);
    EXPECT_EQ(db().Reach[11], 1);
    EXPECT_EQ(NodeFlagsSet(11), kCircuitSlots);  // the own row changed from 31/1023
    EXPECT_EQ(db().Reach[12], 0);
    EXPECT_EQ(db().Minhop[12], Infh);
    EXPECT_EQ(NodeFlagsSet(12), 0);
    EXPECT_EQ(db().AMinhop[5], 0);
    EXPECT_EQ(db().AReach[5], 1);
    EXPECT_EQ(AreaFlagsSet(5), kCircuitSlots);
    EXPECT_EQ(db().AReach[6], 0);
    EXPECT_EQ(db().Attached, 0);
    EXPECT_EQ(db().Hop[0][0], Infh);
    EXPECT_EQ(db().Cost[0][0], Infc);
    for (int i = 0; i <= kMaxCircuits; ++i) EXPECT_EQ(r().circuits[i].slot, i);

    // Newest first: the BCT1 Timer was added after the T1 Timer.
    const Timer* bct1 = r().timers.head;
    ASSERT_NE(bct1, nullptr);
    ASSERT_NE(bct1->next, nullptr);
    const Timer* t1 = bct1->next;
    EXPECT_STREQ(bct1->name, "BCT1 Timer");
    EXPECT_EQ(bct1->due, clock.now + 180);
    EXPECT_EQ(bct1->period, 180);
    EXPECT_STREQ(t1->name, "T1 Timer");
    EXPECT_EQ(t1->due, clock.now + 600);
    EXPECT_EQ(t1->period, 600);
    // The end of the list proves that no third timer was started.
    EXPECT_EQ(t1->next, nullptr);
}

// Slots below kFirstRouterColumn are circuit columns, which have no adjacency and so no address
// here; their area and node stay 0. Area 0 with a router slot leaves that slot free.
struct TieCase {
    const char* what;
    int slotA, areaA, nodeA;  // the first competitor
    int slotB, areaB, nodeB;  // the second, same cost
    int expected;             // column chosen
};

TEST_F(Decision, EqualCostGoesToHigherAddress) {
    const TieCase cases[] = {
        {"1.12 before 1.7", 17, 1, 12, 18, 1, 7, 17},
        {"1.7 before 1.12", 17, 1, 7, 18, 1, 12, 18},
        {"area counts above node", 17, 2, 1, 18, 1, 1023, 17},
        {"equal addresses keep the earlier column", 20, 1, 9, 30, 1, 9, 20},
        {"free slot counts as 0", 17, 1, 7, 18, 0, 0, 17},
        {"router beats circuit column", 1, 0, 0, 19, 1, 2, 19},
        {"circuit column 1 and 2 keep the first", 1, 0, 0, 2, 0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Build(1, 1, 1);
        if (c.slotA >= kFirstRouterColumn) Place(c.slotA, Level1Router, c.areaA, c.nodeA, 1);
        if (c.slotB >= kFirstRouterColumn && c.areaB != 0) Place(c.slotB, Level1Router, c.areaB, c.nodeB, 1);
        // Both columns offer 2 hops at cost 8, which leaves the choice to the addresses. For
        // example, 2.1 beats 1.1023 because the area is compared before the node.
        SetNode(40, c.slotA, 2, 8);
        SetNode(40, c.slotB, 2, 8);
        DecideLevel1(r(), 40, 40);
        EXPECT_EQ(db().OA[40], c.expected);
        EXPECT_EQ(db().Mincost[40], 8);
        EXPECT_EQ(db().Minhop[40], 2);
    }
}

// The status view shows when a row's route last changed: its cost, hops or
// next hop; a decision that keeps all three keeps the time.
TEST_F(Decision, RowsRememberWhenTheirRouteLastChanged) {
    Build(1, 1, 2);
    Place(17, Level2Router, 1, 7, 1);
    Place(18, Level2Router, 1, 12, 2);
    const int64_t start = clock.now;
    struct Step {
        const char* what;
        int column, hops, cost;
        bool changes;
    };
    // Column 18 holds 2/8 when column 17 worsens to 3/9, so the fourth step leaves the route
    // alone. The last step keeps next hop and hops, and the lower cost alone renews the time.
    const Step steps[] = {
        {"a first route", 17, 2, 8, true},
        {"the same offer again", 17, 2, 8, false},
        {"an equal offer through a higher address: the next hop moves", 18, 2, 8, true},
        {"a worse offer elsewhere", 17, 3, 9, false},
        {"cheaper", 18, 2, 6, true},
    };
    int64_t expected = start;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // Time moves before every step, so a time renewed without a change would differ from the
        // expected one.
        clock.Advance(10);
        if (s.changes) expected = clock.now;
        SetNode(40, s.column, s.hops, s.cost);
        DecideLevel1(r(), 40, 40);
        SetArea(9, s.column, s.hops, s.cost);
        DecideLevel2(r(), 9, 9);
        EXPECT_EQ(db().changedAt[40], expected);
        EXPECT_EQ(db().AChangedAt[9], expected);
    }
}

// A move to an equal route changes what is sent only where the route is
// sent as unreachable: on the circuit of the router it leads through.
TEST_F(Decision, MovingToAnEqualRouteFlagsOnlyTheCircuitsItIsPoisonedOn) {
    struct Case {
        const char* what;
        int newCircuit;                  // of 1.12, the new next hop; 1.7 is on circuit 1
        // The circuits whose messages change. When the route moves from circuit 1 to circuit 2,
        // circuit 1 goes from unreachable to the real route and circuit 2 the other way; the
        // remaining circuits are told 2/8 before and after. A move within circuit 1 alters no
        // message.
        std::vector<int> flaggedCircuits;
    } cases[] = {
        {"same circuit", 1, {}},
        {"other circuit", 2, {1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Build(1, 1, 1);
        Place(17, Level1Router, 1, 7, 1);
        Place(18, Level1Router, 1, 12, c.newCircuit);
        SetNode(40, 17, 2, 8);
        DecideLevel1(r(), 40, 40);
        EXPECT_EQ(db().OA[40], 17);
        EXPECT_EQ(NodeFlagsSet(40), kCircuitSlots);

        // The first route flagged every circuit, which would hide what the move itself flags.
        ClearFlags();
        SetNode(40, 18, 2, 8);  // same hops and cost through 1.12
        DecideLevel1(r(), 40, 40);
        EXPECT_EQ(db().OA[40], 18);
        std::vector<int> flagged;
        for (int s = 1; s <= kCircuitSlots; ++s)
            if (db().SRM[40][s]) flagged.push_back(s);
        EXPECT_EQ(flagged, c.flaggedCircuits);

        SetNode(40, 18, 3, 8);  // same cost, different hops: a change
        DecideLevel1(r(), 40, 40);
        // Column 17 still offers cost 8 with 2 hops, yet the route stays with 1.12 at 3 hops: at
        // equal cost the address decides and fewer hops do not help.
        EXPECT_EQ(db().Minhop[40], 3);
        EXPECT_EQ(NodeFlagsSet(40), kCircuitSlots);
    }
}

// Up to 30 hops and cost 1022 a route counts as reachable. Going past either limit sets both
// results to 31/1023: 40/1022 fails by its hops alone, 30/5000 by its cost alone.
struct ClampCase {
    int hops, cost;
    int reach, minhop, mincost;
};

TEST_F(Decision, ClampsAtMaximumHopsAndCost) {
    const ClampCase cases[] = {
        {30, 1022, 1, 30, 1022}, {31, 100, 0, Infh, Infc},  {5, 1023, 0, Infh, Infc},
        {64, 2046, 0, Infh, Infc}, {1, 1, 1, 1, 1},          {40, 1022, 0, Infh, Infc},
        {30, 5000, 0, Infh, Infc},
    };
    for (int level = 1; level <= 2; ++level) {
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << "level " << level << " " << c.hops << "/" << c.cost);
            Build(3, 1, level);
            Place(17, level == 1 ? Level1Router : Level2Router, 3, 2, 1);
            SetNode(40, 17, c.hops, c.cost);
            DecideLevel1(r(), 40, 40);
            EXPECT_EQ(db().Reach[40], c.reach);
            EXPECT_EQ(db().Minhop[40], c.minhop);
            EXPECT_EQ(db().Mincost[40], c.mincost);
            // A clamped route equals the 31/1023 the row already held, so nothing changed and
            // nothing is flagged.
            EXPECT_EQ(NodeFlagsSet(40), c.reach ? kCircuitSlots : 0);
            if (level == 2) {
                SetArea(9, 17, c.hops, c.cost);
                DecideLevel2(r(), 9, 9);
                EXPECT_EQ(db().AReach[9], c.reach);
                EXPECT_EQ(db().AMinhop[9], c.minhop);
                EXPECT_EQ(db().AMincost[9], c.mincost);
                // Area 9 is not the own area 3, so reaching it is what attaches the router.
                EXPECT_EQ(db().Attached, c.reach);
            }
        }
    }
}

TEST_F(Decision, EndnodeAdjacencyNamesTheRoute) {
    Build(1, 1, 1);
    // Must be set before the adjacency is reported, since that step takes the circuit's cost into
    // the end node's row.
    r().circuits[2].cost = 3;
    Adjacency& e = Place(60, Endnode, 1, 300, 2);
    AdjacencyStateChanged(r(), e);
    EXPECT_EQ(db().Hop[300][2], 1);
    EXPECT_EQ(db().Cost[300][2], 3);
    EXPECT_EQ(db().Reach[300], 1);
    EXPECT_EQ(db().Minhop[300], 1);
    EXPECT_EQ(db().Mincost[300], 3);
    // The decision picks circuit column 2, then replaces it with the slot of the end-node
    // adjacency, so OA can hold a slot number beyond the table's columns.
    EXPECT_EQ(db().OA[300], 60);

    // A later end-node slot with the same node number wins, whatever its area, circuit or state.
    Place(90, Endnode, 4, 300, 1, 0);
    DecideLevel1(r(), 300, 300);
    EXPECT_EQ(db().OA[300], 90);

    // A cheaper router route is not refined.
    Place(17, Level1Router, 1, 2, 1);
    // Cost 2 beats the circuit column's 3 although it takes one hop more.
    SetNode(300, 17, 2, 2);
    DecideLevel1(r(), 300, 300);
    EXPECT_EQ(db().OA[300], 17);
    SetNode(300, 17, Infh, Infc);

    // Marking slot 90 down would not be enough, because a down end node still names the route. The
    // slot number is restored since the fresh value does not carry it.
    r().adjacencies[90] = Adjacency{};
    r().adjacencies[90].slot = 90;
    e.isUp = 0;
    AdjacencyStateChanged(r(), e);
    EXPECT_EQ(db().Hop[300][2], Infh);
    EXPECT_EQ(db().Cost[300][2], Infc);
    EXPECT_EQ(db().Reach[300], 0);
    EXPECT_EQ(db().Minhop[300], Infh);
    EXPECT_EQ(db().Mincost[300], Infc);
}

TEST_F(Decision, EndnodeWithoutAUsableRowChangesNothing) {
    Build(1, 1, 1);
    // Node 0 is the nearest-Level-2-router row; an end node must not take it.
    Adjacency& zero = Place(60, Endnode, 1, 0, 1);
    // An accepted end node would put hop 1 into column 1 of its row, as for node 300 above, and
    // make row 0 look like a way to a Level 2 router.
    AdjacencyStateChanged(r(), zero);
    EXPECT_EQ(db().Hop[0][1], Infh);
    EXPECT_EQ(db().Reach[0], 0);
    // No circuit slot: nothing can be written.
    Adjacency& lost = Place(61, Endnode, 1, 5, 1);
    lost.circuit = nullptr;
    AdjacencyStateChanged(r(), lost);
    EXPECT_EQ(db().Reach[5], 0);
}

TEST_F(Decision, AttachedRule) {
    Build(5, 11, 2);
    Place(17, Level2Router, 7, 1, 1);
    // Build flagged the own rows; without this the flag counts below would include them.
    ClearFlags();

    // The own area reachable through a neighbour does not attach.
    SetArea(5, 17, 1, 3);
    DecideLevel2(r(), 5, 5);
    EXPECT_EQ(db().Attached, 0);
    EXPECT_EQ(db().Hop[0][0], Infh);
    EXPECT_EQ(db().Cost[0][0], Infc);
    // Row 0 kept its 31/1023, so there is no change to send.
    EXPECT_EQ(NodeFlagsSet(0), 0);

    SetArea(7, 17, 1, 3);
    DecideLevel2(r(), 7, 7);
    EXPECT_EQ(db().AReach[7], 1);
    EXPECT_EQ(db().AOA[7], 17);
    EXPECT_EQ(db().Attached, 1);
    // The area decision writes column 0 of node row 0 and decides that row as well: 0/0 while
    // attached, 31/1023 otherwise.
    EXPECT_EQ(db().Hop[0][0], 0);
    EXPECT_EQ(db().Cost[0][0], 0);
    EXPECT_EQ(db().Minhop[0], 0);
    EXPECT_EQ(db().Mincost[0], 0);
    EXPECT_EQ(db().Reach[0], 1);
    EXPECT_EQ(NodeFlagsSet(0), kCircuitSlots);
    EXPECT_EQ(AreaFlagsSet(7), kCircuitSlots);

    // Losing the last other area detaches; the empty range still applies the rule.
    SetArea(7, 17, Infh, Infc);
    DecideLevel2(r(), 7, 7);
    EXPECT_EQ(db().Attached, 0);
    EXPECT_EQ(db().Hop[0][0], Infh);
    EXPECT_EQ(db().Reach[0], 0);
    SetArea(9, 17, 2, 6);
    DecideLevel2(r(), 9, 9);
    SetArea(9, 17, Infh, Infc);  // stale column, not yet decided
    // From 10 to 9 no row is decided, so area 9 keeps its earlier reachable result and the router
    // stays attached although the column is already infinite. The rule follows decided results,
    // not raw columns.
    DecideLevel2(r(), 10, 9);
    EXPECT_EQ(db().Attached, 1);
    EXPECT_EQ(db().Minhop[0], 0);
}

TEST_F(Decision, RouterAdjacencyUpMarksItsCircuit) {
    struct Case {
        int level;
        int32_t type;
        // True when both this router and its neighbour are Level 2; a Level 1 party on either side
        // leaves the area flags clear.
        bool areasMarked;
    } cases[] = {
        {1, Level1Router, false}, {2, Level1Router, false}, {2, Level2Router, true}, {1, Level2Router, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "level " << c.level << " type " << c.type);
        Build(1, 1, c.level, 3);
        ClearFlags();
        Adjacency& a = Place(25, c.type, 1, 2, 3);
        AdjacencyStateChanged(r(), a);
        for (int n = 0; n < kNodeRows; ++n) {
            ASSERT_EQ(db().SRM[n][3], 1) << n;
            // A count of 1 together with the flag on circuit 3 shows that no other circuit was
            // marked.
            ASSERT_EQ(NodeFlagsSet(n), 1) << n;
        }
        for (int area = 1; area < kAreaRows; ++area) EXPECT_EQ(db().ASRM[area][3], c.areasMarked ? 1 : 0);
        EXPECT_EQ(db().Reach[2], 0);  // no decision ran on the empty column
    }
}

TEST_F(Decision, RouterAdjacencyDownIsRoutedAround) {
    Build(5, 11, 2);
    Adjacency& near = Place(17, Level2Router, 5, 20, 1);
    Place(18, Level2Router, 5, 21, 2);
    // This covers the own row 11 too, where the 0/0 in column 0 must keep winning over the
    // neighbour's 1/3.
    for (int n = 0; n < kNodeRows; ++n) SetNode(n, 17, 1, 3);
    SetNode(30, 18, 2, 9);
    SetArea(7, 17, 1, 3);
    SetArea(7, 18, 2, 10);
    DecideLevel1(r(), 0, 1023);
    DecideLevel2(r(), 1, 63);
    ASSERT_EQ(db().OA[30], 17);
    ASSERT_EQ(db().AOA[7], 17);

    near.isUp = 0;
    // Clears column 17 in both tables and decides again, without the test calling a decision. Row
    // 30 falls back to column 18 at 2/9, while row 31 had no other offer and becomes unreachable.
    AdjacencyStateChanged(r(), near);
    for (int n = 0; n < kNodeRows; ++n) {
        ASSERT_EQ(db().Hop[n][17], Infh) << n;
        ASSERT_EQ(db().Cost[n][17], Infc) << n;
    }
    for (int a = 1; a < kAreaRows; ++a) ASSERT_EQ(db().ACost[a][17], Infc) << a;
    EXPECT_EQ(db().OA[30], 18);
    EXPECT_EQ(db().Mincost[30], 9);
    EXPECT_EQ(db().Minhop[30], 2);
    EXPECT_EQ(db().Reach[31], 0);
    EXPECT_EQ(db().AOA[7], 18);
    EXPECT_EQ(db().AMincost[7], 10);
    EXPECT_EQ(db().Attached, 1);
    EXPECT_EQ(db().Minhop[0], 0);  // still attached through 5.21
    EXPECT_EQ(db().Reach[11], 1);
    CheckConsistency(r());
    EXPECT_FALSE(r().terminated);
}

TEST_F(Decision, RouterInTheEvictionSlotHasNoColumn) {
    Build(1, 1, 1);
    // Placed as down because that is the change that clears a router's column.
    Adjacency& a = Place(kLastRouterSlot, Level1Router, 1, 2, 1, 0);
    AdjacencyStateChanged(r(), a);  // would write column 50, past the table
    // With 50 columns to a row, column 50 of row 0 would fall on column 0 of row 1, the own entry;
    // infinity there would make the own node unreachable.
    EXPECT_EQ(db().Reach[1], 1);
}

struct CircuitCostCase {
    int cost;
    bool ends;
};

TEST_F(Decision, CircuitComingUp) {
    const CircuitCostCase cases[] = {{0, true}, {-4, true}, {1, false}, {3, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cost);
        // Two circuits, so that circuit 1 can show that only the rising circuit is marked.
        Build(1, 1, 2, 2);
        ClearFlags();
        r().circuits[2].cost = c.cost;
        CircuitStateChanged(r(), r().circuits[2]);
        EXPECT_EQ(r().terminated, c.ends);
        if (c.ends) {
            EXPECT_EQ(Log(), "Circuit cost must be greater than 0 when circuit goes up, terminating\n");
            // The router ends before any row is marked for sending.
            EXPECT_EQ(db().SRM[5][2], 0);
        } else {
            EXPECT_EQ(Log(), "");
            EXPECT_EQ(db().SRM[5][2], 1);
            EXPECT_EQ(db().ASRM[5][2], 1);
            EXPECT_EQ(db().SRM[5][1], 0);
        }
    }
}

TEST_F(Decision, CircuitComingUpChecksTheTablesFirst) {
    Build(1, 1, 2, 1);
    ClearFlags();
    db().Cost[1][0] = 4;
    // This cost would end the router too, but the log holds just the table failure: the tables are
    // checked first and a failed check stops the rest, including the marking of rows.
    r().circuits[1].cost = 0;
    CircuitStateChanged(r(), r().circuits[1]);
    EXPECT_TRUE(r().terminated);
    EXPECT_EQ(Log(), "Check 1 failed. Hop is 0, cost is 4\nCheck failed, exiting\n");
    EXPECT_EQ(db().SRM[1][1], 0);
}

}  // namespace
}  // namespace norvane::test
