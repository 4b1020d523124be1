// The routing database: hops and costs learnt per destination and adjacency
// column, the chosen routes, reachability and the send flags.
#pragma once
#include <cstdint>

namespace norvane {

struct Router;
struct Adjacency;
struct Circuit;

inline constexpr int Infh = 31;
inline constexpr int Infc = 1023;
inline constexpr int Maxh = 30;
inline constexpr int Maxc = 1022;
inline constexpr int kNodeRows = 1024;
inline constexpr int kAreaRows = 64;
inline constexpr int kColumns = 50;
inline constexpr int kCircuitSlots = 16;
inline constexpr int kFirstRouterColumn = 17;
inline constexpr int kLastRouterColumn = 49;
// A Level 1 routing message carries one block of 32 node rows.
inline constexpr int kBlockRows = 32;
inline constexpr int kBlocks = kNodeRows / kBlockRows;
// How often a message that carried a change goes out again, at the next ticks.
inline constexpr int kChangeRepeats = 2;

struct RoutingDatabase {
    int32_t Hop[kNodeRows][kColumns];
    int32_t Cost[kNodeRows][kColumns];
    int32_t Minhop[kNodeRows];
    int32_t Mincost[kNodeRows];
    int32_t OA[kNodeRows];
    int32_t Reach[kNodeRows];
    int32_t SRM[kNodeRows][kCircuitSlots + 1];
    int32_t AHop[kAreaRows][kColumns];
    int32_t ACost[kAreaRows][kColumns];
    int32_t AMinhop[kAreaRows];
    int32_t AMincost[kAreaRows];
    int32_t AOA[kAreaRows];
    int32_t AReach[kAreaRows];
    int32_t ASRM[kAreaRows][kCircuitSlots + 1];
    int32_t Attached;
    // Steady seconds of the last change of a row's chosen route (its cost,
    // hops or next hop), for the status view.
    int64_t changedAt[kNodeRows];
    int64_t AChangedAt[kAreaRows];
    // Per circuit slot: whether a block of node rows (or the area table)
    // holds a change not yet sent there, and how many more times the last
    // change sent there goes out again. One lost copy of a change would
    // otherwise stay lost until the next full refresh.
    uint8_t blockChanged[kCircuitSlots + 1][kBlocks];
    uint8_t blockRepeats[kCircuitSlots + 1][kBlocks];
    uint8_t areasChanged[kCircuitSlots + 1];
    uint8_t areaRepeats[kCircuitSlots + 1];
};

inline constexpr const char* kCircuitCostMessage =
    "Circuit cost must be greater than 0 when circuit goes up, terminating\n";

void InitRouting(Router& r);
void AdjacencyStateChanged(Router& r, Adjacency& adjacency);
void CircuitStateChanged(Router& r, Circuit& circuit);

// The own node's row and the own area's row, or -1 when the configured
// address lies outside the tables (nothing is then read or written there).
int OwnNodeRow(const Router& r);
int OwnAreaRow(const Router& r);
bool IsLevel2Router(const Router& r);

// Marks every node row (and, in a Level 2 router, every area row) for
// sending on circuit slot s.
void MarkAllForCircuit(Router& r, int s, bool areas);

// Marks a row whose route changed for sending on circuit slot s, as a change
// to be repeated.
void MarkNodeChanged(RoutingDatabase& db, int n, int s);
void MarkAreaChanged(RoutingDatabase& db, int a, int s);

// The circuit slot of the router adjacency that a chosen output (OA or AOA)
// leads through, or 0 for the own column, a circuit column, an end node or a
// free slot. A route is sent as unreachable on that circuit: a neighbour
// that routes through us would otherwise count a dead destination up with us.
int PoisonedCircuit(const Router& r, int32_t output);

}  // namespace norvane
