// Micro-benchmarks of the routing work: the costs that do not depend on the
// sockets. Each benchmark reports counters that show the work was really done
// (a placeholder or a broken operation shows up as zero frames or routes).
#include <benchmark/benchmark.h>

#include <random>

#include "adjacency/adjacency_table.h"
#include "adjacency/dispatch.h"
#include "bench_router.h"
#include "common/bytes.h"
#include "routing/decision.h"
#include "routing/update.h"

namespace norvane::bench {
namespace {

constexpr int kArea = 1;
constexpr int kNode = 1;

int ReachableRows(Router& r) {
    int n = 0;
    for (int row = 0; row < kNodeRows; ++row) n += r.routing.Reach[row];
    return n;
}

// A full Level 1 decision over every node row. With end nodes, about a third
// of the rows choose a circuit column and take the end-node refinement scan.
void BM_DecideLevel1Full(benchmark::State& state) {
    const bool endnodes = state.range(0) != 0;
    BenchRouter b(2, kArea, kNode, 2);
    Router& r = b.r();
    FillRouterAdjacencies(r);
    if (endnodes) FillEndnodeAdjacencies(r);
    FillLevel1Columns(r, 42);
    for (auto _ : state) {
        DecideLevel1(r, 0, kNodeRows - 1);
        benchmark::ClobberMemory();
    }
    int viaEndnode = 0;
    for (int row = 0; row < kNodeRows; ++row) viaEndnode += r.routing.OA[row] >= kFirstEndnodeSlot;
    state.counters["reachable"] = ReachableRows(r);
    state.counters["via_endnode"] = viaEndnode;
}
BENCHMARK(BM_DecideLevel1Full)->Arg(1)->Arg(0)->ArgName("endnodes")->Unit(benchmark::kMicrosecond);

RoutingMessage MessageOver(const std::vector<uint8_t>& payload, const StationAddress& source) {
    RoutingMessage m;
    m.flags = payload[0];
    m.source = source;
    m.segmentCount = 1;
    m.segments.push_back(RoutingSegment{&payload[4], GetLe16(&payload[4]),
                                        GetLe16(&payload[6])});
    return m;
}

std::vector<uint16_t> RandomEntries(std::mt19937& random, int count) {
    std::uniform_int_distribution<int> hops(1, 10);
    std::uniform_int_distribution<int> cost(1, 200);
    std::vector<uint16_t> e(count);
    for (auto& v : e) v = static_cast<uint16_t>(hops(random) * 1024 + cost(random));
    return e;
}

// One received Level 1 routing message of 32 entries, applied to the sending
// router's column: two messages alternate so every entry changes its row.
void BM_ApplyLevel1RoutingMessage(benchmark::State& state) {
    BenchRouter b(2, kArea, kNode, 2);
    Router& r = b.r();
    FillRouterAdjacencies(r);
    FillLevel1Columns(r, 7);
    const StationAddress source = r.adjacencies[kFirstRouterSlot].address;
    std::mt19937 random(3);
    const auto a = Level1RoutingPayload(source, 64, RandomEntries(random, 32));
    const auto c = Level1RoutingPayload(source, 64, RandomEntries(random, 32));
    const RoutingMessage ma = MessageOver(a, source);
    const RoutingMessage mc = MessageOver(c, source);
    bool flip = false;
    for (auto _ : state) {
        ApplyLevel1RoutingMessage(r, r.circuits[1], flip ? mc : ma);
        flip = !flip;
        benchmark::ClobberMemory();
    }
    state.counters["column_cost_64"] = r.routing.Cost[64][kFirstRouterSlot];
    if (r.terminated) state.SkipWithError("router ended");
}
BENCHMARK(BM_ApplyLevel1RoutingMessage)->Unit(benchmark::kMicrosecond);

// A Level 1 routing message of 740 entries, every one unreachable (31 hops,
// cost 1023), from the router's one neighbour router: the rows stay
// unreachable, and an unreachable row asks for the end-node adjacency of its
// node. A flood of these must leave the router time for its timers.
void BM_ApplyLevel1UnreachableMessage(benchmark::State& state) {
    BenchRouter b(2, kArea, kNode, 2);
    Router& r = b.r();
    Adjacency& sender = r.adjacencies[kFirstRouterSlot];
    sender.type = Level2Router;
    sender.address = StationAddress{SingleNode, kArea, 100};
    sender.circuit = &r.circuits[1];
    sender.isUp = 1;
    sender.listenTime = 15;
    r.adjacencies.RouterAdjacencyCount = 1;
    const auto payload =
        Level1RoutingPayload(sender.address, 10, std::vector<uint16_t>(740, Infh * 1024 + Infc));
    const RoutingMessage m = MessageOver(payload, sender.address);
    for (auto _ : state) {
        ApplyLevel1RoutingMessage(r, r.circuits[1], m);
        benchmark::ClobberMemory();
    }
    state.counters["column_hops_500"] = r.routing.Hop[500][kFirstRouterSlot];
    state.counters["reachable"] = ReachableRows(r);
    if (r.terminated) state.SkipWithError("router ended");
}
BENCHMARK(BM_ApplyLevel1UnreachableMessage)->Unit(benchmark::kMicrosecond);

// The same message through the whole receive path: dispatch, parse with the
// checksum, apply.
void BM_DispatchLevel1RoutingMessage(benchmark::State& state) {
    BenchRouter b(2, kArea, kNode, 2);
    Router& r = b.r();
    FillRouterAdjacencies(r);
    FillLevel1Columns(r, 7);
    const StationAddress source = r.adjacencies[kFirstRouterSlot].address;
    std::mt19937 random(3);
    BuiltFrame fa = MakeFrame(AllRoutersAddress, source,
                              Level1RoutingPayload(source, 64, RandomEntries(random, 32)));
    BuiltFrame fc = MakeFrame(AllRoutersAddress, source,
                              Level1RoutingPayload(source, 64, RandomEntries(random, 32)));
    bool flip = false;
    for (auto _ : state) {
        BuiltFrame& f = flip ? fc : fa;
        f.Describe();
        DispatchMessage(r, r.circuits[1], f.packet);
        flip = !flip;
        benchmark::ClobberMemory();
    }
    state.counters["column_cost_64"] = r.routing.Cost[64][kFirstRouterSlot];
    if (r.terminated) state.SkipWithError("router ended");
}
BENCHMARK(BM_DispatchLevel1RoutingMessage)->Unit(benchmark::kMicrosecond);

// A router hello with a full RS-LIST (33 entries, this router last) from a
// known up router neighbour, through the dispatcher: validation, acceptance,
// the table refresh, the two-way test and the election.
void BM_DispatchRouterHelloFullRsList(benchmark::State& state) {
    BenchRouter b(2, kArea, kNode, 2);
    Router& r = b.r();
    FillRouterAdjacencies(r);
    std::vector<StationAddress> list;
    for (int i = 1; i < kMaxRouterAdjacencies; ++i)
        list.push_back(r.adjacencies[kFirstRouterSlot + i].address);
    list.push_back(OwnAddress(r));
    const StationAddress sender = r.adjacencies[kFirstRouterSlot].address;
    BuiltFrame f = MakeFrame(AllRoutersAddress, sender, RouterHelloPayload(sender, 2, list));
    for (auto _ : state) {
        f.Describe();
        DispatchMessage(r, r.circuits[1], f.packet);
        benchmark::ClobberMemory();
    }
    state.counters["rs_list"] = static_cast<double>(list.size());
    state.counters["sender_up"] = r.adjacencies[kFirstRouterSlot].isUp;
    state.counters["routers"] = r.adjacencies.RouterAdjacencyCount;
}
BENCHMARK(BM_DispatchRouterHelloFullRsList)->Unit(benchmark::kMicrosecond);

// FindAdjacency with every slot occupied: the station in the last slot, and a
// station that is not there (both scan the whole table).
void BM_FindAdjacencyFullTable(benchmark::State& state) {
    BenchRouter b(2, kArea, kNode, 2);
    Router& r = b.r();
    FillRouterAdjacencies(r);
    FillEndnodeAdjacencies(r);
    const bool present = state.range(0) != 0;
    const StationAddress wanted = present ? r.adjacencies[kLastAdjacencySlot].address
                                          : StationAddress{SingleNode, kArea + 2, 7};
    Adjacency* found = nullptr;
    for (auto _ : state) {
        found = FindAdjacency(r, wanted);
        benchmark::DoNotOptimize(found);
    }
    state.counters["found_slot"] = found ? found->slot : 0;
}
BENCHMARK(BM_FindAdjacencyFullTable)->Arg(1)->Arg(0)->ArgName("present")->Unit(benchmark::kNanosecond);

// One Update tick with every SRM and ASRM flag set, two circuits up: 32 Level 1
// and one Level 2 message per circuit.
void BM_UpdateTickAllFlags(benchmark::State& state) {
    BenchRouter b(2, kArea, kNode, 2);
    Router& r = b.r();
    FillRouterAdjacencies(r);
    FillLevel1Columns(r, 9);
    DecideLevel1(r, 0, kNodeRows - 1);
    Timer dummy;
    int64_t frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int n = 0; n < kNodeRows; ++n)
            for (int s = 1; s <= kCircuitSlots; ++s) r.routing.SRM[n][s] = 1;
        for (int a = 1; a < kAreaRows; ++a)
            for (int s = 1; s <= kCircuitSlots; ++s) r.routing.ASRM[a][s] = 1;
        const int64_t before = SinkFramesSent();
        state.ResumeTiming();
        UpdateTick(r, dummy, "Update", nullptr);
        state.PauseTiming();
        frames = SinkFramesSent() - before;
        state.ResumeTiming();
    }
    state.counters["frames_per_tick"] = static_cast<double>(frames);
}
BENCHMARK(BM_UpdateTickAllFlags)->Unit(benchmark::kMicrosecond);

