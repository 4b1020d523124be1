/*
 * Builds a router that runs without a network and the inputs to drive it: sink circuits accept and
 * count frames but never deliver one, the fill helpers write straight into the router's tables,
 * and the builders produce frames and routing messages byte by byte. A BenchRouter comes first,
 * because the fill helpers spread their entries over its circuits and stamp them with its clock.
 * Message builders return a bare payload, which MakeFrame wraps in a frame header and decodes into
 * a ReceivedPacket.
 */
#include "bench_router.h"

#include <cstdio>
#include <random>

#include "common/bytes.h"
#include "link/frame.h"
#include "sched/mainloop.h"

namespace norvane::bench {
namespace {

// One total for all routers in the process, never reset, so a measurement needs the difference of
// two readings.
int64_t sinkFrames = 0;

struct SinkPortState final : PortState {};

int SinkOpen(Router& r, CircuitPort& port) {
    Circuit& circuit = *port.circuit;
    circuit.waitHandle = 1000 + circuit.slot;  // never waited on
    // Set before the hook runs, so that the hook already sees the circuit as up.
    circuit.up = 1;
    if (r.CircuitStateHook) r.CircuitStateHook(r, circuit);
    return 1;
}
ReceivedPacket* SinkRead(Router&, CircuitPort&) { return nullptr; }
int SinkSend(Router&, CircuitPort&, const ReceivedPacket& frame) {
    if (frame.rawLength > 0) ++sinkFrames;
    return 1;
}
int SinkClose(Router&, CircuitPort&) { return 0; }
const CircuitPortOps kSinkOps = {SinkOpen, SinkRead, SinkSend, SinkClose, nullptr};

void KeepRunning(Router&, int) {}

}  // namespace

int64_t SinkFramesSent() { return sinkFrames; }

BenchRouter::BenchRouter(int level, int area, int node, int circuits) {
    router = NewRouter(clock);
    devNull = std::fopen("/dev/null", "w");
    router->log.LogStream = devNull;
    router->terminate = KeepRunning;
    router->config.level = level;
    router->config.area = area;
    router->config.node = node;
    for (int slot = 1; slot <= circuits; ++slot) {
        InitCircuit(router->circuits[slot], "sink" + std::to_string(slot), 3,
                    std::make_unique<SinkPortState>(), &kSinkOps);
        // Raised with each initialised slot, so slots 1..count are exactly the ones set up here.
        router->circuits.count = slot;
    }
    StartRouter(*router);
}

BenchRouter::~BenchRouter() {
    // The router goes first because its log still holds devNull.
    router.reset();
    if (devNull) std::fclose(devNull);
}

void FillRouterAdjacencies(Router& r) {
    const int circuits = r.circuits.count > 0 ? r.circuits.count : 1;
    for (int i = 0; i < kMaxRouterAdjacencies; ++i) {
        Adjacency& a = r.adjacencies[kFirstRouterSlot + i];
        a.type = Level2Router;
        a.address = StationAddress{SingleNode, r.config.area, 100 + i};
        // Round robin from slot 1: with 3 circuits, i = 0, 1, 2, 3 gives slots 1, 2, 3, 1. The
        // fallback to 1 above keeps the modulo from dividing by zero.
        a.circuit = &r.circuits[1 + i % circuits];
        a.isUp = 1;
        a.priority = 64;
        a.listenTime = 15;
        a.lastHeard = r.clock->Now();
    }
    r.adjacencies.RouterAdjacencyCount = kMaxRouterAdjacencies;
}

void FillEndnodeAdjacencies(Router& r) {
    const int circuits = r.circuits.count > 0 ? r.circuits.count : 1;
    for (int slot = kFirstEndnodeSlot; slot <= kLastAdjacencySlot; ++slot) {
        const int i = slot - kFirstEndnodeSlot;  // 0..1023
        Adjacency& a = r.adjacencies[slot];
        a.type = Endnode;
        // Nodes 1..1023 of the own area, the last slot a node of the next area.
        a.address = i < 1023 ? StationAddress{SingleNode, r.config.area, i + 1}
                             : StationAddress{SingleNode, r.config.area + 1, 1};
        a.circuit = &r.circuits[1 + i % circuits];
        a.isUp = 1;
        a.listenTime = 15;
        a.lastHeard = r.clock->Now();
    }
    r.adjacencies.EndnodeAdjacencyCount = kLastAdjacencySlot - kFirstEndnodeSlot + 1;
}

void FillLevel1Columns(Router& r, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> hops(1, Maxh);
    std::uniform_int_distribution<int> cost(1, Maxc);
    for (int row = 1; row < kNodeRows; ++row) {
        for (int column = 1; column < kColumns; ++column) {
            // Hop and cost are drawn alternately from one generator, so changing the loop order or
            // bounds changes the table a given seed yields.
            r.routing.Hop[row][column] = hops(random);
            r.routing.Cost[row][column] = cost(random);
        }
    }
}

void BuiltFrame::Describe() {
    packet = ReceivedPacket{};
    // Points into bytes, so Describe must run again after bytes is resized, and on a copied
    // BuiltFrame, whose packet would still refer to the original's buffer.
    packet.raw = bytes.data();
    packet.rawLength = static_cast<int32_t>(bytes.size());
    DecodeFrame(packet);
}

BuiltFrame MakeFrame(const StationAddress& destination, const StationAddress& source,
                     const std::vector<uint8_t>& payload) {
    BuiltFrame f;
    f.bytes.assign(kFrameHeaderLength + payload.size(), 0);
    EncodeStationAddress(destination, f.bytes.data());
    EncodeStationAddress(source, f.bytes.data() + 6);
    f.bytes[12] = 0x60;
    f.bytes[13] = 0x03;
    PutLe16(f.bytes.data() + 14, static_cast<uint16_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), f.bytes.begin() + kFrameHeaderLength);
    f.Describe();
    return f;
}

