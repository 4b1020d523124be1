// The main loop with a busy bridge circuit, on real UDP sockets in a network
// namespace of the test's own: every frame handed up once and in order, and
// while the stream never pauses, frames on the other circuits served before
// the busy circuit's next frame, timers run and the stop served.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/wait.h"
#include "router.h"
#include "sched/mainloop.h"
#include "sched/timer.h"
#include "support/hostile_frames.h"
#include "support/netns.h"
#include "support/sim_network.h"

namespace norvane {
namespace {

using hostile::Bytes;
using hostile::EndnodeHello;
using hostile::EthernetFrame;
using hostile::NodeMac;
using hostile::ShortData;

constexpr int kRouterNode = 11;
constexpr int kSenderNode = 10;    // the end node on the first circuit
constexpr int kReceiverNode = 20;  // the end node on the second
constexpr int kProberNode = 30;    // the end node on the third
constexpr uint16_t kRouterPort1 = 7101, kSenderPort = 7102;
constexpr uint16_t kRouterPort2 = 7103, kReceiverPort = 7104;
constexpr uint16_t kRouterPort3 = 7105, kProberPort = 7106;
constexpr uint16_t kLongHelloTimer = 3600;  // no adjacency expires during a test

// Time that another thread moves on while the main loop reads it.
struct SharedClock final : Clock {
    std::atomic<int64_t> ms{1'700'000'000'000};
    int64_t Now() override { return ms.load() / 1000; }
    int64_t NowMs() override { return ms.load(); }
};

Bytes Hello(int node) { return EthernetFrame(hostile::AllRoutersMac(), NodeMac(1, node), EndnodeHello(1, node, kLongHelloTimer)); }

// A data packet from an end node to the receiver, its last four bytes a
// sequence number.
Bytes Data(uint32_t sequence, int from = kSenderNode) {
    Bytes data(40, 0x5A);
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(sequence >> (8 * i)));
    return EthernetFrame(NodeMac(1, kRouterNode), NodeMac(1, from),
                         ShortData(0x02, 1, kReceiverNode, 1, from, 0, data));
}

// The sequence number of a data packet forwarded to the receiver; -1 for
// anything else (the router's hellos and routing messages).
int64_t SequenceOf(const test::Datagram& d) {
    const Bytes to = NodeMac(1, kReceiverNode);
    if (d.bytes.size() < 16 + 21 + 44 || !std::equal(to.begin(), to.end(), d.bytes.begin())) return -1;
    uint32_t sequence = 0;
    for (int i = 0; i < 4; ++i) sequence |= static_cast<uint32_t>(d.bytes[d.bytes.size() - 4 + i]) << (8 * i);
    return sequence;
}

// The end node a forwarded data packet came from (its long header's source).
int SourceNodeOf(const test::Datagram& d) { return d.bytes.size() > 16 + 15 ? d.bytes[16 + 15] : -1; }

struct Bridges {
    SharedClock clock;
    std::unique_ptr<test::TestRouter> t = test::MakeTestRouter(clock, 1, kRouterNode);
    Router& r = *t->router;
    int sender = test::BindUdp("127.0.0.1", kSenderPort);
    int receiver = test::BindUdp("127.0.0.1", kReceiverPort);
    int prober = -1;

