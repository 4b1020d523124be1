/*
 * Builds the JSON documents the status pages show, reading the router's tables and the status view
 * without changing either. StatusDocument first asks AssessHealth for the verdict, then walks the
 * circuit and adjacency tables and hands their entries to record builders; routes, totals and log
 * lines come from helpers of their own. RouteDocument instead takes one row of the node or area
 * tables and lists its columns, marking the chosen one. Both documents use AddNextHop and
 * AddChanged, so a route reads the same in either.
 */
#include "status/status_documents.h"

#include <ctime>

#include "link/bridge_port.h"
#include "link/ethernet_port.h"
#include "platform/local_time.h"
#include "router.h"
#include "routing/routing_database.h"
#include "status/status_health.h"
#include "status/status_view.h"

namespace norvane {

namespace {

using json = nlohmann::ordered_json;

#ifndef NORVANE_VERSION
// Stands in when the build defines no version, so that the node record still has a string to show.
#define NORVANE_VERSION "unknown"
#endif

// The windows rates are given for.
constexpr int kShortWindow = 10;
constexpr int kMinute = 60;

// StationAddressText's result is a temporary. It lives to the end of the return statement, by
// which time the std::string has copied its characters.
std::string AddressText(const StationAddress& a) { return StationAddressText(a).c_str(); }

std::string AddressText(int area, int node) { return AddressText(StationAddress{SingleNode, area, node}); }

// A station NodeName finds nothing for gives JSON null, so the key is still present and a page can
// test it with is_string, as AddressHtml does.
json NameOf(const StatusView& view, const StationAddress& a) {
    const std::string* name = NodeName(view.names, a);
    return name ? json(*name) : json(nullptr);
}

// The kind is told by which operations table the port points to, compared by address. A circuit
// without a port, or with another table, is "other", so a new kind of port needs its own line
// here.
const char* CircuitKind(const Circuit& c) {
    if (c.port && c.port->ops == &kBridgePortOps) return "bridge";
    if (c.port && c.port->ops == &kEthernetPortOps) return "ethernet";
    return "other";
}

const char* AdjacencyTypeText(int32_t type) {
    switch (type) {
        case Endnode: return "end node";
        case Level1Router: return "level 1 router";
        case Level2Router: return "level 2 router";
        default: return "free";
    }
}

// Serves one circuit's counters as well as the sum in Totals, so a page can read both the same
// way. The figures are running totals; change over time comes from RateWindows.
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
                  {"foreign_bridge_sender", k.foreignSender},
                  {"kernel", k.kernelDrops}}},
                {"routing",
                 {{"forwarded", k.forwarded},
                  {"returned_to_sender", k.returnedToSender},
                  {"dropped_unreachable", k.droppedUnreachable},
                  {"dropped_looping", k.droppedLooping},
                  {"dropped_too_long", k.droppedTooLong},
                  {"routing_messages_taken", k.routingTaken},
                  {"routing_messages_ignored",
                   {{"not_up", k.routingNotUp},
                    {"other_circuit", k.routingOtherCircuit},
                    {"source_mismatch", k.routingSourceMismatch},
                    {"level2_at_level1", k.routingLevel2AtLevel1}}},
                  {"hellos_rejected", k.hellosRejected}}}};
}

// Rounds to hundredths by adding 0.5 and cutting off the rest: 1234 frames in 60 seconds give
// 2056.67, plus 0.5 is 2057.17, cut to 2057, so 20.57. The caller must rule out zero seconds, as
// Rates does.
double PerSecond(uint64_t n, int64_t seconds) {
    // Two decimals are all a page shows.
    return static_cast<double>(static_cast<int64_t>(static_cast<double>(n) * 100.0 / static_cast<double>(seconds) + 0.5)) / 100.0;
}

// Rates over a window and the drops in it; null before the first sample.
json Rates(const CounterWindow& w) {
    // WindowOf returns an untouched window when it has no earlier sample. Stopping here also keeps
    // a zero out of PerSecond's division.
    if (w.seconds <= 0) return nullptr;
    const CircuitCounters& k = w.moved;
    return json{{"seconds", w.seconds},
                {"frames_received_per_s", PerSecond(k.framesReceived, w.seconds)},
                {"bytes_received_per_s", PerSecond(k.bytesReceived, w.seconds)},
                {"frames_sent_per_s", PerSecond(k.framesSent, w.seconds)},
                {"bytes_sent_per_s", PerSecond(k.bytesSent, w.seconds)},
                {"forwarded_per_s", PerSecond(k.forwarded, w.seconds)},
                {"dropped", {{"kernel", k.kernelDrops}, {"link", LinkDrops(k)}, {"routing", RoutingDrops(k)}}}};
}

