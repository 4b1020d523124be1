// A network at the scale of a hobbyist DECnet: 100 routers in 25 areas on
// in-memory circuits, driven by the fake clock. Each area is a ring of four
// (its Level 2 router and three Level 1 routers), the Level 2 routers form a
// ring of the areas with chords, and every router has an end node of its own.
// The network must converge with the tables audited every second, and then
// data from every end node must reach every other end node.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "router.h"
#include "support/hostile_frames.h"
#include "support/sim_network.h"
#include "support/table_audit.h"

namespace norvane::test {
namespace {

using namespace norvane::hostile;

constexpr int kAreas = 25;
constexpr int kRoutersPerArea = 4;  // a.1 is the Level 2 router
constexpr int kEndNodeBase = 100;   // the end node of router a.n is a.(100 + n)

struct EndNode {
    int area, node;
    Router* router;
    MemorySegment* segment;
};

class Scale : public ::testing::Test {
protected:
    SimNetwork net;
    std::vector<Router*> routers;
    std::vector<EndNode> endNodes;

    Router& At(int area, int n) { return *routers[static_cast<size_t>((area - 1) * kRoutersPerArea + n - 1)]; }

    void Link(Router& a, Router& b, int cost) {
        MemorySegment& s = net.AddSegment();
        net.Connect(a, s, cost);
        net.Connect(b, s, cost);
    }

    void SetUp() override {
        for (int a = 1; a <= kAreas; ++a)
            for (int n = 1; n <= kRoutersPerArea; ++n) routers.push_back(&net.AddRouter(a, n, n == 1 ? 2 : 1));
        for (int a = 1; a <= kAreas; ++a)
            for (int n = 1; n <= kRoutersPerArea; ++n) Link(At(a, n), At(a, n % kRoutersPerArea + 1), 3);
        for (int a = 1; a <= kAreas; ++a) Link(At(a, 1), At(a % kAreas + 1, 1), 4);
        for (int a = 1; a <= kAreas; a += 5) Link(At(a, 1), At((a + 11) % kAreas + 1, 1), 9);
        for (Router* r : routers) {
            MemorySegment& s = net.AddSegment();
            net.Connect(*r, s, 2);
            endNodes.push_back({r->config.area, kEndNodeBase + r->config.node, r, &s});
        }
        net.StartAll();
    }

    void Hellos() {
        for (const EndNode& e : endNodes)
            InjectFrame(*e.segment, EthernetFrame(AllRoutersMac(), NodeMac(e.area, e.node),
                                                  EndnodeHello(e.area, e.node, 30)));
        net.Settle();
    }

    // Every Level 1 router knows every node of its area and a way out of
    // it; every Level 2 router knows every area.
    bool Converged() {
        for (Router* r : routers) {
            const RoutingDatabase& db = r->routing;
            for (int n = 1; n <= kRoutersPerArea; ++n)
                if (db.Reach[n] != 1 || db.Reach[kEndNodeBase + n] != 1) return false;
            if (r->config.level == 1 && db.Reach[0] != 1) return false;
            if (r->config.level == 2)
                for (int a = 1; a <= kAreas; ++a)
                    if (db.AReach[a] != 1) return false;
        }
        return true;
    }

    std::string Audit() {
        for (Router* r : routers) {
            if (r->terminated) return "router ended itself";
            const std::string fault = AuditTables(*r);
            if (!fault.empty())
                return std::to_string(r->config.area) + "." + std::to_string(r->config.node) + ": " + fault;
        }
        return {};
    }

    void ClearTraces() {
        for (Router* r : routers)
            for (int s = 1; s <= r->circuits.count; ++s) MemoryPort(r->circuits[s]).segment->trace.clear();
    }

    // The packet from one end node to another reaches the other's segment,
    // addressed to it and carrying its data.
    bool Delivered(const EndNode& from, const EndNode& to) {
        const std::string tag = "scale " + std::to_string(from.area) + "." + std::to_string(from.node) + ">" +
                                std::to_string(to.area) + "." + std::to_string(to.node);
        const Bytes data(tag.begin(), tag.end());
        const Bytes own = NodeMac(from.router->config.area, from.router->config.node);
        const Bytes dst = NodeMac(to.area, to.node);
        ClearTraces();
        InjectFrame(*from.segment,
                    EthernetFrame(own, NodeMac(from.area, from.node), ShortData(0x02, to.area, to.node, from.area,
                                                                                from.node, 0, data)));
        net.Settle();
        for (const SentFrame& f : to.segment->trace) {
            if (f.sender != to.router || !std::equal(dst.begin(), dst.end(), f.bytes.begin())) continue;
            if (std::search(f.bytes.begin(), f.bytes.end(), data.begin(), data.end()) != f.bytes.end()) return true;
        }
        return false;
    }
};

TEST_F(Scale, HundredRoutersInTwentyFiveAreasConvergeAndEveryEndNodeReachesEveryOther) {
    const auto wall = std::chrono::steady_clock::now();
    int converged = -1;
    for (int t = 0; t < 300 && converged < 0; ++t) {
        if (t % 10 == 0) Hellos();
        net.RunFor(1);
        ClearTraces();
        const std::string fault = Audit();
        ASSERT_EQ(fault, "") << "at second " << t;
        if (Converged()) converged = t + 1;
    }
    ASSERT_GE(converged, 0) << "not converged in 300 simulated seconds";

    int pairs = 0, missing = 0;
    std::string firstMissing;
    for (const EndNode& from : endNodes)
        for (const EndNode& to : endNodes) {
            if (&from == &to) continue;
            ++pairs;
            if (!Delivered(from, to)) {
                if (missing++ == 0)
                    firstMissing = std::to_string(from.area) + "." + std::to_string(from.node) + " to " +
                                   std::to_string(to.area) + "." + std::to_string(to.node);
            }
        }
    EXPECT_EQ(missing, 0) << "first: " << firstMissing;
    EXPECT_EQ(Audit(), "");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    std::printf("scale: %zu routers in %d areas converged after %d simulated s; %d of %d end-node pairs "
                "delivered; %.1f s of real time\n",
                routers.size(), kAreas, converged, pairs - missing, pairs, seconds);
}

}  // namespace
}  // namespace norvane::test