    // The sender's and the receiver's circuits, and with withProber the third.
    bool Start(bool withProber = false) {
        std::vector<std::pair<uint16_t, uint16_t>> ports{{kSenderPort, kRouterPort1}, {kReceiverPort, kRouterPort2}};
        if (withProber) {
            prober = test::BindUdp("127.0.0.1", kProberPort);
            ports.push_back({kProberPort, kRouterPort3});
        }
        for (auto [peer, local] : ports) {
            Circuit& c = r.circuits[++r.circuits.count];
            c.slot = r.circuits.count;
            CreateBridgeCircuit(r, c, "127.0.0.1", peer, local, 3);
        }
        r.stopEvent = CreateStopEvent();
        return sender >= 0 && receiver >= 0 && (!withProber || prober >= 0) && r.stopEvent != kNoWaitHandle &&
               StartRouter(r) == 1;
    }
    bool ToRouter(int from, uint16_t port, const Bytes& frame) {
        return test::SendUdp(from, frame, "127.0.0.1", port);
    }
    // Sends probes until one comes out at the receiver: the router has both
    // adjacencies and forwards. The probes' sequence numbers count down from
    // 0xFFFFFFFF, apart from the tests' own.
    bool Forwarding() {
        for (uint32_t probe = 0xFFFFFFFF; probe > 0xFFFFFFFF - 200; --probe) {
            if (!ToRouter(sender, kRouterPort1, Data(probe))) return false;
            test::Datagram d;
            while (test::ReceiveUdp(receiver, d, 50))
                if (SequenceOf(d) == probe) return true;
        }
        return false;
    }
    ~Bridges() {
        for (int slot = 1; slot <= r.circuits.count; ++slot)
            if (r.circuits[slot].port) r.circuits[slot].Close(r);
        if (r.stopEvent != kNoWaitHandle) close(static_cast<int>(r.stopEvent));
        if (sender >= 0) close(sender);
        if (receiver >= 0) close(receiver);
        if (prober >= 0) close(prober);
    }
};

// Windows of frames sent back to back, each window with a malformed datagram
// in it, so that the busy circuit's socket is waited on across batches and
// drops: every data packet comes out once, in order.
void StreamForwardedWholeAndInOrder() {
    {
        Bridges b;
        ASSERT_TRUE(b.Start()) << test::ReadLog(b.t->logFile);
        constexpr uint32_t kWindows = 100, kWindow = 40;
        std::vector<int64_t> received;
        bool allSent = true;
        std::thread driver([&] {
            if (b.ToRouter(b.sender, kRouterPort1, Hello(kSenderNode)) &&
                b.ToRouter(b.receiver, kRouterPort2, Hello(kReceiverNode)) && b.Forwarding()) {
                for (uint32_t w = 0; w < kWindows && allSent; ++w) {
                    for (uint32_t i = 0; i < kWindow; ++i) {
                        allSent = allSent && b.ToRouter(b.sender, kRouterPort1, Data(w * kWindow + i));
                        if (i == kWindow / 2) allSent = allSent && b.ToRouter(b.sender, kRouterPort1, Bytes(10, 0xEE));
                    }
                    // The window is out when its last packet is (or nothing came for a second).
                    test::Datagram d;
                    while (test::ReceiveUdp(b.receiver, d, 1000)) {
                        const int64_t s = SequenceOf(d);
                        if (s < 0 || s >= 0xFFFFFF00) continue;  // not data, or a late probe
                        received.push_back(s);
                        if (s == (w + 1) * kWindow - 1) break;
                    }
                }
            } else {
                allSent = false;
            }
            SetStopEvent(b.r.stopEvent);
        });
        MainLoop(b.r);
        driver.join();
        ASSERT_TRUE(allSent) << "the router did not forward, or a send failed";
        std::vector<int64_t> expected(kWindows * kWindow);
        for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<int64_t>(i);
        EXPECT_EQ(received, expected);
        EXPECT_EQ(b.r.circuits[1].counters.malformed, kWindows);
    }
}

TEST(MainLoopBridges, AStreamIsForwardedWholeAndInOrder) { IN_FRESH_NAMESPACE(StreamForwardedWholeAndInOrder()); }

void CountRun(Router&, Timer&, const char*, void* context) { ++*static_cast<std::atomic<int>*>(context); }

// A stream on the first circuit that does not pause until the main loop has
// ended. Meanwhile the receiver's first hello, on the second circuit, must be
// read (packets then come out to it), a timer must run as time moves on, and
// the stop must end the loop.
void OthersServedWhileTheStreamNeverPauses() {
    {
        Bridges b;
        ASSERT_TRUE(b.Start()) << test::ReadLog(b.t->logFile);
        std::atomic<int> timerRuns{0};
        AddTimer(b.r, "Test", b.clock.Now() + 1, 1, &timerRuns, CountRun);
        ASSERT_TRUE(b.ToRouter(b.sender, kRouterPort1, Hello(kSenderNode)));

        std::atomic<bool> loopEnded{false}, streamRanOut{false}, forwarded{false};
        std::atomic<int> sendFailures{0};
        std::thread stream([&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            for (uint32_t sequence = 0; !loopEnded; ++sequence) {
                if (!b.ToRouter(b.sender, kRouterPort1, Data(sequence))) ++sendFailures;
                // Time moves on a second for every 500 packets.
                if (sequence % 500 == 499) b.clock.ms += 1000;
                if (std::chrono::steady_clock::now() > deadline) {
                    streamRanOut = true;
                    return;
                }
            }
        });

        std::atomic<bool> helloSent{false};
        std::thread watcher([&] {
            // The stream runs through the loop a while before the receiver appears.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            helloSent = b.ToRouter(b.receiver, kRouterPort2, Hello(kReceiverNode));
            test::Datagram d;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!(forwarded && timerRuns >= 3) && std::chrono::steady_clock::now() < deadline)
                if (test::ReceiveUdp(b.receiver, d, 100) && SequenceOf(d) >= 0) forwarded = true;
            SetStopEvent(b.r.stopEvent);
        });
        MainLoop(b.r);
        loopEnded = true;
        stream.join();
        watcher.join();

        ASSERT_TRUE(helloSent);
        EXPECT_FALSE(streamRanOut) << "the stop was not served while the stream ran";
        EXPECT_EQ(sendFailures, 0);
        EXPECT_TRUE(forwarded) << "the second circuit's hello was not read";
        EXPECT_GE(timerRuns, 3);
        EXPECT_GT(b.r.circuits[1].counters.framesReceived, 1000u);
    }
}

