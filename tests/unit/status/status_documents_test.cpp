#include "status/status_documents.h"

#include <gtest/gtest.h>

#include <string>

#include "link/bridge_port.h"
#include "link/ethernet_port.h"
#include "router.h"
#include "routing/decision.h"
#include "status/status_page.h"
#include "support/sim_network.h"

namespace norvane {
namespace {

using json = nlohmann::ordered_json;

// Router 1.11 (Level 2, priority 64) with known tables: an Ethernet circuit
// that is up and a bridge that is down; a Level 2 router 1.5 and an end node
// 1.20 on the Ethernet, a Level 1 router 1.6 still initialising on the bridge.
class StatusDocuments : public ::testing::Test {
protected:
    FakeClock clock;
    std::unique_ptr<test::TestRouter> t = test::MakeTestRouter(clock, 1, 11, 2, 64);
    Router& r = *t->router;

    void SetUp() override {
        CreateEthernetCircuit(r, r.circuits[++r.circuits.count], "eth0", 3);
        CreateBridgeCircuit(r, r.circuits[++r.circuits.count], "peer.example", 4712, 4711, 5);
        for (int k = 1; k <= kLastAdjacencySlot; ++k) r.adjacencies[k].slot = k;
        InitRouting(r);
        r.circuits[1].up = 1;
        CircuitCounters& k = r.circuits[1].counters;
        k = CircuitCounters{100, 6400, 90, 5760, 4, 1, 2, 0, 0};
        r.circuits[2].counters.tooLong = 3;
        r.circuits[2].counters.foreignSender = 7;

        Place(17, Level2Router, 1, 5, 1, 1, 70, 1498, 30, 7);
        Place(18, Level1Router, 1, 6, 2, 0, 64, 576, 15, 2);
        Place(51, Endnode, 1, 20, 1, 1, 0, 1498, 10, 4);
        StartDesignatedRouter(r, r.circuits, r.circuits.count);
        DesignatedRouterTimerExpired(r, *r.timers.head, "DesignatedRouter", nullptr);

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
        DecideLevel2(r, 1, kAreaRows - 1);
        DecideLevel1(r, 0, kNodeRows - 1);
    }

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

TEST_F(StatusDocuments, StatusDocumentShowsTheTables) {
    json doc = StatusDocument(r, clock.now - 100);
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
    EXPECT_EQ(doc, expected) << doc.dump(1);
}

TEST_F(StatusDocuments, DesignatedRouterFollowsTheElection) {
    r.designatedRouter.ElectionStarted = 0;
    EXPECT_TRUE(StatusDocument(r, clock.now)["circuits"][0]["designated_router"].is_null());
    r.designatedRouter.ElectionStarted = 1;
    r.adjacencies[17].type = Free;  // 1.5 leaves the Ethernet
    ElectDesignatedRouter(r);
    EXPECT_EQ(StatusDocument(r, clock.now)["circuits"][0]["designated_router"], "1.11");
}

TEST_F(StatusDocuments, LevelOneRouterHasNoAreas) {
    r.config.level = 1;
    const json doc = StatusDocument(r, clock.now);
    EXPECT_FALSE(doc["routes"].contains("areas"));
    EXPECT_EQ(doc["node"]["level"], 1);
    EXPECT_TRUE(RouteDocument(r, true, 2).is_null());
}

TEST_F(StatusDocuments, LogIsTheTail) {
    r.log.tail = LogTail{};
    Log(r, 0, "first\n");
    Log(r, 0, "second \xE9\n");  // a Latin-1 byte from a name in the configuration
    const json log = StatusDocument(r, clock.now)["log"];
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].get<std::string>().substr(20), "first");
    EXPECT_EQ(log[1].get<std::string>().substr(20), "second ?");
}

TEST_F(StatusDocuments, RouteDocumentShowsEveryColumnAndTheChoice) {
    const json seven = RouteDocument(r, false, 7);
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
    EXPECT_EQ(seven, expected) << seven.dump(1);

    // An end node's route: chosen is its circuit's column, the next hop the end node.
    const json twenty = RouteDocument(r, false, 20);
    EXPECT_EQ(twenty["next_hop"], "1.20");
    for (const json& c : twenty["columns"]) EXPECT_EQ(c["chosen"], c["column"] == 1) << c.dump();

    // Unreachable: no next hop, no column chosen.
    const json thirty = RouteDocument(r, false, 30);
    EXPECT_EQ(thirty["reachable"], false);
    EXPECT_TRUE(thirty["next_hop"].is_null());
    for (const json& c : thirty["columns"]) EXPECT_EQ(c["chosen"], false);

    const json area = RouteDocument(r, true, 2);
    EXPECT_EQ(area["area"], 2);
    EXPECT_EQ(area["next_hop"], "1.5");
    EXPECT_EQ(area["columns"][3]["chosen"], true);

    for (int bad : {0, -1, kNodeRows}) EXPECT_TRUE(RouteDocument(r, false, bad).is_null()) << bad;
    for (int bad : {0, kAreaRows}) EXPECT_TRUE(RouteDocument(r, true, bad).is_null()) << bad;
}

// The page holds every table without scripts: rows, links to the route
// views, the banner, and names escaped.
TEST_F(StatusDocuments, PageHoldsTheTablesWithoutScripts) {
    CreateEthernetCircuit(r, r.circuits[++r.circuits.count], "<eth&>", 3);
    const std::string page = StatusPage(r, clock.now);
    EXPECT_NE(page.find("<a href=\"/routes/1.7\">1.7</a>"), std::string::npos);
    EXPECT_NE(page.find("<a href=\"/areas/2\">2</a>"), std::string::npos);
    EXPECT_NE(page.find("<td>level 1 router</td><td class=init>initialising</td>"), std::string::npos);
    EXPECT_NE(page.find("&lt;eth&amp;&gt;"), std::string::npos);
    EXPECT_EQ(page.find("<eth&>"), std::string::npos);
    EXPECT_NE(page.find("class=\"banner warn\">2 circuit(s) down"), std::string::npos);
    EXPECT_EQ(page.find(" src="), std::string::npos);  // nothing loaded from elsewhere
    EXPECT_EQ(page.find("<link"), std::string::npos);
}

}  // namespace
}  // namespace norvane
