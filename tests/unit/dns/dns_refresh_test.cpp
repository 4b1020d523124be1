/*
 * Exercises the DNS refresh of a bridge peer's address, from the bytes of a query to the moment
 * the bridge sends to a new address. The byte-level tests use Bench, which plants a pending query
 * by hand and passes response bytes straight to HandleDnsResponse. The live tests run real UDP
 * sockets in a fresh network namespace: they open the bridge port, call StartDns, advance the fake
 * clock and run the due timers so that a poll sends a query, then reply through Responder and let
 * ReadDnsResponse take the datagram. The two levels meet in r.dns.pending, whose entry ties an
 * identifier and a question to the circuit being updated. Outcomes are judged by the peer address
 * in the port state and by exact log text.
 */
#include "dns/dns_refresh.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "link/bridge_port.h"
#include "router.h"
#include "support/frame_builder.h"
#include "support/netns.h"
#include "support/sim_network.h"

namespace norvane {
namespace {

using test::WithoutStamps;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kPeerPort = 7002;
constexpr uint16_t kLocalPort = 7001;

// Pins the query byte for byte. The identifier goes out low byte first, so 0x0102 becomes 02 01,
// while the question count, type and class are high byte first. A trailing dot adds no extra
// label: "a.bc." gives the same bytes as "a.bc".
TEST(DnsQuery, LayoutOfTheQuery) {
    const struct {
        const char* host;
        uint16_t id;
        Bytes expected;
    } cases[] = {
        {"a.bc", 3, {0x03, 0x00, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 1, 'a', 2, 'b', 'c', 0, 0, 1, 0, 1}},
        {"a.bc.", 3, {0x03, 0x00, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 1, 'a', 2, 'b', 'c', 0, 0, 1, 0, 1}},
        {"host", 0x0102, {0x02, 0x01, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 4, 'h', 'o', 's', 't', 0, 0, 1, 0, 1}},
    };
    for (const auto& c : cases) {
        uint8_t out[64] = {};
        const int n = BuildDnsQuery(c.host, c.id, out, sizeof out);
        EXPECT_EQ(Bytes(out, out + n), c.expected) << c.host;
    }
    // The query for "a.bc" takes 22 bytes: 12 of header, 6 of name (1 a 2 b c 0) and 4 of type and
    // class. With room for 21 the builder must return 0 instead of a cut query.
    uint8_t small[21];
    EXPECT_EQ(BuildDnsQuery("a.bc", 1, small, sizeof small), 0) << "one byte too small";
}

// Response pieces, as a server sends them.
Bytes Header(uint16_t id, int questions, int answers) {
    return {static_cast<uint8_t>(id & 0xFF), static_cast<uint8_t>(id >> 8), 0x81, 0x80, 0,
            static_cast<uint8_t>(questions), 0, static_cast<uint8_t>(answers), 0, 0, 0, 0};
}
// Takes the question from a real query by dropping its 12-byte header, so it has the name encoding
// the router itself sends. The host must be one that BuildDnsQuery can fit into 300 bytes, because
// a result of 0 would leave no header to skip.
Bytes Question(const char* host) {
    uint8_t out[300];
    const int n = BuildDnsQuery(host, 0, out, sizeof out);
    return Bytes(out + 12, out + n);
}
// Builds an answer record with a 12-byte head: name, type, class 1, a lifetime of 0x0E10 = 3600
// seconds and the data length. The name is the compression pointer C0 0C, meaning offset 12, which
// is where the first question starts right after the header.
Bytes Record(uint16_t type, const Bytes& rdata) {
    const uint8_t head[12] = {0xC0, 0x0C, static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), 0, 1,
                              0, 0, 0x0E, 0x10, static_cast<uint8_t>(rdata.size() >> 8),
                              static_cast<uint8_t>(rdata.size())};
    // Sized once and filled in place: GCC 12 at -O3 misreads an insert that
    // grows a 12-byte vector as a copy out of bounds (-Warray-bounds).
    Bytes r(sizeof head + rdata.size());
    std::copy(head, head + sizeof head, r.begin());
    std::copy(rdata.begin(), rdata.end(), r.begin() + sizeof head);
    return r;
}
// Concatenates the pieces without adjusting any counts, so a test can announce more or fewer
// records in the header than it really sends.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A router with one bridge circuit in slot 2 and no DNS traffic. Member order matters: the router
// is built on the clock, and the references r and circuit are bound through t, so clock and t have
// to come first.
struct Bench {
    FakeClock clock;
    std::unique_ptr<test::TestRouter> t = test::MakeTestRouter(clock);
    Router& r = *t->router;
    Circuit& circuit = r.circuits[2];

