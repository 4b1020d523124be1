/*
 * Checks the router's status output: the JSON of StatusDocument and RouteDocument, the HTML of
 * StatusPage and RoutePage, the node names file and the choice of JSON by request header. The
 * fixture writes circuits, neighbours and routing offers straight into a router's tables, then
 * runs the election and the decision process so that the derived state matches them. Most tests
 * change one part of that state, rerun the step that depends on it and render again. Time comes
 * from a fake clock that moves only when a test advances it, so ages and rates are exact numbers.
 */
#include "status/status_documents.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "link/bridge_port.h"
#include "link/ethernet_port.h"
#include "router.h"
#include "routing/decision.h"
#include "status/http_request.h"
#include "status/route_page.h"
#include "status/status_page.h"
#include "status/status_view.h"
#include "support/sim_network.h"

namespace norvane {
namespace {

using json = nlohmann::ordered_json;

// The document cut to the keys of `shape` (element by element in arrays): the
// keys a client of an earlier version reads.
json Project(const json& doc, const json& shape) {
    // Keys come out in the order of the shape, so the document's own key order does not enter the
    // comparison. Keys the shape lacks are dropped, which lets a document gain keys without
    // failing.
    if (shape.is_object() && doc.is_object()) {
        json out = json::object();
        // The contains check is needed because operator[] on a const object is undefined for a
        // missing key. A key the document lacks stays out of the result, so the comparison with
        // the shape then fails.
        for (const auto& [key, value] : shape.items())
            if (doc.contains(key)) out[key] = Project(doc[key], value);
        return out;
    }
    // Every element of the document is kept, so a surplus row still shows as a difference. Rows
    // beyond the shape are cut to its last element: with two shapes, a third row uses index min(2,
    // 1) = 1.
    if (shape.is_array() && doc.is_array() && !shape.empty()) {
        json out = json::array();
        for (size_t i = 0; i < doc.size(); ++i) out.push_back(Project(doc[i], shape[std::min(i, shape.size() - 1)]));
        return out;
    }
    // Plain values, an empty shape array and mismatched kinds return the document's value whole,
    // so a wrong kind shows up in the comparison.
    return doc;
}

// Router 1.11 (Level 2, priority 64) with known tables: an Ethernet circuit
// that is up and a bridge that is down; a Level 2 router 1.5 and an end node
// 1.20 on the Ethernet, a Level 1 router 1.6 still initialising on the bridge.
class StatusDocuments : public ::testing::Test {
public:
    FakeClock clock;
    std::unique_ptr<test::TestRouter> t = test::MakeTestRouter(clock, 1, 11, 2, 64);
    Router& r = *t->router;
    std::unique_ptr<StatusView> view = std::make_unique<StatusView>();

    void SetUp() override {
        CreateEthernetCircuit(r, r.circuits[++r.circuits.count], "eth0", 3);
        CreateBridgeCircuit(r, r.circuits[++r.circuits.count], "peer.example", 4712, 4711, 5);
        for (int k = 1; k <= kLastAdjacencySlot; ++k) r.adjacencies[k].slot = k;
        InitRouting(r);
        r.circuits[1].up = 1;
        CircuitCounters& k = r.circuits[1].counters;
        // Filled by position: the nine values are the ones the first test expects from
        // frames_received to foreign_bridge_sender. Fields after them become zero.
        k = CircuitCounters{100, 6400, 90, 5760, 4, 1, 2, 0, 0};
        r.circuits[2].counters.tooLong = 3;
        r.circuits[2].counters.foreignSender = 7;

        // The arguments after the type are area, node, circuit, up, priority, block size, T3 and
        // seconds since last heard. Priority 70 beats this router's 64, so 1.5 wins the election
        // on the Ethernet.
        Place(17, Level2Router, 1, 5, 1, 1, 70, 1498, 30, 7);
        Place(18, Level1Router, 1, 6, 2, 0, 64, 576, 15, 2);
        Place(51, Endnode, 1, 20, 1, 1, 0, 1498, 10, 4);
        StartDesignatedRouter(r, r.circuits, r.circuits.count);
        // Runs the timer's handler directly on the first queued timer, so the election is settled
        // without moving the clock.
        DesignatedRouterTimerExpired(r, *r.timers.head, "DesignatedRouter", nullptr);

        // Rows are node numbers. A column is a neighbour's slot for what a router offers, or a
        // circuit's number for end nodes on that circuit, which is why 1.20 is entered in column 1
        // and not in its slot 51.
        auto node = [&](int row, int column, int hops, int cost) {
            r.routing.Hop[row][column] = hops;
            r.routing.Cost[row][column] = cost;
        };
        node(5, 17, 1, 3);
        node(7, 17, 2, 7);
        node(7, 18, 3, 9);
        node(20, 1, 1, 3);
        node(30, 18, 31, 1023);  // offered, but unreachable
        r.routing.AHop[2][17] = 1;
        r.routing.ACost[2][17] = 3;
        // Routes are derived from the offers, so both decisions run after the tables are filled; a
        // test that changes an offer later must decide that row again.
        DecideLevel2(r, 1, kAreaRows - 1);
        DecideLevel1(r, 0, kNodeRows - 1);
        // Gives the uptime of 100 seconds that the first test expects.
        view->startedAt = clock.now - 100;
    }

