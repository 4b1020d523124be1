// A long run at full tables: 1255 end-node stations (more than the 1024
// end-node slots) come and go on two segments, and 48 routers (more than the
// 33 router slots) on one of them, for more than half an hour of simulated
// time. The own area's routers advertise every node of the area and the
// Level 2 routers, of 40 areas, every one of the 63 areas, so the routing
// tables are full too. Now and then the clock jumps ahead by up to 40 s at
// once. A model of the table, kept beside the router, says at every step
// which stations must hold an adjacency; the tables are audited after every
// step, the counters must match the occupied slots throughout, and when
// everyone falls silent the tables must empty completely.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "router.h"
#include "support/hostile_frames.h"
#include "support/sim_network.h"
#include "support/table_audit.h"

namespace norvane::test {
namespace {

using namespace norvane::hostile;

constexpr int kOwnArea = 1, kOwnNode = 11;

struct Station {
    Bytes id;           // the 6-byte ID its hellos carry
    StationAddress address;  // as the router decodes it
    bool router = false;
    int nodeType = 0;   // routers: 1 Level 2, 2 Level 1
    uint8_t priority = 0;
    int t3 = 0;
    int segment = 0;
    int64_t activeUntil = 0, silentUntil = 0;
    int64_t nextHello = 0;
};

struct Present {
    int64_t lastHeard;
    int t3;
    uint8_t priority;
};

uint32_t Key(const StationAddress& a) {
    return (static_cast<uint32_t>(a.kind) << 16) | (static_cast<uint32_t>(a.area) << 10) |
           static_cast<uint32_t>(a.node);
}

class LongRun : public ::testing::Test {
protected:
    SimNetwork net;
    Router* r = nullptr;
    MemorySegment* segments[2] = {};
    std::vector<Station> stations;
    std::map<uint32_t, Present> endnodes, routers;  // the model
    std::mt19937 rng{20240611};
    int evictions = 0, refusals = 0, expiries = 0, clockSteps = 0;

