/*
 * Exercises the router's timer list against a fake clock, so due times are exact and nothing
 * sleeps. AddTimer links a timer at the head, RunDueTimers walks the list once and calls the
 * handlers that are due, CancelTimer marks a timer for a pass to free, and SecondsToNextTimer
 * tells how long until a pass has work. The tests meet these through ProbeHandler: a Probe passed
 * as context records the call and can then change the timer or the list in mid-pass. The fixture
 * gives each test a fresh router with no timers.
 */
#include "sched/timer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "router.h"
#include "support/sim_network.h"

namespace norvane {
namespace {

// Each timer's context is one Probe: it records the call and may act.
struct Probe {
    // Needed because the one-argument constructor suppresses the implicit default one.
    Probe() = default;
    explicit Probe(std::vector<std::string>* c) : calls(c) {}
    // Log shared between probes, which shows the order of calls across timers; null keeps only the
    // counters.
    std::vector<std::string>* calls = nullptr;
    // Runs inside the pass, so it can cancel, re-arm or add timers while RunDueTimers is still
    // walking the list.
    std::function<void(Router&, Timer&)> act;
    int runs = 0;
    int64_t dueSeen = 0;
};

// The timer holds the Probe by raw pointer: it must not be null and must outlive every pass that
// can run the timer.
void ProbeHandler(Router& r, Timer& timer, const char* name, void* context) {
    auto* p = static_cast<Probe*>(context);
    ++p->runs;
    // Copied before act runs, because cancelling the timer there sets its due time to 0.
    p->dueSeen = timer.due;
    if (p->calls) p->calls->push_back(name);
    if (p->act) p->act(r, timer);
}

// Follows the links only, so a cancelled timer is still listed until a pass frees it.
std::vector<std::string> Names(Router& r) {
    std::vector<std::string> out;
    for (Timer* t = r.timers.head; t; t = t->next) out.push_back(t->name);
    return out;
}

class TimerTest : public ::testing::Test {
protected:
    // Declared before the router: members are initialised in this order and destroyed in reverse,
    // so the clock exists first and goes last.
    FakeClock clock;
    std::unique_ptr<test::TestRouter> t = test::MakeTestRouter(clock);
    Router& r = *t->router;
    std::vector<std::string> calls;
    int64_t now() const { return clock.now; }
};

TEST_F(TimerTest, AddTimerPutsTheNewestFirstAndStoresThePeriod) {
    // No pass may run in this test, since ProbeHandler would treat this int, or the null contexts
    // below, as a Probe.
    int context = 0;
    AddTimer(r, "periodic", now() + 1, 7, &context, ProbeHandler);
    AddTimer(r, "zero", now() + 1, 0, nullptr, ProbeHandler);
    AddTimer(r, "negative", now() + 1, -3, nullptr, ProbeHandler);
    EXPECT_EQ(Names(r), (std::vector<std::string>{"negative", "zero", "periodic"}));
    Timer* head = r.timers.head;
    EXPECT_EQ(head->period, 0);  // a negative period makes a one-shot, not a cancelled timer
    EXPECT_EQ(head->next->period, 0);
    EXPECT_EQ(head->next->next->period, 7);
    EXPECT_EQ(head->next->next->context, &context);
    EXPECT_EQ(head->next->next->due, now() + 1);
}

TEST_F(TimerTest, DueWhenTheDueTimeIsNowOrPast) {
    Probe atNow{&calls}, past{&calls}, ahead{&calls};
    AddTimer(r, "ahead", now() + 1, 10, &ahead, ProbeHandler);
    AddTimer(r, "past", now() - 100, 1000, &past, ProbeHandler);
    AddTimer(r, "now", now(), 10, &atNow, ProbeHandler);
    RunDueTimers(r);
    EXPECT_EQ(calls, (std::vector<std::string>{"now", "past"}));  // newest first
    EXPECT_EQ(ahead.runs, 0);
    // The new due time counts from the old one, not from the current time.
    EXPECT_EQ(r.timers.head->due, now() + 10);
    // 900 seconds ahead, so this timer has caught up after a single run.
    EXPECT_EQ(r.timers.head->next->due, now() - 100 + 1000);
}

TEST_F(TimerTest, OneShotRunsOnceAndIsGone) {
    for (const int period : {0, -1, -600}) {
        SCOPED_TRACE(period);
        Probe p;
        AddTimer(r, "one-shot", now(), period, &p, ProbeHandler);
        RunDueTimers(r);
        EXPECT_EQ(p.runs, 1);
        // The list must be empty here, as the Probe dies at the end of each round while the router
        // lives on.
        EXPECT_EQ(r.timers.head, nullptr);
        clock.Advance(1);
        RunDueTimers(r);
        EXPECT_EQ(p.runs, 1);
    }
}

// A neighbour on each side, neither of them due, shows that unlinking from the middle keeps both.
TEST_F(TimerTest, HandlerCancellingItsOwnTimerHasItFreedInTheSamePass) {
    Probe older{&calls}, self{&calls}, newer{&calls};
    self.act = [](Router&, Timer& timer) { CancelTimer(timer); };
    AddTimer(r, "older", now() + 5, 1, &older, ProbeHandler);
    AddTimer(r, "self", now(), 1, &self, ProbeHandler);
    AddTimer(r, "newer", now() + 5, 1, &newer, ProbeHandler);
    RunDueTimers(r);
    EXPECT_EQ(self.runs, 1);
    EXPECT_EQ(Names(r), (std::vector<std::string>{"newer", "older"}));
}

TEST_F(TimerTest, HandlerCanTurnAOneShotIntoAPeriodicTimer) {
    Probe p;
    // The period is looked at after the handler returns: due now - 1 plus the new 4 gives now + 3,
    // and the timer stays.
    p.act = [](Router&, Timer& timer) { timer.period = 4; };
    AddTimer(r, "rearm", now() - 1, 0, &p, ProbeHandler);
    RunDueTimers(r);
    ASSERT_NE(r.timers.head, nullptr);
    EXPECT_EQ(r.timers.head->due, now() + 3);
}

TEST_F(TimerTest, TimerAddedByAHandlerWaitsForTheNextPass) {
    Probe added{&calls};
    Probe adder{&calls};
    // The adder is the head, so after the add its predecessor must be found again
    // for the unlink of a one-shot to keep the list intact.
    adder.act = [&](Router& rr, Timer&) { AddTimer(rr, "added", now() - 30, 0, &added, ProbeHandler); };
    Probe oldest{&calls};
    AddTimer(r, "oldest", now(), 2, &oldest, ProbeHandler);
    AddTimer(r, "adder", now(), 0, &adder, ProbeHandler);
    RunDueTimers(r);
    EXPECT_EQ(calls, (std::vector<std::string>{"adder", "oldest"}));
    // The added timer is 30 seconds overdue but was linked in front of the adder, where the walk
    // had already been, so it is still waiting.
    EXPECT_EQ(Names(r), (std::vector<std::string>{"added", "oldest"}));
    EXPECT_EQ(SecondsToNextTimer(r), 0);
    RunDueTimers(r);
    EXPECT_EQ(calls, (std::vector<std::string>{"adder", "oldest", "added"}));
    EXPECT_EQ(Names(r), (std::vector<std::string>{"oldest"}));
}

// Here the timer to unlink has a predecessor already, and the add puts another timer in front of
// that one; only the cancelled timer may go.
TEST_F(TimerTest, AddingAndCancellingInOneHandlerWhenNotTheHead) {
    Probe added, self, head;
    self.act = [&](Router& rr, Timer& timer) {
        AddTimer(rr, "added", now() + 9, 1, &added, ProbeHandler);
        CancelTimer(timer);
    };
    AddTimer(r, "self", now(), 1, &self, ProbeHandler);
    AddTimer(r, "head", now() + 9, 1, &head, ProbeHandler);
    RunDueTimers(r);
    EXPECT_EQ(Names(r), (std::vector<std::string>{"added", "head"}));
}

TEST_F(TimerTest, HandlerCancellingALaterTimerStopsItInTheSamePass) {
    Probe first{&calls}, second{&calls};
    Timer* secondTimer = nullptr;
    AddTimer(r, "second", now(), 1, &second, ProbeHandler);
    // The newest timer is the head, which is how a test gets hold of a timer it has just added.
    secondTimer = r.timers.head;
    first.act = [&](Router&, Timer&) { CancelTimer(*secondTimer); };
    // Added last so that it runs first; the other order would call the second handler before the
    // cancel.
    AddTimer(r, "first", now(), 1, &first, ProbeHandler);
    RunDueTimers(r);
    EXPECT_EQ(calls, (std::vector<std::string>{"first"}));
    EXPECT_EQ(Names(r), (std::vector<std::string>{"first"}));
}

TEST_F(TimerTest, LateTimerCatchesUpOnePeriodPerPass) {
    Probe p;
    const int64_t start = now();
    AddTimer(r, "late", start, 10, &p, ProbeHandler);
    clock.Advance(45);  // due times start .. start+40 have passed: five runs owed
    std::vector<int64_t> dues;
    // Eight passes for five owed runs: the last three must find nothing due, and
    // SecondsToNextTimer has to predict each outcome.
    for (int pass = 0; pass < 8; ++pass) {
        const int before = p.runs;
        const bool expectDue = SecondsToNextTimer(r) == 0;
        RunDueTimers(r);
        if (p.runs > before) dues.push_back(p.dueSeen);
        EXPECT_EQ(p.runs > before, expectDue);
    }
    EXPECT_EQ(dues, (std::vector<int64_t>{start, start + 10, start + 20, start + 30, start + 40}));
    // The fifth run moved the due time to start + 50, and the clock stands at start + 45.
    EXPECT_EQ(SecondsToNextTimer(r), 5);
}

TEST_F(TimerTest, ClockSetBackKeepsPeriodicTimersQuiet) {
    Probe p;
    AddTimer(r, "hello", now(), 15, &p, ProbeHandler);
    RunDueTimers(r);
    ASSERT_EQ(p.runs, 1);
    const int64_t due = r.timers.head->due;
    clock.Advance(-3600);
    // The due time is absolute and stays put: 15 seconds of the period plus the 3600 set back.
    EXPECT_EQ(SecondsToNextTimer(r), 3615);
    RunDueTimers(r);
    EXPECT_EQ(p.runs, 1);
    clock.now = due - 1;
    RunDueTimers(r);
    EXPECT_EQ(p.runs, 1);
    clock.now = due;
    RunDueTimers(r);
    EXPECT_EQ(p.runs, 2);
}

TEST_F(TimerTest, SecondsToNextTimer) {
    // An empty list gives -1, distinct from 0, which means that a pass has work now.
    EXPECT_EQ(SecondsToNextTimer(r), -1);
    Probe p;
    AddTimer(r, "later", now() + 10, 1, &p, ProbeHandler);
    AddTimer(r, "soon", now() + 3, 1, &p, ProbeHandler);
    AddTimer(r, "last", now() + 7, 1, &p, ProbeHandler);
    EXPECT_EQ(SecondsToNextTimer(r), 3);
    clock.Advance(3);
    EXPECT_EQ(SecondsToNextTimer(r), 0);
    clock.Advance(100);
    EXPECT_EQ(SecondsToNextTimer(r), 0);
    // A cancelled timer (due 0) counts too: the next pass frees it at once.
    clock.Advance(-103);
    // The oldest timer, "later". The clock is back at its starting value, so without the cancel
    // the answer would be 3 again.
    CancelTimer(*r.timers.head->next->next);
    EXPECT_EQ(SecondsToNextTimer(r), 0);
    // A due time beyond 32 bits of seconds is held at the largest value.
    RunDueTimers(r);
    // The pass above freed the cancelled timer and ran neither of the others, which are 3 and 7
    // seconds away.
    for (Timer* t = r.timers.head; t; t = t->next) t->due = now() + (int64_t{1} << 40);
    EXPECT_EQ(SecondsToNextTimer(r), INT32_MAX);
}

TEST_F(TimerTest, ShutdownPassCallsNoHandlerAndEmptiesTheList) {
    Probe a, b, c;
    AddTimer(r, "a", now() - 5, 1, &a, ProbeHandler);
    AddTimer(r, "b", now() + 5, 0, &b, ProbeHandler);
    AddTimer(r, "c", now(), 600, &c, ProbeHandler);
    // Covers an overdue, a future and a just-due timer: cancelling wins over being due, and one
    // pass frees all three.
    for (Timer* t = r.timers.head; t; t = t->next) CancelTimer(*t);
    RunDueTimers(r);
    EXPECT_EQ(a.runs + b.runs + c.runs, 0);
    EXPECT_EQ(r.timers.head, nullptr);
    EXPECT_EQ(SecondsToNextTimer(r), -1);
}

}  // namespace
}  // namespace norvane
