#include "routing/decision.h"

#include <climits>

#include "router.h"

namespace norvane {

namespace {

// The tie-break key of a column: the router adjacency's address, 0 for the
// own column, the circuit columns and free router slots.
uint16_t ColumnAddress(Router& r, int column) {
    if (column < kFirstRouterColumn || column > kLastRouterColumn) return 0;
    const Adjacency& a = r.adjacencies[column];
    if (a.type == Free) return 0;
    return NodeAddress16(a.address);
}

void MarkRowAllCircuits(int32_t (&flags)[kCircuitSlots + 1]) {
    for (int s = 1; s <= kCircuitSlots; ++s) flags[s] = 1;
}

}  // namespace

int32_t SelectMinimum(Router& r, int row, int32_t (*costTable)[kColumns], int32_t* outputTable) {
    int32_t best = INT32_MAX;
    for (int c = 0; c < kColumns; ++c) {
        const int32_t v = costTable[row][c];
        if (v < best) {
            best = v;
            outputTable[row] = c;
        } else if (v == best && ColumnAddress(r, c) > ColumnAddress(r, outputTable[row])) {
            outputTable[row] = c;
        }
    }
    return best;
}

namespace {

// The steps both decisions take for one row: the cheapest column, the hops
// through it, and the clamp of anything beyond the limits to unreachable.
// Returns whether the chosen hops or cost changed.
bool DecideRow(Router& r, int row, int32_t (*hop)[kColumns], int32_t (*cost)[kColumns],
               int32_t* minhop, int32_t* mincost, int32_t* output, int32_t* reach) {
    const int32_t oldHop = minhop[row];
    const int32_t oldCost = mincost[row];
    int32_t m = SelectMinimum(r, row, cost, output);
    if (m > Maxc) m = Infc;
    mincost[row] = m;
    minhop[row] = hop[row][output[row]];
    if (minhop[row] > Maxh) minhop[row] = Infh;
    if (minhop[row] == Infh || m == Infc) {
        reach[row] = 0;
        minhop[row] = Infh;
        mincost[row] = Infc;
    } else {
        reach[row] = 1;
    }
    return minhop[row] != oldHop || mincost[row] != oldCost;
}

// The end-node adjacency that names node n: the last end-node slot
// (kLastRouterSlot..kLastAdjacencySlot) whose address has that node number,
// or 0. A decision over several rows builds the answer for every node in one
// pass over the slots instead of one pass per row.
bool IsEndnodeOf(const Adjacency& a, int n) { return a.type == Endnode && a.address.node == n; }

int32_t LastEndnodeSlot(Router& r, int n) {
    int32_t slot = 0;
    for (int k = kLastRouterSlot; k <= kLastAdjacencySlot; ++k)
        if (IsEndnodeOf(r.adjacencies[k], n)) slot = k;
    return slot;
}

void LastEndnodeSlots(Router& r, int32_t (&slots)[kNodeRows]) {
    for (int32_t& s : slots) s = 0;
    for (int k = kLastRouterSlot; k <= kLastAdjacencySlot; ++k) {
        const int n = r.adjacencies[k].address.node;
        if (n >= 0 && n < kNodeRows && IsEndnodeOf(r.adjacencies[k], n)) slots[n] = k;
    }
}

}  // namespace

void DecideLevel1(Router& r, int first, int last) {
    RoutingDatabase& db = r.routing;
    if (first < 0) first = 0;
    if (last > kNodeRows - 1) last = kNodeRows - 1;
    int32_t endnodeSlots[kNodeRows];
    bool haveEndnodeSlots = false;
    for (int n = first; n <= last; ++n) {
        const bool changed = DecideRow(r, n, db.Hop, db.Cost, db.Minhop, db.Mincost, db.OA, db.Reach);

        // A route over a circuit column leads to an end node on that circuit:
        // name the end node's own adjacency so forwarding can address it.
        if (db.OA[n] <= kCircuitSlots) {
            int32_t slot;
            if (first == last) {
                slot = LastEndnodeSlot(r, n);
            } else {
                if (!haveEndnodeSlots) {
                    LastEndnodeSlots(r, endnodeSlots);
                    haveEndnodeSlots = true;
                }
                slot = endnodeSlots[n];
            }
            if (slot != 0) db.OA[n] = slot;
        }

        // A change of the output adjacency alone sends nothing.
        if (changed) MarkRowAllCircuits(db.SRM[n]);
    }
}

void DecideLevel2(Router& r, int first, int last) {
    RoutingDatabase& db = r.routing;
    if (first < 1) first = 1;
    if (last > kAreaRows - 1) last = kAreaRows - 1;
    for (int a = first; a <= last; ++a)
        if (DecideRow(r, a, db.AHop, db.ACost, db.AMinhop, db.AMincost, db.AOA, db.AReach))
            MarkRowAllCircuits(db.ASRM[a]);

    // Reaching any other area makes this router the nearest Level 2 router.
    db.Attached = 0;
    db.Hop[0][0] = Infh;
    db.Cost[0][0] = Infc;
    const int ownArea = OwnAreaRow(r);
    for (int a = 1; a < kAreaRows; ++a) {
        if (a == ownArea || db.AReach[a] != 1) continue;
        db.Hop[0][0] = 0;
        db.Cost[0][0] = 0;
        db.Attached = 1;
    }
    DecideLevel1(r, 0, 0);
}

}  // namespace norvane
