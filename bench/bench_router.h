// A lone router for the micro-benchmarks: its circuits discard what they are
// given, its log goes nowhere, and helpers fill its tables to their limits.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "router.h"

namespace norvane::bench {

struct BenchRouter {
    FakeClock clock;
    std::unique_ptr<Router> router;
    FILE* devNull = nullptr;
    BenchRouter(int level, int area, int node, int circuits);
    ~BenchRouter();
    BenchRouter(const BenchRouter&) = delete;
    BenchRouter& operator=(const BenchRouter&) = delete;
    Router& r() { return *router; }
};

// Frames handed to the sink circuits' ports, all circuits together.
int64_t SinkFramesSent();

// The 33 router adjacencies in slots 17..49, up, on circuits 1.. in turn,
// addresses area.(100 + i).
void FillRouterAdjacencies(Router& r);
// Every end-node slot 51..1074 holds an up end node on circuits 1.. in turn.
void FillEndnodeAdjacencies(Router& r);
// Finite hops and costs in every adjacency column 1..49 of node rows
// 1..1023 (column 0 keeps its fixed entries), from a fixed seed.
void FillLevel1Columns(Router& r, uint32_t seed);

// A frame as a circuit read hands it up: raw, payload and addresses filled.
struct BuiltFrame {
    std::vector<uint8_t> bytes;
    ReceivedPacket packet;
    void Describe();
};
BuiltFrame MakeFrame(const StationAddress& destination, const StationAddress& source,
                     const std::vector<uint8_t>& payload);
// A router hello from sender listing the given stations (all up, priority 64).
std::vector<uint8_t> RouterHelloPayload(const StationAddress& sender, int level,
                                        const std::vector<StationAddress>& rsList);
// A Level 1 routing message of one segment of count entries from startId.
std::vector<uint8_t> Level1RoutingPayload(const StationAddress& source, int startId,
                                          const std::vector<uint16_t>& entries);

}  // namespace norvane::bench