    int Random(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

    void SetUp() override {
        r = &net.AddRouter(kOwnArea, kOwnNode, 2, 64);
        segments[0] = &net.AddSegment();
        segments[1] = &net.AddSegment();
        net.Connect(*r, *segments[0], 3);
        net.Connect(*r, *segments[1], 4);
        net.StartAll();

        // End nodes: every node of the own area except the router's own and
        // the eight that the area's routers use, plus 240 stations whose IDs
        // carry the All End Nodes prefix and so decode to distinct stations
        // of the own area (the one with the router's own bytes is dropped).
        for (int node = 0; node < 1024; ++node) {
            if (node == kOwnNode || (node >= 1000 && node < 1008)) continue;
            AddEndnode(NodeMac(kOwnArea, node));
        }
        for (int node = 0; node < 240; ++node) {
            Bytes id = NodeMac(kOwnArea, node);
            id[0] = 0xAB, id[1] = 0x00, id[2] = 0x00, id[3] = 0x04;
            AddEndnode(id);
        }
        // Routers, all on the first segment: eight Level 1 routers of the own
        // area and forty Level 2 routers of areas 2..41, of mixed priorities.
        const uint8_t priorities[] = {5, 64, 64, 64, 100, 127, 200, 255};
        for (int i = 0; i < 48; ++i) {
            Station s;
            s.router = true;
            s.nodeType = i < 8 ? 2 : 1;
            s.id = i < 8 ? NodeMac(kOwnArea, 1000 + i) : NodeMac(2 + (i - 8), 100 + i);
            s.address = DecodeStationAddress(s.id.data());
            s.priority = priorities[Random(0, 7)];
            s.t3 = Random(0, 1) ? 5 : 15;
            s.segment = 0;
            stations.push_back(s);
        }
        for (Station& s : stations) s.silentUntil = net.clock.Now() + Random(0, 20);
    }

    void AddEndnode(const Bytes& id) {
        Station s;
        s.id = id;
        s.address = DecodeStationAddress(id.data());
        s.t3 = std::vector<int>{10, 20, 30}[static_cast<size_t>(Random(0, 2))];
        s.segment = Random(0, 1);
        stations.push_back(s);
    }

    Bytes HelloOf(const Station& s) {
        static const std::vector<RsEntry> listsUs(1, RsEntry{kOwnArea, kOwnNode, 0x80 | 64});
        Bytes m;
        if (s.router) {
            m = RouterHello(s.address.area, s.address.node, s.nodeType, s.priority, static_cast<uint16_t>(s.t3),
                            listsUs);
        } else {
            m = EndnodeHello(0, 0, static_cast<uint16_t>(s.t3));
        }
        std::copy(s.id.begin(), s.id.end(), m.begin() + 4);
        return m;
    }

    // The model's view of one accepted hello at the current time.
    void ModelHello(const Station& s) {
        const int64_t now = net.clock.Now();
        const uint32_t k = Key(s.address);
        // An ID with the router's own area and node bytes is the router itself
        // whatever its prefix, and is never heard.
        if (s.address.area == kOwnArea && s.address.node == kOwnNode) return;
        const uint8_t priority = s.priority & 0x7F;  // bit 0x80 is no part of a priority
        if (!s.router) {
            auto it = endnodes.find(k);
            if (it != endnodes.end()) {
                it->second = {now, s.t3, 0};
            } else if (endnodes.size() < 1024) {
                endnodes[k] = {now, s.t3, 0};
            } else {
                ++refusals;
            }
            return;
        }
        auto it = routers.find(k);
        if (it != routers.end()) {
            it->second = {now, s.t3, priority};
            return;
        }
        routers[k] = {now, s.t3, priority};
        if (routers.size() <= 33) return;
        ++evictions;
        // The lowest priority leaves; among equals the lowest address.
        auto victim = routers.begin();
        for (auto j = routers.begin(); j != routers.end(); ++j) {
            const uint16_t a = static_cast<uint16_t>(((j->first >> 10) & 63) * 1024 + (j->first & 1023));
            const uint16_t b = static_cast<uint16_t>(((victim->first >> 10) & 63) * 1024 + (victim->first & 1023));
            if (j->second.priority < victim->second.priority ||
                (j->second.priority == victim->second.priority && a < b))
                victim = j;
        }
        routers.erase(victim);
    }

    void ModelPurge() {
        const int64_t now = net.clock.Now();
        for (auto* table : {&endnodes, &routers})
            for (auto it = table->begin(); it != table->end();)
                if (now - it->second.lastHeard > 3 * static_cast<int64_t>(it->second.t3)) {
                    it = table->erase(it);
                    ++expiries;
                } else {
                    ++it;
                }
    }

    // Routing messages of the routers that are on: the own area's routers
    // reach every node of the area (two messages of 512 entries), the others
    // every area; hops and costs vary from message to message.
    std::vector<Bytes> RoutesOf(const Station& s) {
        if (s.address.area == kOwnArea) {
            std::vector<Bytes> out;
            for (uint16_t start : {0, 512}) {
                std::vector<uint16_t> e(512);
                for (uint16_t& x : e) x = Entry(Random(1, 5), Random(1, 40));
                if (start == 0) e[0] = 0x7FFF;  // node 0 is no node
                if (start + 511 >= s.address.node && start <= s.address.node)
                    e[static_cast<size_t>(s.address.node - start)] = Entry(0, 0);
                out.push_back(RoutingMessageBytes(7, s.address.area, s.address.node, start, e));
            }
            return out;
        }
        std::vector<uint16_t> e(63);
        for (uint16_t& x : e) x = Entry(Random(1, 5), Random(1, 60));
        e[static_cast<size_t>(s.address.area - 1)] = Entry(0, 0);
        return {RoutingMessageBytes(9, s.address.area, s.address.node, 1, e)};
    }

    // Rows 1..1023 and areas 1..63 all reachable.
    bool RoutingTablesFull() const {
        for (int n = 1; n < kNodeRows; ++n)
            if (r->routing.Reach[n] != 1) return false;
        for (int a = 1; a < kAreaRows; ++a)
            if (r->routing.AReach[a] != 1) return false;
        return true;
    }

    void Second(bool everyoneSilent) {
        const int64_t now = net.clock.Now();
        for (Station& s : stations) {
            if (everyoneSilent) continue;
            if (now >= s.activeUntil && now < s.silentUntil) continue;
            if (now >= s.silentUntil) {  // a silent station comes back for a while
                s.activeUntil = now + Random(100, 600);
                s.silentUntil = s.activeUntil + Random(20, 120);
                s.nextHello = now;
            }
            if (now < s.nextHello) continue;
            s.nextHello = now + (s.t3 > 5 ? Random(s.t3 / 2, s.t3) : s.t3);
            InjectFrame(*segments[s.segment], EthernetFrame(AllRoutersMac(), s.id, HelloOf(s)));
            net.Settle();
            ModelHello(s);
            if (s.router && Random(0, 3) == 0) {
                for (const Bytes& m : RoutesOf(s))
                    InjectFrame(*segments[s.segment], EthernetFrame(AllRoutersMac(), s.id, m));
                net.Settle();
            }
        }
        // A clock step: the seconds between pass at once, as after a pause
        // of the machine; the purge runs at the new second.
        if (!everyoneSilent && Random(0, 149) == 0) {
            const int step = Random(2, 40);
            net.clock.Advance(step - 1);
            ++clockSteps;
        }
        net.RunFor(1);
        ModelPurge();
        for (MemorySegment* seg : segments) seg->trace.clear();
    }

    void ExpectTableMatchesModel(int64_t t) {
        std::set<uint32_t> heldEndnodes, heldRouters;
        for (int slot = kFirstRouterSlot; slot <= kLastAdjacencySlot; ++slot) {
            const Adjacency& a = r->adjacencies[slot];
            if (a.type == Free) continue;
            (a.type == Endnode ? heldEndnodes : heldRouters).insert(Key(a.address));
            if (a.type != Endnode) {
                ASSERT_EQ(a.isUp, 1) << "router in slot " << slot << " not up at " << t;
            }
        }
        std::set<uint32_t> wantEndnodes, wantRouters;
        for (auto& [k, v] : endnodes) wantEndnodes.insert(k);
        for (auto& [k, v] : routers) wantRouters.insert(k);
        ASSERT_EQ(heldEndnodes, wantEndnodes) << "end nodes at second " << t;
        ASSERT_EQ(heldRouters, wantRouters) << "routers at second " << t;
    }
};

TEST_F(LongRun, FullTablesChurnForHalfAnHourAndEmptyWhenAllFallSilent) {
    const int64_t start = net.clock.Now();
    int fullEndnodeSeconds = 0, fullRouterSeconds = 0, fullRoutingSeconds = 0;
    for (int t = 0; net.clock.Now() - start < 1900; ++t) {
        Second(false);
        ASSERT_FALSE(r->terminated) << "the router ended itself at second " << t;
        const std::string fault = AuditTables(*r);
        ASSERT_EQ(fault, "") << "at second " << t;
        if (t % 10 == 0) ExpectTableMatchesModel(t);
        if (HasFatalFailure()) return;
        fullEndnodeSeconds += r->adjacencies.EndnodeAdjacencyCount == 1024;
        fullRouterSeconds += r->adjacencies.RouterAdjacencyCount == 33;
        fullRoutingSeconds += RoutingTablesFull();
    }
    RecordProperty("evictions", evictions);
    RecordProperty("refusals", refusals);
    RecordProperty("expiries", expiries);
    RecordProperty("secondsWithEndnodeTableFull", fullEndnodeSeconds);
    RecordProperty("secondsWithRouterTableFull", fullRouterSeconds);
    RecordProperty("secondsWithRoutingTablesFull", fullRoutingSeconds);
    RecordProperty("clockSteps", clockSteps);
    std::printf("long run: %lld simulated s, %d clock steps; seconds with full tables: %d end nodes, %d routers, "
                "%d routing (1023 nodes, 63 areas); %d evictions, %d refusals, %d expiries\n",
                static_cast<long long>(net.clock.Now() - start), clockSteps, fullEndnodeSeconds, fullRouterSeconds,
                fullRoutingSeconds, evictions, refusals, expiries);
    EXPECT_GE(net.clock.Now() - start, 1800);
    // The run did reach the hard corners, not just the middle.
    EXPECT_GT(fullEndnodeSeconds, 60);
    EXPECT_GT(fullRouterSeconds, 60);
    EXPECT_GT(evictions, 20);
    EXPECT_GT(refusals, 20);
    EXPECT_GT(expiries, 1000);
    EXPECT_GT(fullRoutingSeconds, 600);
    EXPECT_GT(clockSteps, 5);

    for (int t = 0; t < 3 * 30 + 3; ++t) Second(true);
    ASSERT_EQ(AuditTables(*r), "");
    EXPECT_EQ(r->adjacencies.RouterAdjacencyCount, 0);
    EXPECT_EQ(r->adjacencies.EndnodeAdjacencyCount, 0);
    for (int slot = 1; slot <= kLastAdjacencySlot; ++slot)
        EXPECT_EQ(r->adjacencies[slot].type, Free) << "slot " << slot;
    // Every route learnt from a neighbour left with it.
    for (int n = 0; n < kNodeRows; ++n)
        EXPECT_EQ(r->routing.Reach[n], n == kOwnNode ? 1 : 0) << "node " << n;
    for (int a = 1; a < kAreaRows; ++a)
        EXPECT_EQ(r->routing.AReach[a], a == kOwnArea ? 1 : 0) << "area " << a;
    EXPECT_EQ(r->routing.Attached, 0);
}

}  // namespace
}  // namespace norvane::test
