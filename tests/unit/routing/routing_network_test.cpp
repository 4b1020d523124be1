// Routers joined by memory segments and driven by the fake clock: hellos bring
// the adjacencies up, routing messages fill the tables.
#include <gtest/gtest.h>

#include "router.h"
#include "routing_fixture.h"
#include "support/sim_network.h"

namespace norvane::test {
namespace {

// The adjacency slot in which r keeps the neighbour area.node, or 0.
int SlotOf(Router& r, int area, int node) {
    for (int k = 1; k <= kLastAdjacencySlot; ++k) {
        const Adjacency& a = r.adjacencies[k];
        if (a.type != Free && a.address.area == area && a.address.node == node) return k;
    }
    return 0;
}

struct Route {
    int node;
    int reach, hops, cost;
    int via;  // node number of the next router, 0 when unreachable
};

void ExpectRoutes(Router& r, const std::vector<Route>& routes) {
    const RoutingDatabase& db = r.routing;
    for (const auto& x : routes) {
        SCOPED_TRACE(::testing::Message() << "at " << r.config.area << "." << r.config.node << " to node "
                                          << x.node);
        EXPECT_EQ(db.Reach[x.node], x.reach);
        EXPECT_EQ(db.Minhop[x.node], x.hops);
        EXPECT_EQ(db.Mincost[x.node], x.cost);
        if (x.via) {
            EXPECT_EQ(db.OA[x.node], SlotOf(r, r.config.area, x.via));
        }
    }
}

void Cut(Circuit& a, Circuit& b) {
    MemoryPort(a).connected = false;
    MemoryPort(b).connected = false;
}

TEST(RoutingNetwork, ChainConvergesAndForgetsAStoppedRouter) {
    Chain chain(1);
    SimNetwork& net = chain.net;
    Router &a = chain.a, &b = chain.b, &c = chain.c;
    Circuit &b1 = chain.b1, &b2 = chain.b2;
    net.StartAll();
    net.RunFor(40);

    ExpectRoutes(a, {{1, 1, 0, 0, 0}, {2, 1, 1, 3, 2}, {3, 1, 2, 7, 2}, {4, 0, Infh, Infc, 0}});
    ExpectRoutes(b, {{1, 1, 1, 3, 1}, {2, 1, 0, 0, 0}, {3, 1, 1, 4, 3}});
    ExpectRoutes(c, {{1, 1, 2, 7, 2}, {2, 1, 1, 4, 2}, {3, 1, 0, 0, 0}});
    // Level 1 routers have no route to other areas.
    for (Router* r : net.Routers()) EXPECT_EQ(r->routing.Reach[0], 0);

    // B stops: its adjacencies expire at A and C, and the routes with them.
    Cut(b1, b2);
    net.RunFor(60);
    ExpectRoutes(a, {{2, 0, Infh, Infc, 0}, {3, 0, Infh, Infc, 0}, {1, 1, 0, 0, 0}});
    ExpectRoutes(c, {{1, 0, Infh, Infc, 0}, {2, 0, Infh, Infc, 0}});
    for (Router* r : net.Routers()) EXPECT_FALSE(r->terminated);
}

TEST(RoutingNetwork, RingTakesTheCheapestWayAndRoutesAroundACut) {
    SimNetwork net;
    Router& a = net.AddRouter(4, 10, 1);
    Router& b = net.AddRouter(4, 20, 1);
    Router& c = net.AddRouter(4, 30, 1);
    Router& d = net.AddRouter(4, 40, 1);
    MemorySegment& ab = net.AddSegment();
    MemorySegment& bc = net.AddSegment();
    MemorySegment& cd = net.AddSegment();
    MemorySegment& da = net.AddSegment();
    net.Connect(a, ab, 1);
    net.Connect(b, ab, 1);
    Circuit& b2 = net.Connect(b, bc, 1);
    Circuit& c1 = net.Connect(c, bc, 1);
    net.Connect(c, cd, 1);
    net.Connect(d, cd, 1);
    net.Connect(d, da, 10);
    net.Connect(a, da, 10);
    net.StartAll();
    net.RunFor(40);

    // The long way round (3 hops, cost 3) beats the direct link of cost 10.
    ExpectRoutes(a, {{20, 1, 1, 1, 20}, {30, 1, 2, 2, 20}, {40, 1, 3, 3, 20}});
    ExpectRoutes(d, {{10, 1, 3, 3, 30}, {20, 1, 2, 2, 30}, {30, 1, 1, 1, 30}});

    Cut(b2, c1);
    net.RunFor(60);
    ExpectRoutes(a, {{20, 1, 1, 1, 20}, {30, 1, 2, 11, 40}, {40, 1, 1, 10, 40}});
    ExpectRoutes(b, {{30, 1, 3, 12, 10}, {40, 1, 2, 11, 10}});
    ExpectRoutes(c, {{20, 1, 3, 12, 40}, {10, 1, 2, 11, 40}});
}

TEST(RoutingNetwork, AreasJoinedByLevel2Routers) {
    // 1.1 (L1) has two Level 2 routers in its area, 1.2 near and 1.3 farther;
    // both reach 2.1 (L2), behind which sits 2.2 (L1).
    SimNetwork net;
    Router& l1 = net.AddRouter(1, 1, 1);
    Router& near = net.AddRouter(1, 2, 2);
    Router& far = net.AddRouter(1, 3, 2);
    Router& other = net.AddRouter(2, 1, 2);
    Router& behind = net.AddRouter(2, 2, 1);
    MemorySegment& s1 = net.AddSegment();
    MemorySegment& s2 = net.AddSegment();
    MemorySegment& s3 = net.AddSegment();
    MemorySegment& s4 = net.AddSegment();
    MemorySegment& s5 = net.AddSegment();
    net.Connect(l1, s1, 3);
    net.Connect(near, s1, 3);
    net.Connect(l1, s2, 8);
    net.Connect(far, s2, 8);
    Circuit& nearOut = net.Connect(near, s3, 5);
    Circuit& otherIn = net.Connect(other, s3, 5);
    net.Connect(far, s4, 6);
    net.Connect(other, s4, 6);
    net.Connect(other, s5, 2);
    net.Connect(behind, s5, 2);
    net.StartAll();
    net.RunFor(40);

    for (Router* r : {&near, &far, &other}) {
        SCOPED_TRACE(::testing::Message() << r->config.area << "." << r->config.node);
        EXPECT_EQ(r->routing.Attached, 1);
        EXPECT_EQ(r->routing.Minhop[0], 0);
        EXPECT_EQ(r->routing.Mincost[0], 0);
        EXPECT_EQ(r->routing.Reach[0], 1);
    }
    EXPECT_EQ(near.routing.AReach[2], 1);
    EXPECT_EQ(near.routing.AMinhop[2], 1);
    EXPECT_EQ(near.routing.AMincost[2], 5);
    EXPECT_EQ(near.routing.AOA[2], SlotOf(near, 2, 1));
    EXPECT_EQ(other.routing.AReach[1], 1);
    EXPECT_EQ(other.routing.AMincost[1], 5);
    EXPECT_EQ(other.routing.AOA[1], SlotOf(other, 1, 2));
    EXPECT_EQ(far.routing.AMincost[2], 6);

    // The Level 1 routers send other-area traffic to their nearest Level 2 router.
    ExpectRoutes(l1, {{0, 1, 1, 3, 2}, {2, 1, 1, 3, 2}, {3, 1, 1, 8, 3}});
    ExpectRoutes(behind, {{0, 1, 1, 2, 1}});
    EXPECT_EQ(l1.routing.AReach[2], 0);  // a Level 1 router keeps no area routes

    // The near Level 2 router loses its way out: it is no longer attached, and
    // 1.1 turns to the far one.
    Cut(nearOut, otherIn);
    net.RunFor(60);
    EXPECT_EQ(near.routing.AReach[2], 0);
    EXPECT_EQ(near.routing.Attached, 0);
    EXPECT_EQ(near.routing.Hop[0][0], Infh);
    ExpectRoutes(l1, {{0, 1, 1, 8, 3}});
    // The detached router now finds other areas like a Level 1 router: through 1.1 to 1.3.
    ExpectRoutes(near, {{0, 1, 2, 11, 1}});
    EXPECT_EQ(far.routing.Attached, 1);
    for (Router* r : net.Routers()) EXPECT_FALSE(r->terminated);
}

}  // namespace
}  // namespace norvane::test