std::vector<uint8_t> RouterHelloPayload(const StationAddress& sender, int level,
                                        const std::vector<StationAddress>& rsList) {
    const int n = static_cast<int>(rsList.size());
    std::vector<uint8_t> m(27 + 7 * n, 0);
    m[0] = 0x0B;
    m[1] = 2;
    EncodeStationAddress(sender, &m[4]);
    m[10] = level == 2 ? 1 : 2;
    PutLe16(&m[11], 1498);
    m[13] = 64;
    PutLe16(&m[15], 15);
    // Counts the bytes after itself: 8 fixed ones (19..26) plus 7 per station. Two stations give
    // 22 here and 14 in byte 26, in a 41-byte message. One byte holds this up to 35 stations
    // (253).
    m[18] = static_cast<uint8_t>(7 * n + 8);
    m[26] = static_cast<uint8_t>(7 * n);
    for (int i = 0; i < n; ++i) {
        EncodeStationAddress(rsList[i], &m[27 + 7 * i]);
        // High bit for up, low seven bits for the priority.
        m[27 + 7 * i + 6] = 0x80 | 64;
    }
    return m;
}

std::vector<uint8_t> Level1RoutingPayload(const StationAddress& source, int startId,
                                          const std::vector<uint16_t>& entries) {
    const int count = static_cast<int>(entries.size());
    std::vector<uint8_t> m(4 + 4 + 2 * count + 2, 0);
    m[0] = 7;
    PutLe16(&m[1], NodeAddress16(source));
    PutLe16(&m[4], static_cast<uint16_t>(count));
    PutLe16(&m[6], static_cast<uint16_t>(startId));
    for (int i = 0; i < count; ++i) PutLe16(&m[8 + 2 * i], entries[i]);
    // 16-bit sum with end-around carry, from 1, over COUNT, START ID and entries.
    uint32_t sum = 1;
    // Stops short of the last two bytes, which receive the sum itself.
    for (size_t off = 4; off < m.size() - 2; off += 2) {
        sum += GetLe16(&m[off]);
        // One fold is enough, since two 16-bit values add up to at most 0x1FFFE. For example,
        // 0xFFFF + 2 = 0x10001 becomes 2.
        if (sum > 0xFFFF) sum = (sum - 0x10000) + 1;
    }
    PutLe16(&m[m.size() - 2], static_cast<uint16_t>(sum));
    return m;
}

}  // namespace norvane::bench