// The keys spell out the window lengths by hand, so a change to kShortWindow or kMinute has to
// change them too.
json RateWindows(const CounterWindow& shortWindow, const CounterWindow& minute) {
    return json{{"last_10s", Rates(shortWindow)}, {"last_minute", Rates(minute)}};
}

// Matches on the address of the Circuit object, so c has to be the router's own table entry: a
// copy would count no adjacency at all. A free slot is passed over whatever its other fields hold.
int AdjacenciesUp(const Router& r, const Circuit& c) {
    int up = 0;
    for (int slot = 1; slot <= kLastAdjacencySlot; ++slot) {
        const Adjacency& a = r.adjacencies.slots[slot];
        up += a.type != Free && a.isUp && a.circuit == &c;
    }
    return up;
}

// Relies on c.slot being the circuit's index in the table, because AssessHealth files its
// problems, and WindowOf finds the counters, under that number. On a non-broadcast circuit
// designated_router_present is null, as the question does not arise; on a broadcast circuit
// without a designated router it is false.
json CircuitRecord(const Router& r, const StatusView& view, const HealthReport& health, const Circuit& c) {
    const std::optional<StationAddress> dr = DesignatedRouterOf(r, c);
    return json{{"slot", c.slot},
                {"kind", CircuitKind(c)},
                {"name", c.name},
                {"cost", c.cost},
                {"state", c.up ? "up" : "down"},
                {"link", c.linkUp ? "up" : "down"},
                {"designated_router", dr ? json(AddressText(*dr)) : json(nullptr)},
                {"designated_router_name", dr ? NameOf(view, *dr) : json(nullptr)},
                {"designated_router_present", c.nonBroadcast ? json(nullptr) : json(DesignatedRouterPresent(r, c))},
                {"adjacencies_up", AdjacenciesUp(r, c)},
                {"problems", health.circuitProblems[c.slot]},
                {"counters", Counters(c.counters)},
                {"rates", RateWindows(WindowOf(r, view, c.slot, kShortWindow), WindowOf(r, view, c.slot, kMinute))}};
}

// With a t3 of 10 and a hello heard at second 100, expires_in_seconds at second 110 is 100 + 30 +
// 1 - 110 = 21. Once the limit has passed it stays at 0 instead of going negative. The up times
// are null while the adjacency is still initialising.
json AdjacencyRecord(const Router& r, const StatusView& view, const Adjacency& a) {
    const int64_t now = r.clock->Now();
    // Removed once 3 x T3 have passed without a hello, at the next whole second.
    const int64_t expiresIn = a.lastHeard + 3 * static_cast<int64_t>(a.listenTime) + 1 - now;
    return json{{"address", AddressText(a.address)},
                {"name", NameOf(view, a.address)},
                {"slot", a.slot},
                {"circuit", a.circuit ? json(a.circuit->slot) : json(nullptr)},
                {"circuit_name", a.circuit ? json(a.circuit->name) : json(nullptr)},
                {"type", AdjacencyTypeText(a.type)},
                {"state", a.isUp ? "up" : "initialising"},
                {"priority", a.priority},
                {"block_size", a.blockSize},
                {"t3", a.listenTime},
                {"last_heard_seconds", now - a.lastHeard},
                {"expires_in_seconds", expiresIn > 0 ? expiresIn : 0},
                {"up_since", a.isUp ? json(LocalClockText(r, a.upSince)) : json(nullptr)},
                {"up_seconds", a.isUp ? json(now - a.upSince) : json(nullptr)},
                {"down_count", a.downCount}};
}

// The adjacency a chosen column (or, for a node row, the end node it was
// refined to) leads through; null for the own column and a bare circuit column.
const Adjacency* ChosenAdjacency(const Router& r, int32_t output) {
    // Above the circuits, column numbers and adjacency slots are the same numbers, so the output
    // indexes the slots directly. The range runs on past the router columns to take in the end
    // nodes. A slot that has since become free gives null, not the remains of an old neighbour.
    if (output >= kFirstRouterColumn && output <= kLastAdjacencySlot) {
        const Adjacency& a = r.adjacencies.slots[output];
        if (a.type != Free) return &a;
    }
    return nullptr;
}

