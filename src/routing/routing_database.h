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

}  // namespace norvane