    const char* host;

    // The port is created but not opened here, so a test that compares peer addresses first puts a
    // known one into State().peer.
    explicit Bench(const char* host = "peer.example") : host(host) {
        r.circuits.count = 2;
        circuit.slot = 2;
        CreateBridgeCircuit(r, circuit, host, kPeerPort, kLocalPort, 3);
    }
    // The cast holds because CreateBridgeCircuit made this circuit's port, so the state behind it
    // is a bridge's.
    BridgePortState& State() { return static_cast<BridgePortState&>(*circuit.port->state); }
    // The query for the host with this identifier, sent and not answered yet.
    void Pending(uint16_t id) {
        // Fills in what a successful send would have left behind: the handler to call, the port it
        // acts on, the question an answer has to repeat, and true for a query still awaiting its
        // answer. The new entry goes in front of the list and keeps the former head as its next.
        auto* q = new PendingQuery{id, UpdatePeerAddress, circuit.port.get(), r.dns.pending, Question(host), true};
        r.dns.pending = q;
    }
    // Returns the whole log so far with the time stamps removed, so that expected text can be
    // compared exactly.
    std::string Log() { return WithoutStamps(test::ReadLog(t->logFile)); }
    std::string Peer() {
        const Ipv4SocketAddress& a = State().peer;
        return std::to_string(a.address[0]) + "." + std::to_string(a.address[1]) + "." +
               std::to_string(a.address[2]) + "." + std::to_string(a.address[3]) + ":" +
               std::to_string(ntohs(a.portNetworkOrder));
    }
};

TEST(DnsResponse, EveryBoundAndOutcome) {
    const Bytes a1 = Record(1, {10, 0, 0, 2}), a2 = Record(1, {10, 0, 0, 3});
    const Bytes q = Question("peer.example");
    const std::string changed = "Changed IP address for peer.example:7002\n";
    const std::string invalid = "Invalid DNS response ignored\n";
    const std::string noAddress = "DNS response without host address ignored\n";
    Bytes runsPast = Join({Header(2, 1, 2), q, a1, Record(1, {10, 0, 0, 3})});
    runsPast.pop_back();  // the second record's RDATA is one byte short
    Bytes nameCut = Join({Header(2, 1, 0), q});
    // The name is encoded as 4 "peer" 7 "example" 0, so six bytes end right after the length 7,
    // and the label it announces has no characters at all.
    nameCut.resize(12 + 6);  // inside the question's name
    // Some rows depend on small numbers. Header(0x0200, ...) puts 00 02 on the wire, which would
    // match the pending 2 if read high byte first. The cut answer header has 11 of its 12 bytes.
    // In the last row C0 sits where a label length belongs and would claim far more bytes than
    // follow. A bare header logs the missing address, but an address without a question is dropped
    // silently.
    const struct {
        const char* what;
        Bytes response;
        std::string log;
        std::string peer;  // after the response
    } cases[] = {
        {"empty", {}, invalid, "10.0.0.1:7002"},
        {"11 bytes", Bytes(11, 0), invalid, "10.0.0.1:7002"},
        {"header only", Header(2, 0, 0), noAddress, "10.0.0.1:7002"},
        {"one A record", Join({Header(2, 1, 1), q, a1}), changed, "10.0.0.2:7002"},
        {"CNAME then A", Join({Header(2, 1, 2), q, Record(5, Question("other.example")), a1}), changed,
         "10.0.0.2:7002"},
        {"AAAA only", Join({Header(2, 1, 1), q, Record(28, Bytes(16, 0x20))}), noAddress, "10.0.0.1:7002"},
        {"A with 6 bytes of data", Join({Header(2, 1, 1), q, Record(1, Bytes(6, 9))}), noAddress, "10.0.0.1:7002"},
        // Several addresses for one name: the peer moves once, to the first,
        // and stays while its address is among them, in any order.
        {"two A records", Join({Header(2, 1, 2), q, a1, a2}), changed, "10.0.0.2:7002"},
        {"two A records, the current one second", Join({Header(2, 1, 2), q, a1, Record(1, {10, 0, 0, 1})}), "",
         "10.0.0.1:7002"},
        {"two A records, the current one first", Join({Header(2, 1, 2), q, Record(1, {10, 0, 0, 1}), a2}), "",
         "10.0.0.1:7002"},
        {"the same address", Join({Header(2, 1, 1), q, Record(1, {10, 0, 0, 1})}), "", "10.0.0.1:7002"},
        {"unknown identifier", Join({Header(9, 1, 1), q, a1}), "", "10.0.0.1:7002"},
        {"identifier read least significant first", Join({Header(0x0200, 1, 1), q, a1}), "", "10.0.0.1:7002"},
        // A response cut short may have lost the current address: none of it is taken.
        {"RDLENGTH past the end after an A", runsPast, invalid, "10.0.0.1:7002"},
        {"answer header cut", Join({Header(2, 1, 1), q, Bytes(a1.begin(), a1.begin() + 11)}), invalid,
         "10.0.0.1:7002"},
        {"question name cut", nameCut, invalid, "10.0.0.1:7002"},
        {"question without QTYPE and QCLASS", Join({Header(2, 1, 0), Bytes(q.begin(), q.end() - 4)}), invalid,
         "10.0.0.1:7002"},
        {"question missing", Header(2, 1, 1), invalid, "10.0.0.1:7002"},
        {"more answers announced than sent", Join({Header(2, 1, 2), q, a1}), invalid, "10.0.0.1:7002"},
        {"no questions, answer right after the header", Join({Header(2, 0, 1), a1}), "", "10.0.0.1:7002"},
        {"a huge label length in the question", Join({Header(2, 1, 0), Bytes{0xC0, 0x0C, 0, 1, 0, 1}}), invalid,
         "10.0.0.1:7002"},
    };
    for (const auto& c : cases) {
        // A new Bench for each row gives it an empty log and its own pending entry, so an answer
        // consumed in one row can't affect the next.
        Bench b;
        const uint8_t start[4] = {10, 0, 0, 1};
        b.State().peer = MakeIpv4SocketAddress(start, kPeerPort);
        b.Pending(2);
        // Exactly the bytes received: ASan sees any read past them.
        std::vector<uint8_t> exact(c.response);
        // An empty response is passed as a null pointer with length 0, so the length has to be
        // checked before the first byte is read.
        HandleDnsResponse(b.r, exact.empty() ? nullptr : exact.data(), static_cast<int>(exact.size()));
        EXPECT_EQ(b.Log(), c.log) << c.what;
        EXPECT_EQ(b.Peer(), c.peer) << c.what;
    }
}

// Two queries for slot 2 must share one list entry, with the second call replacing the context,
// while slot 5 gets an entry of its own at the head. The slot is the low byte of the identifier,
// hence the 0xFF masks.
TEST(DnsRefresh, QueriesAreRecordedOncePerSlot) {
    Bench b;
    b.r.dns.haveServer = false;  // no socket: the send fails locally with its line
    EXPECT_EQ(SendDnsQuery(b.r, "peer.example", 2, b.circuit.port.get()), 0);
    EXPECT_EQ(SendDnsQuery(b.r, "peer.example", 2, &b.circuit), 0);
    ASSERT_NE(b.r.dns.pending, nullptr);
    EXPECT_EQ(b.r.dns.pending->next, nullptr);
    EXPECT_EQ(b.r.dns.pending->id & 0xFF, 2u);
    EXPECT_EQ(b.r.dns.pending->context, static_cast<void*>(&b.circuit)) << "the latest context wins";
    EXPECT_EQ(b.r.dns.pending->handler, &UpdatePeerAddress);
    EXPECT_FALSE(b.r.dns.pending->outstanding) << "a query that did not go out waits for no answer";
    SendDnsQuery(b.r, "peer.example", 5, nullptr);
    EXPECT_EQ(b.r.dns.pending->id & 0xFF, 5u) << "newest first";
    // Error 9 is EBADF on Linux, a descriptor that is not open. Three lines for three calls show
    // that a send is attempted even when the slot already has its entry.
    EXPECT_EQ(b.Log(), "Sockets: sendto error 9\nSockets: sendto error 9\nSockets: sendto error 9\n");
}

// A DNS server on 127.0.0.1:53 of the test's own namespace: it reads one query
// and answers it with the given records (or sends the raw reply given).
struct Responder {
    int fd = test::BindUdp("127.0.0.1", 53);
    test::Datagram query;
    ~Responder() { close(fd); }
    // Overwrites the stored query, including the sender's address and port, so later replies go to
    // whoever sent the latest one.
    bool Receive() { return test::ReceiveUdp(fd, query); }
    // Needs a successful Receive first, because the reply is the query itself with response flags
    // and an answer count written in. The identifier and question are therefore echoed unchanged,
    // which is what lets the router match the reply to its query.
    void Answer(std::initializer_list<Bytes> records) {
        Bytes reply = query.bytes;
        reply[2] = 0x81;
        reply[3] = 0x80;
        reply[7] = static_cast<uint8_t>(records.size());
        for (const Bytes& r : records) reply.insert(reply.end(), r.begin(), r.end());
        test::SendUdp(fd, reply, query.fromIp.c_str(), query.fromPort);
    }
};

// Waits up to a second for the datagram to arrive before reading. If it does not, the assertion
// leaves this helper without calling ReadDnsResponse, but the calling test carries on.
void WaitAndRead(Router& r) {
    ASSERT_TRUE(test::Readable(static_cast<int>(r.dnsHandle), 1000));
    ReadDnsResponse(r);
}

// Follows one circuit through its polls: a quiet start, replies from the wrong source, unusable
// replies, a real address change and finally an unchanged address. The log is compared as a whole
// after the steps, so a stray line from an earlier one would also show up.
void AddressChangeMovesTheBridge() {
    FakeClock clock;
    auto t = test::MakeTestRouter(clock);
    Router& r = *t->router;
    r.config.DnsConfigured = true;
    r.config.BridgeConfigured = true;
    r.config.dnsServer = "127.0.0.1";
    r.config.dnsPoll = 5;
    r.circuits.count = 2;
    Circuit& circuit = r.circuits[2];
    circuit.slot = 2;
    r.circuits[1].slot = 1;
    CreateBridgeCircuit(r, circuit, "127.0.0.1", kPeerPort, kLocalPort, 3);
    ASSERT_EQ(circuit.port->ops->Open(r, *circuit.port), 1);
    // Bound before the first poll, so that the query finds a listener on port 53.
    Responder server;
    ASSERT_GE(server.fd, 0);
    StartDns(r);
    ASSERT_TRUE(r.dns.haveServer);
    ASSERT_NE(r.dnsHandle, kNoWaitHandle);
    EXPECT_EQ(r.dnsHandle, r.dns.DnsSocket.socket);
    const auto log = [&] { return WithoutStamps(test::ReadLog(t->logFile)); };

    // Nothing goes out before the first poll period has passed.
    RunDueTimers(r);
    EXPECT_FALSE(test::Readable(server.fd, 0));
    clock.Advance(5);
    RunDueTimers(r);
    ASSERT_TRUE(server.Receive());
    ASSERT_GE(server.query.bytes.size(), 2u);
    // The identifier is read low byte first, as BuildDnsQuery writes it. The slot can be checked
    // exactly, but the other byte is not known beforehand, so the expected query below is built
    // from the identifier received.
    const uint16_t id = static_cast<uint16_t>(server.query.bytes[0] | server.query.bytes[1] << 8);
    EXPECT_EQ(id & 0xFF, 2) << "the slot";
    Bytes expected(64);
    expected.resize(static_cast<size_t>(BuildDnsQuery("127.0.0.1", id, expected.data(), 64)));
    EXPECT_EQ(server.query.bytes, expected);

    // Replies from another port or another host change nothing and log nothing.
    {
        // This reply would be accepted from the real server: identifier, question and record are
        // all right. Only the source port or source host differs, so the silence that follows is
        // due to the source check alone.
        const Bytes reply = Join({Header(id, 1, 1), Question("127.0.0.1"), Record(1, {127, 0, 0, 2})});
        const int otherPort = test::BindUdp("127.0.0.1", 5353);
        const int otherHost = test::BindUdp("127.0.0.2", 53);
        test::SendUdp(otherPort, reply, "127.0.0.1", server.query.fromPort);
        WaitAndRead(r);
        test::SendUdp(otherHost, reply, "127.0.0.1", server.query.fromPort);
        WaitAndRead(r);
        close(otherPort);
        close(otherHost);
    }
    EXPECT_EQ(log(), "");
    // AAAA only, then a truncated answer: each has its line, nothing changes.
    server.Answer({Record(28, Bytes(16, 1))});
    WaitAndRead(r);
    EXPECT_EQ(log(), "DNS response without host address ignored\n");
    {
        Bytes reply = Join({Header(id, 1, 1), Question("127.0.0.1"), Record(1, {127, 0, 0, 2})});
        // The record still announces 4 bytes of address but 2 are left. It is reported as invalid
        // although the AAAA reply has already used up the query, so the layout is checked even
        // when no answer is awaited.
        reply.resize(reply.size() - 2);
        test::SendUdp(server.fd, reply, server.query.fromIp.c_str(), server.query.fromPort);
        WaitAndRead(r);
    }
    EXPECT_EQ(log(), "DNS response without host address ignored\nInvalid DNS response ignored\n");

    // The AAAA answer was the one answer to that query; the next poll asks again.
    clock.Advance(5);
    RunDueTimers(r);
    ASSERT_TRUE(server.Receive());
    // CNAME + A with a new address: the bridge follows it both ways.
    server.Answer({Record(5, Question("alias.example")), Record(1, {127, 0, 0, 2})});
    WaitAndRead(r);
    EXPECT_EQ(log(),
              "DNS response without host address ignored\nInvalid DNS response ignored\n"
              "Changed IP address for 127.0.0.1:7002\n");
    // Sockets at both the old and the new address show where the bridge sends and whom it listens
    // to once the peer has moved.
    const int oldPeer = test::BindUdp("127.0.0.1", kPeerPort);
    const int newPeer = test::BindUdp("127.0.0.2", kPeerPort);
    ASSERT_GE(oldPeer, 0);
    ASSERT_GE(newPeer, 0);
    const Bytes message = {1, 2, 3};
    ReceivedPacket m;
    DescribeMessage(m, message.data(), 3);
    EXPECT_EQ(circuit.Send(r, {SingleNode, 1, 11}, AllRoutersAddress, m), 1);
    test::Datagram d;
    ASSERT_TRUE(test::ReceiveUdp(newPeer, d));
    // The 3-byte message arrives as 19 bytes, so the bridge sends 16 bytes of its own along with
    // it.
    EXPECT_EQ(d.bytes.size(), 19u);
    EXPECT_FALSE(test::Readable(oldPeer, 0));
    const Bytes frame = test::MakeFrame({SingleNode, 1, 11}, {SingleNode, 1, 20}, 0x6003, {7});
    // The same frame is sent from both addresses, so the sender is the one thing that can explain
    // the different results. The first Read also takes the old peer's datagram off the socket, so
    // the second Read gets the new peer's.
    test::SendUdp(oldPeer, frame, "127.0.0.1", kLocalPort);
    ASSERT_TRUE(test::Readable(static_cast<int>(circuit.waitHandle), 1000));
    EXPECT_EQ(circuit.Read(r), nullptr) << "the old address is no longer heard";
    test::SendUdp(newPeer, frame, "127.0.0.1", kLocalPort);
    ASSERT_TRUE(test::Readable(static_cast<int>(circuit.waitHandle), 1000));
    EXPECT_NE(circuit.Read(r), nullptr);

    // The next poll asks again; the same address changes nothing.
    clock.Advance(5);
    RunDueTimers(r);
    ASSERT_TRUE(server.Receive());
    server.Answer({Record(1, {127, 0, 0, 2})});
    WaitAndRead(r);
    EXPECT_EQ(log(),
              "DNS response without host address ignored\nInvalid DNS response ignored\n"
              "Changed IP address for 127.0.0.1:7002\n");
    close(oldPeer);
    close(newPeer);
}

// The body binds fixed ports such as 53 and 7002, so it runs in a namespace of its own where no
// other process holds them.
TEST(DnsRefresh, AddressChangeMovesTheBridge) { IN_FRESH_NAMESPACE(AddressChangeMovesTheBridge()); }

// A router with a bridge circuit (slot 2) to "localhost" and a DNS server on
// 127.0.0.1:53, plus two sockets a forger sends from: another host's port 53
// and another port of the server's host.
struct LiveDns {
    FakeClock clock;
    std::unique_ptr<test::TestRouter> t = test::MakeTestRouter(clock);
    Router& r = *t->router;
    Circuit& circuit = r.circuits[2];
    Responder server;
    int otherHost = test::BindUdp("127.0.0.2", 53);
    int otherPort = test::BindUdp("127.0.0.1", 5353);
    // Poll adds to this list, and the identifiers are examined together once all cases have run.
    std::vector<uint16_t> ids;  // of every query the server received
    // Length of the log text already handed out by NewLog.
    size_t logSeen = 0;