// next_hop and circuit of a chosen output, with their names.
void AddNextHop(const Router& r, const StatusView& view, int32_t output, json& row) {
    const Adjacency* a = ChosenAdjacency(r, output);
    // An adjacency brings its own circuit. Without one, an output from 1 to the circuit count is
    // itself a circuit slot: output 2 gives circuit 2 and no next hop. Output 0 leaves all four
    // fields null, which is why callers pass 0 for an unreachable row.
    const Circuit* c = a ? a->circuit : output >= 1 && output <= r.circuits.count ? &r.circuits.entries[output] : nullptr;
    row["next_hop"] = a ? json(AddressText(a->address)) : json(nullptr);
    row["circuit"] = c ? json(c->slot) : json(nullptr);
    row["next_hop_name"] = a ? NameOf(view, a->address) : json(nullptr);
    row["circuit_name"] = c ? json(c->name) : json(nullptr);
}

// Zero stands for no recorded change and makes both fields null. Otherwise the same steady second
// is shown twice, as an age and as a local time.
void AddChanged(const Router& r, int64_t changedAt, json& row) {
    row["changed_seconds_ago"] = changedAt ? json(r.clock->Now() - changedAt) : json(nullptr);
    row["changed_at"] = changedAt ? json(LocalClockText(r, changedAt)) : json(nullptr);
}

// Row 0, the way out of the area: the nearest Level 2 router, which is the
// next hop itself when that is a Level 2 router next door.
json OutOfArea(const Router& r, const StatusView& view) {
    const RoutingDatabase& db = r.routing;
    json out{{"reachable", db.Reach[0] != 0}};
    const Adjacency* next = db.Reach[0] ? ChosenAdjacency(r, db.OA[0]) : nullptr;
    // Being a Level 2 router is not enough: at two or more hops the next hop merely leads on
    // towards the nearest one, and the row does not say which that is. The field is then null,
    // while cost, hops and next hop are still given.
    out["nearest_level2_router"] =
        next && next->type == Level2Router && db.Minhop[0] == 1 ? json(AddressText(next->address)) : json(nullptr);
    out["cost"] = db.Reach[0] ? json(db.Mincost[0]) : json(nullptr);
    out["hops"] = db.Reach[0] ? json(db.Minhop[0]) : json(nullptr);
    AddNextHop(r, view, db.Reach[0] ? db.OA[0] : 0, out);
    return out;
}

json Routes(const Router& r, const StatusView& view) {
    const RoutingDatabase& db = r.routing;
    json nodes = json::array();
    // Starts at 1 because row 0 is the way out of the area and belongs to OutOfArea. Unreachable
    // rows are skipped, so a node missing from the list is one without a route.
    for (int n = 1; n < kNodeRows; ++n) {
        if (!db.Reach[n]) continue;
        const StationAddress address{SingleNode, r.config.area, n};
        json row{{"address", AddressText(address)}, {"cost", db.Mincost[n]}, {"hops", db.Minhop[n]}};
        AddNextHop(r, view, db.OA[n], row);
        row["name"] = NameOf(view, address);
        AddChanged(r, db.changedAt[n], row);
        nodes.push_back(std::move(row));
    }
    json routes{{"nodes", std::move(nodes)}};
    // The areas key exists only on a Level 2 router and out_of_area only at level 1, so a reader
    // has to look for the key before using it.
    if (IsLevel2Router(r)) {
        json areas = json::array();
        for (int a = 1; a < kAreaRows; ++a) {
            if (!db.AReach[a]) continue;
            json row{{"area", a}, {"cost", db.AMincost[a]}, {"hops", db.AMinhop[a]}};
            AddNextHop(r, view, db.AOA[a], row);
            AddChanged(r, db.AChangedAt[a], row);
            areas.push_back(std::move(row));
        }
        routes["areas"] = std::move(areas);
    }
    if (r.config.level == 1) routes["out_of_area"] = OutOfArea(r, view);
    return routes;
}

// Names from the configuration may hold any byte; JSON wants UTF-8.
std::string Ascii(const char* text, size_t length) {
    std::string line(text, length);
    for (char& ch : line)
        if (static_cast<unsigned char>(ch) >= 0x80) ch = '?';
    return line;
}

// Keeps the order in which ForEachTailLine hands out the lines; LogEntries gives them the other
// way round.
json LogTailLines(const Router& r) {
    json lines = json::array();
    ForEachTailLine(r.log.tail, [&](const char* text, size_t length) { lines.push_back(Ascii(text, length)); });
    return lines;
}

