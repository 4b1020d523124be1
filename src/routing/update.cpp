#include "routing/update.h"

#include <cstdint>

#include "routing/consistency.h"
#include "routing/decision.h"
#include "router.h"

namespace norvane {

namespace {

// The router adjacency whose column a message that arrived on `arrival`
// fills, or nullptr; counted on that circuit. Only on its own circuit does
// the adjacency's name stand for the station that sent the frame. One that
// is not up has not shown that it hears us: its routes are kept in its column
// but not used until it is up (the decision leaves such a column out), since
// its first table usually comes before our side of the two-way test is done
// and would otherwise be lost until the next full refresh.
Adjacency* SendingRouter(Router& r, Circuit& arrival, const RoutingMessage& message) {
    Adjacency* a = FindAdjacency(r, message.source);
    if (a != nullptr && a->circuit != &arrival) {
        ++arrival.counters.routingOtherCircuit;
        return nullptr;
    }
    if (a == nullptr || a->slot < kFirstRouterColumn || a->slot > kLastRouterColumn) {
        ++arrival.counters.routingNotUp;
        return nullptr;
    }
    if (a->isUp == 1) ++arrival.counters.routingTaken;
    else ++arrival.counters.routingNotUp;
    return a;
}

// Received cost plus the circuit cost; a huge configured cost saturates
// rather than wrapping into a small (attractive) one.
int32_t AddCost(int32_t received, int32_t circuitCost) {
    const int64_t sum = static_cast<int64_t>(received) + circuitCost;
    return sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
}

// Common steps before a message's entries go into the tables; false to stop.
bool ReadyToApply(Router& r, const Adjacency& a) {
    if (a.circuit->cost <= 0) {
        Log(r, 1, "%s", kCircuitCostMessage);
        EndProcess(r, 0);
        return false;
    }
    CheckConsistency(r);
    return !r.terminated;
}

// Puts a message's entries into the sender's column of one pair of tables,
// as received hops plus one and received cost plus the circuit cost, and
// decides each row again. Ids below firstRow or from rows on are no rows of
// these tables and are passed over.
void ApplyEntries(Router& r, Circuit& arrival, const RoutingMessage& message, int firstRow, int rows,
                  int32_t (*hops)[kColumns], int32_t (*costs)[kColumns],
                  void (*decide)(Router&, int, int, AdjacencyView&)) {
    Adjacency* a = SendingRouter(r, arrival, message);
    if (a == nullptr || !ReadyToApply(r, *a)) return;
    // Entries change no adjacency: what the decision needs of the adjacency
    // table is read once for the whole message, not once per entry.
    AdjacencyView view;
    TakeAdjacencyView(r, view);
    const int k = a->slot;
    const int32_t circuitCost = a->circuit->cost;
    for (const RoutingSegment& segment : message.segments) {
        for (int i = 0; i < segment.count; ++i) {
            const int id = segment.startId + i;
            if (id >= rows) break;  // every later id is higher still
            if (id < firstRow) continue;
            const uint16_t e = segment.Entry(i);
            hops[id][k] = (e >> 10) + 1;
            costs[id][k] = AddCost(e & 1023, circuitCost);
            decide(r, id, id, view);
        }
    }
}

// Whether one message (the rows flags[0..rows-1] on circuit slot s) goes out
// this tick: when a row is flagged, or a change sent earlier is still to be
// repeated. Clears the flags and keeps the repeat count: a message that
// carries a change is sent again at the next kChangeRepeats ticks, and a
// newer change starts them again.
bool TakeFlags(int32_t (*flags)[kCircuitSlots + 1], int rows, int s, uint8_t& changed, uint8_t& repeats) {
    bool any = false;
    for (int i = 0; i < rows; ++i) {
        if (flags[i][s] == 1) {
            flags[i][s] = 0;
            any = true;
        }
    }
    if (any && changed) {
        changed = 0;
        repeats = kChangeRepeats;
        return true;
    }
    if (repeats > 0) {
        --repeats;
        return true;
    }
    return any;
}

}  // namespace

void ApplyLevel1RoutingMessage(Router& r, Circuit& arrival, const RoutingMessage& message) {
    ApplyEntries(r, arrival, message, 0, kNodeRows, r.routing.Hop, r.routing.Cost, DecideLevel1);
}

// Area row 0 is no destination, so a Level 2 message's entries start at area 1.
void ApplyLevel2RoutingMessage(Router& r, Circuit& arrival, const RoutingMessage& message) {
    ApplyEntries(r, arrival, message, 1, kAreaRows, r.routing.AHop, r.routing.ACost, DecideLevel2);
}

void StartUpdateProcess(Router& r) {
    if (r.config.level != 1 && r.config.level != 2) return;
    AddTimer(r, "Update", r.clock->Now() + 1, 1, nullptr, UpdateTick);
}

void SendLevel1Updates(Router& r, Circuit& circuit) {
    const int s = circuit.slot;
    if (s < 1 || s > kCircuitSlots) return;
    RoutingDatabase& db = r.routing;
    // A start that is not a block boundary would walk past the last row.
    const int first = ((circuit.updateStart % kNodeRows + kNodeRows) % kNodeRows) / kBlockRows * kBlockRows;
    int b = first;
    do {
        const int block = b / kBlockRows;
        if (TakeFlags(&db.SRM[b], kBlockRows, s, db.blockChanged[s][block], db.blockRepeats[s][block]))
            circuit.Send(r, OwnAddress(r), AllRoutersAddress, BuildLevel1RoutingMessage(r, b, circuit));
        b = (b + kBlockRows) % kNodeRows;
        circuit.updateStart = b;
    } while (b != first);
    circuit.updateStart = (first + kBlockRows) % kNodeRows;
}

void UpdateTick(Router& r, Timer&, const char*, void*) {
    RoutingDatabase& db = r.routing;
    for (int s = 1; s <= kCircuitSlots; ++s) {
        Circuit& circuit = r.circuits[s];
        if (circuit.up != 1) continue;
        SendLevel1Updates(r, circuit);
        if (!IsLevel2Router(r)) continue;
        if (TakeFlags(&db.ASRM[1], kAreaRows - 1, s, db.areasChanged[s], db.areaRepeats[s]))
            circuit.Send(r, OwnAddress(r), AllRoutersAddress, BuildLevel2RoutingMessage(r, circuit));
    }
}

void T1Expired(Router& r, Timer&, const char*, void*) {
    CheckConsistency(r);
    if (r.terminated) return;
    DecideLevel1(r, 0, kNodeRows - 1);
    if (IsLevel2Router(r)) DecideLevel2(r, 1, kAreaRows - 1);
}

void BCT1Expired(Router& r, Timer&, const char*, void*) {
    CheckConsistency(r);
    if (r.terminated) return;
    for (int s = 1; s <= kCircuitSlots; ++s) MarkAllForCircuit(r, s, IsLevel2Router(r));
}

}  // namespace norvane
