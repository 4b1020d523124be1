// The Ethernet port against a substitute capture library: device list,
// name resolution, every open failure, reads and the short-frame fill.
#include "link/ethernet_port.h"

#include <gtest/gtest.h>

#include "support/circuit_counters.h"

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "adjacency/circuit_link.h"
#include "router.h"
#include "support/frame_builder.h"
#include "support/sim_network.h"

namespace norvane {
namespace {

using test::MakeFrame;
using test::WithoutStamps;

// Stands in for the capture library: tests set the results it gives back and read the arguments it
// was given. The calls list holds the set-up and closing steps, so a test can compare the whole
// sequence exactly; reads, sends, statistics, link queries, GetEvent and GetError stay out of it.
struct FakeCapture final : CaptureLibrary {
    std::vector<CaptureDeviceInfo> devices;
    bool listFails = false;
    bool openFails = false;
    int nonBlockResult = 0;
    int filterResult = 0;
    int dataLink = 1;  // DLT_EN10MB

    std::vector<std::string> calls;
    std::string openedDevice;
    // The value -1 means not passed yet, which keeps an untouched field apart from a real 0 such
    // as the one expected for minToCopy.
    int snapshot = -1, promiscuous = -1, timeoutMs = -1, minToCopy = -1, nonBlock = -1;
    std::vector<BpfInstruction> filter;
    // One scripted answer of NextEx: rc 1 delivers the frame, 0 means nothing is waiting, and a
    // negative value is a read error. The frame is ignored unless rc is 1.
    struct Next {
        int rc;
        std::vector<uint8_t> frame;
    };
    std::deque<Next> incoming;
    // Owns the bytes that the last successful NextEx pointed its caller to; they stay valid until
    // the next successful call replaces them.
    std::vector<uint8_t> current;
    std::vector<std::vector<uint8_t>> sent;
    // Only the address is used, as a handle that is not null.
    int handleStorage = 0;

    int FindAllDevices(std::vector<CaptureDeviceInfo>& out, std::string& error) override {
        calls.push_back("findalldevs");
        if (listFails) {
            error = "no permission";
            return -1;
        }
        out = devices;
        return 0;
    }
    CaptureHandle OpenLive(const std::string& device, int s, int p, int t, std::string& error) override {
        calls.push_back("open");
        openedDevice = device;
        snapshot = s;
        promiscuous = p;
        timeoutMs = t;
        if (openFails) {
            error = "eth-dev: You don't have permission";
            return nullptr;
        }
        return &handleStorage;
    }
    // An arbitrary value that tests look for in the circuit's waitHandle to see that it came from
    // here.
    WaitHandle GetEvent(CaptureHandle) override { return 77; }
    int DataLink(CaptureHandle, std::string& name) override {
        calls.push_back("datalink");
        // A link type without a name gives an empty string, as for 113; the refusal line then
        // shows the number alone.
        name = dataLink == 1 ? "EN10MB" : dataLink == 239 ? "NFLOG" : "";
        return dataLink;
    }
    int SetMinToCopy(CaptureHandle, int size) override {
        calls.push_back("mintocopy");
        minToCopy = size;
        return 0;
    }
    // Refused as a library without direction support does: the open goes on.
    int SetDirectionIn(CaptureHandle) override {
        calls.push_back("direction in");
        return -1;
    }
    int SetNonBlock(CaptureHandle, int n, std::string& error) override {
        calls.push_back("nonblock");
        nonBlock = n;
        if (nonBlockResult != 0) error = "nonblock refused";
        return nonBlockResult;
    }
    int SetFilter(CaptureHandle, const BpfInstruction* program, int count) override {
        calls.push_back("filter");
        // The program is copied so that it can be examined after Open has returned.
        filter.assign(program, program + count);
        return filterResult;
    }
    int NextEx(CaptureHandle, const uint8_t*& data, int32_t& length) override {
        if (incoming.empty()) return 0;
        Next n = std::move(incoming.front());
        incoming.pop_front();
        // The output arguments are left untouched here, so the caller must look at the result
        // before using them.
        if (n.rc != 1) return n.rc;
        current = std::move(n.frame);
        data = current.data();
        length = static_cast<int32_t>(current.size());
        return 1;
    }
    std::string GetError(CaptureHandle) override { return "the interface went down"; }
    int statsResult = 0;
    uint64_t dropped = 0;
    int Stats(CaptureHandle, uint64_t& out) override {
        // The total is written even when the result reports failure, so a caller that ignores the
        // result would pick up a wrong number and be noticed.
        out = dropped;
        return statsResult;
    }
    int SendPacket(CaptureHandle, const uint8_t* data, int length) override {
        sent.emplace_back(data, data + length);
        return 0;
    }
    void Close(CaptureHandle) override { calls.push_back("close"); }
    int linkState = -1;  // what the system says of the device's link
    std::string linkAskedFor;
    int LinkState(const std::string& device) override {
        linkAskedFor = device;
        return linkState;
    }
};

CaptureDeviceInfo Device(const std::string& name, const std::string& description = "", bool loopback = false) {
    return CaptureDeviceInfo{name, description, loopback, ""};
}

// CountHook is a plain function without an object of its own, so its counter is global. The Bench
// constructor sets it back to zero, which keeps one case from seeing the calls of another.
int hookCalls = 0;
void CountHook(Router&, Circuit&) { ++hookCalls; }

// A router wired to the fake capture, with helpers to add circuits and read the log. The order of
// members matters: the router is destroyed before the clock and the capture it uses, and r can be
// bound only after t has been built.
struct Bench {
    FakeClock clock;
    FakeCapture capture;
    std::unique_ptr<test::TestRouter> t = test::MakeTestRouter(clock, 1, 11, 2);
    Router& r = *t->router;
    Circuit* circuit = nullptr;