// The lines the start-up writes for every capture device and circuit handle.
bool IsStartUpDeviceLine(const std::string& text) {
    // The texts are looked for after the first 20 characters of the line; a line of 20 characters
    // or fewer is tested whole. Asking rfind to start at position 0 makes it a test of the
    // beginning only, so the same words later in a message do not count.
    const std::string message = text.size() > 20 ? text.substr(20) : text;
    return message.rfind("Device list entry ", 0) == 0 || message.rfind("Handle for ", 0) == 0;
}

// Newest first, each with its severity and whether it is a start-up device line.
json LogEntries(const Router& r) {
    json lines = json::array();
    ForEachTailLine(r.log.tail, [&](const char* text, size_t length, int severity) {
        std::string line = Ascii(text, length);
        // Has to be settled before the record below moves the text out of line.
        const bool device = IsStartUpDeviceLine(line);
        // Inserting at the front turns the order round, so the line visited last comes first.
        // Severity 1 is an error and any other value is shown as info.
        lines.insert(lines.begin(), json{{"text", std::move(line)},
                                         {"severity", severity == 1 ? "error" : "info"},
                                         {"start_up_device", device}});
    });
    return lines;
}

// Sums the counters and both windows over the circuits in the table, then gives them the same
// shape as a single circuit's record.
json Totals(const Router& r, const StatusView& view) {
    CircuitCounters total;
    CounterWindow shortWindow, minute;
    for (int slot = 1; slot <= r.circuits.count; ++slot) {
        AddCounters(total, r.circuits.entries[slot].counters);
        const CounterWindow s = WindowOf(r, view, slot, kShortWindow);
        const CounterWindow m = WindowOf(r, view, slot, kMinute);
        AddCounters(shortWindow.moved, s.moved);
        AddCounters(minute.moved, m.moved);
        // The circuits are measured against the same history, so the span is taken over and not
        // added up: 30 frames on each of three circuits in 10 seconds are 90 frames in 10 seconds,
        // or 9 per second, not 3.
        shortWindow.seconds = s.seconds;
        minute.seconds = m.seconds;
    }
    return json{{"counters", Counters(total)}, {"rates", RateWindows(shortWindow, minute)}};
}

// The tie rule of the decision: among the columns of the lowest cost the one
// of the highest adjacency address wins (the own and circuit columns weigh 0),
// the first of equal addresses.
const char* ChoiceRule(int offers, int atLowestCost) {
    // The order of the tests matters, since a single offer is also the only one at the lowest
    // cost. Offers costing 4, 6 and 7 give "lowest cost"; 4, 4 and 7 have two at the lowest and
    // give the tie.
    if (offers == 0) return "unreachable";
    if (offers == 1) return "only offer";
    if (atLowestCost == 1) return "lowest cost";
    return "tie at lowest cost, higher address";
}

}  // namespace

// Takes the age of the steady second off the present wall time: with the steady clock at 500,
// second 440 was 60 seconds ago. The offset is worked out anew at each call, so setting the wall
// clock also shifts the text of earlier moments. If the conversion or the formatting fails, the
// result is an empty string.
std::string LocalClockText(const Router& r, int64_t steadySeconds) {
    const int64_t wall = r.clock->WallNow() - (r.clock->Now() - steadySeconds);
    std::tm local{};
    char text[32] = {};
    if (!ToLocalTime(wall, local) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) return "";
    return text;
}

// The node is ignored for an area. AddressHtml writes the same two path forms by hand, so a change
// here has to be made there as well.
std::string RoutePath(bool area, int areaNumber, int node) {
    if (area) return "/areas/" + std::to_string(areaNumber);
    return "/routes/" + std::to_string(areaNumber) + "." + std::to_string(node);
}

