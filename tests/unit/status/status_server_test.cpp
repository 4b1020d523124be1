// The status server driven by hand on loopback sockets, with the fake clock
// moving its time-outs.
#include "status/status_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "router.h"
#include "routing/routing_database.h"
#include "support/sim_network.h"

namespace norvane {
namespace {

// Each test acts as a real TCP client on loopback and gives the server its turns itself, by
// calling ServeStatus or ServeStatusWhenDue. The fixture opens the server on a port picked
// beforehand and owns the client sockets until TearDown. The server's time-outs follow the fake
// clock, while the polls in the reading helpers wait in real time. Between turns the tests read
// StatusWaitHandles and StatusWaitLimitMs to see what a waiting loop would watch and for how long.
uint16_t FreeTcpPort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still 0, so the system picks an unused port; getsockname then reads back which
    // one.
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    close(s);
    return ntohs(a.sin_port);
}

class StatusServerTest : public ::testing::Test {
protected:
    FakeClock clock;
    // Built from the clock, so it must stay declared after it; r below refers into this object in
    // turn.
    std::unique_ptr<test::TestRouter> t = test::MakeTestRouter(clock);
    Router& r = *t->router;
    uint16_t port = FreeTcpPort();
    std::vector<int> clients;

    void SetUp() override {
        InitRouting(r);
        r.config.StatusConfigured = true;
        r.config.statusPort = port;
        // A failure here makes gtest skip the test body, but TearDown still runs.
        ASSERT_EQ(OpenStatusServer(r), 1) << test::ReadLog(t->logFile);
    }
    void TearDown() override {
        for (int c : clients) close(c);
        CloseStatusServer(r);
    }

