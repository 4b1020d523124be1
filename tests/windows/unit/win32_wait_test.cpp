// The Win32 wait: lowest index first, time-outs, failures with the system's
// text, and events set from another thread.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <thread>

#include "platform/sockets.h"
#include "platform/wait.h"

namespace norvane {
namespace {

// Owns three events for one test. The destructor closes them when the test's scope ends, also when
// a failed ASSERT returns early. Handles are held as WaitHandle values, so direct Win32 calls need
// the cast back to HANDLE.
struct Events {
    WaitHandle handles[3];
    Events() {
        for (WaitHandle& h : handles) h = CreateStopEvent();
    }
    ~Events() {
        for (WaitHandle h : handles) ::CloseHandle(reinterpret_cast<HANDLE>(h));
    }
};

TEST(Win32Wait, LowestSignalledIndexWinsAndResetClearsIt) {
    Events e;
    for (WaitHandle h : e.handles) ASSERT_NE(h, kNoWaitHandle);
    // The higher index is set first, so the 0 expected below can only come from position in the
    // array, not from the order of setting.
    SetStopEvent(e.handles[2]);
    SetStopEvent(e.handles[0]);
    EXPECT_EQ(WaitForMultipleObjects(3, e.handles, 0), 0);
    // Manual reset: the event stays signalled until it is reset.
    EXPECT_EQ(WaitForMultipleObjects(3, e.handles, 0), 0);
    ResetEvent(e.handles[0]);
    EXPECT_EQ(WaitForMultipleObjects(3, e.handles, 0), 2);
    ResetEvent(e.handles[2]);
    EXPECT_EQ(WaitForMultipleObjects(3, e.handles, 0), kWaitTimeout);
}

TEST(Win32Wait, ReportsEverySignalledHandle) {
    Events e;
    SetStopEvent(e.handles[2]);
    SetStopEvent(e.handles[1]);
    // ready[0] starts true although event 0 is never set: the wait has to write false for
    // unsignalled handles, not just true for signalled ones.
    bool ready[3] = {true, false, false};
    EXPECT_EQ(WaitForMultipleObjects(3, e.handles, 0, ready), 1);
    EXPECT_FALSE(ready[0]);
    EXPECT_TRUE(ready[1]);
    EXPECT_TRUE(ready[2]);
    ResetEvent(e.handles[1]);
    EXPECT_EQ(WaitForMultipleObjects(3, e.handles, 0, ready), 2);
    EXPECT_FALSE(ready[1]);
    EXPECT_TRUE(ready[2]);
}

// Reporting readiness does not take an auto-reset event's signal: a handle
// above the lowest still wakes the next wait.
TEST(Win32Wait, ReportingKeepsAnAutoResetEventSignalled) {
    // FALSE, TRUE: auto-reset and signalled from the start, so each event can satisfy exactly one
    // wait.
    HANDLE low = ::CreateEventA(nullptr, FALSE, TRUE, nullptr);
    HANDLE high = ::CreateEventA(nullptr, FALSE, TRUE, nullptr);
    ASSERT_TRUE(low && high);
    const WaitHandle handles[2] = {reinterpret_cast<WaitHandle>(low), reinterpret_cast<WaitHandle>(high)};
    bool ready[2] = {false, false};
    EXPECT_EQ(WaitForMultipleObjects(2, handles, 0, ready), 0);
    EXPECT_TRUE(ready[1]);
    // The first wait consumed only low, so high's signal is still there and index 1 wins. Had
    // filling ready consumed high as well, this wait would time out. It takes high's signal, which
    // leaves nothing for the third wait.
    EXPECT_EQ(WaitForMultipleObjects(2, handles, 0, ready), 1);
    EXPECT_EQ(WaitForMultipleObjects(2, handles, 0, ready), kWaitTimeout);
    ::CloseHandle(low);
    ::CloseHandle(high);
}

TEST(Win32Wait, SetWaitsAsThePlainWait) {
    Events e;
    WaitSet set(3, e.handles);
    bool ready[3] = {true, true, true};
    EXPECT_EQ(set.Wait(0, ready), kWaitTimeout);
    SetStopEvent(e.handles[2]);
    // Event 2 is already set, so the unlimited wait returns at once; a set that missed the signal
    // would hang here instead of failing.
    EXPECT_EQ(set.Wait(-1, ready), 2);
    EXPECT_FALSE(ready[0]);
    EXPECT_FALSE(ready[1]);
    EXPECT_TRUE(ready[2]);
}

TEST(Win32Wait, TimesOutAfterTheGivenMilliseconds) {
    Events e;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForMultipleObjects(3, e.handles, 200), kWaitTimeout);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The lower bound lies 50 ms under the requested 200, which tolerates a wait that ends
    // slightly early by the clock; the upper one leaves room for a loaded machine.
    EXPECT_GE(elapsed, std::chrono::milliseconds(150));
    EXPECT_LT(elapsed, std::chrono::seconds(5));
}

TEST(Win32Wait, EventSetByAnotherThreadEndsAWaitWithoutTimeOut) {
    Events e;
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        SetStopEvent(e.handles[1]);
    });
    // The order of the threads doesn't matter: if the setter runs first, the manual-reset event
    // stays signalled and the wait still returns 1.
    EXPECT_EQ(WaitForMultipleObjects(3, e.handles, -1), 1);
    // Must come before the scope ends: the thread uses e by reference, and destroying a joinable
    // std::thread terminates the process.
    setter.join();
}

