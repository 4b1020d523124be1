// The bridge port and the socket operations on real UDP sockets, each test in
// a network namespace of its own so that its ports are private.
#include "link/bridge_port.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/circuit_counters.h"

#include <cerrno>
#include <string>
#include <vector>

#include "router.h"
#include "support/frame_builder.h"
#include "support/netns.h"
#include "support/sim_network.h"

namespace norvane {
namespace {

using test::MakeFrame;
using test::WithoutStamps;

// Checks a bridge circuit from the outside: datagrams go in through plain loopback sockets, frames
// come out of the port's read, and frames sent by the circuit are read back byte for byte. The
// bridge tests build a Bench, add circuits with Make, open them, and then compare counters, log
// text and flags with what the traffic should have caused. The later tests need no circuit: they
// drive the retry rule with scripted errors and call the address helpers directly. The hook count
// is shared by the whole process, so building a Bench resets it.
const StationAddress kOwn{SingleNode, 1, 11};
const StationAddress kPeer{SingleNode, 1, 20};
// The tests derive further ports from these two: 7003 for a stranger beside the peer, 7011 and
// 7012 for a second bridge. A change here must keep those sums from colliding.
constexpr uint16_t kLocalPort = 7001;
constexpr uint16_t kPeerPort = 7002;

int hookCalls = 0;
// Counts circuit state changes: a successful open must bring exactly one call, a failed open none.
void CountHook(Router&, Circuit&) { ++hookCalls; }

// Member order matters: the router is built on the clock, and the reference is bound through the
// router's owner, so both must be declared before their users.
struct Bench {
    FakeClock clock;
    std::unique_ptr<test::TestRouter> t = test::MakeTestRouter(clock, kOwn.area, kOwn.node, 2);
    Router& r = *t->router;

