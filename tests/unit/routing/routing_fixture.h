// A lone router with circuits on memory segments and adjacencies placed by
// hand, for driving the routing operations directly.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "router.h"
#include "routing/consistency.h"
#include "routing/decision.h"
#include "routing/routing_database.h"
#include "routing/routing_message.h"
#include "routing/update.h"
#include "support/memory_link.h"
#include "support/sim_network.h"

namespace norvane::test {

class RoutingFixture : public ::testing::Test {
protected:
    FakeClock clock;
    std::unique_ptr<TestRouter> t;
    MemorySegment segments[4];
    Timer dummyTimer;

    Router& r() { return *t->router; }
    RoutingDatabase& db() { return t->router->routing; }

    // A router with `circuits` memory circuits (costs 3, 4, 5, ...), routing initialised.
    // Rebuilding starts on empty segments: the old router's ports leave with it.
    void Build(int area, int node, int level, int circuits = 2) {
        t.reset();
        for (auto& s : segments) s = MemorySegment{};
        t = MakeTestRouter(clock, area, node, level);
        for (int i = 0; i < circuits; ++i)
            AddMemoryCircuit(r(), segments[i], "mem" + std::to_string(i + 1), 3 + i);
        for (int k = 1; k <= kLastAdjacencySlot; ++k) r().adjacencies[k].slot = k;
        InitRouting(r());
    }

    Adjacency& Place(int slot, int32_t type, int area, int node, int circuitSlot, int isUp = 1) {
        Adjacency& a = r().adjacencies[slot];
        a.slot = slot;
        a.type = type;
        a.address = StationAddress{SingleNode, area, node};
        a.circuit = &r().circuits[circuitSlot];
        a.isUp = isUp;
        return a;
    }

    // Sets one column of a node row the way a received entry would.
    void SetNode(int row, int column, int hops, int cost) {
        db().Hop[row][column] = hops;
        db().Cost[row][column] = cost;
    }
    void SetArea(int row, int column, int hops, int cost) {
        db().AHop[row][column] = hops;
        db().ACost[row][column] = cost;
    }

    // No row flagged, no change waiting to go out or to be repeated.
    void ClearFlags() {
        for (auto& row : db().SRM)
            for (auto& f : row) f = 0;
        for (auto& row : db().ASRM)
            for (auto& f : row) f = 0;
        for (auto& circuit : db().blockChanged)
            for (auto& f : circuit) f = 0;
        for (auto& circuit : db().blockRepeats)
            for (auto& f : circuit) f = 0;
        for (auto& f : db().areasChanged) f = 0;
        for (auto& f : db().areaRepeats) f = 0;
    }
    int NodeFlagsSet(int row) {
        int n = 0;
        for (int s = 1; s <= kCircuitSlots; ++s) n += db().SRM[row][s];
        return n;
    }
    int AreaFlagsSet(int row) {
        int n = 0;
        for (int s = 1; s <= kCircuitSlots; ++s) n += db().ASRM[row][s];
        return n;
    }

    std::string Log() { return WithoutStamps(ReadLog(t->logFile)); }
};

// A routing message assembled from segments, with a correct checksum unless
// told otherwise.
struct SegmentSpec {
    uint16_t startId;
    std::vector<uint16_t> entries;
};

inline std::vector<uint8_t> MakeRoutingMessage(uint8_t flags, int area, int node,
                                               const std::vector<SegmentSpec>& segments) {
    std::vector<uint8_t> m(4, 0);
    m[0] = flags;
    PutLe16(m.data() + 1, static_cast<uint16_t>(area * 1024 + node));
    for (const auto& s : segments) {
        const size_t at = m.size();
        m.resize(at + 4 + 2 * s.entries.size());
        PutLe16(m.data() + at, static_cast<uint16_t>(s.entries.size()));
        PutLe16(m.data() + at + 2, s.startId);
        for (size_t i = 0; i < s.entries.size(); ++i) PutLe16(m.data() + at + 4 + 2 * i, s.entries[i]);
    }
    // Independent of the code under test: plain end-around-carry addition.
    uint32_t sum = 1;
    for (size_t i = 4; i + 1 < m.size(); i += 2) {
        sum += static_cast<uint32_t>(m[i] | (m[i + 1] << 8));
        if (sum > 0xFFFF) sum = (sum & 0xFFFF) + 1;
    }
    m.push_back(static_cast<uint8_t>(sum & 0xFF));
    m.push_back(static_cast<uint8_t>(sum >> 8));
    return m;
}

inline ReceivedPacket PayloadOf(const std::vector<uint8_t>& bytes) {
    ReceivedPacket p;
    DescribeMessage(p, bytes.data(), static_cast<int32_t>(bytes.size()));
    return p;
}

inline uint16_t Encode(int hops, int cost) { return static_cast<uint16_t>(hops * 1024 + cost); }

// Routers 1.1 - 1.2 - 1.3 of one level in a chain: 1.1 and 1.2 on segment
// ab (cost 3), 1.2 and 1.3 on segment bc (cost 4).
struct Chain {
    explicit Chain(int level)
        : a(net.AddRouter(1, 1, level)),
          b(net.AddRouter(1, 2, level)),
          c(net.AddRouter(1, 3, level)),
          ab(net.AddSegment()),
          bc(net.AddSegment()),
          a1(net.Connect(a, ab, 3)),
          b1(net.Connect(b, ab, 3)),
          b2(net.Connect(b, bc, 4)),
          c1(net.Connect(c, bc, 4)) {}
    SimNetwork net;
    Router &a, &b, &c;
    MemorySegment &ab, &bc;
    Circuit &a1, &b1, &b2, &c1;
};

}  // namespace norvane::test
