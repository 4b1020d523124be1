// ResetEvent reads only stop events. It knows them without asking the kernel
// on every wake-up, so a descriptor number that was a stop event and is now
// something else must still be left alone.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/wait.h"

namespace norvane {
namespace {

TEST(WaitReset, ReusedEventNumberNowASocketKeepsItsDatagram) {
    const WaitHandle event = CreateStopEvent();
    ASSERT_NE(event, kNoWaitHandle);
    close(static_cast<int>(event));
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0, fds), 0);
    // The lowest free number is taken again: the socket has the event's number.
    const int reused = fds[0] == event ? fds[0] : fds[1];
    ASSERT_EQ(reused, event);
    const int other = reused == fds[0] ? fds[1] : fds[0];
    ASSERT_EQ(write(other, "x", 1), 1);
    const WaitHandle h[1] = {reused};
    EXPECT_EQ(WaitForMultipleObjects(1, h, 0), 0);
    ResetEvent(reused);  // must not take the datagram
    EXPECT_EQ(WaitForMultipleObjects(1, h, 0), 0);
    close(fds[0]);
    close(fds[1]);
}

TEST(WaitReset, EventsAreStillResetAmongManyDescriptors) {
    // Events created after many other descriptors, and a socket on a number
    // never used by an event: each is treated as what it is.
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0, sockets), 0);
    const WaitHandle a = CreateStopEvent();
    const WaitHandle b = CreateStopEvent();
    ASSERT_NE(a, kNoWaitHandle);
    ASSERT_NE(b, kNoWaitHandle);
    SetStopEvent(a);
    SetStopEvent(b);
    ASSERT_EQ(write(sockets[1], "y", 1), 1);
    const WaitHandle h[3] = {sockets[0], a, b};
    EXPECT_EQ(WaitForMultipleObjects(3, h, 0), 0);
    ResetEvent(sockets[0]);
    EXPECT_EQ(WaitForMultipleObjects(3, h, 0), 0);  // the socket keeps its datagram
    char c;
    ASSERT_EQ(read(sockets[0], &c, 1), 1);
    EXPECT_EQ(WaitForMultipleObjects(3, h, 0), 1);
    ResetEvent(a);
    EXPECT_EQ(WaitForMultipleObjects(3, h, 0), 2);
    ResetEvent(b);
    EXPECT_EQ(WaitForMultipleObjects(3, h, 0), kWaitTimeout);
    close(static_cast<int>(a));
    close(static_cast<int>(b));
    close(sockets[0]);
    close(sockets[1]);
}

}  // namespace
}  // namespace norvane