    Bench() {
        r.capture = &capture;
        r.CircuitStateHook = CountHook;
        hookCalls = 0;
    }
    Circuit& Make(const std::string& name) {
        // The count is raised before it is used as an index, so the first circuit lands in slot 1
        // and the second in slot 2; the slot field must agree with that index.
        circuit = &r.circuits[++r.circuits.count];
        circuit->slot = r.circuits.count;
        CreateEthernetCircuit(r, *circuit, name, 3);
        return *circuit;
    }
    // Time stamps are removed so that tests can compare log text exactly.
    std::string Log() { return WithoutStamps(test::ReadLog(t->logFile)); }
};

// Loopback and the any device are logged but take no number. The number printed is the position
// the next usable device would get, so lo, any and A all show 0; A then takes position 0 and B is
// listed as 1.
TEST(EthernetPort, DeviceListNumbersUsableEntries) {
    Bench b;
    b.capture.devices = {Device("lo", "", true), Device("any", "Pseudo-device"), Device("A", "First card"),
                         Device("B")};
    CaptureDevice table[kMaxCaptureDevices];
    EXPECT_EQ(ListCaptureDevices(b.r, table), 2);
    EXPECT_STREQ(table[0].name, "A");
    EXPECT_STREQ(table[1].name, "B");
    EXPECT_EQ(b.Log(),
              "Device list entry 0. Name lo. Description (none).\n"
              "Device list entry 0. Name any. Description Pseudo-device.\n"
              "Device list entry 0. Name A. Description First card.\n"
              "Device list entry 1. Name B. Description (none).\n");
}

// With lo and any passed over, eth0 is A and eth1 is B. The eth prefix is matched without regard
// to case, but the rest must be a number of an existing position: eth2 and eth10 lie past the end,
// and the trailing space in the name "eth0 " is enough to refuse it.
TEST(EthernetPort, NamesSelectDevicesByNumber) {
    const struct {
        const char* name;
        const char* device;  // nullptr: nothing selected, Open fails
    } cases[] = {
        {"eth0", "A"}, {"ETH0", "A"}, {"Eth0", "A"}, {"eTh1", "B"}, {"eth2", nullptr},
        {"eth10", nullptr}, {"eth", nullptr}, {"en0", nullptr}, {"eth0 ", nullptr}, {"ethx", nullptr},
        {"xth0", nullptr}, {"", nullptr},
    };
    for (const auto& c : cases) {
        Bench b;
        b.capture.devices = {Device("lo", "", true), Device("any"), Device("A"), Device("B")};
        std::string device;
        EXPECT_EQ(ResolveInterfaceName(b.r, c.name, device), c.device != nullptr) << c.name;
        if (c.device) {
            EXPECT_EQ(device, c.device) << c.name;
        }
        // The same name goes through Open as well, so that the resolver's answer and the device
        // really opened cannot drift apart.
        Circuit& circuit = b.Make(c.name);
        EXPECT_EQ(circuit.Open(b.r), c.device ? 1 : 0) << c.name;
        if (c.device) {
            EXPECT_EQ(b.capture.openedDevice, c.device) << c.name;
        } else {
            // OpenLive records its device before it can fail, so an empty string shows that it was
            // not called.
            EXPECT_EQ(b.capture.openedDevice, "") << c.name << ": nothing may be opened";
            EXPECT_EQ(circuit.waitHandle, kNoWaitHandle) << c.name;
            EXPECT_EQ(circuit.up, 0) << c.name;
            EXPECT_NE(b.Log().find("Ethernet interface " + std::string(c.name) +
                                   " names no usable capture device\n"),
                      std::string::npos)
                << c.name;
        }
    }
}

TEST(EthernetPort, ExactDeviceNamesWinOverPositions) {
    // A real eth1 is opened by interface=eth1, although position 1 is another
    // device; eth0 means position 0 only because no device has that name.
    const struct {
        // Positions here are enp3s0 0, dna7 1, eth1 2 and the NPF device 3. Exact names are
        // case-sensitive, so ETH1 misses the real eth1 and falls back to position 1, dna7, while
        // DNA7 has no positional form to fall back to. An exact name also reaches lo, which has no
        // position.
        const char* name;
        const char* device;  // nullptr: nothing selected
    } cases[] = {
        {"eth1", "eth1"}, {"dna7", "dna7"}, {"eth0", "enp3s0"}, {"eth2", "eth1"}, {"ETH1", "dna7"},
        {"DNA7", nullptr}, {"dna", nullptr}, {"lo", "lo"}, {"Ethernet 2", "\\Device\\NPF_{B}"},
        {"\\Device\\NPF_{B}", "\\Device\\NPF_{B}"}, {"ethernet 2", nullptr},
    };
    for (const auto& c : cases) {
        Bench b;
        CaptureDeviceInfo windows = Device("\\Device\\NPF_{B}");
        // The friendly name is a second exact name: it selects the device, but the resolver must
        // return the device name, which is what the library opens.
        windows.friendlyName = "Ethernet 2";
        b.capture.devices = {Device("lo", "", true), Device("enp3s0"), Device("dna7"), Device("eth1"), windows};
        std::string device;
        EXPECT_EQ(ResolveInterfaceName(b.r, c.name, device), c.device != nullptr) << c.name;
        if (c.device) {
            EXPECT_EQ(device, c.device) << c.name;
        }
        // The device list is logged whichever way the name was found.
        EXPECT_NE(b.Log().find("Device list entry 2. Name eth1. Description (none).\n"), std::string::npos)
            << c.name;
    }
}

// The link type is known only once the device is open, so a refusal has to close the handle it has
// just received and leave the circuit down without calling the state hook.
TEST(EthernetPort, NonEthernetDevicesAreRefused) {
    const struct {
        int dataLink;
        const char* line;
    } cases[] = {
        {239, "Ethernet interface eth0: device nflog is not an Ethernet device (link type 239 NFLOG), refused\n"},
        {113, "Ethernet interface eth0: device nflog is not an Ethernet device (link type 113), refused\n"},
    };
    for (const auto& c : cases) {
        Bench b;
        // The nflog device is neither loopback nor any, so the list gives it position 0 and only
        // the link type check can stop it.
        b.capture.devices = {Device("lo", "", true), Device("nflog", "Linux netfilter log (NFLOG) interface")};
        b.capture.dataLink = c.dataLink;
        Circuit& circuit = b.Make("eth0");
        EXPECT_EQ(circuit.Open(b.r), 0) << c.dataLink;
        // The sequence ends right after datalink: no mode or filter is set on a refused device.
        EXPECT_EQ(b.capture.calls, (std::vector<std::string>{"findalldevs", "open", "datalink", "close"}));
        EXPECT_EQ(circuit.waitHandle, kNoWaitHandle);
        EXPECT_EQ(circuit.up, 0);
        EXPECT_EQ(hookCalls, 0);
        const std::string log = b.Log();
        const std::string tail = std::string("Opening nflog for packet capture\n") + c.line;
        ASSERT_GE(log.size(), tail.size()) << log;
        // The device list lines come first in the log, so only its end is compared.
        EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
        // Closing the port afterwards must not close the refused handle again.
        EXPECT_EQ(circuit.Close(b.r), 0);
        EXPECT_EQ(std::count(b.capture.calls.begin(), b.capture.calls.end(), "close"), 1);
    }
}

TEST(EthernetPort, AtMostTenDevicesAndLongNamesCut) {
    Bench b;
    for (int i = 0; i < 12; ++i) b.capture.devices.push_back(Device("dev" + std::to_string(i)));
    // This is the tenth device, the last one that fits. Its 300 characters are cut to 255 plus the
    // terminating zero.
    b.capture.devices[9].name = std::string(300, 'n');
    CaptureDevice table[kMaxCaptureDevices];
    EXPECT_EQ(ListCaptureDevices(b.r, table), 10);
    EXPECT_EQ(std::string(table[9].name), std::string(255, 'n'));
    // The walk stops at ten: the eleventh device is not even listed.
    EXPECT_EQ(b.Log().find("dev10"), std::string::npos);
    // The device is opened under the name kept in the table, so the cut form reaches the library.
    Circuit& circuit = b.Make("eth9");
    EXPECT_EQ(circuit.Open(b.r), 1);
    EXPECT_EQ(b.capture.openedDevice, std::string(255, 'n'));
}

TEST(EthernetPort, DeviceListFailures) {
    {
        Bench b;
        b.capture.listFails = true;
        EXPECT_EQ(b.Make("eth0").Open(b.r), 0);
        // Both lines are expected: the library's error from the listing, then the general line for
        // a name that selected nothing. The first ends in a carriage return and newline, which the
        // comparison includes.
        EXPECT_EQ(b.Log(),
                  "Eth: error in pcap_findalldevs: no permission\r\n"
                  "Ethernet interface eth0 names no usable capture device\n");
    }
    {
        Bench b;  // an empty list
        EXPECT_EQ(b.Make("eth0").Open(b.r), 0);
        EXPECT_EQ(b.capture.openedDevice, "");
    }
}

// Follows a successful Open through to the end. The link type is checked before the capture is
// configured, the filter comes last, and the circuit is up with one hook call afterwards. The
// refused direction call must not stop the sequence.
TEST(EthernetPort, OpenSetsUpTheCapture) {
    Bench b;
    b.capture.devices = {Device("veth0")};
    Circuit& circuit = b.Make("eth0");
    EXPECT_EQ(circuit.Open(b.r), 1);
    EXPECT_EQ(b.capture.snapshot, 1518);
    EXPECT_EQ(b.capture.promiscuous, 1);
    EXPECT_EQ(b.capture.timeoutMs, 1);
    EXPECT_EQ(b.capture.minToCopy, 0);
    EXPECT_EQ(b.capture.nonBlock, 1);
    EXPECT_EQ(b.capture.calls, (std::vector<std::string>{"findalldevs", "open", "datalink", "mintocopy", "direction in",
                                                         "nonblock", "filter"}));
    EXPECT_EQ(circuit.waitHandle, 77);
    EXPECT_EQ(circuit.up, 1);
    EXPECT_EQ(hookCalls, 1);
    EXPECT_EQ(b.Log(), "Device list entry 0. Name veth0. Description (none).\nOpening veth0 for packet capture\n");
    // The filter as classic BPF: load the type halfword at offset 12, compare it with five values,
    // then return. A jump counts from the following instruction, so 0x9000 at index 1 goes to 1 +
    // 1 + 5 = 7, and 0x6003 at index 5 to 5 + 1 + 1 = 7, which accepts up to 1518 bytes. A type
    // that matches nothing falls through to index 6, which returns 0 and drops the frame.
    // Inserting a comparison means changing the jumps before it.
    const struct {
        uint16_t code;
        uint8_t jt, jf;
        uint32_t k;
    } expected[8] = {{0x28, 0, 0, 12},     {0x15, 5, 0, 0x9000}, {0x15, 4, 0, 0x6002}, {0x15, 3, 0, 0x6001},
                     {0x15, 2, 0, 0x6004}, {0x15, 1, 0, 0x6003}, {0x06, 0, 0, 0},      {0x06, 0, 0, 1518}};
    ASSERT_EQ(b.capture.filter.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(b.capture.filter[i].code, expected[i].code) << i;
        EXPECT_EQ(b.capture.filter[i].jt, expected[i].jt) << i;
        EXPECT_EQ(b.capture.filter[i].jf, expected[i].jf) << i;
        EXPECT_EQ(b.capture.filter[i].k, expected[i].k) << i;
    }
}

// The capture's drop total reaches the circuit's counters once a second; a
// library that cannot tell leaves the last total, and a closed port is not asked.
TEST(EthernetPort, KernelDropsFollowTheCaptureOnceASecond) {
    Bench b;
    b.capture.devices = {Device("veth0")};
    Circuit& circuit = b.Make("eth0");
    ASSERT_EQ(circuit.Open(b.r), 1);
    struct Step {
        const char* what;
        int statsResult;
        uint64_t libraryTotal;
        int seconds;
        uint64_t counted;
    };
    // The steps share one circuit and build on each other, so their order matters: the last one
    // expects the 55 left by the step before it.
    const Step steps[] = {
        {"not before the first second", 0, 40, 0, 0},
        {"after a second", 0, 40, 1, 40},
        {"the library's total, not a sum", 0, 55, 1, 55},
        {"a library that cannot tell keeps the last total", -1, 99, 1, 55},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        b.capture.statsResult = s.statsResult;
        b.capture.dropped = s.libraryTotal;
        // Advancing by 0 leaves the timer not yet due, which is why the first step still counts 0
        // although the library already reports 40.
        b.clock.Advance(s.seconds);
        RunDueTimers(b.r);
        EXPECT_EQ(circuit.counters.kernelDrops, s.counted);
    }
    circuit.Close(b.r);
    // The library would answer again, with the 99 set in the last step, so a count still at 55
    // shows that closing ended the polling.
    b.capture.statsResult = 0;
    b.clock.Advance(1);
    RunDueTimers(b.r);
    EXPECT_EQ(circuit.counters.kernelDrops, 55u);
}

// Separates two outcomes. If the device cannot be opened, Open returns 0 and there is no wait
// handle. If non-blocking mode or the filter is refused, Open still returns 1 and the handle
// stays, but the circuit is not up and the hook is not called. A caller therefore has to look at
// up, not just at the result.
TEST(EthernetPort, OpenFailuresAfterTheDeviceList) {
    const struct {
        const char* what;
        bool openFails;
        int nonBlock;
        int filter;
        int result;
        WaitHandle handle;
        int up;
        const char* logTail;
    } cases[] = {
        {"device cannot be opened", true, 0, 0, 0, kNoWaitHandle, 0,
         "Opening veth0 for packet capture\nError opening device eth-dev: You don't have permission\n"},
        {"non-blocking refused", false, -1, 0, 1, 77, 0,
         "Opening veth0 for packet capture\nError setting nonblock mode.\nnonblock refused\n"},
        {"filter refused", false, 0, -1, 1, 77, 0, "Opening veth0 for packet capture\nloading filter program"},
    };
    for (const auto& c : cases) {
        Bench b;
        b.capture.devices = {Device("veth0")};
        b.capture.openFails = c.openFails;
        b.capture.nonBlockResult = c.nonBlock;
        b.capture.filterResult = c.filter;
        Circuit& circuit = b.Make("eth0");
        EXPECT_EQ(circuit.Open(b.r), c.result) << c.what;
        EXPECT_EQ(circuit.waitHandle, c.handle) << c.what;
        EXPECT_EQ(circuit.up, c.up) << c.what;
        EXPECT_EQ(hookCalls, 0) << c.what;
        const std::string log = b.Log();
        const std::string tail = c.logTail;
        ASSERT_GE(log.size(), tail.size()) << c.what;
        EXPECT_EQ(log.substr(log.size() - tail.size()), tail) << c.what;
        // A refused non-blocking mode ends the set-up before the filter is tried.
        if (c.nonBlock != 0) {
            EXPECT_EQ(std::count(b.capture.calls.begin(), b.capture.calls.end(), "filter"), 0) << c.what;
        }
    }
}

TEST(EthernetPort, ReadYieldsDecodedFramesButNotOwnOrBroken) {
    Bench b;
    b.capture.devices = {Device("veth0")};
    Circuit& circuit = b.Make("eth0");
    ASSERT_EQ(circuit.Open(b.r), 1);
    const StationAddress own{SingleNode, 1, 11}, peer{SingleNode, 1, 20};
    std::vector<uint8_t> ownWithOtherPrefix = MakeFrame(AllRoutersAddress, own, 0x6003, {1});
    ownWithOtherPrefix[6] = 0x02;  // decoding reads only the last two bytes
    // Multicast-kind IDs carrying our own area and node bytes: AB-00-00-03-0B-04, AB-00-00-04-0B-04.
    auto ownBehind = [&](uint8_t kind) {
        // Only the first four source bytes are replaced; the last two keep 0B 04, which is 1.11 in
        // the low-byte-first form.
        std::vector<uint8_t> f = ownWithOtherPrefix;
        const uint8_t prefix[4] = {0xAB, 0x00, 0x00, kind};
        std::copy(prefix, prefix + 4, f.begin() + 6);
        return f;
    };
    std::vector<uint8_t> cutShort = MakeFrame(AllRoutersAddress, peer, 0x6003, test::Counting(10));
    cutShort.pop_back();  // 9 payload bytes behind a length word of 10
    const struct {
        const char* what;
        FakeCapture::Next next;
        bool yielded;
        const char* log;
        test::DropCounter dropped;  // every frame read counts as received; this one also as dropped
    } cases[] = {
        {"a frame from another router", {1, MakeFrame(AllRoutersAddress, peer, 0x6003, {9, 8, 7}, 60)}, true, "", nullptr},
        {"own frame", {1, MakeFrame(AllRoutersAddress, own, 0x6003, {9}, 60)}, false, "", &CircuitCounters::notForUs},
        {"own node behind another prefix", {1, ownWithOtherPrefix}, false, "", &CircuitCounters::notForUs},
        {"own node behind the All Routers prefix", {1, ownBehind(3)}, false, "", &CircuitCounters::notForUs},
        {"own node behind the All End Nodes prefix", {1, ownBehind(4)}, false, "", &CircuitCounters::notForUs},
        {"nothing waiting", {0, {}}, false, "", nullptr},
        {"read error", {-1, {}}, false, "Error reading from pcap: the interface went down\n", nullptr},
        {"14 bytes", {1, std::vector<uint8_t>(14, 1)}, false,
         "Malformed ethernet packet ignored. Packet raw length = 14\n01 01 01 01 01 01 01 01 01 01 01 01 01 01 \n",
         &CircuitCounters::malformed},
        {"15 bytes", {1, std::vector<uint8_t>(15, 2)}, false,
         "Malformed ethernet packet ignored. Packet raw length = 15\n02 02 02 02 02 02 02 02 02 02 02 02 02 02 02 \n",
         &CircuitCounters::malformed},
        {"length word past the end", {1, cutShort}, false, "Ethernet payload length error, expected 10, was 9\n",
         &CircuitCounters::badLength},
    };
    // All cases run on the same circuit, so log and counters grow from case to case and are
    // compared with a snapshot taken just before the read.
    for (const auto& c : cases) {
        b.clock.Advance(1);  // a packet problem's line is written once a second
        const size_t before = b.Log().size();
        b.capture.incoming.push_back(c.next);
        const CircuitCounters counted = circuit.counters;
        // Calls the port's own Read directly instead of going through the circuit.
        ReceivedPacket* p = circuit.port->ops->Read(b.r, *circuit.port);
        EXPECT_EQ(p != nullptr, c.yielded) << c.what;
        {
            SCOPED_TRACE(c.what);
            // Own, malformed and cut-short frames were delivered by the library too, so they count
            // as received besides being counted as dropped; an empty read and a read error add
            // nothing.
            const bool read = c.next.rc == 1;
            EXPECT_EQ(circuit.counters.framesReceived - counted.framesReceived, read ? 1u : 0u);
            EXPECT_EQ(circuit.counters.bytesReceived - counted.bytesReceived, read ? c.next.frame.size() : 0u);
            test::ExpectOneDrop(counted, circuit.counters, c.dropped);
        }
        if (p) {
            // The port hands out the router's one ethernetPacket, not a new object, so a caller
            // must finish with it before the next read.
            EXPECT_EQ(p, &b.r.ethernetPacket) << c.what;
            EXPECT_TRUE(SameStation(p->source, peer)) << c.what;
            EXPECT_EQ(p->destination.kind, AllRouters) << c.what;
            // The frame was padded to 60 bytes, but the payload length comes from the length word,
            // so the padding is not taken for payload.
            EXPECT_EQ(p->payloadLength, 3) << c.what;
            EXPECT_EQ(p->rawLength, 60) << c.what;
            EXPECT_EQ(p->payload[0], 9) << c.what;
            EXPECT_EQ(p->isRoutingFrame, &IsRoutingFrame) << c.what;
        }
        EXPECT_EQ(b.Log().substr(before), c.log) << c.what;
    }
}

TEST(EthernetPort, ShortFramesLeaveFilledTo128) {
    const struct {
        size_t length;
        size_t sent;
    } cases[] = {{16, 128}, {36, 128}, {127, 128}, {128, 128}, {200, 200}, {1518, 1518}};
    for (const auto& c : cases) {
        Bench b;
        b.capture.devices = {Device("veth0")};
        Circuit& circuit = b.Make("eth0");
        ASSERT_EQ(circuit.Open(b.r), 1);
        // The lengths in the table include the 16 header bytes, so 16 stands for an empty message
        // and 1518 for one of 1502 bytes.
        const std::vector<uint8_t> message = test::Counting(c.length - 16, 0x30);
        ReceivedPacket m;
        DescribeMessage(m, message.data(), static_cast<int32_t>(message.size()));
        EXPECT_EQ(circuit.Send(b.r, {SingleNode, 1, 11}, AllRoutersAddress, m), 0);
        ASSERT_EQ(b.capture.sent.size(), 1u) << c.length;
        const std::vector<uint8_t>& f = b.capture.sent[0];
        ASSERT_EQ(f.size(), c.sent) << c.length;
        const std::vector<uint8_t> frame = MakeFrame(AllRoutersAddress, {SingleNode, 1, 11}, 0x6003, message);
        EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + static_cast<long>(c.length)), frame) << c.length;
        // The fill must be zeros and lie behind the original frame: a frame of 36 bytes gets 92 of
        // them. The length word still gives the message length, as the comparison with the
        // unfilled frame shows.
        for (size_t i = c.length; i < f.size(); ++i) EXPECT_EQ(f[i], 0) << c.length << " byte " << i;
    }
}

