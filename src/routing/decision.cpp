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

void DecideLevel1(Router& r, int first, int last) {
    RoutingDatabase& db = r.routing;
    if (first < 0) first = 0;
    if (last > kNodeRows - 1) last = kNodeRows - 1;
    for (int n = first; n <= last; ++n) {
        const int32_t oldHop = db.Minhop[n];
        const int32_t oldCost = db.Mincost[n];

        int32_t m = SelectMinimum(r, n, db.Cost, db.OA);
        if (m > Maxc) m = Infc;
        db.Mincost[n] = m;
        db.Minhop[n] = db.Hop[n][db.OA[n]];
        if (db.Minhop[n] > Maxh) db.Minhop[n] = Infh;

        // A route over a circuit column leads to an end node on that circuit:
        // name the end node's own adjacency so forwarding can address it.
        if (db.OA[n] <= kCircuitSlots) {
            for (int k = kLastRouterSlot; k <= kLastAdjacencySlot; ++k) {
                const Adjacency& a = r.adjacencies[k];
                if (a.type == Endnode && a.address.node == n) db.OA[n] = k;
            }
        }

        if (db.Minhop[n] == Infh || m == Infc) {
            db.Reach[n] = 0;
            db.Minhop[n] = Infh;
            db.Mincost[n] = Infc;
        } else {
            db.Reach[n] = 1;
        }

        if (db.Minhop[n] != oldHop || db.Mincost[n] != oldCost) MarkRowAllCircuits(db.SRM[n]);
    }
}

void DecideLevel2(Router& r, int first, int last) {
    RoutingDatabase& db = r.routing;
    if (first < 1) first = 1;
    if (last > kAreaRows - 1) last = kAreaRows - 1;
    for (int a = first; a <= last; ++a) {
        const int32_t oldHop = db.AMinhop[a];
        const int32_t oldCost = db.AMincost[a];

        int32_t m = SelectMinimum(r, a, db.ACost, db.AOA);
        if (m > Maxc) m = Infc;
        db.AMincost[a] = m;
        db.AMinhop[a] = db.AHop[a][db.AOA[a]];
        if (db.AMinhop[a] > Maxh) db.AMinhop[a] = Infh;

        if (db.AMinhop[a] == Infh || m == Infc) {
            db.AReach[a] = 0;
            db.AMinhop[a] = Infh;
            db.AMincost[a] = Infc;
        } else {
            db.AReach[a] = 1;
        }

        if (db.AMinhop[a] != oldHop || db.AMincost[a] != oldCost) MarkRowAllCircuits(db.ASRM[a]);
    }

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
