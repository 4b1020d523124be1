// The Ethernet port on the real capture library, over a veth pair between two
// network namespaces that the test creates: the router's capture in one, a
// raw packet socket as the peer in the other.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "link/ethernet_port.h"
#include "router.h"
#include "support/frame_builder.h"
#include "support/netns.h"
#include "support/sim_network.h"

namespace norvane {
namespace {

using test::MakeFrame;

const StationAddress kOwn{SingleNode, 1, 11};
const StationAddress kPeer{SingleNode, 1, 20};

bool EnterNamespace(const std::string& name) {
    const int fd = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    return ok;
}

class EthernetVeth : public ::testing::Test {
protected:
    std::string routerNs, peerNs;
    bool created = false;

    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces and veth";
        const std::string id = std::to_string(getpid());
        routerNs = "nvrouter" + id;
        peerNs = "nvpeer" + id;
        ASSERT_TRUE(test::Shell("ip netns add " + routerNs)) << "ip netns is needed (iproute2)";
        created = true;
        ASSERT_TRUE(test::Shell("ip netns add " + peerNs));
        ASSERT_TRUE(test::Shell("ip link add nvr netns " + routerNs + " type veth peer name nvp netns " + peerNs));
        ASSERT_TRUE(test::Shell("ip -n " + routerNs + " link set nvr up && ip -n " + peerNs + " link set nvp up"));
    }
    void TearDown() override {
        if (!created) return;
        test::Shell("ip netns del " + routerNs + " 2>/dev/null");
        test::Shell("ip netns del " + peerNs + " 2>/dev/null");
    }

    // Runs body on a thread whose peer socket lives in the peer namespace and
    // which itself stands in the router's namespace.
    void OnWorker(const std::function<void(int peerSocket)>& body) {
        std::thread worker([&] {
            ASSERT_TRUE(EnterNamespace(peerNs));
            const int s = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
            ASSERT_GE(s, 0);
            sockaddr_ll where{};
            where.sll_family = AF_PACKET;
            where.sll_protocol = htons(ETH_P_ALL);
            where.sll_ifindex = static_cast<int>(if_nametoindex("nvp"));
            ASSERT_GT(where.sll_ifindex, 0);
            ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
            ASSERT_TRUE(EnterNamespace(routerNs));
            body(s);
            close(s);
        });
        worker.join();
    }
};

void PeerSend(int s, const std::vector<uint8_t>& frame) {
    ASSERT_EQ(send(s, frame.data(), frame.size(), 0), static_cast<ssize_t>(frame.size()));
}

// The next type 0x6003 frame that arrives at the peer, or empty after 2 s.
std::vector<uint8_t> PeerReceive(int s) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
        if (!test::Readable(s, 100)) continue;
        uint8_t buffer[2000];
        sockaddr_ll from{};
        socklen_t n = sizeof from;
        const ssize_t got = recvfrom(s, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &n);
        if (got < 14 || from.sll_pkttype == PACKET_OUTGOING) continue;
        if (buffer[12] == 0x60 && buffer[13] == 0x03) return {buffer, buffer + got};
    }
    return {};
}

// Reads with read until a frame whose first payload byte is marker arrives
// (or 2 s pass); returns the first payload byte of every frame yielded.
template <typename ReadFn>
std::vector<int> ReadUntilMarker(Circuit& circuit, uint8_t marker, ReadFn read) {
    std::vector<int> seen;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
        // The wait handle is what the main loop polls: it must turn readable.
        if (!test::Readable(static_cast<int>(circuit.waitHandle), 100)) continue;
        while (ReceivedPacket* p = read()) {
            seen.push_back(p->rawLength > 16 ? p->raw[16] : -1);
            if (p->rawLength > 16 && p->raw[16] == marker) return seen;
        }
    }
    return seen;
}

