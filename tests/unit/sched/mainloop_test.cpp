#include "sched/mainloop.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "adjacency/designated_router.h"
#include "link/frame.h"
#include "platform/wait.h"
#include "router.h"
#include "support/sim_network.h"
#include "support/socket_link.h"
#include "support/temp_file.h"

namespace norvane {
namespace {

using test::AddSocketCircuit;
using test::PendingFrames;
using test::SendToCircuit;
using test::SocketPort;

// A clock that can act when it is read: the main loop reads it before every
// wait, so a test can change the world between two waits on one thread.
struct ScriptedClock final : Clock {
    int64_t now = 1'700'000'000;
    bool useSystemTime = false;
    int reads = 0;
    std::function<void(int)> onRead;
    int64_t Now() override {
        ++reads;
        if (onRead) onRead(reads);
        return useSystemTime ? static_cast<int64_t>(std::time(nullptr)) : now;
    }
};

struct Counter {
    int runs = 0;
    WaitHandle stopOnRun = kNoWaitHandle;
};

void CountingHandler(Router&, Timer&, const char*, void* context) {
    auto* c = static_cast<Counter*>(context);
    ++c->runs;
    if (c->stopOnRun != kNoWaitHandle) SetStopEvent(c->stopOnRun);
}

class MainLoopTest : public ::testing::Test {
protected:
    ScriptedClock clock;
    std::unique_ptr<test::TestRouter> t = test::MakeTestRouter(clock);
    Router& r = *t->router;
    std::vector<int> opened, reads, attempts;