TEST(Win32Wait, FailedWaitGivesTheSystemErrorAndItsText) {
    Events e;
    // The valid handle at index 0 is unsignalled, so it can't satisfy the wait before the bad
    // value at index 1 makes it fail.
    WaitHandle handles[2] = {e.handles[0], static_cast<WaitHandle>(0x7654321)};
    EXPECT_EQ(WaitForMultipleObjects(2, handles, 0), kWaitFailed);
    // Read directly after the wait, since later system calls may overwrite the thread's last
    // error.
    const int error = LastSystemError();
    EXPECT_EQ(error, ERROR_INVALID_HANDLE);
    const std::string text = SystemErrorText(error);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_LE(text.size(), 511u);
}

TEST(Win32Wait, ErrorTextsOfKnownAndUnknownCodes) {
    // The wording differs between Windows and Wine; a known code has a text
    // of the system's own, without the line break the system appends.
    const std::string known = SystemErrorText(ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(known.empty());
    EXPECT_EQ(known.find("Unknown error"), std::string::npos) << known;
    EXPECT_NE(known.back(), '\n');
    // A code without a system text falls back to its decimal value: 0x7ffffff0 is 2147483632.
    EXPECT_EQ(SystemErrorText(0x7ffffff0), "Unknown error 2147483632");
}

TEST(Win32Wait, SocketEventsOfOneNameAreOneAutoResetEvent) {
    const WaitHandle a = PlatformCreateSocketEvent("norvane-test-shared");
    const WaitHandle b = PlatformCreateSocketEvent("norvane-test-shared");
    const WaitHandle other = PlatformCreateSocketEvent("norvane-test-other");
    ASSERT_NE(a, kNoWaitHandle);
    ASSERT_NE(b, kNoWaitHandle);
    ASSERT_NE(other, kNoWaitHandle);
    ::SetEvent(reinterpret_cast<HANDLE>(a));
    // The signal was set through a but is awaited through b. With other at index 0, a result of 1
    // also shows that a different name gives a separate event.
    WaitHandle handles[2] = {other, b};
    EXPECT_EQ(WaitForMultipleObjects(2, handles, 0), 1);
    // Auto-reset: the wait that saw it took the signal.
    EXPECT_EQ(WaitForMultipleObjects(2, handles, 0), kWaitTimeout);
    for (WaitHandle h : {a, b, other}) ::CloseHandle(reinterpret_cast<HANDLE>(h));
}

}  // namespace
}  // namespace norvane