    // Fills one adjacency slot directly, without a hello being received. It starts no election and
    // no route decision, so callers run those themselves where the result matters. The circuit
    // must already exist, since the slot keeps a pointer to it.
    void Place(int slot, int32_t type, int area, int node, int circuit, int up, uint8_t priority,
               uint16_t blockSize, int32_t t3, int heardSecondsAgo) {
        Adjacency& a = r.adjacencies[slot];
        a.type = type;
        a.address = StationAddress{SingleNode, area, node};
        a.circuit = &r.circuits[circuit];
        a.isUp = up;
        a.priority = priority;
        a.blockSize = blockSize;
        a.listenTime = t3;
        a.lastHeard = clock.now - heardSecondsAgo;
    }
};

// The keys of the first version keep their places and values.
TEST_F(StatusDocuments, StatusDocumentShowsTheTables) {
    // Of the log only its being an array is checked here; its lines have tests of their own.
    json doc = StatusDocument(r, *view);
    ASSERT_TRUE(doc["log"].is_array());
    doc.erase("log");
    const json expected = json::parse(R"({
      "node": {"address": "1.11", "level": 2, "priority": 64, "uptime_seconds": 100, "version": "1.0.0"},
      "circuits": [
        {"slot": 1, "kind": "ethernet", "name": "eth0", "cost": 3, "state": "up", "designated_router": "1.5",
         "counters": {"frames_received": 100, "bytes_received": 6400, "frames_sent": 90, "bytes_sent": 5760,
                      "dropped": {"not_for_us": 4, "malformed": 1, "bad_length": 2, "too_long": 0,
                                  "foreign_bridge_sender": 0}}},
        {"slot": 2, "kind": "bridge", "name": "peer.example:4712", "cost": 5, "state": "down",
         "designated_router": "1.11",
         "counters": {"frames_received": 0, "bytes_received": 0, "frames_sent": 0, "bytes_sent": 0,
                      "dropped": {"not_for_us": 0, "malformed": 0, "bad_length": 0, "too_long": 3,
                                  "foreign_bridge_sender": 7}}}
      ],
      "adjacencies": [
        {"address": "1.5", "slot": 17, "circuit": 1, "type": "level 2 router", "state": "up", "priority": 70,
         "block_size": 1498, "t3": 30, "last_heard_seconds": 7},
        {"address": "1.6", "slot": 18, "circuit": 2, "type": "level 1 router", "state": "initialising",
         "priority": 64, "block_size": 576, "t3": 15, "last_heard_seconds": 2},
        {"address": "1.20", "slot": 51, "circuit": 1, "type": "end node", "state": "up", "priority": 0,
         "block_size": 1498, "t3": 10, "last_heard_seconds": 4}
      ],
      "routes": {
        "nodes": [
          {"address": "1.5", "cost": 3, "hops": 1, "next_hop": "1.5", "circuit": 1},
          {"address": "1.7", "cost": 7, "hops": 2, "next_hop": "1.5", "circuit": 1},
          {"address": "1.11", "cost": 0, "hops": 0, "next_hop": null, "circuit": null},
          {"address": "1.20", "cost": 3, "hops": 1, "next_hop": "1.20", "circuit": 1}
        ],
        "areas": [
          {"area": 1, "cost": 0, "hops": 0, "next_hop": null, "circuit": null},
          {"area": 2, "cost": 3, "hops": 1, "next_hop": "1.5", "circuit": 1}
        ]
      }
    })");
    // Arrays keep all their rows, so this also shows that node 1.30, offered at 31 hops and cost
    // 1023, is not listed among the routes.
    EXPECT_EQ(Project(doc, expected), expected) << doc.dump(1);
}

TEST_F(StatusDocuments, DesignatedRouterFollowsTheElection) {
    // Before the election has started the document gives null rather than a router's address.
    r.designatedRouter.ElectionStarted = 0;
    EXPECT_TRUE(StatusDocument(r, *view)["circuits"][0]["designated_router"].is_null());
    r.designatedRouter.ElectionStarted = 1;
    r.adjacencies[17].type = Free;  // 1.5 leaves the Ethernet
    // With 1.5 gone no other router is left on the Ethernet, since 1.20 is an end node, and the
    // office falls to this router, 1.11.
    ElectDesignatedRouter(r);
    EXPECT_EQ(StatusDocument(r, *view)["circuits"][0]["designated_router"], "1.11");
}

TEST_F(StatusDocuments, LevelOneRouterHasNoAreas) {
    r.config.level = 1;
    const json doc = StatusDocument(r, *view);
    EXPECT_FALSE(doc["routes"].contains("areas"));
    EXPECT_EQ(doc["node"]["level"], 1);
    // Area 2 has a route in the tables, yet at level 1 the request for it yields null.
    EXPECT_TRUE(RouteDocument(r, *view, true, 2).is_null());
}

TEST_F(StatusDocuments, LogIsTheTail) {
    // Drops what SetUp logged, so that only the lines below are counted.
    r.log.tail = LogTail{};
    Log(r, 0, "first\n");
    Log(r, 0, "second \xE9\n");  // a Latin-1 byte from a name in the configuration
    const json log = StatusDocument(r, *view)["log"];
    ASSERT_EQ(log.size(), 2u);
    // The first 20 characters of a line are its time stamp, which the test skips.
    EXPECT_EQ(log[0].get<std::string>().substr(20), "first");
    // The lone byte E9 is not valid UTF-8, and by default the JSON library throws when it dumps
    // such a string, so the byte has to be replaced first.
    EXPECT_EQ(log[1].get<std::string>().substr(20), "second ?");
}

// Newest first, errors marked, the start-up's device and handle lines folded
// into one where the newest of them stands.
TEST_F(StatusDocuments, LogNewestFirstWithSeveritiesAndFolds) {
    r.log.tail = LogTail{};
    Log(r, 0, "Device list entry 0. Name eth0. Description (none).\n");
    Log(r, 0, "Main loop start\n");
    Log(r, 0, "Handle for eth0 (slot 1) is 3\n");
    Log(r, 1, "Error reading from pcap: %s\n", "gone");
    // A message without a newline is continued by the next call, so these two calls make one line
    // and the six calls make five.
    Log(r, 0, "Adjacency up ");
    Log(r, 0, "1.5 (Slot 17) on eth0\n");
    const json lines = StatusDocument(r, *view)["log_newest_first"];
    // Must be an assertion that stops the test: the loop below indexes the five expected rows by
    // the document's size.
    ASSERT_EQ(lines.size(), 5u);
    const char* expected[][3] = {{"Adjacency up 1.5 (Slot 17) on eth0", "info", "no"},
                                 {"Error reading from pcap: gone", "error", "no"},
                                 {"Handle for eth0 (slot 1) is 3", "info", "yes"},
                                 {"Main loop start", "info", "no"},
                                 {"Device list entry 0. Name eth0. Description (none).", "info", "yes"}};
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i]["text"].get<std::string>().substr(20), expected[i][0]);
        EXPECT_EQ(lines[i]["severity"], expected[i][1]) << i;
        EXPECT_EQ(lines[i]["start_up_device"], std::string(expected[i][2]) == "yes") << i;
    }
    // The page folds both device lines into one entry at the place of the newer one, between the
    // error and "Main loop start", although the older one was logged before the main loop began.
    const std::string page = StatusPage(r, *view);
    const size_t adjacency = page.find("Adjacency up 1.5");
    const size_t error = page.find("<div class=error>");
    const size_t fold = page.find("<details><summary>2 start-up lines about devices and handles</summary>");
    const size_t start = page.find("Main loop start</div>");
    // A failed find gives npos, the largest value, so the rising chain together with the last
    // check proves that all four texts were found.
    EXPECT_TRUE(adjacency < error && error < fold && fold < start && start != std::string::npos) << page;
}

