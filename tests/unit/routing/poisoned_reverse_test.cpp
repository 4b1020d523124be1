// Split horizon with poisoned reverse: the routing messages sent on a circuit
// tell a route that leads through a router adjacency on that circuit as
// unreachable. The tables, and the status view of them, keep what each
// neighbour offered.
#include <memory>

#include <nlohmann/json.hpp>

#include "link/frame.h"
#include "routing_fixture.h"
#include "status/status_documents.h"
#include "status/status_view.h"
#include "support/sim_network.h"

namespace norvane::test {
namespace {

constexpr uint16_t kUnreachable = 0x7FFF;

class PoisonedReverse : public RoutingFixture {
protected:
    uint16_t NodeEntry(int node, int circuit) {
        const uint8_t* m = BuildLevel1RoutingMessage(r(), node / 32 * 32, r().circuits[circuit]).payload;
        return GetLe16(m + 8 + 2 * (node % 32));
    }
    uint16_t AreaEntry(int area, int circuit) {
        const uint8_t* m = BuildLevel2RoutingMessage(r(), r().circuits[circuit]).payload;
        return GetLe16(m + 8 + 2 * (area - 1));
    }
};

// Level 2 router 1.1 with three circuits: routers 1.9 on circuit 1 and 1.8 on
// circuit 2, end node 1.30 on circuit 3.
TEST_F(PoisonedReverse, EachCircuitIsToldUnreachableWhatLeadsBackToIt) {
    Build(1, 1, 2, 3);
    Place(17, Level2Router, 1, 9, 1);
    Place(18, Level2Router, 1, 8, 2);
    Place(60, Endnode, 1, 30, 3);
    SetNode(40, 17, 1, 3);  // through 1.9
    SetNode(41, 18, 2, 6);  // through 1.8
    SetNode(30, 3, 1, 5);   // the end node's circuit column
    SetArea(5, 17, 1, 3);   // through 1.9
    SetArea(6, 18, 2, 6);   // through 1.8
    DecideLevel1(r(), 0, kNodeRows - 1);
    DecideLevel2(r(), 1, kAreaRows - 1);
    ASSERT_EQ(db().Attached, 1);
    ASSERT_EQ(db().OA[30], 60);

    struct Case {
        const char* what;
        bool area;
        int row;
        uint16_t onCircuit[3];
    } cases[] = {
        {"node through 1.9", false, 40, {kUnreachable, Encode(1, 3), Encode(1, 3)}},
        {"node through 1.8", false, 41, {Encode(2, 6), kUnreachable, Encode(2, 6)}},
        {"end node: no router to echo to", false, 30, {Encode(1, 5), Encode(1, 5), Encode(1, 5)}},
        {"own node", false, 1, {0, 0, 0}},
        {"nearest Level 2 router: ourselves", false, 0, {0, 0, 0}},
        {"unreachable node", false, 42, {kUnreachable, kUnreachable, kUnreachable}},
        {"area through 1.9", true, 5, {kUnreachable, Encode(1, 3), Encode(1, 3)}},
        {"area through 1.8", true, 6, {Encode(2, 6), kUnreachable, Encode(2, 6)}},
        {"own area", true, 1, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int s = 1; s <= 3; ++s)
            EXPECT_EQ(c.area ? AreaEntry(c.row, s) : NodeEntry(c.row, s), c.onCircuit[s - 1]) << "circuit " << s;
    }
    // The chosen routes themselves are not touched.
    EXPECT_EQ(db().Mincost[40], 3);
    EXPECT_EQ(db().AMincost[5], 3);
}

// A Level 1 router sends its way out of the area back toward its Level 2
// router as unreachable, and as it is elsewhere.
TEST_F(PoisonedReverse, Level1RouterPoisonsItsWayOutTowardItsLevel2Router) {
    Build(1, 1, 1, 2);
    Place(17, Level2Router, 1, 2, 1);
    SetNode(0, 17, 1, 3);
    DecideLevel1(r(), 0, 0);
    ASSERT_EQ(db().Reach[0], 1);
    EXPECT_EQ(NodeEntry(0, 1), kUnreachable);
    EXPECT_EQ(NodeEntry(0, 2), Encode(1, 3));
}

// The routes of a router as the status view shows them: one entry per column.
nlohmann::ordered_json Column(const nlohmann::ordered_json& doc, const std::string& adjacency) {
    for (const auto& c : doc["columns"])
        if (c["adjacency"] == adjacency) return c;
    return nullptr;
}

// A chain 1.1 - 1.2 - 1.3: each router is told by its neighbours only what
// does not lead back through itself, the status view still shows what each
// offered, and when 1.3 goes away 1.1 and 1.2 do not count it up together.
TEST(PoisonedReverseNetwork, NeighboursKeepWhatIsOfferedAndDoNotCountUpADeadNode) {
    for (int level = 1; level <= 2; ++level) {
        SCOPED_TRACE(level);
        Chain chain(level);
        SimNetwork& net = chain.net;
        const auto view = std::make_unique<StatusView>();
        Router &a = chain.a, &b = chain.b;
        Circuit &b2 = chain.b2, &c1 = chain.c1;
        net.StartAll();
        net.RunFor(40);
        ASSERT_EQ(a.routing.Reach[3], 1);

        // 1.2 is told by 1.1 that 1.3 is unreachable (1.1 reaches it through
        // 1.2), and by 1.3 what it is; its view shows both offers.
        const auto toC = RouteDocument(b, *view, false, 3);
        EXPECT_EQ(Column(toC, "1.3")["hops"], 1);
        EXPECT_EQ(Column(toC, "1.3")["cost"], 4);
        EXPECT_EQ(Column(toC, "1.3")["chosen"], true);
        EXPECT_EQ(Column(toC, "1.1")["hops"], Infh + 1);
        EXPECT_EQ(Column(toC, "1.1")["cost"], Infc + 3);
        EXPECT_EQ(Column(toC, "1.1")["chosen"], false);
        // 1.1 sees 1.2's real offer, chosen.
        const auto fromA = RouteDocument(a, *view, false, 3);
        EXPECT_EQ(fromA["reachable"], true);
        EXPECT_EQ(fromA["cost"], 7);
        EXPECT_EQ(Column(fromA, "1.2")["hops"], 2);
        EXPECT_EQ(Column(fromA, "1.2")["cost"], 7);
        EXPECT_EQ(Column(fromA, "1.2")["chosen"], true);

        // 1.3 stops. Once 1.2 drops its adjacency it has no way to 1.3, and
        // 1.1 follows at the next tick instead of offering 1.2 a way back.
        MemoryPort(b2).connected = false;
        MemoryPort(c1).connected = false;
        int seconds = 0;
        while (b.routing.Reach[3] == 1 && seconds < 60) {
            net.RunFor(1);
            ++seconds;
        }
        ASSERT_EQ(b.routing.Reach[3], 0);
        net.RunFor(1);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(a.routing.Reach[3], 0) << "second " << i;
            EXPECT_EQ(b.routing.Reach[3], 0) << "second " << i;
            net.RunFor(1);
        }
    }
}

}  // namespace
}  // namespace norvane::test