    ~LiveDns() {
        close(otherHost);
        close(otherPort);
    }
    // Returns false if a socket could not be bound, the port did not open, DNS did not start, or
    // "localhost" did not resolve to 127.0.0.1. The NewLog call discards the startup lines so that
    // they don't count against the first case.
    bool Start() {
        r.config.DnsConfigured = true;
        r.config.BridgeConfigured = true;
        r.config.dnsServer = "127.0.0.1";
        r.config.dnsPoll = 5;
        r.circuits.count = 2;
        r.circuits[1].slot = 1;
        circuit.slot = 2;
        CreateBridgeCircuit(r, circuit, "localhost", kPeerPort, kLocalPort, 3);
        if (server.fd < 0 || otherHost < 0 || otherPort < 0) return false;
        if (circuit.port->ops->Open(r, *circuit.port) != 1) return false;
        StartDns(r);
        NewLog();
        return r.dnsHandle != kNoWaitHandle && Peer() == "127.0.0.1:7002";
    }
    BridgePortState& State() { return static_cast<BridgePortState&>(*circuit.port->state); }
    // Runs the next poll; the identifier of the query the server received.
    uint16_t Poll() {
        clock.Advance(5);
        RunDueTimers(r);
        if (!server.Receive()) {
            ADD_FAILURE() << "no query reached the server";
            return 0;
        }
        const uint16_t id = static_cast<uint16_t>(server.query.bytes[0] | server.query.bytes[1] << 8);
        ids.push_back(id);
        return id;
    }
    // Sends to the source of the latest query, which is the router's DNS socket, so a Poll has to
    // come first. The from socket decides which address and port the router sees as the sender.
    void Deliver(int from, const Bytes& datagram) {
        test::SendUdp(from, datagram, server.query.fromIp.c_str(), server.query.fromPort);
        WaitAndRead(r);
    }
    // Returns the text added since the previous call and moves the mark, so calling it also serves
    // to discard lines that a test does not care about.
    std::string NewLog() {
        const std::string all = WithoutStamps(test::ReadLog(t->logFile));
        const std::string fresh = all.substr(logSeen);
        logSeen = all.size();
        return fresh;
    }
    // Writes the address straight into the port state, bypassing the DNS path, so no change is
    // logged.
    void ResetPeer() {
        const uint8_t start[4] = {127, 0, 0, 1};
        State().peer = MakeIpv4SocketAddress(start, kPeerPort);
    }
    std::string Peer() {
        const Ipv4SocketAddress& a = State().peer;
        return std::to_string(a.address[0]) + "." + std::to_string(a.address[1]) + "." +
               std::to_string(a.address[2]) + "." + std::to_string(a.address[3]) + ":" +
               std::to_string(ntohs(a.portNetworkOrder));
    }
};

// A question for name with the given type and class.
Bytes Ask(const char* name, uint16_t type = 1, uint16_t qclass = 1) {
    Bytes q = Question(name);
    PutBe16(&q[q.size() - 4], type);
    PutBe16(&q[q.size() - 2], qclass);
    return q;
}
// Takes both counts from the lists, so they agree with the contents and a rejected reply is
// rejected for what it says, not for its layout.
Bytes Reply(uint16_t id, std::initializer_list<Bytes> questions, std::initializer_list<Bytes> records) {
    Bytes reply = Header(id, static_cast<int>(questions.size()), static_cast<int>(records.size()));
    for (const Bytes& q : questions) reply.insert(reply.end(), q.begin(), q.end());
    for (const Bytes& a : records) reply.insert(reply.end(), a.begin(), a.end());
    return reply;
}

// Sends one datagram per case and checks that the peer moves just when source, identifier,
// question and timing all fit. All cases share one router, so each begins with its own poll and
// restores the peer before the datagram that counts.
void OnlyTheAnswerToTheOutstandingQueryIsTaken() {
    LiveDns d;
    ASSERT_TRUE(d.Start()) << d.NewLog();
    enum From { Server, OtherHost, OtherPort };
    enum When { Outstanding, AfterTheAnswer, AfterAnAnswerWithoutAddress, AfterTheNextPoll };
    const Bytes toThree = Record(1, {127, 0, 0, 3});
    const std::string changed = "Changed IP address for localhost:7002\n";
    const struct {
        const char* what;
        From from;
        When when;
        // A function rather than ready-made bytes, because the identifier is unknown until the
        // case has polled. In the altered ones, id ^ 0x0100 flips a bit of the second byte and id
        // ^ 0x0003 turns slot 2 into 1.
        std::function<Bytes(uint16_t id)> reply;  // given the identifier of the query it answers
        std::string log;
        bool moves;  // to 127.0.0.3
    } cases[] = {
        {"the server's answer", Server, Outstanding,
         [&](uint16_t id) { return Reply(id, {Ask("localhost")}, {toThree}); }, changed, true},
        {"the name in other case", Server, Outstanding,
         [&](uint16_t id) { return Reply(id, {Ask("LocalHost")}, {toThree}); }, changed, true},
        {"the answer from another host", OtherHost, Outstanding,
         [&](uint16_t id) { return Reply(id, {Ask("localhost")}, {toThree}); }, "", false},
        {"an empty datagram from another host", OtherHost, Outstanding, [](uint16_t) { return Bytes(); }, "",
         false},
        {"a datagram too long for the buffer from another port", OtherPort, Outstanding,
         [](uint16_t) { return Bytes(2000, 0); }, "", false},
        {"a short datagram from another port", OtherPort, Outstanding, [](uint16_t) { return Bytes(5, 0); }, "",
         false},
        {"an empty datagram from the server", Server, Outstanding, [](uint16_t) { return Bytes(); },
         "Failed to read DNS response\n", false},
        {"a datagram too long for the buffer from the server", Server, Outstanding,
         [](uint16_t) { return Bytes(2000, 0); }, "Failed to read DNS response\n", false},
        {"a second answer once one was taken", Server, AfterTheAnswer,
         [&](uint16_t id) { return Reply(id, {Ask("localhost")}, {toThree}); }, "", false},
        {"a second answer after one without an address", Server, AfterAnAnswerWithoutAddress,
         [&](uint16_t id) { return Reply(id, {Ask("localhost")}, {toThree}); }, "", false},
        {"the previous query's answer after the next poll", Server, AfterTheNextPoll,
         [&](uint16_t id) { return Reply(id, {Ask("localhost")}, {toThree}); }, "", false},
        {"another random byte", Server, Outstanding,
         [&](uint16_t id) { return Reply(id ^ 0x0100, {Ask("localhost")}, {toThree}); }, "", false},
        {"another slot", Server, Outstanding,
         [&](uint16_t id) { return Reply(id ^ 0x0003, {Ask("localhost")}, {toThree}); }, "", false},
        {"another name", Server, Outstanding,
         [&](uint16_t id) { return Reply(id, {Ask("evil.example")}, {toThree}); }, "", false},
        {"a name that only begins like ours", Server, Outstanding,
         [&](uint16_t id) { return Reply(id, {Ask("localhost.example")}, {toThree}); }, "", false},
        {"a name that is a part of ours", Server, Outstanding,
         [&](uint16_t id) { return Reply(id, {Ask("local")}, {toThree}); }, "", false},
        {"an AAAA question", Server, Outstanding,
         [&](uint16_t id) { return Reply(id, {Ask("localhost", 28)}, {toThree}); }, "", false},
        {"a question of class CH", Server, Outstanding,
         [&](uint16_t id) { return Reply(id, {Ask("localhost", 1, 3)}, {toThree}); }, "", false},
        {"no question", Server, Outstanding, [&](uint16_t id) { return Reply(id, {}, {toThree}); }, "", false},
        {"a second question", Server, Outstanding,
         [&](uint16_t id) { return Reply(id, {Ask("localhost"), Ask("evil.example")}, {toThree}); }, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uint16_t id = d.Poll();
        if (c.when == AfterTheAnswer) {
            d.Deliver(d.server.fd, Reply(id, {Ask("localhost")}, {Record(1, {127, 0, 0, 2})}));
            EXPECT_EQ(d.Peer(), "127.0.0.2:7002") << "the first answer is taken";
        } else if (c.when == AfterAnAnswerWithoutAddress) {
            d.Deliver(d.server.fd, Reply(id, {Ask("localhost")}, {Record(28, Bytes(16, 1))}));
            EXPECT_EQ(d.NewLog(), "DNS response without host address ignored\n");
        } else if (c.when == AfterTheNextPoll) {
            // A next query that happened to draw the same identifier could
            // not be told from the previous one: poll until it differs.
            for (int i = 0; i < 8 && d.Poll() == id; ++i) {
            }
        }
        // Done after the preliminary answer and polls, so that the checks below see the effect of
        // the final datagram alone.
        d.ResetPeer();
        d.NewLog();
        const int from = c.from == Server ? d.server.fd : c.from == OtherHost ? d.otherHost : d.otherPort;
        d.Deliver(from, c.reply(id));
        EXPECT_EQ(d.NewLog(), c.log);
        EXPECT_EQ(d.Peer(), c.moves ? "127.0.0.3:7002" : "127.0.0.1:7002");
    }

    // Every identifier names the slot in its first byte; the second byte is
    // drawn anew for each query, so a forger cannot know it in advance.
    std::set<int> drawn;
    for (uint16_t id : d.ids) {
        EXPECT_EQ(id & 0xFF, 2) << std::hex << id;
        drawn.insert(id >> 8);
    }
    // Chance repeats are allowed for. The 20 cases and at least one extra poll give 21 or more
    // identifiers; for 21 the bound is 10, so 11 different bytes are enough, while a constant byte
    // fails.
    EXPECT_GT(drawn.size(), d.ids.size() / 2) << "of " << d.ids.size() << " queries";
}

TEST(DnsRefresh, OnlyTheAnswerToTheOutstandingQueryIsTaken) {
    IN_FRESH_NAMESPACE(OnlyTheAnswerToTheOutstandingQueryIsTaken());
}

// When the server name does not resolve, StartDns must log it once and leave the refresh off. The
// circuit is configured and opened as usual, so the lack of queries comes from the server name
// alone.
void UnresolvableServerLeavesRefreshInactive() {
    FakeClock clock;
    auto t = test::MakeTestRouter(clock);
    Router& r = *t->router;
    r.config.DnsConfigured = true;
    r.config.BridgeConfigured = true;
    // The .invalid top-level domain is reserved and does not resolve, so the lookup fails wherever
    // the test runs.
    r.config.dnsServer = "no-such-server.invalid";
    r.config.dnsPoll = 5;
    r.circuits.count = 1;
    Circuit& circuit = r.circuits[1];
    circuit.slot = 1;
    CreateBridgeCircuit(r, circuit, "127.0.0.1", kPeerPort, kLocalPort, 3);
    ASSERT_EQ(circuit.port->ops->Open(r, *circuit.port), 1);
    // Listens where a query would go if the router fell back to the local host, so that the check
    // for silence has something to observe.
    Responder server;
    ASSERT_GE(server.fd, 0);
    StartDns(r);
    EXPECT_FALSE(r.dns.haveServer);
    EXPECT_EQ(r.dnsHandle, kNoWaitHandle);
    const std::string log = WithoutStamps(test::ReadLog(t->logFile));
    // The error number is left out of the comparison, and the whole log is printed if the text is
    // absent.
    EXPECT_NE(log.find("Sockets: gethostbyname error "), std::string::npos) << log;
    EXPECT_NE(log.find("DNS server no-such-server.invalid cannot be resolved, DNS refresh is inactive\n"),
              std::string::npos)
        << log;
    // Three full poll periods pass. The log must then equal the earlier copy, so the polls do not
    // even attempt a send, which would have added a sendto error line.
    for (int i = 0; i < 3; ++i) {
        clock.Advance(5);
        RunDueTimers(r);
    }
    EXPECT_FALSE(test::Readable(server.fd, 100)) << "no query may go out";
    EXPECT_EQ(WithoutStamps(test::ReadLog(t->logFile)), log) << "polls stay quiet";
}

TEST(DnsRefresh, UnresolvableServerLeavesRefreshInactive) {
    IN_FRESH_NAMESPACE(UnresolvableServerLeavesRefreshInactive());
}

}  // namespace
}  // namespace norvane
