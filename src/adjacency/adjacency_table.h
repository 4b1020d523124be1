// The neighbours heard on the circuits: routers and end nodes.
#pragma once
#include <cstdint>

#include "link/station_address.h"
#include "sched/timer.h"

namespace norvane {

struct Circuit;

// Compared by routing and forwarding, so the numbers are fixed.
enum AdjacencyType : int32_t {
    Free = 0,
    Endnode = 1,
    Level1Router = 2,
    Level2Router = 3,
};

inline bool IsRouterType(int32_t type) { return type == Level1Router || type == Level2Router; }

struct Adjacency {
    int32_t slot = 0;
    Circuit* circuit = nullptr;
    int32_t type = Free;
    StationAddress address;
    int64_t lastHeard = 0;
    int32_t listenTime = 0;
    int32_t isUp = 0;
    uint8_t priority = 0;
    uint16_t blockSize = 0;  // from its last hello, shown by the status view
    // For the status view: when it last went up (steady and calendar seconds)
    // and how often it went down while in the table.
    int64_t upSince = 0;
    int64_t upSinceWall = 0;
    int32_t downCount = 0;
};

inline constexpr int kFirstRouterSlot = 17;
inline constexpr int kLastRouterSlot = 50;
inline constexpr int kMaxRouterAdjacencies = 33;
inline constexpr int kFirstEndnodeSlot = 51;
inline constexpr int kLastAdjacencySlot = 1074;

// Slots 1..1074; there is no slot 0.
struct AdjacencyTable {
    Adjacency slots[kLastAdjacencySlot + 1];
    int32_t RouterAdjacencyCount = 0;
    int32_t EndnodeAdjacencyCount = 0;
    Adjacency& operator[](int slot) { return slots[slot]; }
};

void NumberAdjacencySlots(Router& r);
Adjacency* FindAdjacency(Router& r, const StationAddress& address);
void RouterHelloReceived(Router& r, const StationAddress& sender, Circuit& circuit, int32_t type,
                         uint8_t priority, int32_t t3, const uint8_t* rsList, int count,
                         uint16_t blockSize = 0);
void EndnodeHelloReceived(Router& r, const StationAddress& sender, Circuit& circuit, int32_t t3,
                          uint16_t blockSize = 0);
void PurgeExpiredAdjacencies(Router& r, Timer& timer, const char* name, void* context);
// Every adjacency down, with the reason "shutdown", and freed.
void PurgeAllAdjacencies(Router& r);
// Every adjacency heard on the circuit down and removed (its link went down).
void PurgeCircuitAdjacencies(Router& r, const Circuit& circuit);
// Takes an adjacency down: "Adjacency down A.N (Slot S) on <circuit>: <reason>".
void AdjacencyDown(Router& r, Adjacency& a, const char* reason);
// Down if it was up, its routes forgotten either way, and its slot freed.
void RemoveAdjacency(Router& r, Adjacency& a, const char* reason);

}  // namespace norvane