    void SetUp() override { r.stopEvent = CreateStopEvent(); }
    void TearDown() override {
        if (r.stopEvent >= 0) close(static_cast<int>(r.stopEvent));
        if (r.dnsHandle >= 0) close(static_cast<int>(r.dnsHandle));
    }
    Circuit& Add(const std::string& name) {
        Circuit& c = AddSocketCircuit(r, name);
        SocketPort(c).opened = &opened;
        SocketPort(c).reads = &reads;
        SocketPort(c).attempts = &attempts;
        c.waitHandle = SocketPort(c).inside;
        return c;
    }
    std::string LogText() { return test::WithoutStamps(test::ReadLog(t->logFile)); }
};

TEST_F(MainLoopTest, CircuitSignalledWithTheStopIsServedFirstAndAllCircuitsDrain) {
    Circuit& c1 = Add("one");
    Circuit& c2 = Add("two");
    Circuit& c3 = Add("three");
    r.dnsHandle = CreateStopEvent();  // stands for the DNS socket: never signalled here
    for (int i = 0; i < 3; ++i) SendToCircuit(c1);
    SendToCircuit(c2);
    for (int i = 0; i < 2; ++i) SendToCircuit(c3);
    SetStopEvent(r.stopEvent);
    MainLoop(r);
    // One read per circuit per pass, passes until every circuit is empty.
    EXPECT_EQ(reads, (std::vector<int>{1, 2, 3, 1, 3, 1}));
    EXPECT_EQ(PendingFrames(c1) + PendingFrames(c2) + PendingFrames(c3), 0);
    EXPECT_EQ(LogText(), "Handle for one (slot 1) is " + std::to_string(c1.waitHandle) +
                         "\nHandle for two (slot 2) is " + std::to_string(c2.waitHandle) +
                         "\nHandle for three (slot 3) is " + std::to_string(c3.waitHandle) + "\n");
}

// Circuits, then DNS, then stop: with all three signalled all are served in
// that order after one wake-up, and the DNS handle is reset when served.
TEST_F(MainLoopTest, DnsHandleComesAfterTheCircuitsAndBeforeTheStop) {
    Circuit& c1 = Add("one");
    r.dnsHandle = CreateStopEvent();  // stands for the DNS socket's event
    SendToCircuit(c1);
    SetStopEvent(r.dnsHandle);
    SetStopEvent(r.stopEvent);
    MainLoop(r);
    EXPECT_EQ(reads, (std::vector<int>{1}));
    EXPECT_EQ(WaitForMultipleObjects(1, &r.dnsHandle, 0), kWaitTimeout);  // served and reset before the stop
    EXPECT_EQ(WaitForMultipleObjects(1, &r.stopEvent, 0), kWaitTimeout);  // the stop was reset too
}

// Only circuits the wait reported are read, and after the first pass only
// those that gave a frame in the pass before; slot order within every pass.
TEST_F(MainLoopTest, OnlyReadyCircuitsAreReadAndEmptiedOnesAreLeft) {
    Circuit& c1 = Add("one");
    Circuit& c2 = Add("two");
    Circuit& c3 = Add("three");
    Add("four");
    SendToCircuit(c1);
    for (int i = 0; i < 3; ++i) SendToCircuit(c3);
    SetStopEvent(r.stopEvent);
    MainLoop(r);
    EXPECT_EQ(reads, (std::vector<int>{1, 3, 3, 3}));
    // Circuits 2 and 4 never; circuit 1 once empty, circuit 3 once empty after its three.
    EXPECT_EQ(attempts, (std::vector<int>{1, 3, 1, 3, 3, 3}));
    EXPECT_EQ(PendingFrames(c1) + PendingFrames(c2) + PendingFrames(c3), 0);
}

// A port that knows it was left empty saves the empty read; one that cannot
// tell is read until it gives nothing.
TEST_F(MainLoopTest, ACircuitItsPortCallsEmptyIsNotReadAgain) {
    Circuit& c1 = Add("one");
    Circuit& c2 = Add("two");
    SocketPort(c1).tellsWhenEmpty = true;
    for (int i = 0; i < 2; ++i) SendToCircuit(c1);
    SendToCircuit(c2);
    SetStopEvent(r.stopEvent);
    MainLoop(r);
    EXPECT_EQ(reads, (std::vector<int>{1, 2, 1}));
    EXPECT_EQ(attempts, (std::vector<int>{1, 2, 1, 2}));
}

// A frame taken and dropped (here a malformed one) does not end the reads of
// its circuit: the frames behind it are read in the same drain.
TEST_F(MainLoopTest, ADroppedFrameDoesNotEndItsCircuitsReads) {
    Circuit& c1 = Add("one");
    const uint8_t junk[10] = {};
    ASSERT_EQ(send(SocketPort(c1).outside, junk, sizeof junk, 0), 10);
    SendToCircuit(c1);
    const bool ready[1] = {true};
    EXPECT_EQ(DrainCircuits(r, ready), 1);
    EXPECT_EQ(attempts, (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(PendingFrames(c1), 0);
}

// A frame that arrives on a circuit after the wait that did not report it is
// not lost: the next wait reports it, before the stop behind it.
TEST_F(MainLoopTest, AFrameOnACircuitNotReportedIsReadOnTheNextWakeUp) {
    Circuit& c1 = Add("one");
    Circuit& c2 = Add("two");
    SendToCircuit(c1);
    // Circuit 2's frame arrives after the wake-up on circuit 1, before the drain
    // (the due timer runs in between).
    AddTimer(r, "late frame", clock.now, 0, nullptr, [](Router& rr, Timer&, const char*, void*) {
        SendToCircuit(rr.circuits[2]);
        SetStopEvent(rr.stopEvent);
    });
    MainLoop(r);
    EXPECT_EQ(reads, (std::vector<int>{1, 2}));
    EXPECT_EQ(attempts, (std::vector<int>{1, 1, 2, 2}));
    EXPECT_EQ(PendingFrames(c2), 0);
}

// A circuit that keeps delivering does not keep a later one from being read:
// each pass reads every circuit that is still giving frames.
TEST_F(MainLoopTest, ABusyCircuitDoesNotStarveTheOthers) {
    Circuit& c1 = Add("one");
    Circuit& c2 = Add("two");
    for (int i = 0; i < 5; ++i) SendToCircuit(c1);
    SendToCircuit(c2);
    SetStopEvent(r.stopEvent);
    MainLoop(r);
    EXPECT_EQ(reads, (std::vector<int>{1, 2, 1, 1, 1, 1}));
    EXPECT_EQ(attempts, (std::vector<int>{1, 2, 1, 2, 1, 1, 1, 1}));
}

// A circuit that never runs dry: every read returns a frame (a control
// message the dispatcher ignores) and takes 7 ms of the clock, until the flood
// has lasted its time.
struct FloodPortState final : PortState {
    FakeClock* clock = nullptr;
    int remaining = 0;
    std::function<void(int)> onRead;  // called with the number of frames handed up so far
    int handedUp = 0;
    uint8_t frame[60] = {0xAB, 0x00, 0x00, 0x03, 0x00, 0x00,   // All Routers
                         0xAA, 0x00, 0x04, 0x00, 0x02, 0x04,   // 1.2
                         0x60, 0x03, 0x01, 0x00, 0x05};        // hello and test
    uint8_t buffer[60];
    ReceivedPacket packet;
};

ReceivedPacket* FloodRead(Router& r, CircuitPort& port) {
    auto& state = static_cast<FloodPortState&>(*port.state);
    if (state.remaining == 0) return nullptr;
    --state.remaining;
    state.clock->AdvanceMs(7);
    if (state.onRead) state.onRead(++state.handedUp);
    std::memcpy(state.buffer, state.frame, sizeof state.buffer);
    state.packet = ReceivedPacket{};
    state.packet.raw = state.buffer;
    state.packet.rawLength = sizeof state.buffer;
    if (!ValidateFrame(r, state.packet)) return nullptr;
    DecodeFrame(state.packet);
    return &state.packet;
}

const CircuitPortOps kFloodPortOps = {
    [](Router&, CircuitPort&) { return 1; }, FloodRead,
    [](Router&, CircuitPort&, const ReceivedPacket&) { return 1; }, [](Router&, CircuitPort&) { return 0; }, nullptr};

// Adds a flooded circuit named "busy" that hands up the given number of frames.
FloodPortState& AddFloodCircuit(Router& r, FakeClock& clock, int frames) {
    Circuit& busy = r.circuits[++r.circuits.count];
    auto state = std::make_unique<FloodPortState>();
    FloodPortState& flood = *state;
    flood.clock = &clock;
    flood.remaining = frames;
    InitCircuit(busy, "busy", 3, std::move(state), &kFloodPortOps);
    busy.slot = r.circuits.count;
    return flood;
}

TEST(DrainCircuits, DueTimersRunWhileACircuitNeverRunsDry) {
    FakeClock clock;
    auto t = test::MakeTestRouter(clock);
    Router& r = *t->router;
    FloodPortState& flood = AddFloodCircuit(r, clock, 30 * 1000 / 7);  // 30 s of frames

    // A once-a-second timer notes the clock, in milliseconds, at every run.
    static std::vector<int64_t> runs;
    runs.clear();
    const int64_t startMs = clock.NowMs();
    AddTimer(r, "every second", clock.now + 1, 1, &clock, [](Router&, Timer&, const char*, void* c) {
        runs.push_back(static_cast<FakeClock*>(c)->NowMs());
    });
    EXPECT_EQ(DrainCircuits(r), 30 * 1000 / 7);
    EXPECT_EQ(flood.remaining, 0);

    // Each run comes within 100 ms (plus one frame's time) of its due second.
    ASSERT_GE(runs.size(), 29u);
    for (size_t i = 0; i < runs.size(); ++i) {
        const int64_t dueMs = startMs + 1000 * static_cast<int64_t>(i + 1);
        EXPECT_GE(runs[i], dueMs) << "run " << i;
        EXPECT_LE(runs[i], dueMs + 100 + 7) << "run " << i;
    }
}

// A stop request is served during a flood that never ends: the drain gives
// way to it at its timer check and the loop ends (a systemctl stop would
// otherwise wait for the flood to end, or for SIGKILL).
TEST(MainLoopFlood, StopRequestIsServedWhileACircuitNeverRunsDry) {
    FakeClock clock;
    auto t = test::MakeTestRouter(clock);
    Router& r = *t->router;
    const int frames = 60 * 1000 / 7;  // a minute of frames
    FloodPortState& flood = AddFloodCircuit(r, clock, frames);
    Circuit& busy = r.circuits[r.circuits.count];

    // The circuit's handle stays readable until the flood is over.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, pair), 0);
    ASSERT_EQ(send(pair[1], "x", 1, 0), 1);
    busy.waitHandle = pair[0];
    r.stopEvent = CreateStopEvent();
    ASSERT_NE(r.stopEvent, kNoWaitHandle);
    const int stopAfter = 2 * 1000 / 7;  // the stop comes two seconds in
    flood.onRead = [&](int handedUp) {
        if (handedUp == stopAfter) SetStopEvent(r.stopEvent);
        if (handedUp == frames) {
            char byte;
            (void)recv(pair[0], &byte, 1, 0);
        }
    };

    MainLoop(r);
    // Served within the timer check's 100 ms (plus one frame), not after the minute.
    EXPECT_GT(flood.remaining, 0);
    EXPECT_LE(flood.handedUp - stopAfter, 100 / 7 + 1);
    close(pair[0]);
    close(pair[1]);
}

// A circuit that became ready after the wake-up is not left waiting until a
// flood on another circuit ends: the circuits not being read are asked every
// 16 passes and join the reads.
TEST(DrainCircuits, ACircuitReadyAfterTheWakeUpIsReadDuringAFlood) {
    FakeClock clock;
    auto t = test::MakeTestRouter(clock);
    Router& r = *t->router;
    FloodPortState& flood = AddFloodCircuit(r, clock, 200);
    Circuit& late = AddSocketCircuit(r, "late");
    late.waitHandle = SocketPort(late).inside;
    std::vector<int> lateReads;
    SocketPort(late).reads = &lateReads;
    int readAt = -1;
    flood.onRead = [&](int n) {
        if (n == 5) SendToCircuit(late);
        if (readAt < 0 && !lateReads.empty()) readAt = n;
    };
    const bool ready[2] = {true, false};  // only the busy circuit at the wake-up
    EXPECT_EQ(DrainCircuits(r, ready), 201);
    EXPECT_EQ(lateReads, (std::vector<int>{2}));
    // Asked after pass 16, read in pass 17 behind the busy circuit's frame.
    EXPECT_EQ(readAt, 18);
    EXPECT_EQ(PendingFrames(late), 0);
}

TEST_F(MainLoopTest, NoTimersRunOnAFailedWait) {
    // The circuit's descriptor is closed: every wait fails until the test puts
    // a live descriptor in its place and signals the stop.
    Circuit& c1 = Add("one");
    const WaitHandle replacement = CreateStopEvent();  // made first so it cannot reuse the number
    const int bad = SocketPort(c1).inside;
    SocketPort(c1).inside = -1;
    close(bad);
    Counter overdue;
    AddTimer(r, "overdue", clock.now - 1000, 1, &overdue, CountingHandler);
    clock.onRead = [&](int n) {
        if (n == 12) {
            dup2(static_cast<int>(replacement), bad);
            SetStopEvent(r.stopEvent);
        }
    };
    MainLoop(r);
    close(bad);
    close(static_cast<int>(replacement));
    EXPECT_EQ(overdue.runs, 1);  // only after the one wait that succeeded
    const std::string log = LogText();
    const std::string line = "WaitForMultipleObjects error: Bad file descriptor\n";
    int failures = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++failures;
    EXPECT_GE(failures, 2);
    EXPECT_EQ(log, "Handle for one (slot 1) is " + std::to_string(bad) + "\n" + [&] {
        std::string s;
        for (int i = 0; i < failures; ++i) s += line;
        return s;
    }());
}

TEST_F(MainLoopTest, OverdueTimerGivesAnImmediateTimeOutAndRuns) {
    Add("one");
    Counter c;
    c.stopOnRun = r.stopEvent;
    AddTimer(r, "overdue", clock.now - 5, 0, &c, CountingHandler);
    const auto start = std::chrono::steady_clock::now();
    MainLoop(r);
    EXPECT_EQ(c.runs, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

TEST_F(MainLoopTest, SleepsUntilTheEarliestTimer) {
    clock.useSystemTime = true;
    Add("one");
    Counter c;
    c.stopOnRun = r.stopEvent;
    AddTimer(r, "later", clock.Now() + 2, 0, &c, CountingHandler);
    AddTimer(r, "much later", clock.Now() + 100, 0, nullptr, CountingHandler);
    const int readsBefore = clock.reads;
    const double cpuBefore = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    MainLoop(r);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(c.runs, 1);
    EXPECT_GE(elapsed, std::chrono::milliseconds(1900));
    EXPECT_LT(elapsed, std::chrono::milliseconds(4000));
    // A busy loop would read the clock and burn the processor while it waits.
    EXPECT_LE(clock.reads - readsBefore, 12);
    EXPECT_LT(CpuSeconds() - cpuBefore, 0.5);
}

TEST_F(MainLoopTest, RunShutsDownInOrder) {
    Add("one");
    static std::vector<std::string> order;
    order.clear();
    Counter future;
    AddTimer(r, "future", clock.now + 600, 600, &future, CountingHandler);
    Counter overdue;
    AddTimer(r, "overdue", clock.now - 1, 0, &overdue, CountingHandler);
    r.DesignatedRouterOps.shutDown = [](Router& rr) {
        order.push_back(rr.ShuttingDown ? "designated router stop while shutting down" : "too early");
        norvane::Log(rr, 0, "designated router stopped\n");
    };
    SetStopEvent(r.stopEvent);
    norvane::Run(r);
    EXPECT_EQ(overdue.runs, 1);  // timers run after every wake-up, the stop's too
    EXPECT_EQ(future.runs, 0);   // cancelled at shutdown without running
    EXPECT_EQ(r.timers.head, nullptr);
    EXPECT_TRUE(r.ShuttingDown);
    EXPECT_EQ(order, (std::vector<std::string>{"designated router stop while shutting down"}));
    EXPECT_EQ(LogText(), "Main loop start\nHandle for one (slot 1) is " + std::to_string(r.circuits[1].waitHandle) +
                         "\nMain loop terminated\ndesignated router stopped\nShutdown complete\n");
}

TEST_F(MainLoopTest, StartRouterOpensEveryCircuitAfterAFailure) {
    Circuit& c1 = Add("one");
    Add("two");
    SocketPort(c1).openResult = 0;
    EXPECT_EQ(StartRouter(r), 0);
    EXPECT_EQ(opened, (std::vector<int>{1, 2}));
    bool purge = false;
    for (Timer* tm = r.timers.head; tm; tm = tm->next)
        if (std::string(tm->name) == "PurgeAdjacencies") {
            purge = true;
            EXPECT_EQ(tm->due, clock.now + 1);
            EXPECT_EQ(tm->period, 1);
        }
    EXPECT_TRUE(purge);
    EXPECT_EQ(r.DesignatedRouterOps.setUp, &StartDesignatedRouter);
    EXPECT_EQ(r.DesignatedRouterOps.shutDown, &StopDesignatedRouter);
    EXPECT_NE(r.AdjacencyChangeHook, nullptr);
    EXPECT_NE(r.CircuitStateHook, nullptr);
    EXPECT_FALSE(r.ShuttingDown);
}

TEST(StartUp, DnsWithoutABridgeWaitsOnNoDnsHandle) {
    FakeClock clock;
    auto t = test::MakeTestRouter(clock);
    Router& r = *t->router;
    test::TempFile file("[node]\naddress=1.1\n[ethernet]\ninterface=nosuchdev0\n[dns]\naddress=127.0.0.1\npoll=5\n");
    r.config.fileName = file.path();
    r.config.DnsConfigured = true;  // start-up clears what an earlier load left
    StartUp(r);
    EXPECT_TRUE(r.config.DnsConfigured);
    EXPECT_EQ(r.dnsHandle, kNoWaitHandle);
    EXPECT_EQ(r.dns.DnsSocket.socket, kNoSocket);
}

TEST(StartUp, FailedLoadBuildsNothing) {
    FakeClock clock;
    auto t = test::MakeTestRouter(clock);
    Router& r = *t->router;
    test::TempFile file("[node]\naddress=1.1\n");
    r.config.fileName = file.path();
    EXPECT_EQ(StartUp(r), 0);
    EXPECT_EQ(r.timers.head, nullptr);
    EXPECT_EQ(r.DesignatedRouterOps.setUp, nullptr);
}

}  // namespace
}  // namespace norvane
