/*
 * Checks the text MetricsText renders for a router and the label quoting done by QuotedLabelValue.
 * The fixture builds a router on a fake clock and writes circuits, a neighbour and routing offers
 * straight into its tables, so the expected samples are known numbers. The tests look for whole
 * sample lines, walk the text in order to check how families are grouped, and fill one circuit's
 * counters with distinct numbers to find each of them again.
 */
#include "status/metrics.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>

#include "link/bridge_port.h"
#include "link/ethernet_port.h"
#include "router.h"
#include "routing/decision.h"
#include "support/sim_network.h"

namespace norvane {
namespace {

// Router 1.11 with an Ethernet circuit whose name needs escaping, a bridge,
// and a second bridge to the same peer; a neighbour on the first bridge.
class Metrics : public ::testing::Test {
protected:
    // Members are initialised in declaration order: the clock must exist before the router built
    // on it, r refers into what t owns, and startedAt reads the clock before SetUp moves it.
    FakeClock clock;
    std::unique_ptr<test::TestRouter> t = test::MakeTestRouter(clock, 1, 11, 2, 64);
    Router& r = *t->router;
    const int64_t startedAt = clock.Now();

    void SetUp() override {
        CreateEthernetCircuit(r, r.circuits[++r.circuits.count], "a\\b\"c\nd\xe9", 3);
        CreateBridgeCircuit(r, r.circuits[++r.circuits.count], "peer.example", 4712, 4711, 5);
        // Same host and port as slot 2, so the name alone would give two circuits the same series;
        // the expected label for this one ends in " (slot 3)".
        CreateBridgeCircuit(r, r.circuits[++r.circuits.count], "peer.example", 4712, 4713, 5);
        for (int k = 1; k <= kLastAdjacencySlot; ++k) r.adjacencies[k].slot = k;
        InitRouting(r);
        r.circuits[1].up = 1;
        r.circuits[2].counters.tooLong = 3;
        Adjacency& a = r.adjacencies[17];
        a.type = Level2Router;
        a.address = StationAddress{SingleNode, 1, 5};
        a.circuit = &r.circuits[2];
        a.isUp = 1;
        a.lastHeard = clock.Now();
        a.downCount = 2;
        // This offer makes 1.5 reachable; together with the router itself that gives the 2
        // reachable nodes expected below.
        r.routing.Hop[5][17] = 1;
        r.routing.Cost[5][17] = 5;
        DecideLevel2(r, 1, kAreaRows - 1);
        DecideLevel1(r, 0, kNodeRows - 1);
        // startedAt and lastHeard both hold the time before this step, so uptime and last-heard
        // age both read 7.
        clock.Advance(7);
    }

