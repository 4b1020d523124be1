#include "status/status_documents.h"

#include "link/bridge_port.h"
#include "link/ethernet_port.h"
#include "router.h"
#include "routing/routing_database.h"

namespace norvane {

namespace {

using json = nlohmann::ordered_json;

#ifndef NORVANE_VERSION
#define NORVANE_VERSION "unknown"
#endif

std::string AddressText(const StationAddress& a) { return StationAddressText(a).c_str(); }

std::string AddressText(int area, int node) { return AddressText(StationAddress{SingleNode, area, node}); }

const char* CircuitKind(const Circuit& c) {
    if (c.port && c.port->ops == &kBridgePortOps) return "bridge";
    if (c.port && c.port->ops == &kEthernetPortOps) return "ethernet";
    return "other";
}

}  // namespace

std::string CircuitName(const Circuit& c) {
    if (c.port && c.port->ops == &kBridgePortOps) {
        const auto& state = static_cast<const BridgePortState&>(*c.port->state);
        return state.host + ":" + std::to_string(state.peerPort);
    }
    return c.name;
}

namespace {

const char* AdjacencyTypeText(int32_t type) {
    switch (type) {
        case Endnode: return "end node";
        case Level1Router: return "level 1 router";
        case Level2Router: return "level 2 router";
        default: return "free";
    }
}

// The designated router of a circuit as its election left it: this router or
// the neighbour that holds the office. Null before the election or when none.
json DesignatedRouter(const Router& r, const Circuit& c) {
    if (c.nonBroadcast || !r.designatedRouter.ElectionStarted || c.designatedRouter.node == 0) return nullptr;
    return AddressText(c.designatedRouter);
}

json Counters(const CircuitCounters& k) {
    return json{{"frames_received", k.framesReceived},
                {"bytes_received", k.bytesReceived},
                {"frames_sent", k.framesSent},
                {"bytes_sent", k.bytesSent},
                {"dropped",
                 {{"not_for_us", k.notForUs},
                  {"malformed", k.malformed},
                  {"bad_length", k.badLength},
                  {"too_long", k.tooLong},
                  {"foreign_bridge_sender", k.foreignSender}}}};
}

json CircuitRecord(const Router& r, const Circuit& c) {
    return json{{"slot", c.slot},
                {"kind", CircuitKind(c)},
                {"name", CircuitName(c)},
                {"cost", c.cost},
                {"state", c.up ? "up" : "down"},
                {"designated_router", DesignatedRouter(r, c)},
                {"counters", Counters(c.counters)}};
}

json AdjacencyRecord(const Router& r, const Adjacency& a) {
    return json{{"address", AddressText(a.address)},
                {"slot", a.slot},
                {"circuit", a.circuit ? json(a.circuit->slot) : json(nullptr)},
                {"type", AdjacencyTypeText(a.type)},
                {"state", a.isUp ? "up" : "initialising"},
                {"priority", a.priority},
                {"block_size", a.blockSize},
                {"t3", a.listenTime},
                {"last_heard_seconds", r.clock->Now() - a.lastHeard}};
}

// The adjacency a chosen column (or, for a node row, the end node it was
// refined to) leads through; null for the own column and a bare circuit column.
const Adjacency* ChosenAdjacency(const Router& r, int32_t output) {
    if (output >= kFirstRouterColumn && output <= kLastAdjacencySlot) {
        const Adjacency& a = r.adjacencies.slots[output];
        if (a.type != Free) return &a;
    }
    return nullptr;
}

// next_hop and circuit of a chosen output.
void AddNextHop(const Router& r, int32_t output, json& row) {
    const Adjacency* a = ChosenAdjacency(r, output);
    if (a != nullptr) {
        row["next_hop"] = AddressText(a->address);
        row["circuit"] = a->circuit ? json(a->circuit->slot) : json(nullptr);
    } else {
        row["next_hop"] = nullptr;
        row["circuit"] = output >= 1 && output <= kCircuitSlots ? json(output) : json(nullptr);
    }
}

json Routes(const Router& r) {
    const RoutingDatabase& db = r.routing;
    json nodes = json::array();
    for (int n = 1; n < kNodeRows; ++n) {
        if (!db.Reach[n]) continue;
        json row{{"address", AddressText(r.config.area, n)}, {"cost", db.Mincost[n]}, {"hops", db.Minhop[n]}};
        AddNextHop(r, db.OA[n], row);
        nodes.push_back(std::move(row));
    }
    json routes{{"nodes", std::move(nodes)}};
    if (IsLevel2Router(r)) {
        json areas = json::array();
        for (int a = 1; a < kAreaRows; ++a) {
            if (!db.AReach[a]) continue;
            json row{{"area", a}, {"cost", db.AMincost[a]}, {"hops", db.AMinhop[a]}};
            AddNextHop(r, db.AOA[a], row);
            areas.push_back(std::move(row));
        }
        routes["areas"] = std::move(areas);
    }
    return routes;
}

json LogTailLines(const Router& r) {
    json lines = json::array();
    ForEachTailLine(r.log.tail, [&](const char* text, size_t length) {
        // Names from the configuration may hold any byte; JSON wants UTF-8.
        std::string line(text, length);
        for (char& ch : line)
            if (static_cast<unsigned char>(ch) >= 0x80) ch = '?';
        lines.push_back(std::move(line));
    });
    return lines;
}

}  // namespace

std::string RoutePath(bool area, int areaNumber, int node) {
    if (area) return "/areas/" + std::to_string(areaNumber);
    return "/routes/" + std::to_string(areaNumber) + "." + std::to_string(node);
}

json StatusDocument(const Router& r, int64_t startedAt) {
    json circuits = json::array();
    for (int slot = 1; slot <= r.circuits.count; ++slot) circuits.push_back(CircuitRecord(r, r.circuits.entries[slot]));
    json adjacencies = json::array();
    for (int slot = 1; slot <= kLastAdjacencySlot; ++slot) {
        const Adjacency& a = r.adjacencies.slots[slot];
        if (a.type != Free) adjacencies.push_back(AdjacencyRecord(r, a));
    }
    return json{{"node",
                 {{"address", AddressText(OwnAddress(r))},
                  {"level", r.config.level},
                  {"priority", r.config.priority},
                  {"uptime_seconds", r.clock->Now() - startedAt},
                  {"version", NORVANE_VERSION}}},
                {"circuits", std::move(circuits)},
                {"adjacencies", std::move(adjacencies)},
                {"routes", Routes(r)},
                {"log", LogTailLines(r)}};
}

json RouteDocument(const Router& r, bool area, int number) {
    const RoutingDatabase& db = r.routing;
    if (area ? (!IsLevel2Router(r) || number < 1 || number >= kAreaRows) : (number < 1 || number >= kNodeRows))
        return nullptr;
    const int32_t(*hop)[kColumns] = area ? db.AHop : db.Hop;
    const int32_t(*cost)[kColumns] = area ? db.ACost : db.Cost;
    const int32_t output = area ? db.AOA[number] : db.OA[number];
    // A node row's end-node refinement names the end node's slot; its column
    // is the circuit the end node is on.
    int32_t chosenColumn = output;
    if (output > kLastRouterColumn) {
        const Adjacency* a = ChosenAdjacency(r, output);
        chosenColumn = a && a->circuit ? a->circuit->slot : -1;
    }
    const bool reachable = area ? db.AReach[number] != 0 : db.Reach[number] != 0;

    json columns = json::array();
    for (int c = 0; c < kColumns; ++c) {
        json column{{"column", c}};
        if (c == 0) {
            column["kind"] = "own";
            column["adjacency"] = nullptr;
            column["circuit"] = nullptr;
        } else if (c <= kCircuitSlots) {
            if (c > r.circuits.count) continue;
            column["kind"] = "circuit";
            column["adjacency"] = nullptr;
            column["circuit"] = c;
        } else {
            const Adjacency& a = r.adjacencies.slots[c];
            if (a.type == Free) continue;
            column["kind"] = "adjacency";
            column["adjacency"] = AddressText(a.address);
            column["circuit"] = a.circuit ? json(a.circuit->slot) : json(nullptr);
        }
        column["hops"] = hop[number][c];
        column["cost"] = cost[number][c];
        column["chosen"] = reachable && c == chosenColumn;
        columns.push_back(std::move(column));
    }
    json doc;
    if (area) doc["area"] = number;
    else doc["address"] = AddressText(r.config.area, number);
    doc["reachable"] = reachable;
    doc["hops"] = area ? db.AMinhop[number] : db.Minhop[number];
    doc["cost"] = area ? db.AMincost[number] : db.Mincost[number];
    if (reachable) {
        AddNextHop(r, output, doc);
    } else {
        doc["next_hop"] = nullptr;
        doc["circuit"] = nullptr;
    }
    doc["columns"] = std::move(columns);
    return doc;
}

}  // namespace norvane
