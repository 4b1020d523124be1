/*
 * Sets up the routing tables and turns adjacency and circuit events into table edits and send
 * marks. Rows are destinations; column 0 is this router, the circuit columns hold end nodes heard
 * directly, and the router columns hold what neighbours offered. An adjacency event adjusts its
 * column where needed and then reruns the decision, which picks routes and marks changed rows per
 * circuit. InitRouting has to come first, since it numbers the circuits and fills the tables the
 * others read.
 */
#include "routing/routing_database.h"

#include "routing/consistency.h"
#include "routing/decision.h"
#include "routing/update.h"
#include "router.h"

namespace norvane {

namespace {

bool IsCircuitSlot(int s) { return s >= 1 && s <= kCircuitSlots; }
bool IsRouterColumn(int k) { return k >= kFirstRouterColumn && k <= kLastRouterColumn; }

// Node 0 is the "nearest Level 2 router" row; no end node may claim it.
bool IsEndnodeRow(int n) { return n >= 1 && n < kNodeRows; }

// Nothing sent on a circuit before it came up counts as sent: its changes
// and repeats start again.
void ForgetChangesSent(RoutingDatabase& db, int s) {
    for (int b = 0; b < kBlocks; ++b) {
        db.blockChanged[s][b] = 0;
        db.blockRepeats[s][b] = 0;
    }
    db.areasChanged[s] = 0;
    db.areaRepeats[s] = 0;
}

}  // namespace

int OwnNodeRow(const Router& r) {
    const int n = r.config.node;
    return n >= 0 && n < kNodeRows ? n : -1;
}

int OwnAreaRow(const Router& r) {
    const int a = r.config.area;
    return a >= 1 && a < kAreaRows ? a : -1;
}

bool IsLevel2Router(const Router& r) { return r.config.level == 2; }

// Sets only the send flags, not the per-block change flags, so these rows do not count as changes
// the way MarkNodeChanged's do.
void MarkAllForCircuit(Router& r, int s, bool areas) {
    if (!IsCircuitSlot(s)) return;
    RoutingDatabase& db = r.routing;
    for (int n = 0; n < kNodeRows; ++n) db.SRM[n][s] = 1;
    if (areas)
        for (int a = 1; a < kAreaRows; ++a) db.ASRM[a][s] = 1;
}

void MarkNodeChanged(RoutingDatabase& db, int n, int s) {
    db.SRM[n][s] = 1;
    // Changes are tracked per block: rows 0 to kBlockRows - 1 share flag 0, the next kBlockRows
    // rows flag 1.
    db.blockChanged[s][n / kBlockRows] = 1;
}

void MarkAreaChanged(RoutingDatabase& db, int a, int s) {
    db.ASRM[a][s] = 1;
    db.areasChanged[s] = 1;
}

// Circuit columns, end-node slots and the own column give 0, as does a router slot without a
// router or circuit; 0 is free to mean none because circuit slots start at 1.
int PoisonedCircuit(const Router& r, int32_t output) {
    if (!IsRouterColumn(output)) return 0;
    const Adjacency& a = r.adjacencies.slots[output];
    if (!IsRouterType(a.type) || a.circuit == nullptr) return 0;
    return a.circuit->slot;
}

void InitRouting(Router& r) {
    for (int i = 0; i <= kMaxCircuits; ++i) r.circuits[i].slot = i;

    RoutingDatabase& db = r.routing;
    for (int n = 0; n < kNodeRows; ++n) {
        for (int c = 0; c < kColumns; ++c) {
            db.Hop[n][c] = Infh;
            db.Cost[n][c] = Infc;
        }
        db.Minhop[n] = Infh;
        db.Mincost[n] = Infc;
        // The decision weighs ties against the previous output, so it needs a defined value before
        // the first pass.
        db.OA[n] = 0;
        db.Reach[n] = 0;
        for (int s = 0; s <= kCircuitSlots; ++s) db.SRM[n][s] = 0;
    }
    const int own = OwnNodeRow(r);
    if (own >= 0) {
        db.Hop[own][0] = 0;
        db.Cost[own][0] = 0;
    }
    for (int a = 0; a < kAreaRows; ++a) db.AReach[a] = 0;
    for (int s = 0; s <= kCircuitSlots; ++s) ForgetChangesSent(db, s);

    if (IsLevel2Router(r)) {
        // Row 0 is never a destination; it is kept unreachable like the rest.
        for (int a = 0; a < kAreaRows; ++a) {
            for (int c = 0; c < kColumns; ++c) {
                db.AHop[a][c] = Infh;
                db.ACost[a][c] = Infc;
            }
            db.AMinhop[a] = Infh;
            db.AMincost[a] = Infc;
            db.AOA[a] = 0;
            for (int s = 0; s <= kCircuitSlots; ++s) db.ASRM[a][s] = 0;
        }
        const int ownArea = OwnAreaRow(r);
        if (ownArea >= 0) {
            db.AHop[ownArea][0] = 0;
            db.ACost[ownArea][0] = 0;
        }
        db.Attached = 0;
    }

    // Minhop still holds Infh while the own row offers 0 in column 0, so this pass sees a change
    // and marks that row for every circuit.
    DecideLevel1(r, 0, kNodeRows - 1);
    if (IsLevel2Router(r)) DecideLevel2(r, 1, kAreaRows - 1);

    const int64_t now = r.clock->Now();
    AddTimer(r, "T1 Timer", now + 600, 600, nullptr, T1Expired);
    AddTimer(r, "BCT1 Timer", now + 180, 180, nullptr, BCT1Expired);
}

// Type, address, circuit and slot must still describe the neighbour when it goes down, since they
// select what is withdrawn. isUp must already hold the new state, because the decision bars the
// columns of routers that are not up.
void AdjacencyStateChanged(Router& r, Adjacency& adjacency) {
    RoutingDatabase& db = r.routing;
    const int s = adjacency.circuit ? adjacency.circuit->slot : 0;
    const int k = adjacency.slot;
    const int n = adjacency.address.node;
    const bool router = IsRouterType(adjacency.type);

    if (adjacency.isUp == 1) {
        if (router) {
            // The whole table a new neighbour needs is a change for that
            // circuit: repeated like one, so that one lost message does not
            // leave the neighbour without those routes until the refresh.
            const bool areas = IsLevel2Router(r) && adjacency.type == Level2Router;
            if (IsCircuitSlot(s)) {
                for (int row = 0; row < kNodeRows; ++row) MarkNodeChanged(db, row, s);
                if (areas)
                    for (int a = 1; a < kAreaRows; ++a) MarkAreaChanged(db, a, s);
            }
            // What it offered before it was up counts from now on.
            if (IsLevel2Router(r)) DecideLevel2(r, 1, kAreaRows - 1);
            DecideLevel1(r, 0, kNodeRows - 1);
        } else if (adjacency.type == Endnode) {
            if (!IsCircuitSlot(s) || !IsEndnodeRow(n)) return;
            // An end node is one hop away at the circuit's cost: node 5 on slot 2 with cost 3
            // gives Hop[5][2] = 1 and Cost[5][2] = 3, and only row 5 is decided again.
            db.Hop[n][s] = 1;
            db.Cost[n][s] = adjacency.circuit->cost;
            DecideLevel1(r, n, n);
        }
        return;
    }

    if (router) {
        // Only slots 17..49 own a column; a router in the eviction slot has none.
        if (IsRouterColumn(k)) {
            // The decision does not bar the column of a free slot, so offers left here could still
            // be chosen once the slot is released.
            for (int row = 0; row < kNodeRows; ++row) {
                db.Hop[row][k] = Infh;
                db.Cost[row][k] = Infc;
            }
            if (IsLevel2Router(r))
                for (int a = 1; a < kAreaRows; ++a) {
                    db.AHop[a][k] = Infh;
                    db.ACost[a][k] = Infc;
                }
        }
        if (IsLevel2Router(r) && adjacency.type == Level2Router) DecideLevel2(r, 1, kAreaRows - 1);
        DecideLevel1(r, 0, kNodeRows - 1);
    } else if (adjacency.type == Endnode) {
        if (!IsCircuitSlot(s) || !IsEndnodeRow(n)) return;
        // Only this circuit's column is withdrawn; a route to the same node through another column
        // can take over in the decision below.
        db.Hop[n][s] = Infh;
        db.Cost[n][s] = Infc;
        DecideLevel1(r, n, n);
    }
}

void CircuitStateChanged(Router& r, Circuit& circuit) {
    CheckConsistency(r);
    // With a terminate hook that returns, this keeps a router already ended from marking anything.
    if (r.terminated) return;
    if (circuit.cost <= 0) {
        Log(r, 1, "%s", kCircuitCostMessage);
        EndProcess(r, 0);
        return;
    }
    // Clearing before marking loses nothing, as the marks below set only send flags and this
    // clears only change flags and repeats.
    if (IsCircuitSlot(circuit.slot)) ForgetChangesSent(r.routing, circuit.slot);
    MarkAllForCircuit(r, circuit.slot, IsLevel2Router(r));
}

}  // namespace norvane