json StatusDocument(const Router& r, const StatusView& view) {
    // Comes before the circuits because each circuit record copies its problems out of this
    // report.
    const HealthReport health = AssessHealth(r, view);
    json circuits = json::array();
    for (int slot = 1; slot <= r.circuits.count; ++slot)
        circuits.push_back(CircuitRecord(r, view, health, r.circuits.entries[slot]));
    json adjacencies = json::array();
    for (int slot = 1; slot <= kLastAdjacencySlot; ++slot) {
        const Adjacency& a = r.adjacencies.slots[slot];
        if (a.type != Free) adjacencies.push_back(AdjacencyRecord(r, view, a));
    }
    return json{{"node",
                 {{"address", AddressText(OwnAddress(r))},
                  {"level", r.config.level},
                  {"priority", r.config.priority},
                  {"uptime_seconds", r.clock->Now() - view.startedAt},
                  {"version", NORVANE_VERSION},
                  {"name", NameOf(view, OwnAddress(r))},
                  {"started_at", LocalClockText(r, view.startedAt)}}},
                {"health", {{"state", health.state}, {"reasons", health.reasons}}},
                {"circuits", std::move(circuits)},
                {"adjacencies", std::move(adjacencies)},
                {"routes", Routes(r, view)},
                {"totals", Totals(r, view)},
                {"log", LogTailLines(r)},
                {"log_newest_first", LogEntries(r)}};
}

// Explains the decision from the stored tables and does not make it again: the chosen column comes
// from the stored output, while the offers are counted afresh to name the rule.
json RouteDocument(const Router& r, const StatusView& view, bool area, int number) {
    const RoutingDatabase& db = r.routing;
    // Row 0 is refused for nodes and areas alike, and area rows are refused below Level 2. This
    // check has to come first, because number then indexes the tables with no further test.
    if (area ? (!IsLevel2Router(r) || number < 1 || number >= kAreaRows) : (number < 1 || number >= kNodeRows))
        return nullptr;
    // Pointers to whole rows let the one loop below read either the area tables or the node
    // tables.
    const int32_t(*hop)[kColumns] = area ? db.AHop : db.Hop;
    const int32_t(*cost)[kColumns] = area ? db.ACost : db.Cost;
    const int32_t output = area ? db.AOA[number] : db.OA[number];
    // A node row's end-node refinement names the end node's slot; its column
    // is the circuit the end node is on.
    int32_t chosenColumn = output;
    // An end node on circuit 2 makes column 2 the chosen one. If its slot is free by now or has no
    // circuit, -1 matches no column and none is marked.
    if (output > kLastRouterColumn) {
        const Adjacency* a = ChosenAdjacency(r, output);
        chosenColumn = a && a->circuit ? a->circuit->slot : -1;
    }
    const bool reachable = area ? db.AReach[number] != 0 : db.Reach[number] != 0;
    const int32_t lowest = area ? db.AMincost[number] : db.Mincost[number];

    json columns = json::array();
    int offers = 0, atLowestCost = 0;
    for (int c = 0; c < kColumns; ++c) {
        json column{{"column", c}};
        if (c == 0) {
            column["kind"] = "own";
            column["adjacency"] = nullptr;
            column["circuit"] = nullptr;
        } else if (c <= kCircuitSlots) {
            // A circuit column beyond the circuits in use is left out, like a free adjacency slot
            // below, and so is not counted as an offer either.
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
        // Reachability is tested too, so that an output still standing in an unreachable row marks
        // nothing.
        column["chosen"] = reachable && c == chosenColumn;
        // What the decision counts as an offer: both within their limits.
        const bool offered = hop[number][c] <= Maxh && cost[number][c] <= Maxc;
        column["offered"] = offered;
        if (c > kCircuitSlots) column["name"] = NameOf(view, r.adjacencies.slots[c].address);
        // Circuit slots start at 1, which leaves 0 free to mean that the column has no circuit.
        const int circuitSlot = column["circuit"].is_null() ? 0 : column["circuit"].get<int>();
        column["circuit_name"] = circuitSlot ? json(r.circuits.entries[circuitSlot].name) : json(nullptr);
        offers += offered;
        // Counts the columns that tie with the stored minimum. For an unreachable row that count
        // means nothing, so ChoiceRule is then given 0 offers and stops before looking at it.
        atLowestCost += offered && cost[number][c] == lowest;
        columns.push_back(std::move(column));
    }
    json doc;
    if (area) doc["area"] = number;
    else doc["address"] = AddressText(r.config.area, number);
    if (!area) doc["name"] = NameOf(view, StationAddress{SingleNode, r.config.area, number});
    doc["reachable"] = reachable;
    doc["hops"] = area ? db.AMinhop[number] : db.Minhop[number];
    doc["cost"] = lowest;
    AddNextHop(r, view, reachable ? output : 0, doc);
    doc["rule"] = ChoiceRule(reachable ? offers : 0, atLowestCost);
    AddChanged(r, area ? db.AChangedAt[number] : db.changedAt[number], doc);
    doc["columns"] = std::move(columns);
    return doc;
}

}  // namespace norvane
