/*
 * Checks how configuration text becomes router settings, circuits and log lines. Most tests hand a
 * text to Load, which reads it through a temporary file and again from memory, compares the two
 * outcomes and returns the file-loaded router with its log. Tables of cases then compare the load
 * result, the exact messages and the values stored in the router. The missing-file test calls
 * LoadConfiguration directly, because it depends on the working directory. Expected messages carry
 * line numbers, so adding or moving a line in a case's text means recounting them.
 */
#include "host/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "link/bridge_port.h"
#include "router.h"
#include "support/sim_network.h"
#include "support/temp_file.h"

namespace norvane {
namespace {

using test::CountLines;
using test::CountStampedLines;
using test::MakeTestRouter;
using test::ReadLog;
using test::TempFile;
using test::TestRouter;
using test::WithoutStamps;

// Outcome of one load. It owns the router through t, so references obtained from r() are valid
// only while this object and its router live.
struct Loaded {
    std::unique_ptr<TestRouter> t;
    // Starts at -1, which is neither the 0 of a failed load nor the 1 of a successful one, so an
    // unset result cannot pass for either.
    int result = -1;
    std::string log;  // without stamps
    std::string raw;  // as written
    Router& r() { return *t->router; }
};

// Runs one text through both readers and returns the router filled from the file. The comparisons
// are EXPECTs, so a difference between the readers is reported and the caller still gets its
// result to check.
Loaded Load(FakeClock& clock, const std::string& text) {
    Loaded l;
    l.t = MakeTestRouter(clock);
    // The temporary file belongs to this call, so all reading from it has to happen before the
    // function returns; later checks use the router and the copied log.
    TempFile file(text);
    l.r().config.fileName = file.path();
    l.result = LoadConfiguration(l.r());
    l.raw = ReadLog(l.t->logFile);
    // Stamps are removed so that expected logs can be compared as plain text. The raw form is kept
    // beside it for tests that count stamps.
    l.log = WithoutStamps(l.raw);

    // The same text read from memory gives the same router and the same log.
    auto m = MakeTestRouter(clock);
    // A second, fresh router takes the text from memory, so nothing left by the file load can hide
    // a value that the memory load failed to set.
    Router& r = *m->router;
    // The length is passed explicitly, because a case may hold a NUL byte that would end a C
    // string early.
    EXPECT_EQ(LoadConfigurationText(r, text.data(), text.size()), l.result) << "from memory";
    EXPECT_EQ(WithoutStamps(ReadLog(m->logFile)), l.log) << "from memory";
    EXPECT_EQ(r.config.level, l.r().config.level);
    EXPECT_EQ(r.config.area, l.r().config.area);
    EXPECT_EQ(r.config.node, l.r().config.node);
    EXPECT_EQ(r.config.priority, l.r().config.priority);
    EXPECT_EQ(r.config.dnsServer, l.r().config.dnsServer);
    EXPECT_EQ(r.config.dnsPoll, l.r().config.dnsPoll);
    EXPECT_EQ(r.config.DnsConfigured, l.r().config.DnsConfigured);
    EXPECT_EQ(r.config.BridgeConfigured, l.r().config.BridgeConfigured);
    EXPECT_EQ(r.circuits.count, l.r().circuits.count);
    // Circuit slots are numbered from 1. Both counts bound the loop, so when they differ the
    // mismatch is reported above and neither router is read past its own circuits.
    for (int s = 1; s <= r.circuits.count && s <= l.r().circuits.count; ++s) {
        EXPECT_EQ(r.circuits[s].name, l.r().circuits[s].name) << "circuit " << s;
        EXPECT_EQ(r.circuits[s].cost, l.r().circuits[s].cost) << "circuit " << s;
    }
    // The settings compared above do not include the status fields or the bridge ports and hosts;
    // tests that need those read them from the returned router.
    return l;
}

const std::string kEth = "[ethernet]\ninterface=eth0\n";
const std::string kNode = "[node]\naddress=1.1\n";

// A text that must be refused, with the complete log it must produce, line ends included.
struct FailureCase {
    const char* what;
    std::string file;
    std::string log;
};

// Every failure gives exactly its lines, each one message with its own stamp,
// and the load fails. The whole file is read, so later sections still speak.
TEST(Configuration, EveryFailureLogsItsLinesAndFailsTheLoad) {
    const FailureCase cases[] = {
        {"empty file", "", "Node section missing from configuration file\n"},
        {"no node header", "[bridge]\naddress=h:1\nport=2\n",
         "Bridge interface sends to h:1 and listens on 2\nNode section missing from configuration file\n"},
        {"address without dot", "[node]\naddress=15\n" + kEth,
         "Node address must be in the form <area>.<node> (line 2)\n"
         "Node address must be defined in the configuration file (line 1)\nEthernet interface is: eth0\n"},
        {"empty address", "[node]\naddress=\n" + kEth,
         "Node address must be in the form <area>.<node> (line 2)\n"
         "Node address must be defined in the configuration file (line 1)\nEthernet interface is: eth0\n"},
        {"node without address", "[node]\nlevel=1\n" + kEth,
         "Node address must be defined in the configuration file (line 1)\nEthernet interface is: eth0\n"},
        {"ethernet without interface", kNode + "[ethernet]\ncost=4\n" + kEth,
         "Interface not defined for ethernet circuit (line 3)\nEthernet interface is: eth0\n"},
        {"ethernet with empty interface", kNode + "[ethernet]\ninterface=\n" + kEth,
         "Interface not defined for ethernet circuit (line 3)\nEthernet interface is: eth0\n"},
        {"bridge address without colon", kNode + "[bridge]\naddress=gw\nport=1\n" + kEth,
         "Bridge address must be of the form <host>:<port> (line 4)\nAddress not defined for bridge circuit (line 3)\n"
         "Ethernet interface is: eth0\n"},
        {"bridge without address", kNode + "[bridge]\nport=1\n" + kEth,
         "Address not defined for bridge circuit (line 3)\nEthernet interface is: eth0\n"},
        {"bridge without either", kNode + "[bridge]\n" + kEth,
         "Address not defined for bridge circuit (line 3)\nEthernet interface is: eth0\n"},
        {"bridge without port", kNode + "[bridge]\naddress=gw:1\n" + kEth,
         "Port not defined for bridge circuit (line 3)\nEthernet interface is: eth0\n"},
        {"dns without either", kNode + kEth + "[dns]\n",
         "Ethernet interface is: eth0\nPoll period not defined for DNS (line 5)\n"},
        {"dns without poll", kNode + kEth + "[dns]\naddress=ns\n",
         "Ethernet interface is: eth0\nPoll period not defined for DNS (line 5)\n"},
        {"status without port", kNode + kEth + "[status]\naddress=0.0.0.0\n",
         "Ethernet interface is: eth0\nPort not defined for status (line 5)\n"},
        {"no circuits", kNode, "No circuits defined\n"},
        {"no circuits after a bad one", kNode + "[ethernet]\n",
         "Interface not defined for ethernet circuit (line 3)\nNo circuits defined\n"},
        {"area 0", "[node]\naddress=0.5\n" + kEth,
         "Node address 0.5 is out of range: area must be 1 to 63 and node 1 to 1023 (line 2)\n"
         "Ethernet interface is: eth0\n"},
        {"area 64", "[node]\naddress=64.1\n" + kEth,
         "Node address 64.1 is out of range: area must be 1 to 63 and node 1 to 1023 (line 2)\n"
         "Ethernet interface is: eth0\n"},
        {"node 0", "[node]\naddress=1.0\n" + kEth,
         "Node address 1.0 is out of range: area must be 1 to 63 and node 1 to 1023 (line 2)\n"
         "Ethernet interface is: eth0\n"},
        {"node 1024", "[node]\naddress=1.1024\n" + kEth,
         "Node address 1.1024 is out of range: area must be 1 to 63 and node 1 to 1023 (line 2)\n"
         "Ethernet interface is: eth0\n"},
        {"level 3", "[node]\naddress=1.1\nlevel=3\n" + kEth,
         "Routing level 3 is not supported: level must be 1 or 2 (line 3)\nEthernet interface is: eth0\n"},
        {"level without digits", "[node]\naddress=1.1\nlevel=x\n" + kEth,
         "The value of level is not a number: \"x\" (line 3)\nEthernet interface is: eth0\n"},
        {"level with digits then text", "[node]\naddress=1.1\nlevel=1x\n" + kEth,
         "The value of level is not a number: \"1x\" (line 3)\nEthernet interface is: eth0\n"},
        {"empty level", "[node]\naddress=1.1\nlevel=\n" + kEth,
         "The value of level is not a number: \"\" (line 3)\nEthernet interface is: eth0\n"},
        // Bit 0x80 of the byte a priority travels in means "up": seven bits only.
        {"priority 128", "[node]\naddress=1.1\npriority=128\n" + kEth,
         "Router priority 128 is out of range: must be 0 to 127 (line 3)\nEthernet interface is: eth0\n"},
        {"priority 200", "[node]\naddress=1.1\npriority=200\n" + kEth,
         "Router priority 200 is out of range: must be 0 to 127 (line 3)\nEthernet interface is: eth0\n"},
        {"negative priority", "[node]\naddress=1.1\npriority=-1\n" + kEth,
         "Router priority -1 is out of range: must be 0 to 127 (line 3)\nEthernet interface is: eth0\n"},
        {"priority as a word", "[node]\naddress=1.1\npriority=high\n" + kEth,
         "The value of priority is not a number: \"high\" (line 3)\nEthernet interface is: eth0\n"},
        {"priority beyond int", "[node]\naddress=1.1\npriority=99999999999\n" + kEth,
         "The value of priority is not a number: \"99999999999\" (line 3)\nEthernet interface is: eth0\n"},
        {"priority with every other node fault", "[node]\naddress=0.1\nlevel=3\npriority=999\n" + kEth,
         "Routing level 3 is not supported: level must be 1 or 2 (line 3)\n"
         "Router priority 999 is out of range: must be 0 to 127 (line 4)\n"
         "Node address 0.1 is out of range: area must be 1 to 63 and node 1 to 1023 (line 2)\n"
         "Ethernet interface is: eth0\n"},
        {"cost 0", kNode + "[ethernet]\ninterface=eth0\ncost=0\n",
         "Circuit cost 0 is out of range: must be 1 to 25 (line 5)\nEthernet interface is: eth0\n"},
        {"cost 26", kNode + "[ethernet]\ninterface=eth0\ncost=26\n",
         "Circuit cost 26 is out of range: must be 1 to 25 (line 5)\nEthernet interface is: eth0\n"},
        {"negative cost", kNode + "[bridge]\naddress=gw:1\nport=2\ncost=-2\n",
         "Circuit cost -2 is out of range: must be 1 to 25 (line 6)\nBridge interface sends to gw:1 and listens on 2\n"},
        {"cost without digits", kNode + "[ethernet]\ninterface=eth0\ncost=abc\n",
         "The value of cost is not a number: \"abc\" (line 5)\nEthernet interface is: eth0\n"},
        {"local port 0", kNode + "[bridge]\naddress=gw:1\nport=0\n",
         "Port 0 is out of range: must be 1 to 65535 (line 5)\nPort not defined for bridge circuit (line 3)\n"
         "No circuits defined\n"},
        {"local port 65536", kNode + "[bridge]\naddress=gw:1\nport=65536\n",
         "Port 65536 is out of range: must be 1 to 65535 (line 5)\nPort not defined for bridge circuit (line 3)\n"
         "No circuits defined\n"},
        {"peer port 99999", kNode + "[bridge]\naddress=gw:99999\nport=1\n",
         "Port 99999 is out of range: must be 1 to 65535 (line 4)\nAddress not defined for bridge circuit (line 3)\n"
         "No circuits defined\n"},
        {"a second colon in the peer port", kNode + "[bridge]\naddress=h:1:2\nport=1\n",
         "The value of the bridge address's port is not a number: \"1:2\" (line 4)\n"
         "Address not defined for bridge circuit (line 3)\nNo circuits defined\n"},
        {"empty peer port", kNode + "[bridge]\naddress=gw:\nport=1\n",
         "The value of the bridge address's port is not a number: \"\" (line 4)\n"
         "Address not defined for bridge circuit (line 3)\nNo circuits defined\n"},
        {"status port as a word", kNode + kEth + "[status]\nport=http\n",
         "Ethernet interface is: eth0\nThe value of port is not a number: \"http\" (line 6)\n"
         "Port not defined for status (line 5)\n"},
        {"dns poll as a word", kNode + kEth + "[dns]\npoll=5s\n",
         "Ethernet interface is: eth0\nThe value of poll is not a number: \"5s\" (line 6)\n"
         "Poll period not defined for DNS (line 5)\n"},
        {"errors in every section, all reported",
         "[node]\naddress=1\n[ethernet]\n[bridge]\naddress=x:1\n[dns]\naddress=ns\n" + kEth,
         "Node address must be in the form <area>.<node> (line 2)\n"
         "Node address must be defined in the configuration file (line 1)\n"
         "Interface not defined for ethernet circuit (line 3)\nPort not defined for bridge circuit (line 4)\n"
         "Poll period not defined for DNS (line 6)\nEthernet interface is: eth0\n"},
    };
    // Each case gets its own clock and routers, so no setting or log line carries over to the next
    // one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeClock clock;
        // The clock is declared before the loaded router and is therefore destroyed after it.
        Loaded l = Load(clock, c.file);
        EXPECT_EQ(l.result, 0);
        // Comparing the whole log, rather than searching it, also catches an extra, repeated or
        // reordered message.
        EXPECT_EQ(l.log, c.log);
        // Holds when each expected line has a stamp of its own. Two messages written under one
        // stamp would give the same text without stamps but a lower count here.
        EXPECT_EQ(CountStampedLines(l.raw), CountLines(c.log));
    }
}

// Two lines: the first names the full path tried and why it failed.
TEST(Configuration, MissingFileGivesTwoLinesWithThePath) {
    // An empty directory guarantees that the default file name is not found, whatever lies in the
    // directory the tests were started from.
    test::TempDir dir;
    char previous[4096];
    // The starting directory is saved first, because chdir changes it for the whole process and
    // later tests would inherit it.
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    char here[4096];
    // The path is read back instead of taken from dir.path(), since getcwd can return a different
    // spelling when a symbolic link is on the way, and the expected message is built from this
    // form.
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    FakeClock clock;
    auto t = MakeTestRouter(clock);
    const int result = LoadConfiguration(*t->router);  // the default name, in an empty directory
    // Going back comes before the checks on the result, so a failed check below cannot leave the
    // process in the temporary directory.
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(result, 0);
    const std::string raw = ReadLog(t->logFile);
#ifdef _WIN32
    // The expected path is joined with the platform's own separator.
    const char* separator = "\\";
#else
    const char* separator = "/";
#endif
    // The load carries on after the open failure as if the file held nothing, which is why the
    // message about the missing node section follows.
    EXPECT_EQ(WithoutStamps(raw), "Could not open the configuration file: " + std::string(here) + separator +
                                      "norvane.ini: No such file or directory\n"
                                      "Node section missing from configuration file\n");
    // Two stamps show that these are two separate messages and not one message containing a line
    // break.
    EXPECT_EQ(CountStampedLines(raw), 2);
}

// What the router passes over is said, with its line; the load goes on.
TEST(Configuration, UnknownSectionsKeysAndLinesAreWarnedAbout) {
    const struct {
        const char* what;
        std::string file;
        std::string log;
        int level;
    } cases[] = {
        {"a mistyped key", "[node]\naddress=1.1\nleve=1\n" + kEth,
         "Unknown key \"leve\" in [node] ignored (line 3)\nEthernet interface is: eth0\n", 2},
        {"blanks around a key make another key", "[node]\naddress=1.1\nlevel = 1\n" + kEth,
         "Unknown key \"level \" in [node] ignored (line 3)\nEthernet interface is: eth0\n", 2},
        {"a mistyped section, its lines passed over", "[nodes]\nlevel=1\n" + kNode + kEth,
         "Unknown section \"[nodes]\" ignored, with its lines (line 1)\nEthernet interface is: eth0\n", 2},
        {"a header with a blank after it", kNode + "[ethernet] \ninterface=eth1\n" + kEth,
         "Unknown section \"[ethernet] \" ignored, with its lines (line 3)\nEthernet interface is: eth0\n", 2},
        {"lines before the first section", "level=1\n\n# note\n" + kNode + kEth,
         "Line before the first section ignored: \"level=1\" (line 1)\nEthernet interface is: eth0\n", 2},
        {"a line without key=value", "[node]\naddress=1.1\nlevel 1\nlevel=1\n" + kEth,
         "Line without key=value in [node] ignored: \"level 1\" (line 3)\nEthernet interface is: eth0\n", 1},
        {"comments and empty lines are silent", "# top\n[node]\n; a note\n\n# x=y\naddress=1.1\n" + kEth,
         "Ethernet interface is: eth0\n", 2},
        {"the status page's names key is known", kNode + kEth + "[status]\nport=8080\nnames=1.2 alpha\n",
         "Ethernet interface is: eth0\n", 2},
        {"line numbers count whole lines, not 79-character pieces",
         kNode + "[ethernet]\ninterface=eth0\n# " + std::string(100, 'x') + "\nkost=3\n",
         "Line without key=value in [ethernet] ignored: \"" + std::string(23, 'x') + "\" (line 5)\n"
         "Unknown key \"kost\" in [ethernet] ignored (line 6)\nEthernet interface is: eth0\n", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeClock clock;
        Loaded l = Load(clock, c.file);
        // Ignored input is a warning and not a failure, so the load must still succeed.
        EXPECT_EQ(l.result, 1);
        EXPECT_EQ(l.log, c.log);
        // For the mistyped and spaced keys this proves that the value was dropped and not merely
        // complained about.
        EXPECT_EQ(l.r().config.level, c.level);
    }
}

// Gives the bridge-specific state behind a circuit slot. The cast is unchecked, so the slot must
// hold a bridge circuit; calling this for an ethernet slot is undefined behaviour. The reference
// points into the router and must not outlive it.
const BridgePortState& Bridge(Router& r, int slot) {
    return static_cast<const BridgePortState&>(*r.circuits[slot].port->state);
}

TEST(Configuration, ExampleLoadsWithItsValues) {
    FakeClock clock;
    Loaded l = Load(clock,
                    "[node]\naddress=1.1\nlevel=2\npriority=64\n\n[bridge]\naddress=127.0.0.1:4712\nport=4711\ncost=5\n");
    // An ASSERT, because the checks further down read circuit 1 and would have nothing valid to
    // read after a failed load.
    ASSERT_EQ(l.result, 1);
    EXPECT_EQ(l.log, "Bridge interface sends to 127.0.0.1:4712 and listens on 4711\n");
    Router& r = l.r();
    EXPECT_EQ(r.config.area, 1);
    EXPECT_EQ(r.config.node, 1);
    EXPECT_EQ(r.config.level, 2);
    EXPECT_EQ(r.config.priority, 64);
    ASSERT_EQ(r.circuits.count, 1);
    EXPECT_EQ(r.circuits[1].name, "127.0.0.1:4712");
    EXPECT_EQ(r.circuits[1].cost, 5);
    EXPECT_EQ(Bridge(r, 1).host, "127.0.0.1");
    EXPECT_EQ(Bridge(r, 1).peerPort, 4712);
    // The section's port key is the local port to listen on; the port to send to comes from the
    // address value.
    EXPECT_EQ(Bridge(r, 1).localPort, 4711);
    EXPECT_TRUE(r.config.BridgeConfigured);
    EXPECT_FALSE(r.config.DnsConfigured);
}

// Expected values follow the order level, area, node, priority, so {2, 2, 3, 64} means level 2,
// address 2.3 and priority 64.
struct NodeCase {
    const char* what;
    std::string section;  // lines of one [node] section
    int level, area, node, priority;
};

TEST(Configuration, NodeValues) {
    // Each row that leaves out level or priority expects the defaults 2 and 64. Numbers may have
    // leading blanks and a plus sign, but a blank before the equals sign becomes part of the key,
    // so "level = 1" leaves the level at 2. In "1.5.7" the node is 5 and the rest is dropped.
    // Repeated keys overwrite each other, except that a malformed address leaves the previous one,
    // 4.5, in place.
    const NodeCase cases[] = {
        {"defaults", "address=2.3\n", 2, 2, 3, 64},
        {"level 1", "level=1\naddress=2.3\n", 1, 2, 3, 64},
        {"leading blanks and sign", "level= +1\naddress=2.3\n", 1, 2, 3, 64},
        {"highest priority", "priority=127\naddress=2.3\n", 2, 2, 3, 127},
        {"second dot ignored", "address=1.5.7\n", 2, 1, 5, 64},
        {"blanks around the key make another key", "level = 1\naddress=2.3\n", 2, 2, 3, 64},
        {"keys in any case", "LEVEL=1\nAddress=63.1023\nPriority=7\n", 1, 63, 1023, 7},
        {"last value counts", "level=1\nlevel=2\nlevel=1\naddress=2.3\naddress=4.5\n", 1, 4, 5, 64},
        {"a bad address keeps the earlier one", "address=4.5\naddress=bad\n", 2, 4, 5, 64},
        {"unknown keys and comments", "# a comment\nname=x\n\naddress=2.3\n", 2, 2, 3, 64},
        {"carriage returns", "level=1\r\naddress=2.3\r\n", 1, 2, 3, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeClock clock;
        // The header is added here and kEth closes the section, because a text without any circuit
        // would fail the load for a different reason.
        Loaded l = Load(clock, "[node]\n" + c.section + kEth);
        // The log is printed on failure, since it names the line that caused the refusal.
        EXPECT_EQ(l.result, 1) << l.log;
        EXPECT_EQ(l.r().config.level, c.level);
        EXPECT_EQ(l.r().config.area, c.area);
        EXPECT_EQ(l.r().config.node, c.node);
        EXPECT_EQ(l.r().config.priority, c.priority);
    }
}

TEST(Configuration, AddressFormMessageOnlyForTheBadLine) {
    FakeClock clock;
    Loaded l = Load(clock, "[node]\naddress=x\naddress=1.2\n" + kEth);
    EXPECT_EQ(l.result, 1);
    EXPECT_EQ(l.log, "Node address must be in the form <area>.<node> (line 2)\nEthernet interface is: eth0\n");
    EXPECT_EQ(l.r().config.node, 2);
}

// One circuit section and what it must become. For a bridge, name holds the host alone and the
// test appends the peer port.
struct CircuitCase {
    const char* what;
    std::string sections;
    std::string name;
    int cost;
    // The value -1 marks an ethernet row, which can then leave out both ports; the test chooses
    // its checks by this sign.
    int peerPort = -1;  // bridge circuits only
    int localPort = -1;
};

TEST(Configuration, CircuitValues) {
    // The default costs differ: 3 for ethernet and 5 for a bridge. Text values are kept as
    // written, so " eth1 " keeps its blanks and "a=b" is split at the first equals sign only,
    // while numbers accept blanks on both sides. The port rows use 1 and 65535, the two ends of
    // the accepted range.
    const CircuitCase cases[] = {
        {"ethernet default cost", "[ethernet]\ninterface=eth1\n", "eth1", 3},
        {"ethernet cost", "[ethernet]\ncost=7\ninterface=eth1\n", "eth1", 7},
        {"lowest and highest cost", "[ethernet]\ninterface=eth1\ncost=1\ncost=25\n", "eth1", 25},
        {"a number with blanks around it", "[ethernet]\ninterface=eth1\ncost= 4 \n", "eth1", 4},
        {"value keeps further equals signs", "[ethernet]\ninterface=a=b\n", "a=b", 3},
        {"value is not trimmed", "[ethernet]\ninterface= eth1 \n", " eth1 ", 3},
        {"percent in a name", "[ethernet]\ninterface=eth%s%d\n", "eth%s%d", 3},
        {"keys in any case", "[ethernet]\nINTERFACE=eth2\nCost=4\n", "eth2", 4},
        {"last interface counts", "[ethernet]\ninterface=eth1\ninterface=eth2\n", "eth2", 3},
        {"bridge defaults", "[bridge]\naddress=gw:5\nport=6\n", "gw", 5, 5, 6},
        {"bridge lowest and highest ports", "[bridge]\naddress=gw:65535\nport=1\ncost=2\n", "gw", 2, 65535, 1},
        {"bridge empty host", "[bridge]\naddress=:9\nport=3\n", "", 5, 9, 3},
        {"bridge keys in any case", "[Bridge]\nADDRESS=gw:1\nPort=2\nCOST=9\n", "gw", 9, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeClock clock;
        Loaded l = Load(clock, kNode + c.sections);
        ASSERT_EQ(l.result, 1) << l.log;
        Router& r = l.r();
        // Exactly one circuit is required before slot 1 is read; repeated interface keys must
        // overwrite the name and not add a second circuit.
        ASSERT_EQ(r.circuits.count, 1);
        // A bridge is named host:port, so that two bridges to one host differ.
        EXPECT_EQ(r.circuits[1].name, c.peerPort >= 0 ? c.name + ":" + std::to_string(c.peerPort) : c.name);
        EXPECT_EQ(r.circuits[1].cost, c.cost);
        // The bridge state is read only for bridge rows, as the cast in Bridge requires.
        if (c.peerPort >= 0) {
            EXPECT_EQ(Bridge(r, 1).peerPort, c.peerPort);
            EXPECT_EQ(Bridge(r, 1).localPort, c.localPort);
            EXPECT_EQ(Bridge(r, 1).host, c.name);
            EXPECT_TRUE(r.config.BridgeConfigured);
        } else {
            // An ethernet circuit must not set the flag that says a bridge is present.
            EXPECT_FALSE(r.config.BridgeConfigured);
        }
    }
}

TEST(Configuration, CircuitLogLines) {
    FakeClock clock;
    // The interface name contains "%d" to show that names from the file reach the log as plain
    // text; used as part of a format string, it would be altered.
    Loaded l = Load(clock, kNode + "[ethernet]\ninterface=eth%d\n[bridge]\naddress=gw:65535\nport=1\n");
    ASSERT_EQ(l.result, 1);
    EXPECT_EQ(l.log, "Ethernet interface is: eth%d\nBridge interface sends to gw:65535 and listens on 1\n");
}

TEST(Configuration, CircuitsInFileOrder) {
    FakeClock clock;
    // The node section stands between the circuits on purpose: it takes no slot, and circuits may
    // come before it.
    Loaded l = Load(clock, "[ethernet]\ninterface=eth0\n[bridge]\naddress=b:1\nport=2\n" + kNode +
                               "[ethernet]\ninterface=eth1\n");
    ASSERT_EQ(l.result, 1);
    ASSERT_EQ(l.r().circuits.count, 3);
    EXPECT_EQ(l.r().circuits[1].name, "eth0");
    // The bridge keeps its place between the two ethernet circuits, so slots follow the file and
    // are not grouped by kind.
    EXPECT_EQ(l.r().circuits[2].name, "b:1");
    EXPECT_EQ(l.r().circuits[3].name, "eth1");
}

// Only the level and the first circuit are compared, which is enough to tell whether a doubtful
// line was taken as a header, as a key or not at all.
struct HeaderCase {
    const char* what;
    std::string file;
    int level;
    std::string firstName;
    int firstCost;
};

// What counts as a header, what ends a section, and what is skipped.
TEST(Configuration, HeadersAndSectionEnds) {
    // A line starting with [ ends the current section even when it is no known header. After
    // "[ethernet] " the "cost=9" is skipped and the cost stays 3, and "level=1" after "[node]x"
    // leaves the level at 2. A line with a blank before the bracket does not start with [, so the
    // ethernet section continues past " [node]" and "cost=2" still applies.
    const HeaderCase cases[] = {
        {"headers in any case", "[NODE]\naddress=1.1\nlevel=1\n[Ethernet]\ninterface=eth1\n[DNS]\naddress=ns\npoll=3\n", 1,
         "eth1", 3},
        {"lines before the first header are skipped", "level=1\ninterface=x\n[node]\naddress=1.1\n" + kEth, 2, "eth0", 3},
        {"a blank after the brackets is no header and ends the section",
         kNode + "[ethernet]\ninterface=eth1\n[ethernet] \ncost=9\n[node]x\nlevel=1\n", 2, "eth1", 3},
        {"an unknown header skips until a known one", kNode + "[foo]\nlevel=1\n" + kEth + "[x\ncost=8\n", 2, "eth0", 3},
        {"a blank before the brackets is an ordinary line", "[ethernet]\n [node]\ninterface=eth1\ncost=2\n" + kNode, 2,
         "eth1", 2},
        {"a known header found among skipped lines", "[foo]\n[node]\naddress=1.1\nlevel=1\n[bar]\n" + kEth, 1, "eth0", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeClock clock;
        Loaded l = Load(clock, c.file);
        ASSERT_EQ(l.result, 1) << l.log;
        EXPECT_EQ(l.r().config.level, c.level);
        // Slot 1 must exist before it is read below.
        ASSERT_GE(l.r().circuits.count, 1);
        EXPECT_EQ(l.r().circuits[1].name, c.firstName);
        EXPECT_EQ(l.r().circuits[1].cost, c.firstCost);
    }
}

// Lines are read in pieces of at most 79 characters, each a line of its own.
TEST(Configuration, LongLinesAreReadIn79CharacterPieces) {
    // Exactly one full piece: whatever follows it in the same line of the file begins a new piece.
    const std::string filler79(79, 'x');
    {
        SCOPED_TRACE("a 100-character value keeps its first 79-character piece");
        FakeClock clock;
        // "interface=" takes 10 characters, so of the 100 in the line the first piece holds 69 of
        // the value. The other 21 form a piece without an equals sign and do not change the name.
        const std::string value(90, 'e');
        Loaded l = Load(clock, kNode + "[ethernet]\ninterface=" + value + "\n");
        ASSERT_EQ(l.result, 1);
        EXPECT_EQ(l.r().circuits[1].name, std::string(69, 'e'));
    }
    {
        SCOPED_TRACE("the second piece holding a key is a line of its own");
        FakeClock clock;
        // The filler fills the first piece completely, so the second is exactly "cost=6" and is
        // obeyed as a key of the open section.
        Loaded l = Load(clock, kNode + "[ethernet]\ninterface=eth0\n" + filler79 + "cost=6\n");
        ASSERT_EQ(l.result, 1);
        EXPECT_EQ(l.r().circuits[1].cost, 6);
    }
    {
        SCOPED_TRACE("a second piece beginning with [ ends the section and may be a header");
        FakeClock clock;
        Loaded l = Load(clock, kNode + "[ethernet]\ninterface=eth0\n" + filler79 + "[bridge]\naddress=gw:1\nport=2\n");
        ASSERT_EQ(l.result, 1);
        // Two circuits show that the ethernet section was closed properly and that the header in
        // the second piece opened a bridge section.
        ASSERT_EQ(l.r().circuits.count, 2);
        EXPECT_EQ(l.r().circuits[2].name, "gw:1");
    }
    {
        SCOPED_TRACE("a line of exactly 79 characters");
        FakeClock clock;
        // 10 characters of key and 69 of value make 79, the largest line that fits in one piece.
        // The cost on the next line shows that the remaining line end does not disturb what
        // follows.
        const std::string line = "interface=" + std::string(69, 'a');
        Loaded l = Load(clock, kNode + "[ethernet]\n" + line + "\ncost=4\n");
        ASSERT_EQ(l.result, 1);
        EXPECT_EQ(l.r().circuits[1].name, std::string(69, 'a'));
        EXPECT_EQ(l.r().circuits[1].cost, 4);
    }
    {
        SCOPED_TRACE("a 79-character piece then its carriage return and line feed");
        FakeClock clock;
        // The piece is full before the line end is reached, so the carriage return is left for the
        // next read; it must neither join the name nor end the section with an error.
        Loaded l = Load(clock, kNode + "[ethernet]\ninterface=" + std::string(69, 'b') + "\r\n");
        ASSERT_EQ(l.result, 1);
        EXPECT_EQ(l.r().circuits[1].name, std::string(69, 'b'));
    }
}

// Load compares the reading from memory with the file's; these texts hold
// what a line reader can trip on.
TEST(Configuration, OddBytesReadAlikeFromFileAndMemory) {
    // The NUL is built as a separate one-character string, because inside a literal it would end
    // the text when converted to std::string. The missing final line feed also checks that the
    // last line is still read.
    const std::string withNul = kNode + "[ethernet]\ninterface=et" + std::string(1, '\0') + "h0\ncost=7";
    const std::string cases[] = {
        withNul,                                                   // a NUL inside a line, no final line feed
        kNode + kEth + std::string(200, '\r') + "cost=2\n",        // carriage returns only
        kNode + "[ethernet]\ninterface=eth0\r\r\n[dns",             // a header cut short at the end
        std::string(1, '\n') + kNode + kEth + std::string(79, '\n'),  // empty lines
    };
    // Success is all that is checked here; the real comparison between the two readers takes place
    // inside Load.
    for (const std::string& text : cases) {
        FakeClock clock;
        Loaded l = Load(clock, text);
        EXPECT_EQ(l.result, 1) << l.log;
    }
    FakeClock clock;
    Loaded l = Load(clock, withNul);
    // Agreement between the readers does not say what they agreed on, so the values are fixed
    // here: the name stops at the NUL, the remainder "h0" is lost, and the next line is read
    // normally.
    EXPECT_EQ(l.r().circuits[1].name, "et");
    EXPECT_EQ(l.r().circuits[1].cost, 7);
}

TEST(Configuration, DnsSection) {
    {
        SCOPED_TRACE("dns with only ethernet circuits loads");
        FakeClock clock;
        // DNS does not need a bridge circuit to be accepted, and the poll value is stored with its
        // sign.
        Loaded l = Load(clock, kNode + kEth + "[dns]\naddress=ns.example\npoll=-5\n");
        ASSERT_EQ(l.result, 1);
        EXPECT_TRUE(l.r().config.DnsConfigured);
        EXPECT_FALSE(l.r().config.BridgeConfigured);
        EXPECT_EQ(l.r().config.dnsServer, "ns.example");
        EXPECT_EQ(l.r().config.dnsPoll, -5);
    }
    {
        SCOPED_TRACE("without an address the system's resolver names the server, at start-up");
        FakeClock clock;
        // The address key is optional while poll is required; the failure table holds the opposite
        // case, an address without a poll period.
        Loaded l = Load(clock, kNode + "[dns]\npoll=60\n" + kEth);
        ASSERT_EQ(l.result, 1) << l.log;
        EXPECT_TRUE(l.r().config.DnsConfigured);
        EXPECT_EQ(l.r().config.dnsServer, "");
        EXPECT_EQ(l.r().config.dnsPoll, 60);
    }
    {
        SCOPED_TRACE("a later dns section overwrites an earlier one");
        FakeClock clock;
        // The second section is written in capitals and comes after a circuit, so it also checks
        // that headers and keys ignore case and that sections of one kind need not be adjacent.
        Loaded l = Load(clock, kNode + "[dns]\naddress=a\npoll=1\n" + kEth + "[DNS]\nADDRESS=b\nPOLL=2\n");
        ASSERT_EQ(l.result, 1);
        EXPECT_EQ(l.r().config.dnsServer, "b");
        EXPECT_EQ(l.r().config.dnsPoll, 2);
    }
}

TEST(Configuration, StatusSection) {
    // The address and port columns have a meaning only when configured is true.
    struct Case {
        const char* what;
        std::string file;
        bool configured;
        const char* address;
        uint16_t port;
    };
    const Case cases[] = {
        {"no section, nothing listens", kNode + kEth, false, "127.0.0.1", 0},
        {"port only: loopback", kNode + kEth + "[status]\nport=8080\n", true, "127.0.0.1", 8080},
        {"both keys, any case, last value counts",
         kNode + "[STATUS]\nPort=1\nADDRESS=10.0.0.1\nport=8081\naddress=0.0.0.0\n" + kEth, true, "0.0.0.0", 8081},
        {"a later section starts again from the default address",
         kNode + "[status]\naddress=10.0.0.1\nport=1\n[status]\nport=2\n" + kEth, true, "127.0.0.1", 2},
        {"key with blanks is another key", kNode + kEth + "[status]\nport=9\nport =10\n", true, "127.0.0.1", 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeClock clock;
        Loaded l = Load(clock, c.file);
        ASSERT_EQ(l.result, 1) << l.log;
        EXPECT_EQ(l.r().config.StatusConfigured, c.configured);
        // Without a status section the address and port are not compared.
        if (!c.configured) continue;
        EXPECT_EQ(l.r().config.statusAddress, c.address);
        EXPECT_EQ(l.r().config.statusPort, c.port);
    }
    FakeClock clock;
    // The names value is checked apart from the table; its key is capitalised here, and the path
    // must be stored unchanged.
    Loaded l = Load(clock, kNode + kEth + "[status]\nport=9\nNames=/etc/norvane/names.txt\n");
    ASSERT_EQ(l.result, 1) << l.log;
    EXPECT_EQ(l.r().config.statusNames, "/etc/norvane/names.txt");
}

// The table of circuits ends at 16. One more definition is logged and ignored without failing the
// load, whichever kind it is.
TEST(Configuration, SeventeenCircuitsCreateSixteen) {
    for (const bool lastIsBridge : {false, true}) {
        SCOPED_TRACE(lastIsBridge ? "seventeenth is a bridge" : "seventeenth is ethernet");
        std::string file = kNode;
        std::string expected;
        // Each round adds one section and the message it must log, so the expected log grows in
        // step with the file.
        for (int i = 0; i < 16; ++i) {
            file += "[ethernet]\ninterface=eth" + std::to_string(i) + "\n";
            expected += "Ethernet interface is: eth" + std::to_string(i) + "\n";
        }
        if (lastIsBridge) {
            file += "[bridge]\naddress=gw:1\nport=2\n";
            expected += "Too many circuit definitions, ignoring bridge interface gw (line 35)\n";
        } else {
            file += "[ethernet]\ninterface=eth16\n";
            expected += "Too many circuit definitions, ignoring ethernet interface eth16 (line 35)\n";
        }
        FakeClock clock;
        Loaded l = Load(clock, file);
        EXPECT_EQ(l.result, 1);
        EXPECT_EQ(l.log, expected);
        EXPECT_EQ(l.r().circuits.count, 16);
        // Interfaces are numbered from 0 and slots from 1, so the last slot holds eth15; the extra
        // circuit must not have replaced it.
        EXPECT_EQ(l.r().circuits[16].name, "eth15");
        // Holds in both rounds: an ignored bridge must not leave the router marked as having one.
        EXPECT_FALSE(l.r().config.BridgeConfigured);
    }
}

// A repeated node section does not add to the earlier one; level, priority and address all start
// afresh.
TEST(Configuration, SecondNodeSectionStartsFromDefaults) {
    {
        SCOPED_TRACE("second without an address");
        FakeClock clock;
        Loaded l = Load(clock, "[node]\naddress=1.1\nlevel=1\npriority=9\n" + kEth + "[node]\n");
        EXPECT_EQ(l.result, 0);
        EXPECT_EQ(l.log, "Ethernet interface is: eth0\nNode address must be defined in the configuration file (line 7)\n");
        EXPECT_EQ(l.r().config.level, 2);
        EXPECT_EQ(l.r().config.priority, 64);
    }
    {
        SCOPED_TRACE("second with an address");
        FakeClock clock;
        Loaded l = Load(clock, "[node]\naddress=1.1\nlevel=1\npriority=9\n" + kEth + "[node]\naddress=3.4\n");
        EXPECT_EQ(l.result, 1);
        // Level 1 and priority 9 from the first section are gone although the second one sets
        // neither, and the address comes from the second.
        EXPECT_EQ(l.r().config.level, 2);
        EXPECT_EQ(l.r().config.priority, 64);
        EXPECT_EQ(l.r().config.area, 3);
    }
}

}  // namespace
}  // namespace norvane
