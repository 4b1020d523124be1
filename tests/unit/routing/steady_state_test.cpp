// Two routers on one bridge whose peer hands every frame back to its sender:
// after the first exchange the routing messages stop, and only the broadcast
// timer sends the whole table again. Hearing its own hellos and routing
// messages must not make a router send anything more.
#include <gtest/gtest.h>

#include <map>

#include "link/frame.h"
#include "router.h"
#include "support/sim_network.h"

namespace norvane::test {
namespace {

// Routing messages (flags 0x07 or 0x09) on the segment from index `from` on, per sender node.
std::map<int, std::map<int, int>> RoutingMessagesSince(const MemorySegment& segment, size_t from) {
    std::map<int, std::map<int, int>> count;  // node -> flags -> messages
    for (size_t i = from; i < segment.trace.size(); ++i) {
        const std::vector<uint8_t>& f = segment.trace[i].bytes;
        if (f.size() <= 16 || segment.trace[i].sender == nullptr) continue;
        if (f[16] == 0x07 || f[16] == 0x09) ++count[segment.trace[i].sender->config.node][f[16]];
    }
    return count;
}

TEST(SteadyState, EchoingBridgeCarriesRoutingMessagesOnlyAfterChangesAndTheBroadcastTimer) {
    for (int level = 1; level <= 2; ++level) {
        SCOPED_TRACE(level);
        SimNetwork net;
        Router& a = net.AddRouter(1, 11, level);
        Router& b = net.AddRouter(1, 12, level);
        MemorySegment& bridge = net.AddSegment();
        bridge.fillTo128 = false;
        bridge.echo = true;
        net.Connect(a, bridge);
        net.Connect(b, bridge);
        net.StartAll();

        net.RunFor(40);  // both adjacencies up, tables exchanged
        for (Router* r : {&a, &b}) {
            EXPECT_EQ(r->adjacencies[17].isUp, 1);
            EXPECT_EQ(r->routing.Reach[r == &a ? 12 : 11], 1);
        }
        // Nothing changes from here to the broadcast timer at 180 s.
        const size_t quiet = bridge.trace.size();
        net.RunFor(135);
        EXPECT_TRUE(RoutingMessagesSince(bridge, quiet).empty());

        const size_t full = bridge.trace.size();
        net.RunFor(10);
        std::map<int, int> table = {{0x07, 32}};
        if (level == 2) table[0x09] = 1;
        const std::map<int, std::map<int, int>> expected = {{11, table}, {12, table}};
        EXPECT_EQ(RoutingMessagesSince(bridge, full), expected);

        for (Router* r : {&a, &b}) {
            const std::string log = WithoutStamps(net.LogOf(*r));
            EXPECT_EQ(log.find("Adjacency down"), std::string::npos) << log;
            EXPECT_EQ(log.find(r == &a ? "Adjacency up 1.11 " : "Adjacency up 1.12 "), std::string::npos) << log;
        }
    }
}

}  // namespace
}  // namespace norvane::test