TEST_F(StatusDocuments, RouteDocumentShowsEveryColumnAndTheChoice) {
    // Node 1.7 has two offers, cost 7 in column 17 and cost 9 in column 18. Both are shown, but
    // the neighbour in slot 18 is still initialising. Columns without an offer show the limits, 31
    // hops and cost 1023.
    const json seven = RouteDocument(r, *view, false, 7);
    const json expected = json::parse(R"({
      "address": "1.7", "reachable": true, "hops": 2, "cost": 7, "next_hop": "1.5", "circuit": 1,
      "columns": [
        {"column": 0, "kind": "own", "adjacency": null, "circuit": null, "hops": 31, "cost": 1023, "chosen": false},
        {"column": 1, "kind": "circuit", "adjacency": null, "circuit": 1, "hops": 31, "cost": 1023, "chosen": false},
        {"column": 2, "kind": "circuit", "adjacency": null, "circuit": 2, "hops": 31, "cost": 1023, "chosen": false},
        {"column": 17, "kind": "adjacency", "adjacency": "1.5", "circuit": 1, "hops": 2, "cost": 7, "chosen": true},
        {"column": 18, "kind": "adjacency", "adjacency": "1.6", "circuit": 2, "hops": 3, "cost": 9, "chosen": false}
      ]
    })");
    EXPECT_EQ(Project(seven, expected), expected) << seven.dump(1);

    // An end node's route: chosen is its circuit's column, the next hop the end node.
    const json twenty = RouteDocument(r, *view, false, 20);
    EXPECT_EQ(twenty["next_hop"], "1.20");
    for (const json& c : twenty["columns"]) EXPECT_EQ(c["chosen"], c["column"] == 1) << c.dump();

    // Unreachable: no next hop, no column chosen.
    const json thirty = RouteDocument(r, *view, false, 30);
    EXPECT_EQ(thirty["reachable"], false);
    EXPECT_TRUE(thirty["next_hop"].is_null());
    for (const json& c : thirty["columns"]) EXPECT_EQ(c["chosen"], false);

    const json area = RouteDocument(r, *view, true, 2);
    EXPECT_EQ(area["area"], 2);
    EXPECT_EQ(area["next_hop"], "1.5");
    // Index 3 is column 17: the own column and the two circuit columns come before it.
    EXPECT_EQ(area["columns"][3]["chosen"], true);

    // Row 0 stands for no single node and kNodeRows is one past the last row, so these give null
    // instead of reading outside the table.
    for (int bad : {0, -1, kNodeRows}) EXPECT_TRUE(RouteDocument(r, *view, false, bad).is_null()) << bad;
    for (int bad : {0, kAreaRows}) EXPECT_TRUE(RouteDocument(r, *view, true, bad).is_null()) << bad;
}