TEST(MainLoopBridges, OtherCircuitsTimersAndTheStopAreServedWhileTheStreamNeverPauses) {
    IN_FRESH_NAMESPACE(OthersServedWhileTheStreamNeverPauses());
}

// A paced stream on the first circuit, the router keeping up with it, and now
// and then a probe on the third circuit, sent just after stream packet S.
// The probe was waiting before S + 1 was sent, so it must be served before
// the busy circuit's next frame after that: it comes out before S + 2 (S + 1
// may be read in the same pass, ahead of it in slot order).
void AReadyFrameIsServedBeforeTheBusyCircuitsNextFrame() {
    {
        Bridges b;
        ASSERT_TRUE(b.Start(true)) << test::ReadLog(b.t->logFile);
        constexpr uint32_t kProbes = 50, kBetweenProbes = 40;
        constexpr auto kGap = std::chrono::microseconds(100);
        std::vector<uint32_t> probedAfter;  // per probe, the stream packet sent just before it
        std::vector<std::pair<int, int64_t>> out;  // (source node, sequence) as the receiver heard them
        bool ready = false, allSent = true;
        std::thread driver([&] {
            ready = b.ToRouter(b.sender, kRouterPort1, Hello(kSenderNode)) &&
                    b.ToRouter(b.receiver, kRouterPort2, Hello(kReceiverNode)) &&
                    b.ToRouter(b.prober, kRouterPort3, Hello(kProberNode)) && b.Forwarding();
            std::thread listen([&] {
                test::Datagram d;
                while (test::ReceiveUdp(b.receiver, d, 1000)) {
                    const int64_t s = SequenceOf(d);
                    if (s < 0 || s >= 0xFFFFFF00) continue;
                    out.push_back({SourceNodeOf(d), s});
                    if (SourceNodeOf(d) == kProberNode && s == kProbes - 1) break;
                }
            });
            auto next = std::chrono::steady_clock::now();
            for (uint32_t i = 0; ready && i < kProbes * kBetweenProbes; ++i) {
                while (std::chrono::steady_clock::now() < next) {
                }
                next += kGap;
                allSent = allSent && b.ToRouter(b.sender, kRouterPort1, Data(i));
                if (i % kBetweenProbes == kBetweenProbes / 2) {
                    probedAfter.push_back(i);
                    allSent = allSent && b.ToRouter(b.prober, kRouterPort3, Data(i / kBetweenProbes, kProberNode));
                }
            }
            listen.join();
            SetStopEvent(b.r.stopEvent);
        });
        MainLoop(b.r);
        driver.join();
        ASSERT_TRUE(ready) << "the router did not forward";
        ASSERT_TRUE(allSent);
        // For each probe, the stream packets that came out before it.
        std::vector<int64_t> lastStreamBefore(kProbes, -1);
        int64_t lastStream = -1;
        int probesHeard = 0;
        for (auto [node, sequence] : out) {
            if (node == kSenderNode) lastStream = std::max(lastStream, sequence);
            if (node == kProberNode && sequence < kProbes) {
                lastStreamBefore[static_cast<size_t>(sequence)] = lastStream;
                ++probesHeard;
            }
        }
        ASSERT_EQ(probesHeard, static_cast<int>(kProbes));
        for (uint32_t p = 0; p < kProbes; ++p)
            EXPECT_LE(lastStreamBefore[p], static_cast<int64_t>(probedAfter[p]) + 1)
                << "probe " << p << " sent after stream packet " << probedAfter[p];
    }
}

TEST(MainLoopBridges, AReadyFrameIsServedBeforeTheBusyCircuitsNextFrame) {
    IN_FRESH_NAMESPACE(AReadyFrameIsServedBeforeTheBusyCircuitsNextFrame());
}

}  // namespace
}  // namespace norvane
