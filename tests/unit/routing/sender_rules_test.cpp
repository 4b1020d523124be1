// Routes count only from a router adjacency that is up, and only when its
// message comes in on that adjacency's circuit; every routing message is
// counted on the circuit it came in on.
#include "adjacency/adjacency_table.h"
#include "routing_fixture.h"
#include "unit/adjacency/hello_frames.h"

namespace norvane::test {
namespace {

using RoutingCounter = uint64_t CircuitCounters::*;

constexpr RoutingCounter kRoutingCounters[] = {
    &CircuitCounters::routingTaken,        &CircuitCounters::routingNotUp,
    &CircuitCounters::routingOtherCircuit, &CircuitCounters::routingSourceMismatch,
    &CircuitCounters::routingLevel2AtLevel1,
};

const StationAddress kSender{SingleNode, 1, 50};

class SenderRules : public RoutingFixture {
protected:
    // A message dispatched as received on circuit `arrival` in a frame from `from`.
    void Deliver(const std::vector<uint8_t>& message, int arrival, const StationAddress& from = kSender) {
        frame_ = Frame(from, message);
        ReceivedPacket packet;
        packet.raw = frame_.data();
        packet.rawLength = static_cast<int32_t>(frame_.size());
        DecodeFrame(packet);
        DispatchMessage(r(), r().circuits[arrival], packet);
    }

    // Exactly `expected` went up by one on circuit `arrival`, nothing else anywhere.
    void ExpectCounted(int arrival, RoutingCounter expected) {
        for (int s = 1; s <= r().circuits.count; ++s)
            for (const RoutingCounter& c : kRoutingCounters)
                EXPECT_EQ(r().circuits[s].counters.*c, s == arrival && c == expected ? 1u : 0u)
                    << "circuit " << s << " counter " << (&c - kRoutingCounters);
    }

private:
    std::vector<uint8_t> frame_;
};

TEST_F(SenderRules, OnlyAnUpRouterAdjacencyOnTheArrivalCircuitIsHeard) {
    struct Case {
        const char* what;
        int slot;  // where 1.50 is placed; 0 for nowhere
        int32_t type;
        int circuit;
        int isUp;
        bool used;
        RoutingCounter counter;
    } cases[] = {
        {"up, on the arrival circuit", 17, Level2Router, 1, 1, true, &CircuitCounters::routingTaken},
        {"not up, on the arrival circuit", 17, Level2Router, 1, 0, false, &CircuitCounters::routingNotUp},
        {"up, on another circuit", 17, Level2Router, 2, 1, false, &CircuitCounters::routingOtherCircuit},
        {"not up, on another circuit", 17, Level2Router, 2, 0, false, &CircuitCounters::routingOtherCircuit},
        {"no adjacency", 0, Free, 1, 0, false, &CircuitCounters::routingNotUp},
        {"an end node", 60, Endnode, 1, 1, false, &CircuitCounters::routingNotUp},
    };
    for (uint8_t flags : {uint8_t{7}, uint8_t{9}}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.what << ", flags " << int(flags));
            Build(1, 1, 2, 2);
            if (c.slot != 0) Place(c.slot, c.type, 1, 50, c.circuit, c.isUp);
            ClearFlags();
            Deliver(MakeRoutingMessage(flags, 1, 50, {{5, {Encode(1, 1)}}}), 1);
            const int32_t reach = flags == 7 ? db().Reach[5] : db().AReach[5];
            EXPECT_EQ(reach, c.used ? 1 : 0);
            EXPECT_EQ(flags == 7 ? NodeFlagsSet(5) : AreaFlagsSet(5), c.used ? kCircuitSlots : 0);
            ExpectCounted(1, c.counter);
            EXPECT_EQ(Log(), "");
        }
    }
}

TEST_F(SenderRules, ASourceFieldNamingAnotherStationIsCountedWhereItCameIn) {
    Build(1, 1, 2, 2);
    Place(17, Level2Router, 1, 50, 2);
    Deliver(MakeRoutingMessage(7, 1, 50, {{5, {Encode(1, 1)}}}), 2, StationAddress{SingleNode, 1, 51});
    EXPECT_EQ(db().Reach[5], 0);
    ExpectCounted(2, &CircuitCounters::routingSourceMismatch);
    EXPECT_EQ(Log(), "Routing message from 1.51 names 1.50 as its source, dropped\n");
}

// What a router offered before its adjacency came up is held in its column,
// and counts from the moment the adjacency is up; its column is chosen
// neither for a route nor at a tie among unreachable offers while it is down.
TEST_F(SenderRules, HeldOffersCountOnceTheAdjacencyIsUp) {
    for (int level = 1; level <= 2; ++level) {
        SCOPED_TRACE(level);
        Build(1, 11, level, 2);
        r().AdjacencyChangeHook = AdjacencyStateChanged;
        RouterHelloReceived(r(), kSender, r().circuits[1], level == 2 ? Level2Router : Level1Router, 64, 15,
                            nullptr, 0);
        Adjacency* a = FindAdjacency(r(), kSender);
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(a->isUp, 0);
        Deliver(MakeRoutingMessage(7, 1, 50, {{150, {Encode(0, 1), Encode(Infh, Infc)}}}), 1);
        if (level == 2) Deliver(MakeRoutingMessage(9, 1, 50, {{7, {Encode(0, 1)}}}), 1);
        EXPECT_EQ(db().Cost[150][a->slot], 4);
        EXPECT_EQ(db().Reach[150], 0);
        EXPECT_NE(db().OA[151], a->slot);  // all unreachable: the down column loses even the tie
        EXPECT_EQ(r().circuits[1].counters.routingNotUp, level == 2 ? 2u : 1u);

        const std::vector<RsEntry> listsUs = {{OwnAddress(r()), 0x80 | 64}};
        const std::vector<uint8_t> hello = RouterHello(kSender, level == 2 ? 1 : 2, 64, listsUs);
        RouterHelloReceived(r(), kSender, r().circuits[1], a->type, 64, 15, hello.data() + 27, 1);
        ASSERT_EQ(a->isUp, 1);
        EXPECT_EQ(db().Reach[150], 1);
        EXPECT_EQ(db().OA[150], a->slot);
        EXPECT_EQ(db().Mincost[150], 4);
        EXPECT_EQ(db().AReach[7], level == 2 ? 1 : 0);
    }
}

TEST_F(SenderRules, Level2MessagesAtALevel1RouterAreCountedWithoutALine) {
    const std::vector<std::vector<uint8_t>> messages = {
        MakeRoutingMessage(9, 1, 50, {{5, {Encode(1, 1)}}}),
        {0x09, 0x32, 0x04, 0},  // too short to parse: still no line
    };
    for (int level = 1; level <= 2; ++level) {
        SCOPED_TRACE(level);
        Build(1, 1, level, 2);
        Place(17, level == 2 ? Level2Router : Level1Router, 1, 50, 2);
        for (const auto& m : messages) Deliver(m, 2);
        EXPECT_EQ(r().circuits[2].counters.routingLevel2AtLevel1, level == 1 ? 2u : 0u);
        EXPECT_EQ(r().circuits[1].counters.routingLevel2AtLevel1, 0u);
        EXPECT_EQ(db().AReach[5], level == 2 ? 1 : 0);
        EXPECT_EQ(Log(), level == 1 ? "" : "Routing message too short\n");
    }
}

}  // namespace
}  // namespace norvane::test
