#include "routing/decision.h"

#include <climits>

#include "router.h"

namespace norvane {

namespace {

// Or-ed into the costs of a column that may not be chosen: above every cost
// the own column (always 0 or Infc, and looked at first) can hold, so the
// column never wins, not even a tie; cheaper than a test per column.
constexpr int32_t kBarredCost = 0x40000000;

// The tie-break key of a column: the router adjacency's address, 0 for the
// own column, the circuit columns and free router slots.
uint16_t ColumnAddress(Router& r, int column) {
    if (column < kFirstRouterColumn || column > kLastRouterColumn) return 0;
    const Adjacency& a = r.adjacencies[column];
    if (a.type == Free) return 0;
    return NodeAddress16(a.address);
}

// A router adjacency's column holds what it offered before it was up, and
// counts only once the adjacency is up: until then the neighbour has not
// shown that it hears us.
bool ColumnUsable(Router& r, int column) {
    if (column < kFirstRouterColumn || column > kLastRouterColumn) return true;
    const Adjacency& a = r.adjacencies[column];
    return a.type == Free || a.isUp == 1;
}

// The circuit on which a chosen output's route is sent as unreachable, 0
// when on none.
int PoisonedOn(const AdjacencyView& view, int32_t output) {
    return output >= 0 && output < kColumns ? view.columnCircuit[output] : 0;
}

// What a decision for one row sends: a change of the chosen hops or cost on
// every circuit; a move of a reachable route to a next hop on another
// circuit, which changes only what the two circuits are told, on those two.
void MarkChange(const AdjacencyView& view, bool changed, int32_t oldOutput, int32_t output, int32_t reach,
                void (*mark)(RoutingDatabase&, int, int), RoutingDatabase& db, int row) {
    if (changed) {
        for (int s = 1; s <= kCircuitSlots; ++s) mark(db, row, s);
        return;
    }
    // Hops and cost as before, so reachability too: an unreachable row is
    // told unreachable everywhere, whatever its output.
    if (output == oldOutput || reach == 0) return;
    const int oldPoisoned = PoisonedOn(view, oldOutput);
    const int newPoisoned = PoisonedOn(view, output);
    if (oldPoisoned == newPoisoned) return;
    if (oldPoisoned != 0) mark(db, row, oldPoisoned);
    if (newPoisoned != 0) mark(db, row, newPoisoned);
}

// SelectMinimum with what it needs of the adjacency table read beforehand;
// barring columns only when some column is barred, as it rarely is.
template <bool kBarring>
int32_t SelectMinimumOf(const AdjacencyView& view, int row, int32_t (*costTable)[kColumns],
                        int32_t* outputTable) {
    const int32_t* costs = costTable[row];
    int32_t best = INT32_MAX;
    // Ties are weighed against the row's previous output until the first
    // column is taken; an end-node slot there has no column and weighs 0.
    int32_t chosen = outputTable[row];
    uint16_t chosenAddress = chosen >= 0 && chosen < kColumns ? view.columnAddress[chosen] : 0;
    for (int c = 0; c < kColumns; ++c) {
        const int32_t v = kBarring ? costs[c] | view.columnBar[c] : costs[c];
        if (v < best || (v == best && view.columnAddress[c] > chosenAddress)) {
            best = v;
            chosen = c;
            chosenAddress = view.columnAddress[c];
        }
    }
    outputTable[row] = chosen;
    return best;
}

int32_t SelectMinimum(const AdjacencyView& view, int row, int32_t (*costTable)[kColumns],
                      int32_t* outputTable) {
    return view.anyBarred ? SelectMinimumOf<true>(view, row, costTable, outputTable)
                          : SelectMinimumOf<false>(view, row, costTable, outputTable);
}

// The steps both decisions take for one row: the cheapest column, the hops
// through it, and the clamp of anything beyond the limits to unreachable.
// Returns whether the chosen hops or cost changed.
bool DecideRow(const AdjacencyView& view, int row, int32_t (*hop)[kColumns], int32_t (*cost)[kColumns],
               int32_t* minhop, int32_t* mincost, int32_t* output, int32_t* reach) {
    const int32_t oldHop = minhop[row];
    const int32_t oldCost = mincost[row];
    int32_t m = SelectMinimum(view, row, cost, output);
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
// or 0. Found for every node in one pass over the slots, the first time a
// row needs it.
int32_t EndnodeSlot(Router& r, AdjacencyView& view, int n) {
    if (!view.haveEndnodeSlots) {
        for (int32_t& s : view.endnodeSlot) s = 0;
        for (int k = kLastRouterSlot; k <= kLastAdjacencySlot; ++k) {
            const Adjacency& a = r.adjacencies[k];
            const int node = a.address.node;
            if (a.type == Endnode && node >= 0 && node < kNodeRows) view.endnodeSlot[node] = k;
        }
        view.haveEndnodeSlots = true;
    }
    return view.endnodeSlot[n];
}

}  // namespace

int32_t SelectMinimum(Router& r, int row, int32_t (*costTable)[kColumns], int32_t* outputTable) {
    AdjacencyView view;
    TakeAdjacencyView(r, view);
    return SelectMinimum(view, row, costTable, outputTable);
}

void TakeAdjacencyView(Router& r, AdjacencyView& view) {
    view.anyBarred = false;
    for (int c = 0; c < kColumns; ++c) {
        view.columnAddress[c] = ColumnAddress(r, c);
        view.columnCircuit[c] = PoisonedCircuit(r, c);
        view.columnBar[c] = ColumnUsable(r, c) ? 0 : kBarredCost;
        view.anyBarred = view.anyBarred || view.columnBar[c] != 0;
    }
    view.haveEndnodeSlots = false;
}

void DecideLevel1(Router& r, int first, int last) {
    AdjacencyView view;
    TakeAdjacencyView(r, view);
    DecideLevel1(r, first, last, view);
}

void DecideLevel1(Router& r, int first, int last, AdjacencyView& view) {
    RoutingDatabase& db = r.routing;
    if (first < 0) first = 0;
    if (last > kNodeRows - 1) last = kNodeRows - 1;
    for (int n = first; n <= last; ++n) {
        const int32_t oldOutput = db.OA[n];
        const bool changed = DecideRow(view, n, db.Hop, db.Cost, db.Minhop, db.Mincost, db.OA, db.Reach);

        // A route over a circuit column leads to an end node on that circuit:
        // name the end node's own adjacency so forwarding can address it.
        if (db.OA[n] <= kCircuitSlots) {
            const int32_t slot = EndnodeSlot(r, view, n);
            if (slot != 0) db.OA[n] = slot;
        }

        MarkChange(view, changed, oldOutput, db.OA[n], db.Reach[n], MarkNodeChanged, db, n);
        if (changed || db.OA[n] != oldOutput) db.changedAt[n] = r.clock->Now();
    }
}

void DecideLevel2(Router& r, int first, int last) {
    AdjacencyView view;
    TakeAdjacencyView(r, view);
    DecideLevel2(r, first, last, view);
}

void DecideLevel2(Router& r, int first, int last, AdjacencyView& view) {
    RoutingDatabase& db = r.routing;
    if (first < 1) first = 1;
    if (last > kAreaRows - 1) last = kAreaRows - 1;
    for (int a = first; a <= last; ++a) {
        const int32_t oldOutput = db.AOA[a];
        const bool changed = DecideRow(view, a, db.AHop, db.ACost, db.AMinhop, db.AMincost, db.AOA, db.AReach);
        MarkChange(view, changed, oldOutput, db.AOA[a], db.AReach[a], MarkAreaChanged, db, a);
        if (changed || db.AOA[a] != oldOutput) db.AChangedAt[a] = r.clock->Now();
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
    DecideLevel1(r, 0, 0, view);
}

}  // namespace norvane
