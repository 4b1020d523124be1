// Routers on in-memory circuits with one fake clock: how they find each other,
// lose each other and share the designated router's office.
#include <algorithm>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adjacency/circuit_link.h"
#include "sched/mainloop.h"
#include "unit/adjacency/hello_frames.h"

namespace norvane::test {
namespace {

bool Has(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

size_t Count(const std::string& log, const std::string& text) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
}

// The shutdown half of Run, without waiting in a main loop.
void ShutDown(Router& r) {
    // The flag goes up first, so a message arriving from here on is not handled. The loop reads
    // t->next after cancelling t, so cancelling must leave the timer's link in place.
    r.ShuttingDown = true;
    for (Timer* t = r.timers.head; t; t = t->next) CancelTimer(*t);
    RunDueTimers(r);
    r.DesignatedRouterOps.shutDown(r);
}

// Frames a router sent on a segment to one destination, from trace index `from` on.
std::vector<std::vector<uint8_t>> Sent(const MemorySegment& s, Router& sender,
                                       const StationAddress& to, size_t from = 0) {
    uint8_t dest[6];
    EncodeStationAddress(to, dest);
    std::vector<std::vector<uint8_t>> out;
    // Matches the sender and the first six bytes, the destination, and nothing else. The result
    // can therefore mix hellos with other messages to the same address; callers that want hellos
    // alone test byte 16, the flags byte after the frame header.
    for (size_t i = from; i < s.trace.size(); ++i)
        if (s.trace[i].sender == &sender && std::equal(dest, dest + 6, s.trace[i].bytes.begin()))
            out.push_back(s.trace[i].bytes);
    return out;
}

TEST(Neighbours, UpOnlyAfterTheTwoWayTestAndStaysUp) {
    SimNetwork net;
    Router& a = net.AddRouter(1, 11);
    Router& b = net.AddRouter(1, 12);
    MemorySegment& lan = net.AddSegment();
    net.Connect(a, lan);
    net.Connect(b, lan);
    net.StartAll();

    // At the first pass A's empty hello reaches B (not listed: B stays down);
    // B's answer lists A, so A brings B up.
    net.RunFor(1);
    EXPECT_EQ(WithoutStamps(net.LogOf(a)), "Adjacency up 1.12 (Slot 17) on mem1\n");
    EXPECT_FALSE(Has(net.LogOf(b), "Adjacency "));
    // B already holds a slot for A, with isUp 0: hearing a router is enough for an entry, but
    // being listed by it is needed to come up.
    ASSERT_NE(FindAdjacency(b, OwnAddress(a)), nullptr);
    EXPECT_EQ(FindAdjacency(b, OwnAddress(a))->isUp, 0);

    // A tells B of the change with a hello at the next timer pass, not with
    // its next periodic one.
    net.RunFor(1);
    EXPECT_TRUE(Has(WithoutStamps(net.LogOf(b)), "Adjacency up 1.11 (Slot 17) on mem1\n"));

    // 120 seconds is well past the 45 after which a silent neighbour expires, so a single
    // adjacency line on each side means that the periodic hellos keep both up.
    net.RunFor(120);
    EXPECT_EQ(Count(net.LogOf(a), "Adjacency "), 1u);
    EXPECT_EQ(Count(net.LogOf(b), "Adjacency "), 1u);
}

TEST(Neighbours, HellosEveryFifteenSecondsOnEveryCircuit) {
    SimNetwork net;
    Router& a = net.AddRouter(1, 11);
    MemorySegment& one = net.AddSegment();
    MemorySegment& two = net.AddSegment();
    net.Connect(a, one);
    net.Connect(a, two);
    net.StartAll();
    std::vector<int> times[2];
    // The hellos fall in seconds 1, 15, 30 and 45, so 46 one-second steps catch four and stop
    // short of the fifth. The trace size taken before each step limits the search to that second.
    for (int second = 1; second <= 46; ++second) {
        const size_t before[2] = {one.trace.size(), two.trace.size()};
        net.RunFor(1);
        MemorySegment* segments[2] = {&one, &two};
        // A second is noted when exactly one router hello went out on that segment; two in the
        // same second would leave a gap in the times and fail below.
        for (int i = 0; i < 2; ++i)
            if (std::ranges::count_if(Sent(*segments[i], a, AllRoutersAddress, before[i]),
                                      [](const std::vector<uint8_t>& f) { return f[16] == 0x0B; }) == 1)
                times[i].push_back(second);
    }
    for (const auto& t : times) {
        ASSERT_EQ(t.size(), 4u);
        EXPECT_EQ(t[0], 1);  // the first timer pass
        EXPECT_EQ(t[1] - t[0], 14);  // periods count from the due time of start-up
        EXPECT_EQ(t[2] - t[1], 15);
        EXPECT_EQ(t[3] - t[2], 15);
    }
}

TEST(Neighbours, SilentNeighbourExpiresAtThreeListenTimes) {
    SimNetwork net;
    Router& a = net.AddRouter(1, 11);
    Router& b = net.AddRouter(1, 12);
    MemorySegment& lan = net.AddSegment();
    net.Connect(a, lan);
    Circuit& bc = net.Connect(b, lan);
    net.StartAll();
    net.RunFor(20);
    Adjacency* toB = FindAdjacency(a, OwnAddress(b));
    ASSERT_NE(toB, nullptr);
    ASSERT_EQ(toB->isUp, 1);
    MemoryPort(bc).connected = false;  // B falls silent
    // The run is measured from the last hello heard, not from now, because up to a full period may
    // already have passed since then. Copying the value also keeps it after the slot is freed.
    const int64_t heard = toB->lastHeard;
    net.RunFor(static_cast<int>(heard + 45 - net.clock.now));
    // At exactly 45 seconds, three times the listen time of 15, the neighbour is still held; the
    // limit must be exceeded, so it goes at 46.
    EXPECT_NE(FindAdjacency(a, OwnAddress(b)), nullptr);
    EXPECT_FALSE(Has(net.LogOf(a), "Adjacency down"));
    net.RunFor(1);
    EXPECT_EQ(FindAdjacency(a, OwnAddress(b)), nullptr);
    EXPECT_TRUE(Has(WithoutStamps(net.LogOf(a)), "Adjacency down 1.12 (Slot 17) on mem1: not heard for 46 s\n"));
    EXPECT_EQ(a.adjacencies.RouterAdjacencyCount, 0);
}

TEST(Neighbours, ScriptedEndNodeComesAtOnceAndGoesAfterSilence) {
    SimNetwork net;
    Router& a = net.AddRouter(1, 11);
    MemorySegment& lan = net.AddSegment();
    net.Connect(a, lan);
    net.StartAll();
    const StationAddress endnode{SingleNode, 1, 40};
    InjectFrame(lan, Frame(endnode, EndnodeHello(endnode, 3, 10), AllRoutersAddress));
    net.Settle();
    // An end node needs no two-way test, so its first hello brings it up, here without the clock
    // moving.
    EXPECT_EQ(WithoutStamps(net.LogOf(a)), "Adjacency up 1.40 (Slot 51) on mem1\n");
    // The hello gave a listen time of 10, not the usual 15, so the limit is 30 seconds: still
    // there at 30, gone at 31.
    net.RunFor(30);
    EXPECT_NE(FindAdjacency(a, endnode), nullptr);
    net.RunFor(1);
    EXPECT_EQ(FindAdjacency(a, endnode), nullptr);
    EXPECT_TRUE(Has(WithoutStamps(net.LogOf(a)), "Adjacency down 1.40 (Slot 51) on mem1: not heard for 31 s\n"));
}

TEST(Neighbours, EvictionShowsInTheNextHello) {
    SimNetwork net;
    Router& a = net.AddRouter(1, 11);
    MemorySegment& lan = net.AddSegment();
    net.Connect(a, lan);
    net.StartAll();
    // 33 scripted Level 2 routers of area 3; node 3.k has priority 10 + k,
    // except 3.20 which has the lowest priority of all.
    auto priority = [](int k) { return static_cast<uint8_t>(k == 20 ? 5 : 10 + k); };
    // Each hello lists A, so all 33 come up. They fill the slots in order from 17, which puts 3.20
    // in slot 17 + 19 = 36.
    for (int k = 1; k <= 33; ++k) {
        const StationAddress s{SingleNode, 3, k};
        InjectFrame(lan, Frame(s, RouterHello(s, 1, priority(k), {{OwnAddress(a), 0}})));
    }
    net.Settle();
    EXPECT_EQ(Count(net.LogOf(a), "Adjacency up "), 33u);
    const StationAddress newcomer{SingleNode, 4, 1};
    // Priority 30 beats the 5 of 3.20, so the full table gives up that slot although several
    // others hold less than 30 too; the lowest one goes. This hello does not list A, so the
    // newcomer is not up.
    InjectFrame(lan, Frame(newcomer, RouterHello(newcomer, 1, 30)));
    net.Settle();
    EXPECT_TRUE(Has(WithoutStamps(net.LogOf(a)), "Adjacency down 3.20 (Slot 36) on mem1: its slot was given to a router of higher priority\n"));

    const size_t mark = lan.trace.size();
    // Long enough for the next periodic hello, but within the 45 seconds after which the scripted
    // routers, which send nothing more, would expire.
    net.RunFor(15);
    const auto hellos = Sent(lan, a, AllRoutersAddress, mark);
    ASSERT_FALSE(hellos.empty());
    const std::vector<uint8_t>& f = hellos.back();
    ASSERT_EQ(f.size(), 16u + 27 + 7 * 33);
    for (int k = 1; k <= 33; ++k) {
        // Entries follow slot order, so 3.k stands at place k - 1 and the newcomer at the place of
        // 3.20. For k = 1 the last byte is 11 with the up bit, 0x8B.
        const uint8_t* entry = f.data() + 16 + 27 + 7 * (k - 1);
        const StationAddress listed = DecodeStationAddress(entry);
        if (k == 20) {
            EXPECT_TRUE(SameStation(listed, newcomer));
            EXPECT_EQ(entry[6], 30);  // not up
        } else {
            EXPECT_TRUE(SameStation(listed, (StationAddress{SingleNode, 3, k})));
            EXPECT_EQ(entry[6], priority(k) | 0x80);
        }
    }
}

TEST(Neighbours, ElectionFollowsPriorityAndNodeNumber) {
    SimNetwork net;
    Router& a = net.AddRouter(1, 11);
    Router& b = net.AddRouter(1, 12);
    Router& c = net.AddRouter(1, 5, 2, 100);
    MemorySegment& lan = net.AddSegment();
    net.Connect(a, lan);
    net.Connect(b, lan);
    net.Connect(c, lan);
    // C is connected but not started yet, so the first election is between A and B. Their
    // priorities are equal, and B wins with node 12 against 11.
    for (Router* r : {&a, &b}) StartRouter(*r);

    net.RunFor(4);
    EXPECT_FALSE(Has(net.LogOf(b), "designated"));
    net.RunFor(1);
    EXPECT_EQ(Count(net.LogOf(b), "Now the designated router on mem1\n"), 1u);
    EXPECT_FALSE(Has(net.LogOf(a), "designated"));

    // B's hellos to all end nodes: at once, then every 15 seconds; never from A.
    std::vector<int64_t> times;
    const int64_t start = net.clock.now;
    for (int second = 1; second <= 40; ++second) {
        const size_t before = lan.trace.size();
        net.RunFor(1);
        if (!Sent(lan, b, AllEndNodesAddress, before).empty()) times.push_back(net.clock.now - start);
    }
    // The clock is counted from the moment of the election, when B sent its first hello to the end
    // nodes. That one lies before the loop, which is why the total below is 3 and not 2.
    EXPECT_EQ(times, (std::vector<int64_t>{15, 30}));
    EXPECT_TRUE(Sent(lan, a, AllEndNodesAddress).empty());
    ASSERT_FALSE(Sent(lan, b, AllEndNodesAddress).empty());
    EXPECT_EQ(Sent(lan, b, AllEndNodesAddress).size(), 3u);  // the first one at the election

    // A router of higher priority joins and takes the office.
    StartRouter(c);
    net.RunFor(1);
    // B gives way as soon as it hears priority 100, although C has the lower node number 5:
    // priority is compared first. C is checked five seconds later, because a router started just
    // now does not take the office in its first seconds.
    EXPECT_EQ(Count(net.LogOf(b), "No longer the designated router on mem1\n"), 1u);
    net.RunFor(5);
    EXPECT_EQ(Count(net.LogOf(c), "Now the designated router on mem1\n"), 1u);
    EXPECT_FALSE(Has(net.LogOf(a), "designated"));
    const size_t mark = lan.trace.size();
    net.RunFor(30);
    EXPECT_TRUE(Sent(lan, b, AllEndNodesAddress, mark).empty());
    EXPECT_EQ(Sent(lan, c, AllEndNodesAddress, mark).size(), 2u);
    for (Router* r : {&a, &b}) {
        int timers = 0;
        // Losing the office must also remove the timer that sends these hellos, or B would go on
        // sending them beside C. A, which did not hold the office, has no such timer either.
        for (Timer* t = r->timers.head; t; t = t->next) timers += std::string(t->name) == "AllEndNodesHello";
        EXPECT_EQ(timers, 0);
    }
}

TEST(Neighbours, OwnHellosHandedBackMakeNoAdjacency) {
    SimNetwork net;
    Router& a = net.AddRouter(1, 11);
    Router& b = net.AddRouter(1, 12);
    MemorySegment& lan = net.AddSegment();
    net.Connect(a, lan);
    net.Connect(b, lan);
    net.StartAll();
    net.RunFor(20);
    // A bridge that echoes: every hello A sent comes back to it.
    for (const auto& f : Sent(lan, a, AllRoutersAddress)) InjectFrame(lan, f);
    net.Settle();
    EXPECT_EQ(FindAdjacency(a, OwnAddress(a)), nullptr);
    // The one router counted is B, and the single line in the log shows that the echoes neither
    // added a neighbour nor took B down and up again.
    EXPECT_EQ(a.adjacencies.RouterAdjacencyCount, 1);
    EXPECT_EQ(Count(net.LogOf(a), "Adjacency up "), 1u);
}

TEST(Neighbours, ShutdownTakesTheNeighboursAdjacencyDown) {
    SimNetwork net;
    Router& a = net.AddRouter(1, 11);
    Router& b = net.AddRouter(1, 12);
    MemorySegment& lan = net.AddSegment();
    MemorySegment& other = net.AddSegment();
    net.Connect(a, lan);
    net.Connect(a, other);
    net.Connect(b, lan);
    net.StartAll();
    const StationAddress endnode{SingleNode, 1, 40};
    // The end node sits on the second circuit, so the shutdown has a neighbour to take down on
    // each. Its listen time of 600 keeps it from expiring during the run.
    InjectFrame(other, Frame(endnode, EndnodeHello(endnode, 3, 600)));
    net.RunFor(20);
    ASSERT_EQ(FindAdjacency(b, OwnAddress(a))->isUp, 1);

    const std::string before = WithoutStamps(net.LogOf(a));
    const size_t marks[2] = {lan.trace.size(), other.trace.size()};
    ShutDown(a);
    EXPECT_EQ(WithoutStamps(net.LogOf(a)).substr(before.size()),
              "Adjacency down 1.12 (Slot 17) on mem1: shutdown\nAdjacency down 1.40 (Slot 51) on mem2: shutdown\n");
    // The adjacencies go down before this hello is built, so its RS-LIST is empty. That is what
    // tells B, which finds itself no longer listed, without waiting 45 seconds.
    const std::vector<uint8_t> lastHello = {0x0B, 0x02, 0x00, 0x00, 0xAA, 0x00, 0x04, 0x00, 0x0B,
                                            0x04, 0x01, 0xDA, 0x05, 0x40, 0x00, 0x0F, 0x00, 0x00,
                                            0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    MemorySegment* segments[2] = {&lan, &other};
    for (int i = 0; i < 2; ++i) {
        const auto sent = Sent(*segments[i], a, AllRoutersAddress, marks[i]);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(std::vector<uint8_t>(sent[0].begin() + 16, sent[0].end()), lastHello);
        EXPECT_EQ(segments[i]->trace.size(), marks[i] + 1);  // nothing else
    }
    net.Settle();
    EXPECT_TRUE(Has(WithoutStamps(net.LogOf(b)), "Adjacency down 1.11 (Slot 17) on mem1: no longer lists this router\n"));
    // B takes A down but keeps the entry, since A was heard just now; an adjacency that expires
    // loses its slot instead.
    EXPECT_EQ(FindAdjacency(b, OwnAddress(a))->isUp, 0);
}

// The RS-LIST of a router hello frame, as (node, priority and state) pairs.
std::vector<std::pair<int, int>> RsList(const std::vector<uint8_t>& frame) {
    std::vector<std::pair<int, int>> out;
    // Starts after the 16 header bytes and the 27 fixed hello bytes, and stops at the RS-LIST
    // length in byte 26 of the message or at the end of the frame, whichever comes first, so a
    // short frame is not read past its end.
    for (int at = 16 + 27; at + 7 <= static_cast<int>(frame.size()) && at < 16 + 27 + frame[16 + 26]; at += 7)
        out.emplace_back(DecodeStationAddress(frame.data() + at).node, frame[at + 6]);
    return out;
}

TEST(Neighbours, AdjacencyChangesSentAtOnceAtMostOncePerSecondPerCircuit) {
    SimNetwork net;
    Router& a = net.AddRouter(1, 11);
    MemorySegment& one = net.AddSegment();
    MemorySegment& two = net.AddSegment();
    net.Connect(a, one);
    net.Connect(a, two);
    const int64_t start = net.clock.now;
    net.StartAll();
    net.RunFor(3);  // the periodic hellos went out at the first pass
    auto hello = [&](int node, bool listsUs) {
        const StationAddress s{SingleNode, 1, node};
        std::vector<RsEntry> list;
        if (listsUs) list.push_back({OwnAddress(a), 0x80 | 64});
        return Frame(s, RouterHello(s, 2, 20, list));
    };
    const size_t marks[2] = {one.trace.size(), two.trace.size()};
    auto sentOn = [&](MemorySegment& lan) {  // router hellos, not routing messages
        auto frames = Sent(lan, a, AllRoutersAddress, marks[&lan == &one ? 0 : 1]);
        std::erase_if(frames, [](const std::vector<uint8_t>& f) { return f[16] != 0x0B; });
        return frames;
    };

    // A new router: told at the next timer pass, on its circuit only.
    InjectFrame(one, hello(20, false));
    // Settle and RunDueTimers deliver the frame and run the timers without moving the clock, so
    // the steps up to the next RunFor all fall in one second.
    net.Settle();
    RunDueTimers(a);
    ASSERT_EQ(sentOn(one).size(), 1u);
    // The pair is node 20 with priority 20, up bit clear, as its hello did not list A.
    EXPECT_EQ(RsList(sentOn(one)[0]), (std::vector<std::pair<int, int>>{{20, 20}}));
    EXPECT_TRUE(sentOn(two).empty());

    // In the same second: it comes up, another router appears; one hello
    // waits for the next second and carries both. An end node changes nothing.
    InjectFrame(one, hello(20, true));
    InjectFrame(one, hello(21, false));
    const StationAddress endnode{SingleNode, 1, 40};
    InjectFrame(two, Frame(endnode, EndnodeHello(endnode)));
    net.Settle();
    RunDueTimers(a);
    EXPECT_EQ(sentOn(one).size(), 1u);
    EXPECT_TRUE(sentOn(two).empty());
    // The other circuit has a second of its own.
    InjectFrame(two, hello(30, false));
    net.Settle();
    RunDueTimers(a);
    EXPECT_EQ(sentOn(two).size(), 1u);

    net.RunFor(1);
    ASSERT_EQ(sentOn(one).size(), 2u);
    // Node 20 is now up, 0x80 + 20 = 148, and 21 is new and not up. Both changes travel in one
    // hello, built when it is sent and not when the first change came.
    EXPECT_EQ(RsList(sentOn(one)[1]), (std::vector<std::pair<int, int>>{{20, 0x80 | 20}, {21, 20}}));
    EXPECT_EQ(sentOn(two).size(), 1u);

    // The periodic hellos keep their time: 15 seconds after start-up's.
    net.RunFor(static_cast<int>(start + 15 - net.clock.now) - 1);
    EXPECT_EQ(sentOn(one).size(), 2u);
    EXPECT_EQ(sentOn(two).size(), 1u);
    net.RunFor(1);
    EXPECT_EQ(sentOn(one).size(), 3u);
    EXPECT_EQ(sentOn(two).size(), 2u);
}

TEST(Neighbours, LinkDownTakesTheCircuitsNeighboursDownAtOnceAndUpComesBack) {
    SimNetwork net;
    // Priority 100 makes A the designated router, so that losing the link also costs it the
    // office.
    Router& a = net.AddRouter(1, 11, 2, 100);
    Router& b = net.AddRouter(1, 12);
    MemorySegment& lan = net.AddSegment();
    MemorySegment& other = net.AddSegment();
    Circuit& link = net.Connect(a, lan);
    net.Connect(a, other);
    net.Connect(b, lan);
    net.StartAll();
    const StationAddress endnode{SingleNode, 1, 40};
    InjectFrame(lan, Frame(endnode, EndnodeHello(endnode, 3, 600)));
    net.RunFor(20);
    // These checks make sure there is something to lose: both neighbours reachable, by node
    // number, and the office held. Without them the zeros below could pass on a router that
    // learned nothing.
    ASSERT_EQ(FindAdjacency(a, OwnAddress(b))->isUp, 1);
    ASSERT_EQ(a.routing.Reach[12], 1);
    ASSERT_EQ(a.routing.Reach[40], 1);
    ASSERT_EQ(link.isDesignatedRouter, 1);
    const std::string before = WithoutStamps(net.LogOf(a));

    CircuitLinkChanged(a, link, 0);
    // The clock does not move between the call and this check, so the neighbours go down inside
    // the call itself, not by expiry. The link line comes first and the office last.
    EXPECT_EQ(WithoutStamps(net.LogOf(a)).substr(before.size()),
              "Circuit mem1 link down\nAdjacency down 1.12 (Slot 17) on mem1: circuit down\n"
              "Adjacency down 1.40 (Slot 51) on mem1: circuit down\n"
              "No longer the designated router on mem1\n");
    EXPECT_EQ(link.linkUp, 0);
    EXPECT_EQ(link.up, 0);
    EXPECT_EQ(a.routing.Reach[12], 0);
    EXPECT_EQ(a.routing.Reach[40], 0);
    EXPECT_EQ(FindAdjacency(a, OwnAddress(b)), nullptr);
    // Nothing is sent on it while it is down, the periodic hellos included.
    MemoryPort(link).connected = false;
    const size_t mark = lan.trace.size();
    // Two hello periods, so a periodic timer that ignored the state of the circuit would show in
    // the trace.
    net.RunFor(30);
    EXPECT_TRUE(Sent(lan, a, AllRoutersAddress, mark).empty());
    EXPECT_EQ(FindAdjacency(a, OwnAddress(b)), nullptr);

    MemoryPort(link).connected = true;
    const std::string down = WithoutStamps(net.LogOf(a));
    CircuitLinkChanged(a, link, 1);
    EXPECT_EQ(link.linkUp, 1);
    EXPECT_EQ(link.up, 1);
    // A hello at once, without waiting for the period; both sides up again.
    net.RunFor(2);
    const std::string after = WithoutStamps(net.LogOf(a)).substr(down.size());
    // The office comes back directly after the link line, before a neighbour is up, with no new
    // wait of five seconds. The streamed text prints the log if the check fails.
    EXPECT_EQ(after.rfind("Circuit mem1 link up\nNow the designated router on mem1\n", 0), 0u) << after;
    EXPECT_TRUE(Has(after, "Adjacency up 1.12 (Slot 17) on mem1\n")) << after;
    EXPECT_EQ(FindAdjacency(b, OwnAddress(a))->isUp, 1);
    EXPECT_EQ(a.routing.Reach[12], 1);
}

}  // namespace
}  // namespace norvane::test
