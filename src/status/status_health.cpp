/*
 * Judges the router's state from its tables and the last minute of history, and words the reasons
 * as short texts. AssessHealth first settles whether the router is down, then gathers the problems
 * of each circuit, the routers lost since a minute ago and the routes with too many hops. The
 * status documents use the same designated router functions, so the page and the verdict agree.
 * Nothing is kept between calls: what is known of the past comes from the view's history.
 */
#include "status/status_health.h"

#include <algorithm>

#include "router.h"
#include "status/status_view.h"

namespace norvane {

namespace {

constexpr int kMinute = 60;
// A reason names at most this many routes or neighbours, then "and N more".
constexpr int kNamedAtMost = 3;

std::string Text(const StationAddress& a) { return StationAddressText(a).c_str(); }

bool IsZero(const StationAddress& a) { return a.area == 0 && a.node == 0; }

// The circuit has to match as well as the address, so a station that is up on another circuit is
// not found here. The pointer leads into the router's own table.
const Adjacency* UpAdjacency(const Router& r, const Circuit& c, const StationAddress& address) {
    for (int slot = 1; slot <= kLastAdjacencySlot; ++slot) {
        const Adjacency& a = r.adjacencies.slots[slot];
        if (a.type != Free && a.isUp && a.circuit == &c && SameStation(a.address, address)) return &a;
    }
    return nullptr;
}

std::string Count(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The reasons run from the outside in, and a circuit that is down stops at the first: with no
// traffic possible, a missing neighbour or designated router would merely repeat the cause. Past
// those two checks the reasons add up, so one circuit can give several.
void CircuitReasons(const Router& r, const StatusView& view, const Circuit& c, std::vector<std::string>& out) {
    // The device's link is the more telling reason where it took the circuit down.
    if (!c.linkUp) {
        out.push_back("link down");
        return;
    }
    if (!c.up) {
        out.push_back("circuit down");
        return;
    }
    int heard = 0, up = 0;
    for (int slot = 1; slot <= kLastAdjacencySlot; ++slot) {
        const Adjacency& a = r.adjacencies.slots[slot];
        if (a.type == Free || a.circuit != &c) continue;
        ++heard;
        if (a.isUp) ++up;
    }
    // Neighbours that are still initialising count as heard but not as up, so this reason can
    // stand beside one about the designated router. On a silent circuit heard is 0 and the
    // designated router is not mentioned.
    if (up == 0) out.push_back("no neighbour up");
    // Its end nodes (and routers) learn of a router only from the designated router.
    if (!c.nonBroadcast && heard > 0 && r.designatedRouter.ElectionStarted && !DesignatedRouterPresent(r, c)) {
        const std::optional<StationAddress> named = DesignatedRouterOf(r, c);
        out.push_back(named ? "designated router " + Text(*named) + " is not an up adjacency here"
                            : std::string("no designated router"));
    }
    const CounterWindow w = WindowOf(r, view, c.slot, kMinute);
    const CircuitCounters& k = w.moved;
    if (k.kernelDrops > 0) out.push_back(Count(k.kernelDrops, "frame", "frames") + " dropped by the kernel in the last minute");
    if (RoutingDrops(k) > 0)
        out.push_back(Count(RoutingDrops(k), "data packet", "data packets") + " dropped in the last minute (" +
                      std::to_string(k.droppedUnreachable) + " unreachable, " + std::to_string(k.droppedLooping) +
                      " looping, " + std::to_string(k.droppedTooLong) + " too long)");
    if (LinkDrops(k) > 0)
        out.push_back(Count(LinkDrops(k), "frame", "frames") + " malformed or from a foreign sender in the last minute");
    if (RoutingRefused(k) > 0)
        out.push_back(Count(RoutingRefused(k), "routing message", "routing messages") +
                      " refused in the last minute (sender on another circuit or not the source)");
}

// Adds "a, b, c and N more" of the texts to the reason.
std::string Listed(const std::vector<std::string>& texts) {
    // Five texts give "a, b, c and 2 more"; three or fewer are listed in full with commas alone.
    std::string out;
    const int shown = std::min(static_cast<int>(texts.size()), kNamedAtMost);
    for (int i = 0; i < shown; ++i) out += (i ? ", " : "") + texts[static_cast<size_t>(i)];
    if (static_cast<int>(texts.size()) > shown) out += " and " + std::to_string(texts.size() - shown) + " more";
    return out;
}

// Routers that were up a minute ago (or when the history starts) and are not now.
void LostNeighbours(const Router& r, const StatusView& view, std::vector<std::string>& out) {
    // Compares two moments only, so a router that came up and went down again after the sample is
    // not named. Without a sample there is nothing to compare and no reason is given.
    const StatusSample* then = SampleAgo(view.history, r.clock->Now(), kMinute);
    if (then == nullptr) return;
    std::vector<std::string> lost;
    for (int i = 0; i < then->upRouterCount; ++i) {
        // Undoes the 16-bit form, with the area above the low 10 bits and the node in them: 1029
        // is 1 x 1024 + 5, so 1.5.
        const StationAddress a{SingleNode, then->upRouters[i] >> 10, then->upRouters[i] & 1023};
        bool stillUp = false;
        // Searches the router slots on any circuit, so a router that came back in another slot or
        // on another circuit is not lost.
        for (int slot = kFirstRouterSlot; slot <= kLastRouterSlot && !stillUp; ++slot) {
            const Adjacency& x = r.adjacencies.slots[slot];
            stillUp = x.type != Free && x.isUp && SameStation(x.address, a);
        }
        if (!stillUp) lost.push_back(Text(a));
    }
    if (!lost.empty())
        out.push_back((lost.size() == 1 ? "router " : "routers ") + Listed(lost) + " went down in the last minute");
}

// A loop-free path of h hops passes h distinct reachable nodes besides this
// one; a route longer than that is being counted up through a loop.
void ImplausibleRoutes(const Router& r, std::vector<std::string>& out) {
    const RoutingDatabase& db = r.routing;
    int reachable = 0;
    for (int n = 1; n < kNodeRows; ++n) reachable += db.Reach[n] != 0;
    std::vector<std::string> routes;
    // This node's own row is among the reachable ones, hence the 1 taken off. With 4 rows
    // reachable, a route of 3 hops can be real and one of 4 hops is named. The count has to be
    // finished before this loop, which is why the rows are walked twice.
    for (int n = 1; n < kNodeRows; ++n)
        if (db.Reach[n] && db.Minhop[n] > reachable - 1)
            routes.push_back(Text(StationAddress{SingleNode, r.config.area, n}) + " (cost " +
                             std::to_string(db.Mincost[n]) + ", " + std::to_string(db.Minhop[n]) + " hops)");
    if (!routes.empty())
        out.push_back("more hops than nodes reachable, a route counting to infinity: " + Listed(routes));
}

}  // namespace

// The circuit's own flag goes before the recorded address, so while this router holds the office
// its address is returned whatever designatedRouter contains. An address of 0.0 means that nobody
// holds it.
std::optional<StationAddress> DesignatedRouterOf(const Router& r, const Circuit& c) {
    if (c.nonBroadcast || !r.designatedRouter.ElectionStarted) return std::nullopt;
    if (c.isDesignatedRouter) return OwnAddress(r);
    if (!IsZero(c.designatedRouter)) return c.designatedRouter;
    return std::nullopt;
}

bool DesignatedRouterPresent(const Router& r, const Circuit& c) {
    const std::optional<StationAddress> d = DesignatedRouterOf(r, c);
    return d && (IsOwnStation(r, *d) || UpAdjacency(r, c, *d) != nullptr);
}

HealthReport AssessHealth(const Router& r, const StatusView& view) {
    HealthReport report;
    int circuitsUp = 0;
    for (int slot = 1; slot <= r.circuits.count; ++slot) circuitsUp += r.circuits.entries[slot].up != 0;
    int adjacenciesUp = 0;
    for (int slot = 1; slot <= kLastAdjacencySlot; ++slot) {
        const Adjacency& a = r.adjacencies.slots[slot];
        adjacenciesUp += a.type != Free && a.isUp;
    }
    if (circuitsUp == 0) report.reasons.push_back("no circuit up");
    else if (adjacenciesUp == 0) report.reasons.push_back("no adjacency up: no neighbour is reached");
    // Taken before the other reasons are added, because from here on a reason means Degraded and
    // no longer Down.
    const bool down = !report.reasons.empty();

    for (int slot = 1; slot <= r.circuits.count; ++slot) {
        const Circuit& c = r.circuits.entries[slot];
        std::vector<std::string>& problems = report.circuitProblems[slot];
        CircuitReasons(r, view, c, problems);
        // The circuit's own list keeps the bare text, since a page shows it beside the circuit;
        // the overall list needs the name in front.
        for (const std::string& p : problems) report.reasons.push_back(c.name + ": " + p);
    }
    LostNeighbours(r, view, report.reasons);
    ImplausibleRoutes(r, report.reasons);
    report.state = down ? "Down" : report.reasons.empty() ? "Healthy" : "Degraded";
    return report;
}

}  // namespace norvane