// The circuit exists but Open was not called, so there is no handle: reading yields nothing, and
// sending returns -1 without reaching the library.
TEST(EthernetPort, UnopenedPortNeitherReadsNorSends) {
    Bench b;
    Circuit& circuit = b.Make("eth0");
    EXPECT_EQ(circuit.port->ops->Read(b.r, *circuit.port), nullptr);
    ReceivedPacket m;
    const uint8_t byte = 1;
    DescribeMessage(m, &byte, 1);
    EXPECT_EQ(circuit.Send(b.r, {SingleNode, 1, 11}, AllRoutersAddress, m), -1);
    EXPECT_TRUE(b.capture.sent.empty());
}

// Whichever way the platform follows links (a handle to wait on, or a poll
// once a second), a change of the device's link takes its circuit down and up.
TEST(EthernetPort, LinkStateOfTheOpenedDeviceIsFollowed) {
    Bench b;
    b.capture.devices = {Device("A"), Device("B")};
    Circuit& followed = b.Make("eth0");
    Circuit& notUp = b.Make("eth1");
    ASSERT_EQ(followed.Open(b.r), 1);
    // The first circuit is already open, so this refusal affects the second one alone.
    b.capture.filterResult = -1;  // eth1 stays open but never comes up
    ASSERT_EQ(notUp.Open(b.r), 1);
    ASSERT_EQ(notUp.up, 0);
    // The link has to be up before the watch starts, so that the later 0 is seen as a change.
    b.capture.linkState = 1;
    StartLinkStateWatch(b.r);
    // The fake keeps the last device asked about, so a question about B after A would show here.
    EXPECT_EQ(b.capture.linkAskedFor, "A");
    // Brings about one check of the link state by whichever way the router uses: calling the
    // change handler directly if there is a handle to wait on, otherwise letting the one-second
    // poll come due.
    auto follow = [&] {
        if (b.r.linkStateHandle != kNoWaitHandle) {
            LinkStateChanged(b.r);
        } else {
            b.clock.Advance(1);
            RunDueTimers(b.r);
        }
    };
    const size_t mark = b.Log().size();
    b.capture.linkState = 0;
    follow();
    EXPECT_EQ(b.Log().substr(mark), "Circuit eth0 link down\n");
    EXPECT_EQ(followed.linkUp, 0);
    EXPECT_EQ(followed.up, 0);
    // The fake gives the same link state for both devices, so a circuit that was being followed
    // would have gone to 0 here.
    EXPECT_EQ(notUp.linkUp, 1);  // never followed
    follow();  // no change, no line
    b.capture.linkState = 1;
    // Taken just before the link returns, so that hook calls made while it went down do not enter
    // the count.
    const int hooks = hookCalls;
    follow();
    // Comparing from the same mark also shows that the check without a change wrote nothing in
    // between.
    EXPECT_EQ(b.Log().substr(mark), "Circuit eth0 link down\nCircuit eth0 link up\n");
    EXPECT_EQ(followed.up, 1);
    EXPECT_EQ(hookCalls, hooks + 1);  // routing hears that the circuit came up
    // The link coming back must not bring up a circuit whose set-up had failed.
    EXPECT_EQ(notUp.up, 0);
    StopLinkStateWatch(b.r);
}

}  // namespace
}  // namespace norvane