// One short data packet from an adjacent end node to another, through the
// dispatcher, validation, forwarding and the circuit send: the router's own
// work per forwarded packet, without the sockets.
void BM_ForwardDataPacket(benchmark::State& state) {
    BenchRouter b(2, kArea, kNode, 2);
    Router& r = b.r();
    const StationAddress from{SingleNode, kArea, 10};
    const StationAddress to{SingleNode, kArea, 20};
    // Two end nodes, brought up by their hellos on circuits 1 and 2.
    for (int i = 0; i < 2; ++i) {
        const StationAddress who = i == 0 ? from : to;
        std::vector<uint8_t> hello(32, 0);
        hello[0] = 0x0D;
        hello[1] = 2;
        EncodeStationAddress(who, &hello[4]);
        hello[10] = 3;
        hello[28] = 60;
        BuiltFrame h = MakeFrame(AllRoutersAddress, who, hello);
        DispatchMessage(r, r.circuits[1 + i], h.packet);
    }
    std::vector<uint8_t> data(6 + 64, 0x5A);
    data[0] = 0x02;
    PutLe16(&data[1], NodeAddress16(to));
    PutLe16(&data[3], NodeAddress16(from));
    data[5] = 0;
    BuiltFrame f = MakeFrame(OwnAddress(r), from, data);
    const int64_t before = SinkFramesSent();
    for (auto _ : state) {
        f.Describe();
        DispatchMessage(r, r.circuits[1], f.packet);
    }
    state.counters["forwarded"] = benchmark::Counter(
        static_cast<double>(SinkFramesSent() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ForwardDataPacket)->Unit(benchmark::kNanosecond);

}  // namespace
}  // namespace norvane::bench

BENCHMARK_MAIN();