    Bench() {
        r.CircuitStateHook = CountHook;
        hookCalls = 0;
    }
    // Slots are numbered from 1, so the count is raised first and then serves as index and slot
    // number; slot 0 is passed over. The circuit comes back created but not open, which lets a
    // test look at a failing open as well.
    Circuit& Make(const std::string& host, uint16_t peerPort, uint16_t localPort) {
        Circuit& c = r.circuits[++r.circuits.count];
        c.slot = r.circuits.count;
        CreateBridgeCircuit(r, c, host, peerPort, localPort, 3);
        return c;
    }
    // Stamps are stripped so that log text can be compared whole, with exact equality.
    std::string Log() { return WithoutStamps(test::ReadLog(t->logFile)); }
};

// The cast is unchecked, so it holds only for circuits that CreateBridgeCircuit has set up.
BridgePortState& StateOf(Circuit& c) { return static_cast<BridgePortState&>(*c.port->state); }

// A table of datagrams runs through one open circuit, then three sends go the other way. This is a
// plain void function because the ASSERT macros leave by a bare return; the TEST below runs it
// inside the namespace.
void FramesFromThePeerOnly() {
    Bench b;
    Circuit& circuit = b.Make("127.0.0.1", kPeerPort, kLocalPort);
    ASSERT_EQ(circuit.Open(b.r), 1) << b.Log();
    EXPECT_EQ(circuit.up, 1);
    EXPECT_EQ(hookCalls, 1);
    EXPECT_EQ(circuit.waitHandle, StateOf(circuit).socket.socket) << "on Linux the descriptor is waited on";
    EXPECT_EQ(b.r.timers.head, nullptr) << "no DNS timer without a [dns] section";
    // Each stranger shares one half of the peer's address: the first its host, the second its
    // port. A filter that compared only the host or only the port would let one of them through.
    const int peer = test::BindUdp("127.0.0.1", kPeerPort);
    const int otherPort = test::BindUdp("127.0.0.1", kPeerPort + 1);
    const int otherHost = test::BindUdp("127.0.0.2", kPeerPort);
    ASSERT_GE(peer, 0);
    ASSERT_GE(otherPort, 0);
    ASSERT_GE(otherHost, 0);

    // The largest frame taken: 14 bytes of Ethernet header, 2 of length word and 1502 of payload
    // make 1518.
    std::vector<uint8_t> biggest = MakeFrame(AllRoutersAddress, kPeer, 0x6003, test::Counting(1502, 0x21));
    std::vector<uint8_t> tooBig = biggest;
    // One byte more, with the length word still saying 1502, so it is the datagram's size of 1519
    // that gets it dropped.
    tooBig.push_back(0);
    std::vector<uint8_t> cut = MakeFrame(AllRoutersAddress, kPeer, 0x6003, test::Counting(30, 0x22));
    // The whole frame has 16 + 30 = 46 bytes. Cut to 40 it keeps 24 bytes of payload while its
    // length word still claims 30, which gives the two numbers in the expected log line.
    cut.resize(40);
    // The cases share one circuit and run in order, so whatever one of them left unread in the
    // socket would be taken for the next one's datagram.
    const struct {
        const char* what;
        int from;
        std::vector<uint8_t> datagram;
        bool yielded;
        const char* log;
        test::DropCounter dropped;  // every datagram counts as received; this one also as dropped
    } cases[] = {
        {"frame from the peer", peer, MakeFrame(AllRoutersAddress, kPeer, 0x6003, {0x20, 2, 3}, 60), true, "", nullptr},
        {"peer's address, another port", otherPort, MakeFrame(AllRoutersAddress, kPeer, 0x6003, {0x20}), false, "",
         &CircuitCounters::foreignSender},
        {"another host, the peer's port", otherHost, MakeFrame(AllRoutersAddress, kPeer, 0x6003, {0x20}), false, "",
         &CircuitCounters::foreignSender},
        {"1518 bytes", peer, biggest, true, "", nullptr},
        {"1519 bytes", peer, tooBig, false, "", &CircuitCounters::tooLong},
        {"empty datagram", peer, {}, false, "", nullptr},
        {"10 bytes", peer, std::vector<uint8_t>(10, 0xEE), false,
         "Malformed ethernet packet ignored. Packet raw length = 10\nEE EE EE EE EE EE EE EE EE EE \n",
         &CircuitCounters::malformed},
        {"length word past the end", peer, cut, false, "Ethernet payload length error, expected 30, was 24\n",
         &CircuitCounters::badLength},
        // The bridge has no own-source test: a frame that came back is heard.
        {"own frame returned by the peer", peer, MakeFrame(AllRoutersAddress, kOwn, 0x6003, {0x20}), true, "", nullptr},
    };
    for (const auto& c : cases) {
        // The log and the counters run on from case to case. The log's size and a copy of the
        // counters are taken first, so that the checks see just what this datagram added.
        const size_t before = b.Log().size();
        const CircuitCounters counted = circuit.counters;
        ASSERT_TRUE(test::SendUdp(c.from, c.datagram, "127.0.0.1", kLocalPort)) << c.what;
        // Waiting for the datagram first means that a null from the read below shows a refusal and
        // not a datagram still on its way.
        ASSERT_TRUE(test::Readable(static_cast<int>(circuit.waitHandle), 1000)) << c.what;
        ReceivedPacket* p = circuit.port->ops->Read(b.r, *circuit.port);
        EXPECT_EQ(p != nullptr, c.yielded) << c.what;
        {
            // Names the case in failures reported from inside ExpectOneDrop, which isn't told
            // which case it is checking.
            SCOPED_TRACE(c.what);
            const bool empty = c.datagram.empty();  // nothing read: nothing counted
            EXPECT_EQ(circuit.counters.framesReceived - counted.framesReceived, empty ? 0u : 1u);
            EXPECT_EQ(circuit.counters.bytesReceived - counted.bytesReceived, c.datagram.size());
            test::ExpectOneDrop(counted, circuit.counters, c.dropped);
        }
        if (p) {
            // Accepted frames are handed up in the router's one bridge packet, so a caller has to
            // finish with a frame before reading the next.
            EXPECT_EQ(p, &b.r.bridgePacket);
            EXPECT_EQ(p->lastWaiting, true) << c.what << ": nothing else was waiting";
            EXPECT_EQ(p->rawLength, static_cast<int32_t>(c.datagram.size())) << c.what;
            // The length word is stored low byte first and decides the payload length. For the
            // 1518-byte frame it holds DE 05, that is 222 + 256 * 5 = 1502.
            EXPECT_EQ(p->payloadLength, c.datagram[14] + 256 * c.datagram[15]) << c.what;
            EXPECT_EQ(p->payload, p->raw + 16);
            EXPECT_EQ(p->destination.kind, AllRouters) << c.what;
            // A node number is ten bits: byte 10 and the two low bits of byte 11; the bits above
            // belong to the area. Station 1.20 is 1 * 1024 + 20 = 0x0414, sent as 14 04, and 0x14
            // + 256 * (4 & 3) gives 20.
            EXPECT_EQ(p->source.node, c.datagram[10] + 256 * (c.datagram[11] & 3)) << c.what;
            EXPECT_EQ(p->isRoutingFrame, &IsRoutingFrame);
        }
        EXPECT_EQ(b.Log().substr(before), c.log) << c.what;
        EXPECT_FALSE(test::Readable(static_cast<int>(circuit.waitHandle), 0)) << c.what << ": one datagram per read";
    }

    // Frames leave at their exact length, from the local port, and are counted.
    const CircuitCounters beforeSends = circuit.counters;
    // The empty and the 20-byte message show that short frames aren't padded to an Ethernet
    // minimum: they leave as 16 and 36 bytes.
    for (const size_t length : {size_t{0}, size_t{20}, size_t{300}}) {
        const std::vector<uint8_t> message = test::Counting(length, 0x50);
        ReceivedPacket m;
        DescribeMessage(m, message.data(), static_cast<int32_t>(length));
        EXPECT_EQ(circuit.Send(b.r, kOwn, AllRoutersAddress, m), 1);
        test::Datagram d;
        ASSERT_TRUE(test::ReceiveUdp(peer, d)) << length;
        EXPECT_EQ(d.bytes, MakeFrame(AllRoutersAddress, kOwn, 0x6003, message)) << length;
        EXPECT_EQ(d.bytes.size(), 16 + length);
        EXPECT_EQ(d.fromPort, kLocalPort);
    }
    EXPECT_EQ(circuit.counters.framesSent - beforeSends.framesSent, 3u);
    // Bytes sent include the 16 in front of each message: 48 + 320 = 368.
    EXPECT_EQ(circuit.counters.bytesSent - beforeSends.bytesSent, 3u * 16 + 20 + 300);
    EXPECT_EQ(circuit.Close(b.r), 0);
    EXPECT_EQ(StateOf(circuit).socket.socket, kNoSocket);
    close(peer);
    close(otherPort);
    close(otherHost);
}

TEST(BridgePort, FramesFromThePeerOnly) { IN_FRESH_NAMESPACE(FramesFromThePeerOnly()); }

// Datagrams waiting together are taken in batches and handed up one per read,
// in the order they came, dropped ones in between; the last of each batch
// says so, and the last of a batch that emptied the socket also says that.
void BatchesKeepTheOrder() {
    // The whole queue is sent before the first read, so the batch borders fall at known places.
    Bench b;
    Circuit& circuit = b.Make("127.0.0.1", kPeerPort, kLocalPort);
    ASSERT_EQ(circuit.Open(b.r), 1) << b.Log();
    const int peer = test::BindUdp("127.0.0.1", kPeerPort);
    const int other = test::BindUdp("127.0.0.1", kPeerPort + 1);
    ASSERT_GE(peer, 0);
    ASSERT_GE(other, 0);
    // One full batch and a second of four. The short one shows that the port notices when the
    // socket has been emptied.
    const int total = BridgeReceiveBatch::kSize + 4;
    for (int i = 0; i < total; ++i) {
        // Every fifth from a stranger: dropped where it stands.
        const int from = i % 5 == 3 ? other : peer;
        // The second payload byte carries the index, which is how the order is checked below; the
        // total must stay within 256 for the indexes to remain distinct.
        ASSERT_TRUE(test::SendUdp(from, MakeFrame(AllRoutersAddress, kPeer, 0x6003, {0x20, uint8_t(i)}),
                                  "127.0.0.1", kLocalPort));
    }
    ASSERT_TRUE(test::Readable(static_cast<int>(circuit.waitHandle), 1000));
    std::vector<int> heard, last, ends;
    // One read per datagram, dropped ones included: a dropped datagram uses up its turn and yields
    // null.
    for (int i = 0; i < total; ++i) {
        ReceivedPacket* p = circuit.port->ops->Read(b.r, *circuit.port);
        if (i == 0) {
            EXPECT_TRUE(test::Readable(static_cast<int>(circuit.waitHandle), 0)) << "a full batch leaves the rest";
        }
        // The read with this index is the first of the second batch, so by now the remaining four
        // have left the socket as well.
        if (i == BridgeReceiveBatch::kSize) {
            EXPECT_FALSE(test::Readable(static_cast<int>(circuit.waitHandle), 0)) << "the second batch took the rest";
        }
        if (p == nullptr) continue;
        heard.push_back(p->payload[1]);
        if (p->lastWaiting) last.push_back(p->payload[1]);
        if (p->endsBatch) ends.push_back(p->payload[1]);
    }
    std::vector<int> expected;
    for (int i = 0; i < total; ++i)
        if (i % 5 != 3) expected.push_back(i);
    EXPECT_EQ(heard, expected);
    EXPECT_EQ(last, (std::vector<int>{total - 1})) << "only the frame that ends the short batch";
    // A dropped datagram yields no packet to carry the mark, so this holds only while neither
    // kSize - 1 nor total - 1 leaves 3 when divided by 5. Check that before changing the batch
    // size or the pattern of strangers.
    EXPECT_EQ(ends, (std::vector<int>{BridgeReceiveBatch::kSize - 1, total - 1}));
    // With nothing waiting a read returns null at once and doesn't block.
    EXPECT_EQ(circuit.port->ops->Read(b.r, *circuit.port), nullptr);
    EXPECT_EQ(b.Log(), "");
    circuit.Close(b.r);
    close(peer);
    close(other);
}

TEST(BridgePort, BatchesKeepTheOrder) { IN_FRESH_NAMESPACE(BatchesKeepTheOrder()); }

// The frame of a message of the given length, its bytes telling frame i apart.
std::vector<uint8_t> Message(int i, size_t length) { return test::Counting(length, static_cast<uint8_t>(i)); }

// Sends from the router's station to the peer and passes on the result of the send, 1 on success
// even when the frame is only held.
int SendMessage(Bench& b, Circuit& circuit, const std::vector<uint8_t>& message) {
    ReceivedPacket m;
    DescribeMessage(m, message.data(), static_cast<int32_t>(message.size()));
    return circuit.Send(b.r, kOwn, kPeer, m);
}

// A send outside a receive batch leaves at once; during one it waits, and
// at the batch's end all leave whole and in order, equal sizes and mixed
// ones, and counted when they were handed over. Closing sends what waits.
void SendsHeldOnlyDuringABatch() {
    Bench b;
    Circuit& circuit = b.Make("127.0.0.1", kPeerPort, kLocalPort);
    ASSERT_EQ(circuit.Open(b.r), 1) << b.Log();
    const int peer = test::BindUdp("127.0.0.1", kPeerPort);
    ASSERT_GE(peer, 0);
    // The flush delivers 181 frames before the test reads the first, so the peer's socket gets 4
    // MiB to hold them. The FORCE option goes past the system's limit and needs the matching
    // privilege.
    const int big = 4 << 20;
    setsockopt(peer, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);

    ASSERT_EQ(SendMessage(b, circuit, Message(0, 30)), 1);
    EXPECT_TRUE(test::Readable(peer, 0)) << "not held outside a batch";
    test::Datagram d;
    ASSERT_TRUE(test::ReceiveUdp(peer, d));

    // Runs of equal sizes between mixed ones, more than one queue holds.
    std::vector<size_t> lengths;
    // In each fifty the first 30 messages have 64 bytes and the other 20 grow by 9: message 30 has
    // 290 bytes, message 31 has 299.
    for (int i = 0; i < 150; ++i) lengths.push_back(i % 50 < 30 ? 64 : static_cast<size_t>(20 + i * 9));
    // With the 16 bytes in front the frame is 100 longer than kMaxFrameLength. It must still
    // arrive between its neighbours, so what was queued before it has to leave first.
    lengths.push_back(kMaxFrameLength - 16 + 100);  // longer than any slot: sent by itself, in its place
    for (int i = 0; i < 30; ++i) lengths.push_back(1400);
    const CircuitCounters before = circuit.counters;
    // The test sets the flag by hand to play the part of a running receive batch.
    b.r.holdSends = true;
    uint64_t bytes = 0;
    for (size_t i = 0; i < lengths.size(); ++i) {
        ASSERT_EQ(SendMessage(b, circuit, Message(static_cast<int>(i), lengths[i])), 1);
        bytes += 16 + lengths[i];
        // Looked at early, with eleven frames waiting, because the messages outgrow one queue and
        // some must leave before the flush.
        if (i == 10) {
            EXPECT_FALSE(test::Readable(peer, 0)) << "held during a batch";
        }
    }
    // Checked before the flush: a frame counts as sent when the circuit accepts it, not when it
    // leaves.
    EXPECT_EQ(circuit.counters.framesSent - before.framesSent, lengths.size());
    EXPECT_EQ(circuit.counters.bytesSent - before.bytesSent, bytes);
    b.r.holdSends = false;
    circuit.Flush(b.r);
    // The frames are compared by position. The index used as the fill value stays below 256, so no
    // two messages share one and a swap shows up.
    for (size_t i = 0; i < lengths.size(); ++i) {
        ASSERT_TRUE(test::ReceiveUdp(peer, d)) << i;
        EXPECT_EQ(d.bytes, MakeFrame(kPeer, kOwn, 0x6003, Message(static_cast<int>(i), lengths[i]))) << i;
    }
    EXPECT_FALSE(test::Readable(peer, 0)) << "each frame once";

    b.r.holdSends = true;
    for (int i = 0; i < 3; ++i) SendMessage(b, circuit, Message(i, 40));
    EXPECT_FALSE(test::Readable(peer, 0));
    // The flag is still set here, so closing has to send the held frames in spite of it, and
    // before the socket goes.
    EXPECT_EQ(circuit.Close(b.r), 0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(test::ReceiveUdp(peer, d)) << "sent at close " << i;
        EXPECT_EQ(d.bytes, MakeFrame(kPeer, kOwn, 0x6003, Message(i, 40)));
    }
    EXPECT_EQ(b.Log(), "");
    close(peer);
}

TEST(BridgePort, SendsHeldOnlyDuringABatch) { IN_FRESH_NAMESPACE(SendsHeldOnlyDuringABatch()); }

// Datagrams the kernel drops because the socket is full are counted: after
// a flood that overflows it, every datagram sent was either read or dropped.
void KernelDropsAreCounted() {
    Bench b;
    Circuit& circuit = b.Make("127.0.0.1", kPeerPort, kLocalPort);
    ASSERT_EQ(circuit.Open(b.r), 1) << b.Log();
    const int small = 4096;
    // Set after the open, which creates the socket. The small buffer makes 500 frames of 216 bytes
    // overflow it, as nothing reads during the flood.
    setsockopt(static_cast<int>(StateOf(circuit).socket.socket), SOL_SOCKET, SO_RCVBUFFORCE, &small, sizeof small);
    const int peer = test::BindUdp("127.0.0.1", kPeerPort);
    ASSERT_GE(peer, 0);
    const std::vector<uint8_t> frame = MakeFrame(kOwn, kPeer, 0x6003, test::Counting(200, 1));
    constexpr int kFlood = 500;
    for (int i = 0; i < kFlood; ++i) ASSERT_TRUE(test::SendUdp(peer, frame, "127.0.0.1", kLocalPort));
    // One read may move a whole batch out of the socket, and Readable can't see what is then
    // waiting in the port. Each round therefore makes kSize reads, enough to hand up a full batch
    // before the socket is asked again.
    auto readAll = [&] {
        while (test::Readable(static_cast<int>(circuit.waitHandle), 0))
            for (int i = 0; i < BridgeReceiveBatch::kSize; ++i) circuit.Read(b.r);
    };
    readAll();
    // The count comes with each datagram queued, so the datagrams that were
    // queued before the drops bring none; one sent afterwards brings the total.
    ASSERT_TRUE(test::SendUdp(peer, frame, "127.0.0.1", kLocalPort));
    ASSERT_TRUE(test::Readable(static_cast<int>(circuit.waitHandle), 1000));
    readAll();
    EXPECT_GT(circuit.counters.kernelDrops, 0u) << "the flood overflowed the socket";
    // The one more is the datagram sent after the flood. If 12 of the 500 had fitted, 488 would be
    // dropped and 13 received, 501 together.
    EXPECT_EQ(circuit.counters.framesReceived + circuit.counters.kernelDrops, kFlood + 1u);
    close(peer);
}

TEST(BridgePort, KernelDropsAreCounted) { IN_FRESH_NAMESPACE(KernelDropsAreCounted()); }

// Two ways to fail, each with a Bench of its own: the local port is taken, or the host name has no
// address. Both must leave the circuit without a socket. The name ends in .invalid, which is
// reserved and never resolves; the error number depends on the resolver, so the test asks only
// that it be digits.
TEST(BridgePort, OpenFailures) {
    IN_FRESH_NAMESPACE({
        {
            Bench b;
            const int holder = test::BindUdp("0.0.0.0", kLocalPort);
            ASSERT_GE(holder, 0);
            Circuit& circuit = b.Make("127.0.0.1", kPeerPort, kLocalPort);
            EXPECT_EQ(circuit.Open(b.r), 0);
            // The line names the circuit and the port it could not listen on.
            EXPECT_EQ(b.Log(), "Sockets: bind error " + std::to_string(EADDRINUSE) + " (Bridge 127.0.0.1:" +
                                   std::to_string(kPeerPort) + ": cannot listen on port " +
                                   std::to_string(kLocalPort) + ": Address already in use)\n");
            EXPECT_EQ(circuit.up, 0);
            EXPECT_EQ(circuit.waitHandle, kNoWaitHandle);
            EXPECT_EQ(StateOf(circuit).socket.socket, kNoSocket);
            EXPECT_EQ(hookCalls, 0);
            close(holder);
        }
        {
            Bench b;
            Circuit& circuit = b.Make("no-such-host.invalid", kPeerPort, kLocalPort);
            EXPECT_EQ(circuit.Open(b.r), 0);
            const std::string log = b.Log();
            const std::string head = "Sockets: gethostbyname error ";
            const std::string tail = "\nCannot resolve address for no-such-host.invalid, circuit not started.\n";
            ASSERT_GT(log.size(), head.size() + tail.size()) << log;
            EXPECT_EQ(log.substr(0, head.size()), head) << log;
            EXPECT_EQ(log.substr(log.size() - tail.size()), tail) << log;
            const std::string code = log.substr(head.size(), log.size() - head.size() - tail.size());
            EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos) << log;
            EXPECT_EQ(StateOf(circuit).socket.socket, kNoSocket);
            // No socket was opened: the local port is still free.
            const int probe = test::BindUdp("0.0.0.0", kLocalPort);
            EXPECT_GE(probe, 0);
            close(probe);
        }
    });
}

// With DNS configured, opening the circuit queues one periodic timer, first due a full period
// after the open: 30 seconds from the clock's present time, then every 30. Its context is the
// port, which ties the timer to this circuit.
TEST(BridgePort, DnsTimerStartsWithTheCircuit) {
    IN_FRESH_NAMESPACE({
        Bench b;
        b.r.config.DnsConfigured = true;
        b.r.config.dnsPoll = 30;
        Circuit& circuit = b.Make("127.0.0.1", kPeerPort, kLocalPort);
        ASSERT_EQ(circuit.Open(b.r), 1);
        ASSERT_NE(b.r.timers.head, nullptr);
        const Timer& timer = *b.r.timers.head;
        EXPECT_STREQ(timer.name, "DNS");
        EXPECT_EQ(timer.due, b.clock.now + 30);
        EXPECT_EQ(timer.period, 30);
        EXPECT_EQ(timer.context, circuit.port.get());
        EXPECT_EQ(timer.next, nullptr);
    });
}

// Both bridges have the same peer host and differ only in their ports. A frame for the second must
// wake that one alone, and reading the first must neither yield it nor use it up.
TEST(BridgePort, TwoBridgesToOneHostWakeSeparately) {
    IN_FRESH_NAMESPACE({
        Bench b;
        Circuit& first = b.Make("127.0.0.1", kPeerPort, kLocalPort);
        Circuit& second = b.Make("127.0.0.1", kPeerPort + 10, kLocalPort + 10);
        ASSERT_EQ(first.Open(b.r), 1);
        ASSERT_EQ(second.Open(b.r), 1);
        EXPECT_NE(first.waitHandle, second.waitHandle);
        const int peer = test::BindUdp("127.0.0.1", kPeerPort + 10);
        ASSERT_TRUE(test::SendUdp(peer, MakeFrame(kOwn, kPeer, 0x6003, {1}), "127.0.0.1", kLocalPort + 10));
        ASSERT_TRUE(test::Readable(static_cast<int>(second.waitHandle), 1000));
        EXPECT_FALSE(test::Readable(static_cast<int>(first.waitHandle), 0));
        EXPECT_EQ(first.Read(b.r), nullptr);
        EXPECT_NE(second.Read(b.r), nullptr);
        close(peer);
    });
}

// Scripted send attempts for the retry rule.
struct Script {
    std::vector<int> errors;  // one per attempt; 0 means sent; the last repeats
    int attempts = 0;
};
// The index stops at the last entry, so {block, unreachable} goes on failing with unreachable for
// ever. The list must not be empty: size() - 1 would wrap round and the lookup would run past the
// end.
int ScriptedAttempt(void* context, int& error) {
    auto& s = *static_cast<Script*>(context);
    const size_t i = std::min(static_cast<size_t>(s.attempts), s.errors.size() - 1);
    ++s.attempts;
    error = s.errors[i];
    return error == 0;
}

// Retrying starts only with a would-block; another error on the first attempt ends the send at
// once. After a would-block, other errors are retried up to a bound and each is logged, while
// would-blocks are waited out silently and logged once, when the send gives up.
TEST(SendWithRetry, EndsAfterItsBound) {
    const int block = EAGAIN, unreachable = EHOSTUNREACH;
    const std::string line = "Sockets: sendto error " + std::to_string(unreachable) + "\n";
    const std::string blockLine = "Sockets: sendto error " + std::to_string(block) + "\n";
    const struct {
        const char* what;
        std::vector<int> errors;
        int result;
        int attempts;
        std::string log;
    } cases[] = {
        {"sent at once", {0}, 1, 1, ""},
        {"another error at once", {unreachable}, 0, 1, line},
        {"would-block, then sent", {block, block, block, 0}, 1, 4, ""},
        {"would-block, an error, then sent", {block, unreachable, 0}, 1, 3, line},
        {"would-block, then errors for ever", {block, unreachable}, 0, 2 + kMaxRetriesAfterError,
         [&] {
             std::string s;
             // Runs one past the bound: the first error after the would-block is logged too, and
             // then one line for each retry. With the would-block itself that makes the 2 +
             // kMaxRetriesAfterError attempts.
             for (int i = 0; i <= kMaxRetriesAfterError; ++i) s += line;
             return s;
         }()},
        {"would-block for ever", {block}, 0, kMaxWouldBlockWaits + 1, blockLine},
    };
    for (const auto& c : cases) {
        // A new router for each case starts an empty log, so the expected text is the whole of it.
        FakeClock clock;
        auto t = test::MakeTestRouter(clock);
        Script script{c.errors};
        EXPECT_EQ(SendWithRetry(*t->router, ScriptedAttempt, &script), c.result) << c.what;
        EXPECT_EQ(script.attempts, c.attempts) << c.what;
        EXPECT_EQ(WithoutStamps(test::ReadLog(t->logFile)), c.log) << c.what;
    }
}

// A default UdpSocket has no descriptor, so the send fails with EBADF. It returns 0 and leaves a
// single line, as an error on the first attempt isn't retried.
TEST(UdpSocket, SendWithoutSocketFailsWithItsLine) {
    FakeClock clock;
    auto t = test::MakeTestRouter(clock);
    UdpSocket none;
    const uint8_t byte = 0;
    ReceivedPacket m;
    DescribeMessage(m, &byte, 1);
    const uint8_t address[4] = {127, 0, 0, 1};
    EXPECT_EQ(SendDatagram(*t->router, m, none, MakeIpv4SocketAddress(address, 9)), 0);
    EXPECT_EQ(WithoutStamps(test::ReadLog(t->logFile)), "Sockets: sendto error " + std::to_string(EBADF) + "\n");
}

// A dotted address needs no name server, so the result is fixed. It arrives twice, in the caller's
// variable and in the router's own record, and the port is kept in network order: 4000 is 0x0FA0,
// stored as 0F A0.
TEST(UdpSocket, LookUpHostFillsTheSharedRecord) {
    FakeClock clock;
    auto t = test::MakeTestRouter(clock);
    Ipv4SocketAddress out;
    ASSERT_TRUE(LookUpHost(*t->router, "10.1.2.3", 4000, out));
    const uint8_t expected[4] = {10, 1, 2, 3};
    EXPECT_TRUE(SameSocketAddress(out, MakeIpv4SocketAddress(expected, 4000)));
    EXPECT_TRUE(SameSocketAddress(t->router->lookedUpHost, out));
    EXPECT_EQ(out.family, kAddressFamilyInet);
    EXPECT_EQ(out.portNetworkOrder, htons(4000));
}

// Equality covers the whole record, the filler bytes included. An address filled in by hand must
// therefore clear them, or it won't match one from MakeIpv4SocketAddress.
TEST(UdpSocket, SocketAddressesDifferInAnyField) {
    const uint8_t a[4] = {127, 0, 0, 1}, other[4] = {127, 0, 0, 2};
    const Ipv4SocketAddress base = MakeIpv4SocketAddress(a, 7000);
    // Each copy differs from the base in a single field, so a comparison that left out that field
    // would fail here.
    Ipv4SocketAddress family = base, zero = base;
    family.family = 10;
    zero.zero[7] = 1;
    EXPECT_TRUE(SameSocketAddress(base, MakeIpv4SocketAddress(a, 7000)));
    EXPECT_FALSE(SameSocketAddress(base, MakeIpv4SocketAddress(a, 7001)));
    EXPECT_FALSE(SameSocketAddress(base, MakeIpv4SocketAddress(other, 7000)));
    EXPECT_FALSE(SameSocketAddress(base, family));
    EXPECT_FALSE(SameSocketAddress(base, zero));
}

}  // namespace
}  // namespace norvane
