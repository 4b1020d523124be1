/*
 * Reads a router's adjacency table and routing database and returns text for the first broken
 * rule, or an empty string when all hold. Later checks lean on earlier ones: an address is
 * range-checked before it becomes an index, and routing is looked at only once the adjacencies
 * pass. The audits only read the router; the one thing they keep between calls is a static map of
 * station addresses, which has to be all zero again when an adjacency audit returns.
 */
#include "support/table_audit.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "router.h"

namespace norvane::test {

namespace {

// The attribute lets the compiler check the arguments against the format. vsnprintf cuts the text
// at 255 characters plus the terminator, so a long message is shortened rather than overrunning
// the buffer.
__attribute__((format(printf, 1, 2))) std::string Fault(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Compares addresses, not contents, so a pointer to a copy of a circuit does not pass. Circuits
// are numbered from 1 up to and including count.
bool IsConfiguredCircuit(Router& r, const Circuit* c) {
    for (int s = 1; s <= r.circuits.count; ++s)
        if (c == &r.circuits[s]) return true;
    return false;
}

// A row has just two legal states, and the three values must agree: reach 0 with hops 3 and cost
// Infc fails, although each value could occur in some valid row.
std::string AuditRow(const char* table, int row, int32_t reach, int32_t minhop, int32_t mincost) {
    if (reach == 1 && minhop >= 0 && minhop <= Maxh && mincost >= 0 && mincost <= Maxc) return {};
    if (reach == 0 && minhop == Infh && mincost == Infc) return {};
    return Fault("%s row %d: reach %d, hops %d, cost %d", table, row, reach, minhop, mincost);
}

}  // namespace

std::string AuditAdjacencies(Router& r) {
    AdjacencyTable& t = r.adjacencies;
    // Decoded addresses hold kind 0..3, area 0..63 and node 0..1023: 18 bits.
    static std::vector<uint8_t> seen(1u << 18);
    // Remembers which keys were marked, so that clearing costs one step per station instead of
    // 262,144.
    std::vector<uint32_t> touched;
    std::string fault;
    int routers = 0, endnodes = 0;
    // Faults in this loop break out instead of returning, because the marks in seen must still be
    // cleared below.
    for (int s = 1; s <= kLastAdjacencySlot && fault.empty(); ++s) {
        const Adjacency& a = t[s];
        if (a.slot != s) {
            fault = Fault("slot %d holds slot number %d", s, a.slot);
            break;
        }
        if (a.type == Free) continue;
        // The upper bound is exclusive, so a router in kLastRouterSlot is a fault. An occupied
        // slot below kFirstRouterSlot fits neither range and fails whatever its type.
        const bool routerSlot = s >= kFirstRouterSlot && s < kLastRouterSlot;
        const bool endnodeSlot = s >= kFirstEndnodeSlot;
        if (a.type == Level1Router || a.type == Level2Router) {
            ++routers;
            if (!routerSlot) fault = Fault("router adjacency (type %d) in slot %d", a.type, s);
        } else if (a.type == Endnode) {
            ++endnodes;
            if (!endnodeSlot) fault = Fault("end-node adjacency in slot %d", s);
        } else {
            fault = Fault("slot %d has type %d", s, a.type);
        }
        if (!fault.empty()) break;
        // The address range test has to pass before the key is built: node 1024 would spill into
        // the area bits, and a negative field would index outside seen.
        if (a.isUp != 0 && a.isUp != 1) fault = Fault("slot %d isUp %d", s, a.isUp);
        else if (!IsConfiguredCircuit(r, a.circuit)) fault = Fault("slot %d has no configured circuit", s);
        else if (a.address.kind < 0 || a.address.kind > 3 || a.address.area < 0 || a.address.area > 63 ||
                 a.address.node < 0 || a.address.node > 1023)
            fault = Fault("slot %d address %d/%d.%d out of range", s, a.address.kind, a.address.area,
                          a.address.node);
        if (!fault.empty()) break;
        // Kind 0, area 1, node 20 gives 1024 + 20 = 1044; the largest legal address gives 262143,
        // the last index of seen. Kind is part of the key, so the same area and node under two
        // kinds are two stations.
        const uint32_t key = (static_cast<uint32_t>(a.address.kind) << 16) |
                             (static_cast<uint32_t>(a.address.area) << 10) |
                             static_cast<uint32_t>(a.address.node);
        if (seen[key]) {
            fault = Fault("station %d.%d (kind %d) held twice, again in slot %d", a.address.area,
                          a.address.node, a.address.kind, s);
            break;
        }
        seen[key] = 1;
        touched.push_back(key);
    }
    // A mark left behind would show up as a false duplicate in the next audit.
    for (uint32_t key : touched) seen[key] = 0;
    if (!fault.empty()) return fault;
    if (routers != t.RouterAdjacencyCount)
        return Fault("RouterAdjacencyCount %d, occupied router slots %d", t.RouterAdjacencyCount, routers);
    if (endnodes != t.EndnodeAdjacencyCount)
        return Fault("EndnodeAdjacencyCount %d, occupied end-node slots %d", t.EndnodeAdjacencyCount,
                     endnodes);
    if (routers > kMaxRouterAdjacencies) return Fault("%d router adjacencies held", routers);
    if (t[kLastRouterSlot].type != Free) return Fault("slot 50 is occupied between messages");
    return {};
}

std::string AuditRouting(Router& r) {
    RoutingDatabase& db = r.routing;
    // Used as a row index just below, hence the range check first.
    const int own = r.config.node;
    if (own < 0 || own >= kNodeRows) return Fault("own node %d out of range", own);
    if (db.Hop[own][0] != 0 || db.Cost[own][0] != 0)
        return Fault("own node column 0: hops %d, cost %d", db.Hop[own][0], db.Cost[own][0]);
    for (int n = 0; n < kNodeRows; ++n) {
        std::string fault = AuditRow("node", n, db.Reach[n], db.Minhop[n], db.Mincost[n]);
        if (!fault.empty()) return fault;
        // Zero is accepted as well as real slots; kLastRouterSlot is refused because no adjacency
        // may stay there.
        if (db.OA[n] < 0 || db.OA[n] > kLastAdjacencySlot || db.OA[n] == kLastRouterSlot)
            return Fault("OA[%d] = %d", n, db.OA[n]);
        for (int s = 0; s <= kCircuitSlots; ++s)
            if (db.SRM[n][s] != 0 && db.SRM[n][s] != 1) return Fault("SRM[%d][%d] = %d", n, s, db.SRM[n][s]);
    }
    // The area tables are checked for level 2 only; at other levels their contents are ignored.
    if (r.config.level != 2) return {};
    const int area = r.config.area;
    if (db.Attached != 0 && db.Attached != 1) return Fault("Attached = %d", db.Attached);
    const int h00 = db.Hop[0][0], c00 = db.Cost[0][0];
    // Row 0, column 0 follows Attached: both values 0 when attached, both infinite when not.
    if (db.Attached ? (h00 != 0 || c00 != 0) : (h00 != Infh || c00 != Infc))
        return Fault("Attached %d with Hop[0][0] %d, Cost[0][0] %d", db.Attached, h00, c00);
    // With config.area 1, AHop[1][0] must be 0 and AHop[2][0] must be Infh.
    for (int a = 1; a < kAreaRows; ++a) {
        const bool mine = a == area;
        if (db.AHop[a][0] != (mine ? 0 : Infh) || db.ACost[a][0] != (mine ? 0 : Infc))
            return Fault("area %d column 0: hops %d, cost %d", a, db.AHop[a][0], db.ACost[a][0]);
        std::string fault = AuditRow("area", a, db.AReach[a], db.AMinhop[a], db.AMincost[a]);
        if (!fault.empty()) return fault;
        if (db.AOA[a] < 0 || db.AOA[a] >= kColumns) return Fault("AOA[%d] = %d", a, db.AOA[a]);
        for (int s = 0; s <= kCircuitSlots; ++s)
            if (db.ASRM[a][s] != 0 && db.ASRM[a][s] != 1) return Fault("ASRM[%d][%d] = %d", a, s, db.ASRM[a][s]);
    }
    return {};
}

std::string AuditTables(Router& r) {
    std::string fault = AuditAdjacencies(r);
    if (fault.empty()) fault = AuditRouting(r);
    return fault;
}

}  // namespace norvane::test