// The page holds every table without scripts: rows, links to the route
// views, the banner, and names escaped.
TEST_F(StatusDocuments, PageHoldsTheTablesWithoutScripts) {
    // Created after SetUp and not brought up, so it adds a second reason to the banner, and its
    // name tests escaping there as well as in the table.
    CreateEthernetCircuit(r, r.circuits[++r.circuits.count], "<eth&>", 3);
    Place(19, Level2Router, 2, 3, 1, 1, 64, 1498, 30, 1);  // of another area: linked to that area's route
    const std::string page = StatusPage(r, *view);
    EXPECT_NE(page.find("<td><a href=\"/areas/2\">2.3</a></td>"), std::string::npos);
    EXPECT_NE(page.find("<a href=\"/routes/1.7\">1.7</a>"), std::string::npos);
    EXPECT_NE(page.find("<a href=\"/areas/2\">2</a>"), std::string::npos);
    EXPECT_NE(page.find("<td>level 1 router</td><td class=init>initialising</td>"), std::string::npos);
    EXPECT_NE(page.find("&lt;eth&amp;&gt;"), std::string::npos);
    // The raw form must not appear anywhere, since a name comes from the configuration and could
    // otherwise be read as markup.
    EXPECT_EQ(page.find("<eth&>"), std::string::npos);
    EXPECT_NE(page.find("class=\"banner warn\">Degraded</span></h1>\n<ul class=reasons id=reasons>"
                        "<li>peer.example:4712: circuit down</li><li>&lt;eth&amp;&gt;: circuit down</li></ul>"),
              std::string::npos);
    EXPECT_EQ(page.find(" src="), std::string::npos);  // nothing loaded from elsewhere
    EXPECT_EQ(page.find("<link"), std::string::npos);
}