TEST_F(EthernetVeth, FramesBothWays) {
    OnWorker([&](int peer) {
        FakeClock clock;
        auto t = test::MakeTestRouter(clock, kOwn.area, kOwn.node, 2);
        Router& r = *t->router;
        Circuit& circuit = r.circuits[++r.circuits.count];
        circuit.slot = 1;
        CreateEthernetCircuit(r, circuit, "eth0", 3);
        ASSERT_EQ(circuit.Open(r), 1) << test::ReadLog(t->logFile);
        EXPECT_EQ(circuit.up, 1);
        EXPECT_GE(circuit.waitHandle, 0);
        const std::string log = test::WithoutStamps(test::ReadLog(t->logFile));
        EXPECT_NE(log.find("Device list entry 0. Name nvr. "), std::string::npos) << log;
        EXPECT_NE(log.find("Opening nvr for packet capture\n"), std::string::npos) << log;

        // A frame from the peer reaches the circuit read, decoded.
        PeerSend(peer, MakeFrame(AllRoutersAddress, kPeer, 0x6003, {0xA0, 2, 3}, 60));
        ReceivedPacket* got = nullptr;
        const std::vector<int> first = ReadUntilMarker(circuit, 0xA0, [&] { return got = circuit.Read(r); });
        ASSERT_EQ(first, std::vector<int>{0xA0});
        // The record still describes the last frame read.
        ReceivedPacket& p = r.ethernetPacket;
        EXPECT_TRUE(SameStation(p.source, kPeer));
        EXPECT_EQ(p.destination.kind, AllRouters);
        EXPECT_EQ(p.rawLength, 60);
        EXPECT_EQ(p.payloadLength, 3);
        EXPECT_EQ(p.payload, p.raw + 16);

        // The kernel filter passes the DECnet types only; the port then drops
        // its own frames.
        PeerSend(peer, MakeFrame(AllRoutersAddress, kPeer, 0x0800, {0xB0}, 60));
        PeerSend(peer, MakeFrame(AllRoutersAddress, kPeer, 0x6005, {0xB1}, 60));
        PeerSend(peer, MakeFrame(AllRoutersAddress, kPeer, 0x6002, {0xB2}, 60));
        PeerSend(peer, MakeFrame(AllRoutersAddress, kPeer, 0x9000, {0xB3}, 60));
        PeerSend(peer, MakeFrame(AllRoutersAddress, kPeer, 0x6001, {0xB4}, 60));
        PeerSend(peer, MakeFrame(AllRoutersAddress, kPeer, 0x6004, {0xB5}, 60));
        PeerSend(peer, MakeFrame(AllRoutersAddress, kOwn, 0x6003, {0xB6}, 60));
        PeerSend(peer, MakeFrame(AllRoutersAddress, kPeer, 0x6003, {0xBF}, 60));
        EXPECT_EQ(ReadUntilMarker(circuit, 0xBF, [&] { return circuit.port->ops->Read(r, *circuit.port); }),
                  (std::vector<int>{0xB2, 0xB3, 0xB4, 0xB5, 0xBF}));

        // The circuit read keeps only routing frames addressed to this router.
        PeerSend(peer, MakeFrame(AllRoutersAddress, kPeer, 0x6002, {0xC0}, 60));
        PeerSend(peer, MakeFrame(AllRoutersAddress, kPeer, 0x9000, {0xC1}, 60));
        PeerSend(peer, MakeFrame({SingleNode, 1, 12}, kPeer, 0x6003, {0xC2}, 60));
        PeerSend(peer, MakeFrame(AllEndNodesAddress, kPeer, 0x6003, {0xC3}, 60));
        PeerSend(peer, MakeFrame(AllRoutersAddress, kOwn, 0x6003, {0xC4}, 60));
        PeerSend(peer, MakeFrame(kOwn, kPeer, 0x6003, {0xC5}, 60));
        PeerSend(peer, MakeFrame({AllLevel2Routers, 0, 0}, kPeer, 0x6003, {0xCF}, 60));
        EXPECT_EQ(ReadUntilMarker(circuit, 0xCF, [&] { return circuit.Read(r); }),
                  (std::vector<int>{0xC5, 0xCF}));

        // Frames sent leave filled to 128 bytes, longer ones unchanged.
        for (const size_t length : {size_t{20}, size_t{112}, size_t{200}}) {
            const std::vector<uint8_t> message = test::Counting(length, 0x11);
            ReceivedPacket m;
            DescribeMessage(m, message.data(), static_cast<int32_t>(length));
            EXPECT_EQ(circuit.Send(r, kOwn, AllRoutersAddress, m), 0);
            std::vector<uint8_t> expected = MakeFrame(AllRoutersAddress, kOwn, 0x6003, message);
            if (expected.size() < 128) expected.resize(128, 0);
            EXPECT_EQ(PeerReceive(peer), expected) << length;
        }
        // The capture hands back what the router sent; none of it is yielded.
        PeerSend(peer, MakeFrame(AllRoutersAddress, kPeer, 0x6003, {0xDF}, 60));
        EXPECT_EQ(ReadUntilMarker(circuit, 0xDF, [&] { return circuit.Read(r); }), std::vector<int>{0xDF});
        EXPECT_EQ(test::WithoutStamps(test::ReadLog(t->logFile)).find("Error"), std::string::npos);
        EXPECT_EQ(circuit.Close(r), 0);
        EXPECT_EQ(static_cast<EthernetPortState&>(*circuit.port->state).captureHandle, nullptr);
    });
}

TEST_F(EthernetVeth, DeviceNumberPastTheListFails) {
    OnWorker([&](int) {
        FakeClock clock;
        auto t = test::MakeTestRouter(clock);
        Router& r = *t->router;
        Circuit& circuit = r.circuits[++r.circuits.count];
        circuit.slot = 1;
        CaptureDevice table[kMaxCaptureDevices];
        const int count = ListCaptureDevices(r, table);
        ASSERT_GE(count, 1);
        EXPECT_STREQ(table[0].name, "nvr");  // the veth is entry 0 here
        ASSERT_LT(count, 10);
        // The first number past the usable devices selects nothing.
        CreateEthernetCircuit(r, circuit, "eth" + std::to_string(count), 3);
        EXPECT_EQ(circuit.Open(r), 0);
        EXPECT_EQ(circuit.waitHandle, kNoWaitHandle);
        EXPECT_EQ(circuit.up, 0);
    });
}

}  // namespace
}  // namespace norvane