    std::set<std::string> Lines() {
        std::set<std::string> lines;
        std::istringstream in(MetricsText(r, startedAt));
        // The set forgets order and repeats, so tests about either must read the text itself.
        for (std::string line; std::getline(in, line);) lines.insert(line);
        return lines;
    }
};

TEST_F(Metrics, SamplesCarryTheirLabelsAndValues) {
    const std::set<std::string> lines = Lines();
    const char* expected[] = {
        "norvane_circuit_frames_dropped_total{circuit=\"peer.example:4712\",reason=\"too_long\"} 3",
        "norvane_circuit_up{circuit=\"a\\\\b\\\"c\\nd?\"} 1",
        "norvane_circuit_up{circuit=\"peer.example:4712\"} 0",
        "norvane_circuit_up{circuit=\"peer.example:4712 (slot 3)\"} 0",
        "norvane_circuit_link_up{circuit=\"peer.example:4712\"} 1",
        "norvane_adjacency_up{neighbour=\"1.5\",circuit=\"peer.example:4712\"} 1",
        "norvane_adjacency_last_heard_seconds{neighbour=\"1.5\",circuit=\"peer.example:4712\"} 7",
        "norvane_adjacency_down_total{neighbour=\"1.5\",circuit=\"peer.example:4712\"} 2",
        "norvane_uptime_seconds 7",
        "norvane_reachable_nodes 2",
        "# TYPE norvane_circuit_frames_dropped_total counter",
        "# TYPE norvane_adjacency_last_heard_seconds gauge",
    };
    for (const char* line : expected) EXPECT_TRUE(lines.count(line)) << line << "\n" << MetricsText(r, startedAt);
}

// The format: each family's HELP and TYPE lines once, before all of its
// samples; no sample without them, no series twice.
TEST_F(Metrics, EveryFamilyIsDeclaredOnceBeforeItsSamples) {
    std::istringstream in(MetricsText(r, startedAt));
    std::set<std::string> declared, helped, series;
    std::string current;
    for (std::string line; std::getline(in, line);) {
        SCOPED_TRACE(line);
        if (line.rfind("# HELP ", 0) == 0) {
            const std::string name = line.substr(7, line.find(' ', 7) - 7);
            EXPECT_TRUE(helped.insert(name).second);
            continue;
        }
        if (line.rfind("# TYPE ", 0) == 0) {
            current = line.substr(7, line.find(' ', 7) - 7);
            EXPECT_TRUE(helped.count(current));
            EXPECT_TRUE(declared.insert(current).second);
            continue;
        }
        // The name ends at the brace, or at the space when a sample has no labels, as in
        // "norvane_uptime_seconds 7".
        const std::string name = line.substr(0, line.find_first_of("{ "));
        EXPECT_EQ(name, current) << "a sample outside its family";
        // The value follows the last space. Searching from the end matters because a label value
        // may hold spaces, as "(slot 3)" does.
        EXPECT_TRUE(series.insert(line.substr(0, line.rfind(' '))).second) << "a series twice";
    }
    // Without this, an empty text would pass every check in the loop.
    EXPECT_FALSE(declared.empty());
}

// Every field of a circuit's counters is shown, each with its own value.
TEST_F(Metrics, EveryCircuitCounterIsShown) {
    static_assert(sizeof(CircuitCounters) % sizeof(uint64_t) == 0, "counters are 64-bit fields only");
    constexpr size_t kFields = sizeof(CircuitCounters) / sizeof(uint64_t);
    uint64_t values[kFields];
    // Distinct values from 1000 up tell the fields apart, and none equals the small numbers SetUp
    // leaves elsewhere.
    for (size_t i = 0; i < kFields; ++i) values[i] = 1000 + i;
    std::memcpy(&r.circuits[1].counters, values, sizeof values);
    const std::string text = MetricsText(r, startedAt);
    for (size_t i = 0; i < kFields; ++i) {
        // The closing brace and the newline pin the whole value, so 1000 cannot match inside a
        // longer number.
        const std::string tail = "} " + std::to_string(values[i]) + "\n";
        size_t at = text.find(tail);
        ASSERT_NE(at, std::string::npos) << "field " << i << " is not shown";
        // Steps back to the start of the sample's line; on the first line rfind gives npos, and
        // adding 1 wraps to 0.
        const size_t start = text.rfind('\n', at) + 1;
        // The value must stand on the line of circuit 1, whose label begins with the escaped name.
        EXPECT_NE(text.substr(start, at - start).find("circuit=\"a\\\\b"), std::string::npos) << "field " << i;
        EXPECT_EQ(text.find(tail, at + 1), std::string::npos) << "field " << i << " shown twice";
    }
}

TEST(MetricsLabel, Escaping) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"eth0", "\"eth0\""},
        {"", "\"\""},
        {"a\\b", "\"a\\\\b\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"two\nlines", "\"two\\nlines\""},
        {"caf\xc3\xa9", "\"caf??\""},
        {"tab\there", "\"tab\there\""},
    };
    // The surrounding quotes are part of the result. Replacement works per byte, so the two-byte
    // UTF-8 letter becomes two question marks, while a tab passes unchanged.
    for (const auto& c : cases) EXPECT_EQ(QuotedLabelValue(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace norvane
