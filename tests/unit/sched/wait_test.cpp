/*
 * Checks waiting on several descriptors at once, both through WaitForMultipleObjects and through a
 * WaitSet built once and waited on repeatedly. Stop events and socket or pipe ends are mixed in
 * one array, and the result is the lowest ready index, a time-out or a failure. Handles stay ready
 * until a test resets the event or reads the data, so each step starts from the state the previous
 * one left.
 */
#include "platform/wait.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace norvane {
namespace {

// Owns three stop events for one test. The constructor cannot use ASSERT macros, which need a
// function returning void, so a test that cares checks the handles itself.
struct Events {
    WaitHandle h[3];
    Events() {
        for (auto& e : h) e = CreateStopEvent();
    }
    // Skips negative handles, so a failed creation is not passed to close.
    ~Events() {
        for (auto e : h)
            if (e >= 0) close(static_cast<int>(e));
    }
};

TEST(Wait, LowestSignalledIndexWinsUntilReset) {
    Events e;
    for (auto h : e.h) ASSERT_NE(h, kNoWaitHandle);
    SetStopEvent(e.h[2]);
    SetStopEvent(e.h[1]);
    EXPECT_EQ(WaitForMultipleObjects(3, e.h, 0), 1);
    EXPECT_EQ(WaitForMultipleObjects(3, e.h, 0), 1);  // manual reset: stays signalled
    ResetEvent(e.h[1]);
    // Event 2 has been signalled all along, hidden behind the lower index 1.
    EXPECT_EQ(WaitForMultipleObjects(3, e.h, -1), 2);
    SetStopEvent(e.h[0]);
    SetStopEvent(e.h[0]);  // signalling twice needs one reset only
    EXPECT_EQ(WaitForMultipleObjects(3, e.h, 0), 0);
    ResetEvent(e.h[0]);
    ResetEvent(e.h[2]);
    ResetEvent(e.h[2]);  // resetting an event that is not signalled does not block
    EXPECT_EQ(WaitForMultipleObjects(3, e.h, 0), kWaitTimeout);
}

TEST(Wait, ReportsEveryReadyHandle) {
    Events e;
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, fds), 0);
    // The socket sits between events, so index and descriptor order are independent of the kind of
    // handle.
    const WaitHandle h[4] = {e.h[0], fds[0], e.h[1], e.h[2]};
    SetStopEvent(e.h[2]);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    bool ready[4] = {true, false, true, false};  // stale values are overwritten
    // The return value names only the first ready handle; the array also reveals index 3.
    EXPECT_EQ(WaitForMultipleObjects(4, h, 0, ready), 1);
    EXPECT_FALSE(ready[0]);
    EXPECT_TRUE(ready[1]);
    EXPECT_FALSE(ready[2]);
    EXPECT_TRUE(ready[3]);
    close(fds[0]);
    close(fds[1]);
}

// The set registered once answers as the plain wait does, wake-up after
// wake-up: lowest index, every ready one marked, level-triggered, time-outs.
TEST(Wait, SetWaitsAsThePlainWait) {
    Events e;
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, fds), 0);
    const WaitHandle h[3] = {e.h[0], fds[0], e.h[1]};
    // Built before anything is signalled: later changes must be seen without registering again.
    WaitSet set(3, h);
    bool ready[3] = {true, true, true};
    EXPECT_EQ(set.Wait(0, ready), kWaitTimeout);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    SetStopEvent(e.h[1]);
    for (int round = 0; round < 2; ++round) {  // nothing read or reset: still ready
        EXPECT_EQ(set.Wait(-1, ready), 1);
        EXPECT_FALSE(ready[0]);
        EXPECT_TRUE(ready[1]);
        EXPECT_TRUE(ready[2]);
    }
    char c;
    EXPECT_EQ(read(fds[0], &c, 1), 1);
    // With the datagram read, the event at index 2 is the only one left.
    EXPECT_EQ(set.Wait(0, ready), 2);
    EXPECT_FALSE(ready[1]);
    ResetEvent(e.h[1]);
    SetStopEvent(e.h[0]);
    EXPECT_EQ(set.Wait(0, ready), 0);
    ResetEvent(e.h[0]);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(set.Wait(200, ready), kWaitTimeout);
    // The 10 ms below the requested 200 allow for timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
    close(fds[0]);
    close(fds[1]);
}

// A handle that cannot be registered fails each wait as the plain wait does,
// until it is a live descriptor again.
TEST(Wait, SetWithAClosedHandleFailsUntilItIsLive) {
    Events e;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[1]);
    const int bad = fds[0];
    close(bad);
    const WaitHandle h[2] = {e.h[0], bad};
    // The constructor reports nothing; the bad handle shows up in each Wait.
    WaitSet set(2, h);
    EXPECT_EQ(set.Wait(0, nullptr), kWaitFailed);
    EXPECT_EQ(LastSystemError(), EBADF);
    EXPECT_EQ(set.Wait(0, nullptr), kWaitFailed);
    // Puts a duplicate of event 1 on the closed number, so signalling that event makes index 1 of
    // the set ready.
    ASSERT_EQ(dup2(static_cast<int>(e.h[1]), bad), bad);
    SetStopEvent(e.h[1]);
    EXPECT_EQ(set.Wait(0, nullptr), 1);
    // Closes the duplicate only; Events closes the original.
    close(bad);
}

TEST(Wait, TimeOutIsHonoured) {
    Events e;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForMultipleObjects(3, e.h, 300), kWaitTimeout);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_GE(ms.count(), 290);
    // A loose upper bound for busy machines, yet far below the 300 seconds that a mix-up of units
    // would give.
    EXPECT_LT(ms.count(), 2000);
}

TEST(Wait, ResetLeavesSocketsAlone) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, fds), 0);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    const WaitHandle h[1] = {fds[0]};
    EXPECT_EQ(WaitForMultipleObjects(1, h, 0), 0);
    ResetEvent(fds[0]);  // must not take the datagram
    EXPECT_EQ(WaitForMultipleObjects(1, h, 0), 0);
    char c;
    // Reads the byte to prove it survived the reset, after which the socket is no longer ready.
    EXPECT_EQ(read(fds[0], &c, 1), 1);
    EXPECT_EQ(WaitForMultipleObjects(1, h, 0), kWaitTimeout);
    close(fds[0]);
    close(fds[1]);
}

TEST(Wait, FailuresCarryTheSystemError) {
    Events e;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    close(fds[1]);
    // The pipe was opened after the events, so its closed number cannot be one of theirs.
    const WaitHandle withClosed[2] = {e.h[0], fds[0]};
    SetStopEvent(e.h[0]);  // a signalled handle does not hide a bad one
    EXPECT_EQ(WaitForMultipleObjects(2, withClosed, 0), kWaitFailed);
    EXPECT_EQ(LastSystemError(), EBADF);
    const WaitHandle withNone[1] = {kNoWaitHandle};
    EXPECT_EQ(WaitForMultipleObjects(1, withNone, 0), kWaitFailed);
    EXPECT_EQ(LastSystemError(), EBADF);
    // The array is valid; the count of 0 alone is refused, and with a different error from a bad
    // handle.
    EXPECT_EQ(WaitForMultipleObjects(0, e.h, 0), kWaitFailed);
    EXPECT_EQ(LastSystemError(), EINVAL);
    EXPECT_EQ(SystemErrorText(EBADF), "Bad file descriptor");
    // A number without a known meaning must still give some text.
    EXPECT_FALSE(SystemErrorText(99999).empty());
}

}  // namespace
}  // namespace norvane