    // The kernel completes the connection into the listen queue, so this returns before the server
    // has had a turn. A receiveBuffer of 0 keeps the system's default size.
    int Connect(int receiveBuffer = 0) {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        // Set before connect, because the handshake already announces a window based on this
        // buffer.
        if (receiveBuffer) setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        clients.push_back(s);
        return s;
    }
    // Taking the socket off the list keeps TearDown from closing the same number twice, which
    // could by then belong to another socket.
    void CloseClient(int s) {
        close(s);
        std::erase(clients, s);
    }
    // ASSERT_EQ leaves only this helper on failure; the calling test goes on.
    static void Send(int s, const std::string& text) { ASSERT_EQ(send(s, text.data(), text.size(), 0), static_cast<ssize_t>(text.size())); }
    // Whether the server has closed its side: the client reads to the end without waiting.
    static bool ClosedByServer(int s) {
        char buffer[65536];
        for (;;) {
            pollfd p{s, POLLIN, 0};
            // A pause of 100 ms counts as still open. Data read on the way is thrown away, so an
            // answer cannot be checked after this call.
            if (poll(&p, 1, 100) <= 0) return false;
            const ssize_t n = recv(s, buffer, sizeof buffer, 0);
            if (n <= 0) return true;
        }
    }
    // Returns what arrived up to the server's end of the stream, an error or one second of
    // silence; the caller cannot tell which of them ended it.
    static std::string ReadAll(int s) {
        std::string out;
        char buffer[65536];
        for (;;) {
            pollfd p{s, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0) return out;
            const ssize_t n = recv(s, buffer, sizeof buffer, 0);
            if (n <= 0) return out;
            out.append(buffer, static_cast<size_t>(n));
        }
    }
};

TEST_F(StatusServerTest, RequestInPiecesIsAnsweredAndTheConnectionEnds) {
    const int c = Connect();
    Send(c, "GET /status.json HTT");
    ServeStatus(r);
    WaitHandle handles[kMaxStatusWaitHandles];
    EXPECT_EQ(StatusWaitHandles(r, handles), 2) << "the listener and the connection being read";
    // Agrees with SilentConnectionIsClosedAfterFiveSeconds, where a connection survives 5 seconds
    // and is gone at 6.
    EXPECT_EQ(StatusWaitLimitMs(r), 6000) << "the loop waits no longer than its time-out";
    // Only this piece brings the blank line that ends the request's headers.
    Send(c, "P/1.1\r\nHost: x\r\n\r\n");
    ServeStatus(r);
    const std::string answer = ReadAll(c);
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins
    // with".
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n", 0), 0u) << answer.substr(0, 200);
    EXPECT_NE(answer.find("\"address\": \"1.11\""), std::string::npos);
    EXPECT_EQ(StatusWaitHandles(r, handles), 2) << "answered; read to the end until the client closes";
    EXPECT_EQ(StatusWaitLimitMs(r), 1000) << "or for a second at most";
    CloseClient(c);
    ServeStatus(r);
    EXPECT_EQ(StatusWaitHandles(r, handles), 1);
    EXPECT_EQ(StatusWaitLimitMs(r), -1) << "no connection, no time-out to watch";
}

TEST_F(StatusServerTest, HeadGetsTheHeadOfGetsAnswer) {
    const int get = Connect();
    Send(get, "GET /status.json HTTP/1.1\r\n\r\n");
    const int head = Connect();
    Send(head, "HEAD /status.json HTTP/1.1\r\n\r\n");
    const int other = Connect();
    Send(other, "DELETE / HTTP/1.1\r\n\r\n");
    ServeStatus(r);
    const std::string full = ReadAll(get);
    ASSERT_EQ(full.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << full.substr(0, 200);
    // The + 4 keeps the blank line itself: HEAD must return the same header bytes as GET and then
    // stop.
    EXPECT_EQ(ReadAll(head), full.substr(0, full.find("\r\n\r\n") + 4));
    const std::string refused = ReadAll(other);
    EXPECT_EQ(refused.rfind("HTTP/1.1 405 Method Not Allowed\r\n", 0), 0u) << refused;
    EXPECT_NE(refused.find("\r\nAllow: GET, HEAD\r\n"), std::string::npos) << refused;
}

// Clients that reconnect as soon as they have their answer: the places of
// the connections they closed go to their new ones, even when the server
// sees the closes and the new connections in the same turn.
TEST_F(StatusServerTest, PlacesOfClosedConnectionsGoToWaitingClients) {
    for (int i = 0; i < kMaxStatusConnections; ++i) {
        const int c = Connect();
        Send(c, "GET /status.json HTTP/1.1\r\n\r\n");
        ServeStatus(r);
        EXPECT_EQ(ReadAll(c).rfind("HTTP/1.1 200 ", 0), 0u) << i;
        CloseClient(c);
    }
    std::vector<int> again;
    for (int i = 0; i < kMaxStatusConnections; ++i) {
        again.push_back(Connect());
        Send(again.back(), "GET /status.json HTTP/1.1\r\n\r\n");
    }
    // No turn has run since the last client of the first round closed, so this single turn must
    // free that place and still take in and answer every new connection.
    ServeStatus(r);
    for (int i = 0; i < kMaxStatusConnections; ++i) EXPECT_EQ(ReadAll(again[i]).rfind("HTTP/1.1 200 ", 0), 0u) << i;
}

// Answered clients that keep their connections open hold their places for
// a second, not for the whole time-out; a new client waits for a place
// meanwhile instead of being refused.
TEST_F(StatusServerTest, AnsweredConnectionGivesUpItsPlaceAfterOneSecond) {
    for (int i = 0; i < kMaxStatusConnections; ++i) {
        const int c = Connect();
        Send(c, "GET /status.json HTTP/1.1\r\n\r\n");
        ServeStatus(r);
        EXPECT_EQ(ReadAll(c).rfind("HTTP/1.1 200 ", 0), 0u) << i;
    }
    // This connect succeeds although no place is free, because the connection rests in the listen
    // queue.
    const int waiting = Connect();
    Send(waiting, "GET /status.json HTTP/1.1\r\n\r\n");
    ServeStatus(r);
    pollfd p{waiting, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 100), 0) << "neither answered nor refused while every place is held";
    WaitHandle handles[kMaxStatusWaitHandles];
    // Compare BeyondSixteenConnectionsClosedAtOnce: there the places are held by clients that sent
    // nothing, and the listener is still counted on top of them.
    EXPECT_EQ(StatusWaitHandles(r, handles), kMaxStatusConnections) << "the listener is not waited on meanwhile";
    EXPECT_EQ(StatusWaitLimitMs(r), 1000);
    // 999 ms and then 1 ms pin the limit to exactly 1000: at 999 every place is still held, and
    // the next millisecond frees them.
    clock.AdvanceMs(999);
    ServeStatusWhenDue(r);
    EXPECT_EQ(StatusWaitHandles(r, handles), kMaxStatusConnections);
    clock.AdvanceMs(1);
    // The same turn has to drop the old connections, accept the waiting one and answer it.
    ServeStatusWhenDue(r);
    EXPECT_EQ(ReadAll(waiting).rfind("HTTP/1.1 200 ", 0), 0u);
    EXPECT_EQ(StatusWaitHandles(r, handles), 2) << "the listener and the one answered";
}

TEST_F(StatusServerTest, SilentConnectionIsClosedAfterFiveSeconds) {
    const int c = Connect();
    // Takes the connection in before the clock moves, so that the following seconds count against
    // it.
    ServeStatus(r);
    clock.Advance(5);
    ServeStatusWhenDue(r);
    EXPECT_FALSE(ClosedByServer(c));
    clock.Advance(1);
    ServeStatusWhenDue(r);
    EXPECT_TRUE(ClosedByServer(c));
}

TEST_F(StatusServerTest, BeyondSixteenConnectionsClosedAtOnce) {
    std::vector<int> held;
    for (int i = 0; i < kMaxStatusConnections + 2; ++i) {
        held.push_back(Connect());
        // Each turn leaves the connection open and unanswered, since no request was sent; the last
        // two find every place taken.
        ServeStatus(r);  // the listen queue is short: take each one in
    }
    for (int i = 0; i < kMaxStatusConnections; ++i) EXPECT_FALSE(ClosedByServer(held[i])) << i;
    EXPECT_TRUE(ClosedByServer(held[kMaxStatusConnections]));
    EXPECT_TRUE(ClosedByServer(held[kMaxStatusConnections + 1]));
    WaitHandle handles[kMaxStatusWaitHandles];
    EXPECT_EQ(StatusWaitHandles(r, handles), 1 + kMaxStatusConnections);
}

// A client that asks for a large answer and never reads: the router does not
// wait for it, retries the write now and then, and drops it at its time-out.
TEST_F(StatusServerTest, ClientThatNeverReadsIsDropped) {
    // Fills the routing and adjacency tables to make the answer long. It must exceed what the
    // socket buffers of both sides can hold, or the server could finish writing without the client
    // reading.
    for (int n = 1; n < kNodeRows; ++n) {
        r.routing.Reach[n] = 1;
        r.routing.Minhop[n] = 2;
        r.routing.Mincost[n] = 10;
    }
    for (int slot = kFirstEndnodeSlot; slot <= kLastAdjacencySlot; ++slot) {
        r.adjacencies[slot].type = Endnode;
        // The last field counts from 1: the first slot gets 1, the next 2, so no two adjacencies
        // share an address.
        r.adjacencies[slot].address = StationAddress{SingleNode, 1, slot - kFirstEndnodeSlot + 1};
    }
    // A small receive buffer makes the server's writes stall early.
    const int c = Connect(1024);
    Send(c, "GET /status.json HTTP/1.1\r\n\r\n");
    ServeStatus(r);
    EXPECT_EQ(StatusWaitLimitMs(r), 100) << "an answer waits for room";
    WaitHandle handles[kMaxStatusWaitHandles];
    EXPECT_EQ(StatusWaitHandles(r, handles), 1) << "a connection being answered is not waited on";
    ServeStatusWhenDue(r);  // tried again, still no room
    EXPECT_EQ(StatusWaitLimitMs(r), 100);
    clock.Advance(6);
    ServeStatusWhenDue(r);
    EXPECT_EQ(StatusWaitLimitMs(r), -1);
    // The client reads here for the first time: it drains what had been buffered and must then
    // meet the end of the connection.
    EXPECT_TRUE(ClosedByServer(c));
}

TEST_F(StatusServerTest, SecondServerOnTheSamePortIsRefusedWithItsLine) {
    FakeClock other;
    auto t2 = test::MakeTestRouter(other);
    t2->router->config.StatusConfigured = true;
    t2->router->config.statusPort = port;
    // The fixture's own server already listens on this port.
    EXPECT_EQ(OpenStatusServer(*t2->router), 0);
    const std::string log = test::WithoutStamps(test::ReadLog(t2->logFile));
    // The system's reason stands between the port and the closing words, so only the fixed text on
    // either side is compared.
    EXPECT_EQ(log.rfind("Cannot listen for status on 127.0.0.1:" + std::to_string(port) + ": ", 0), 0u) << log;
    EXPECT_NE(log.find(", status page not started\n"), std::string::npos) << log;
    EXPECT_EQ(t2->router->status, nullptr);
}

}  // namespace
}  // namespace norvane