// Everything in order: both circuits up, every neighbour up, a designated
// router on each; each case breaks one thing.
TEST_F(StatusDocuments, HealthNamesEveryReason) {
    struct Case {
        const char* what;
        std::function<void(StatusDocuments&)> change;
        const char* state;
        std::vector<std::string> reasons;
    };
    // Builds a change that samples the counters, lets 30 seconds pass and then raises one counter,
    // so the rise falls within the last minute. The closure copies its captures because it
    // outlives this call, whose parameters would be gone.
    auto drop = [](uint64_t CircuitCounters::*counter, uint64_t n) {
        return [=](StatusDocuments& f) {
            TakeSample(f.r, f.view->history);
            f.clock.Advance(30);
            f.r.circuits[1].counters.*counter += n;
        };
    };
    const Case cases[] = {
        {"all well", [](StatusDocuments&) {}, "Healthy", {}},
        {"a circuit down", [](StatusDocuments& f) { f.r.circuits[2].up = 0; }, "Degraded",
         {"peer.example:4712: circuit down"}},
        {"an Ethernet's link down", [](StatusDocuments& f) { f.r.circuits[1].linkUp = 0; }, "Degraded",
         {"eth0: link down"}},
        {"an Ethernet taken down by its link",
         [](StatusDocuments& f) { f.r.circuits[1].linkUp = f.r.circuits[1].up = 0; }, "Degraded",
         {"eth0: link down"}},
        {"nobody holds the office on the Ethernet",
         [](StatusDocuments& f) { f.r.circuits[1].designatedRouter = StationAddress{}; }, "Degraded",
         {"eth0: no designated router"}},
        {"this router holds the office on the Ethernet",
         [](StatusDocuments& f) {
             // The circuit's record still names 1.5, yet the result is healthy: holding the office
             // itself outweighs the record. No sample was taken, so the freed neighbour is not
             // reported as lost, and 1.20 still counts as a neighbour that is up.
             f.r.adjacencies[17].type = Free;
             f.r.circuits[1].isDesignatedRouter = 1;
         },
         "Healthy", {}},
        {"the designated router is not up",
         [](StatusDocuments& f) { f.r.adjacencies[17].isUp = 0; }, "Degraded",
         {"eth0: designated router 1.5 is not an up adjacency here"}},
        {"the circuit's record names a station that is not here",
         [](StatusDocuments& f) { f.r.circuits[1].designatedRouter = StationAddress{SingleNode, 1, 9}; }, "Degraded",
         {"eth0: designated router 1.9 is not an up adjacency here"}},
        {"nobody up on the bridge",
         [](StatusDocuments& f) { f.r.adjacencies[18].isUp = 0; }, "Degraded",
         {"peer.example:4712: no neighbour up"}},  // this router holds the office there
        {"kernel drops in the last minute", drop(&CircuitCounters::kernelDrops, 550), "Degraded",
         {"eth0: 550 frames dropped by the kernel in the last minute"}},
        {"data packets dropped in the last minute", drop(&CircuitCounters::droppedLooping, 2), "Degraded",
         {"eth0: 2 data packets dropped in the last minute (0 unreachable, 2 looping, 0 too long)"}},
        {"a malformed frame", drop(&CircuitCounters::malformed, 1), "Degraded",
         {"eth0: 1 frame malformed or from a foreign sender in the last minute"}},
        {"forged routing messages", drop(&CircuitCounters::routingSourceMismatch, 3), "Degraded",
         {"eth0: 3 routing messages refused in the last minute (sender on another circuit or not the source)"}},
        {"routing messages a Level 1 router does not use, frames for others",
         [](StatusDocuments& f) {
             // These two counters also rise within the minute, but they are ordinary traffic and
             // must not degrade the state.
             TakeSample(f.r, f.view->history);
             f.clock.Advance(30);
             f.r.circuits[1].counters.routingLevel2AtLevel1 += 5;
             f.r.circuits[1].counters.notForUs += 50;
         },
         "Healthy", {}},
        {"drops more than a minute ago",
         [](StatusDocuments& f) {
             // The drops are already in the sample, which is 61 seconds old at the end, so nothing
             // rises after it.
             f.r.circuits[1].counters.kernelDrops += 9;
             TakeSample(f.r, f.view->history);
             f.clock.Advance(61);
         },
         "Healthy", {}},
        {"a router lost within the minute",
         [](StatusDocuments& f) {
             // The loss shows by comparing the sample, where 1.5 was up, with the present table.
             // Taking the office keeps the missing designated router from adding a second reason.
             TakeSample(f.r, f.view->history);
             f.clock.Advance(20);
             f.r.adjacencies[17].type = Free;
             f.r.circuits[1].isDesignatedRouter = 1;
         },
         "Degraded", {"router 1.5 went down in the last minute"}},
        {"counting to infinity",
         [](StatusDocuments& f) {
             // Four nodes are reachable: 1.5, 1.7, 1.11 and 1.20. A route of 25 hops exceeds that,
             // so it must be going round in circles. Column 17 wins with cost 294 against 300,
             // which is why those numbers appear in the reason.
             f.r.routing.Hop[7][17] = 25;
             f.r.routing.Cost[7][17] = 294;
             f.r.routing.Hop[7][18] = 26;
             f.r.routing.Cost[7][18] = 300;
             DecideLevel1(f.r, 7, 7);
         },
         "Degraded", {"more hops than nodes reachable, a route counting to infinity: 1.7 (cost 294, 25 hops)"}},
        {"no circuit up",
         [](StatusDocuments& f) { f.r.circuits[1].up = f.r.circuits[2].up = 0; }, "Down",
         {"no circuit up", "eth0: circuit down", "peer.example:4712: circuit down"}},
        {"no adjacency up",
         [](StatusDocuments& f) {
             for (int slot : {17, 18, 51}) f.r.adjacencies[slot].isUp = 0;
             // Without this, the circuits would also be reported for a designated router that is
             // not up.
             f.r.circuits[1].isDesignatedRouter = f.r.circuits[2].isDesignatedRouter = 1;
         },
         "Down", {"no adjacency up: no neighbour is reached", "eth0: no neighbour up", "peer.example:4712: no neighbour up"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fixture of its own, since its changes would leak into the next.
        // TestBody is pure virtual in the base and needs an empty body before the type can be
        // created.
        struct Fresh : StatusDocuments {
            void TestBody() override {}
        } f;
        // The framework calls SetUp only for the test it runs itself, so it is called by hand
        // here.
        f.SetUp();
        // SetUp leaves the bridge down and 1.6 initialising. Both are brought up and the election
        // is repeated, which gives the healthy state that each case then breaks.
        f.r.circuits[2].up = 1;
        f.r.adjacencies[18].isUp = 1;
        ElectDesignatedRouter(f.r);
        c.change(f);
        const json health = StatusDocument(f.r, *f.view)["health"];
        EXPECT_EQ(health["state"], c.state);
        // Compares the whole list, so a missing, extra or misplaced reason fails; an empty vector
        // becomes an empty array.
        EXPECT_EQ(health["reasons"], json(c.reasons));
        const std::string page = StatusPage(f.r, *f.view);
        for (const std::string& reason : c.reasons)
            EXPECT_NE(page.find("<li>" + reason + "</li>"), std::string::npos) << reason;
    }
}

// Rates over the last 10 s and minute come from the once-a-second samples,
// against the live counters; the totals add the circuits up.
TEST_F(StatusDocuments, RatesOverTenSecondsAndAMinute) {
    json doc = StatusDocument(r, *view);
    // With no sample taken yet there is nothing to compare against, and the rate is null rather
    // than zero.
    EXPECT_TRUE(doc["circuits"][0]["rates"]["last_10s"].is_null());
    CircuitCounters& k = r.circuits[1].counters;
    // Each round samples first and counts afterwards, so the sample of round 60 holds 160 received
    // frames. The live value ends at 260, which gives (260 - 160) / 10 = 10 a second.
    for (int second = 0; second < 70; ++second) {
        TakeSample(r, view->history);
        clock.Advance(1);
        k.framesReceived += second < 60 ? 1 : 10;  // 10 a second in the last 10 s
        k.bytesSent += 100;
        k.forwarded += 2;
        r.circuits[2].counters.framesReceived += 1;
    }
    // Added after the last sample, so it is seen only if rates are taken against the live
    // counters.
    k.kernelDrops += 4;
    doc = StatusDocument(r, *view);
    const json& rates = doc["circuits"][0]["rates"];
    EXPECT_EQ(rates["last_10s"]["seconds"], 10);
    EXPECT_EQ(rates["last_10s"]["frames_received_per_s"], 10.0);
    EXPECT_EQ(rates["last_10s"]["forwarded_per_s"], 2.0);
    EXPECT_EQ(rates["last_minute"]["seconds"], 60);
    EXPECT_EQ(rates["last_minute"]["frames_received_per_s"], 2.5);  // (50 + 100) / 60
    EXPECT_EQ(rates["last_minute"]["bytes_sent_per_s"], 100.0);
    EXPECT_EQ(rates["last_minute"]["dropped"], json::parse(R"({"kernel": 4, "link": 0, "routing": 0})"));
    const json& totals = doc["totals"];
    // Circuit 1 gives the 100 from SetUp, 60 slow rounds of 1 and 10 fast ones of 10; circuit 2
    // gives 70. Together that is 330.
    EXPECT_EQ(totals["counters"]["frames_received"], 100 + 60 + 100 + 70);
    EXPECT_EQ(totals["rates"]["last_10s"]["frames_received_per_s"], 11.0);

    // A capture opened again starts its total from zero: what it holds now is new.
    TakeSample(r, view->history);
    clock.Advance(10);
    // The counter is now below the sampled 4. A plain unsigned difference would wrap to a huge
    // number, so the present value, 1, is taken as the rise.
    k.kernelDrops = 1;
    EXPECT_EQ(StatusDocument(r, *view)["circuits"][0]["rates"]["last_10s"]["dropped"]["kernel"], 1);
}

TEST_F(StatusDocuments, NeighboursShowUpSinceDownsExpiryAndNames) {
    Adjacency& a = r.adjacencies[17];
    a.upSince = clock.now - 3725;
    a.downCount = 2;
    // Names are keyed by the 16-bit address, area times 1024 plus node, so 1.5 is 1029.
    view->names[NodeAddress16(StationAddress{SingleNode, 1, 5})] = "gateway";
    view->names[NodeAddress16(StationAddress{SingleNode, 1, 11})] = "self";
    const json doc = StatusDocument(r, *view);
    const json& five = doc["adjacencies"][0];
    EXPECT_EQ(five["name"], "gateway");
    EXPECT_EQ(five["circuit_name"], "eth0");
    EXPECT_EQ(five["up_seconds"], 3725);
    EXPECT_EQ(five["up_since"], LocalClockText(r, clock.now - 3725));
    EXPECT_EQ(five["down_count"], 2);
    // Three times T3 is 90 seconds, the entry goes one second after that, and 7 seconds have
    // already passed: 84 remain.
    EXPECT_EQ(five["expires_in_seconds"], 3 * 30 + 1 - 7);  // gone after 3 x T3 without a hello
    EXPECT_TRUE(doc["adjacencies"][1]["up_since"].is_null());  // initialising
    EXPECT_EQ(doc["node"]["name"], "self");
    // Node 1.7 has no name itself; the name shown belongs to its next hop, 1.5.
    const json& seven = doc["routes"]["nodes"][1];
    EXPECT_EQ(seven["address"], "1.7");
    EXPECT_EQ(seven["next_hop_name"], "gateway");
    EXPECT_EQ(doc["circuits"][0]["designated_router_name"], "gateway");

    const std::string page = StatusPage(r, *view);
    EXPECT_NE(page.find("<a href=\"/routes/1.5\">1.5</a> <span class=name>gateway</span>"), std::string::npos);
    // Accepts the duration, 3725 seconds cut to whole minutes, either alone in a cell or in
    // brackets. If the first form is found the expression is 0, which also differs from npos.
    EXPECT_NE(page.find("<td>1 h 2 min</td>") == std::string::npos ? page.find("(1 h 2 min)") : 0, std::string::npos);
}

TEST_F(StatusDocuments, RoutesShowWhenTheyChangedAndTheWayOutOfTheArea) {
    // The clock has not moved since SetUp decided the routes, so this is the time at which they
    // all last changed.
    const int64_t decided = clock.now;
    clock.Advance(90);
    r.routing.Cost[7][17] = 6;
    r.routing.Hop[7][17] = 3;
    // Only row 7 is decided again, so 1.7 changed 5 seconds ago while 1.5 keeps its age of 95.
    DecideLevel1(r, 7, 7);
    clock.Advance(5);
    json nodes = StatusDocument(r, *view)["routes"]["nodes"];
    EXPECT_EQ(nodes[0]["changed_seconds_ago"], clock.now - decided);
    EXPECT_EQ(nodes[1]["changed_seconds_ago"], 5);
    EXPECT_EQ(nodes[1]["changed_at"], LocalClockText(r, clock.now - 5));
    EXPECT_FALSE(StatusDocument(r, *view)["routes"].contains("out_of_area"));  // an attached Level 2 router

    // A Level 1 router: row 0 through the Level 2 router next door.
    r.config.level = 1;
    // Column 0 is the router's own offer. At the limits it is out of the running, which leaves
    // column 17 at cost 3 as the way out of the area.
    r.routing.Hop[0][0] = Infh;
    r.routing.Cost[0][0] = Infc;
    r.routing.Hop[0][17] = 1;
    r.routing.Cost[0][17] = 3;
    DecideLevel1(r, 0, 0);
    const json out = StatusDocument(r, *view)["routes"]["out_of_area"];
    // Compared whole, without Project, so an added key in this object fails the test. The name is
    // null because no names were loaded.
    EXPECT_EQ(out, json::parse(R"({"reachable": true, "nearest_level2_router": "1.5", "cost": 3, "hops": 1,
        "next_hop": "1.5", "circuit": 1, "next_hop_name": null, "circuit_name": "eth0"})"));
    EXPECT_NE(StatusPage(r, *view).find("Other areas are reached through the nearest Level 2 router, "
                                        "<a href=\"/routes/1.5\">1.5</a>, at cost 3 in 1 hops"),
              std::string::npos);
}

// The rule that picked each route: the only offer, the lowest cost, or a tie
// at the lowest cost that the higher address wins.
TEST_F(StatusDocuments, RouteDocumentNamesTheRule) {
    Place(19, Level2Router, 1, 8, 1, 1, 64, 1498, 30, 1);
    r.adjacencies[18].isUp = 1;  // only an up router's offers count
    struct Case {
        const char* what;
        int row;
        std::vector<std::array<int, 3>> offers;  // column, hops, cost
        const char* rule;
        int chosen;
        const char* sentence;
    };
    // In the second case the sentence names the runner-up at 6 and leaves out the offer at 9. In
    // the tie, 1.8 wins over 1.5 by address although both cost 6. A chosen value of -1 matches no
    // column.
    const Case cases[] = {
        {"one offer", 40, {{17, 2, 6}}, "only offer", 17, "It is the only offer."},
        {"lowest cost", 41, {{17, 2, 6}, {18, 1, 4}, {19, 3, 9}}, "lowest cost", 18,
         "Chosen for the lowest cost: 4 against 6 from <a href=\"/routes/1.5\">1.5</a>."},
        {"a tie", 42, {{17, 2, 6}, {19, 3, 6}}, "tie at lowest cost, higher address", 19,
         "2 offers at the lowest cost 6 (<a href=\"/routes/1.5\">1.5</a>, <a href=\"/routes/1.8\">1.8</a>): a tie goes "
         "to the neighbour with the higher address"},
        {"nothing within the limits", 43, {{17, 31, 1023}, {18, 31, 1023}}, "unreachable", -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& o : c.offers) {
            r.routing.Hop[c.row][o[0]] = o[1];
            r.routing.Cost[c.row][o[0]] = o[2];
        }
        // Decides just this row; the cases use rows 40 to 43, which SetUp gave no offers, so they
        // do not disturb each other.
        DecideLevel1(r, c.row, c.row);
        const json doc = RouteDocument(r, *view, false, c.row);
        EXPECT_EQ(doc["rule"], c.rule);
        for (const json& column : doc["columns"])
            EXPECT_EQ(column["chosen"], column["column"] == c.chosen) << column.dump();
        const std::string page = RoutePage(r, doc);
        if (*c.sentence) {
            EXPECT_NE(page.find(c.sentence), std::string::npos) << page;
        }
        // Offers that are not offers read "unreachable", never 31 and 1023.
        EXPECT_EQ(page.find("1023"), std::string::npos);
        // There are three router neighbours, in slots 17 to 19. With fewer than three offers at
        // least one of them has none and must read "unreachable".
        if (c.offers.size() < 3) {
            EXPECT_NE(page.find("<td colspan=2 class=off>unreachable</td>"), std::string::npos);
        }
    }
    const std::string unreachable = RoutePage(r, RouteDocument(r, *view, false, 43));
    EXPECT_NE(unreachable.find("<a href=\"/routes/1.43\">1.43</a> is unreachable"), std::string::npos);
    const std::string tie = RoutePage(r, RouteDocument(r, *view, false, 42));
    EXPECT_NE(tie.find("is reached at cost 6 in 3 hops through <a href=\"/routes/1.8\">1.8</a> on eth0."),
              std::string::npos);
    // In the table the cost comes before the hops, so this row reads 6 and then 3.
    EXPECT_NE(tie.find("<tr class=chosen><td><a href=\"/routes/1.8\">1.8</a></td><td>eth0</td><td class=n>6</td>"
                       "<td class=n>3</td>"),
              std::string::npos);
}

TEST_F(StatusDocuments, NamesFileLines) {
    struct Case {
        const char* text;
        int badLine;
        std::map<uint16_t, std::string> names;
    };
    // The number is the line where reading stopped, counted from 1, or 0 if all lines were read.
    // Entries before a bad line are kept and later ones are not read, and a repeated address takes
    // the last name. Areas run to 63 and nodes to 1023, so 64.1 and 1.1024 are refused.
    const Case cases[] = {
        {"1.5 gateway\n# a comment\n\n  2.7\tfar away  \r\n", 0, {{1029, "gateway"}, {2055, "far away"}}},
        {"1.5 a\n1.5 b\n", 0, {{1029, "b"}}},
        {"1.5 caf\xE9\n", 0, {{1029, "caf?"}}},
        {"1.5 ok\n1.5\n1.6 never read\n", 2, {{1029, "ok"}}},
        {"64.1 out of range\n", 1, {}},
        {"1.1024 out of range\n", 1, {}},
        {"one.two name\n", 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        NodeNames names;
        EXPECT_EQ(ReadNodeNames(c.text, names), c.badLine);
        EXPECT_EQ(names, (NodeNames(c.names.begin(), c.names.end())));
    }
    NodeNames names;
    // A name that is too long is cut to 32 characters and is not an error.
    EXPECT_EQ(ReadNodeNames("1.5 " + std::string(40, 'x'), names), 0);
    EXPECT_EQ(names[1029], std::string(32, 'x'));

    // A file that is not there costs a line; the router runs on without names.
    const std::string before = test::WithoutStamps(test::ReadLog(t->logFile));
    LoadNodeNames(r, "/nonexistent/names.txt", names);
    EXPECT_EQ(test::WithoutStamps(test::ReadLog(t->logFile)),
              before + "Cannot read node names from /nonexistent/names.txt, addresses shown without names\n");
}

TEST_F(StatusDocuments, AcceptHeaderChoosesJson) {
    struct Case {
        const char* head;
        bool json;
    };
    // The header name matches in any case but only as a whole, bare line feeds are accepted, and
    // parameters after the type are ignored. JSON must be named first: a list that opens with
    // text/html, or a wildcard, keeps the page. Text in the path or after the blank line does not
    // count.
    const Case cases[] = {
        {"GET /routes/1.5 HTTP/1.1\r\nHost: x\r\nAccept: application/json\r\n\r\n", true},
        {"GET /routes/1.5 HTTP/1.1\r\naccept:application/json;q=0.9\r\n\r\n", true},
        {"GET /routes/1.5 HTTP/1.1\nAccept: application/json\n\n", true},
        {"GET /routes/1.5 HTTP/1.1\r\nAccept: text/html,application/json\r\n\r\n", false},
        {"GET /routes/1.5 HTTP/1.1\r\nAccept: */*\r\n\r\n", false},
        {"GET /routes/1.5 HTTP/1.1\r\nX-Accept: application/json\r\n\r\n", false},
        {"GET /routes/1.5 HTTP/1.1\r\n\r\nAccept: application/json\r\n", false},  // after the head
        {"GET /application/json HTTP/1.1\r\n\r\n", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseRequest(c.head, std::strlen(c.head)).prefersJson, c.json) << c.head;
}

}  // namespace
}  // namespace norvane
