// Windows Sockets on loopback: readiness events, sender addresses, oversized
// datagrams, would-block, bind conflicts and host look-up.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <vector>

#include "platform/sockets.h"
#include "platform/wait.h"

namespace norvane {
namespace {

const uint8_t kLoopback[4] = {127, 0, 0, 1};

// A port of 0 means that no bind succeeded, which is what the tests check after Open.
struct BoundSocket {
    SocketHandle s = kNoSocket;
    WaitHandle event = kNoWaitHandle;
    uint16_t port = 0;
};

// Binds a fresh non-blocking socket with a read event; ports are tried from
// a base that differs between processes, so parallel runs rarely collide.
BoundSocket Open(const char* eventName) {
    BoundSocket b;
    // Shared by all calls, so a second Open starts behind the port the first one took. The base
    // lies in 41000 to 49999: process 12345 gives 12345 % 9000 = 3345 and starts at 44345.
    static uint16_t next = static_cast<uint16_t>(41000 + ::GetCurrentProcessId() % 9000);
    for (int attempt = 0; attempt < 200 && b.port == 0; ++attempt) {
        const uint16_t port = next++;
        b.s = PlatformUdpSocket();
        if (b.s == kNoSocket) return b;
        PlatformSetNonBlocking(b.s);
        if (PlatformBind(b.s, port)) {
            b.port = port;
        } else {
            PlatformCloseSocket(b.s);
            // Cleared so that running out of attempts leaves no closed handle behind for TearDown
            // to close again.
            b.s = kNoSocket;
        }
    }
    // Created even when no port could be bound, so the event has to be closed in that case too.
    b.event = PlatformCreateSocketEvent(eventName);
    if (b.s != kNoSocket) PlatformSelectRead(b.s, b.event);
    return b;
}

class Win32Sockets : public ::testing::Test {
protected:
    // Windows refuses socket calls until the process has started the library.
    static void SetUpTestSuite() { ASSERT_EQ(PlatformStartSockets(), 1); }
    // Runs after a failed ASSERT as well; members that a test never opened still hold the "no"
    // values and are skipped.
    void TearDown() override {
        for (BoundSocket* b : {&a, &c}) {
            if (b->s != kNoSocket) PlatformCloseSocket(b->s);
            if (b->event != kNoWaitHandle) ::CloseHandle(reinterpret_cast<HANDLE>(b->event));
        }
    }
    BoundSocket a, c;
};

TEST_F(Win32Sockets, DatagramSignalsTheEventAndArrivesWithItsSender) {
    a = Open("norvane-test-a");
    c = Open("norvane-test-c");
    ASSERT_NE(a.port, 0);
    ASSERT_NE(c.port, 0);
    uint8_t buffer[1518];
    Ipv4SocketAddress from;
    // Nothing waiting: the read returns at once and says it would block.
    EXPECT_LE(PlatformReceiveFrom(c.s, buffer, sizeof buffer, from), 0);
    // The error is fetched right after the failed read, before another socket call can replace it.
    EXPECT_TRUE(PlatformWouldBlock(PlatformSocketError()));

    const uint8_t frame[36] = {0xAA, 0x00, 0x04, 0x00, 0x01, 0x04, 0xAA, 0x00, 0x04, 0x00, 0x02, 0x04, 0x60, 0x03};
    // The result 1 means sent; it is not a byte count.
    ASSERT_EQ(PlatformSendTo(a.s, frame, sizeof frame, MakeIpv4SocketAddress(kLoopback, c.port)), 1);
    WaitHandle handles[2] = {a.event, c.event};
    // The result is the index of the signalled handle: 1 is c's event, so the sender's own event
    // at 0 stayed quiet.
    EXPECT_EQ(WaitForMultipleObjects(2, handles, 5000), 1);

    ASSERT_EQ(PlatformReceiveFrom(c.s, buffer, sizeof buffer, from), 36);
    EXPECT_EQ(std::memcmp(buffer, frame, sizeof frame), 0);
    EXPECT_TRUE(SameSocketAddress(from, MakeIpv4SocketAddress(kLoopback, a.port)));
    EXPECT_FALSE(SameSocketAddress(from, MakeIpv4SocketAddress(kLoopback, c.port)));
    EXPECT_EQ(from.family, kAddressFamilyInet);
}

TEST_F(Win32Sockets, OversizedDatagramIsReportedLargerThanTheBufferAndLost) {
    a = Open("norvane-test-a");
    c = Open("norvane-test-c");
    ASSERT_NE(c.port, 0);
    const std::vector<uint8_t> big(2000, 0x55);
    const uint8_t small[20] = {1, 2, 3};
    const Ipv4SocketAddress to = MakeIpv4SocketAddress(kLoopback, c.port);
    ASSERT_EQ(PlatformSendTo(a.s, big.data(), big.size(), to), 1);
    ASSERT_EQ(PlatformSendTo(a.s, small, sizeof small, to), 1);
    WaitHandle handles[1] = {c.event};
    ASSERT_EQ(WaitForMultipleObjects(1, handles, 5000), 0);
    uint8_t buffer[1518];
    Ipv4SocketAddress from;
    // 2000 bytes do not fit into 1518, and the result must say so by exceeding the buffer size.
    EXPECT_GT(PlatformReceiveFrom(c.s, buffer, sizeof buffer, from), 1518);
    // The next read gives the next datagram, not the rest of the big one.
    EXPECT_EQ(PlatformReceiveFrom(c.s, buffer, sizeof buffer, from), 20);
    EXPECT_EQ(buffer[2], 3);
}

TEST_F(Win32Sockets, RefusedEarlierSendDoesNotHideTheNextDatagram) {
    a = Open("norvane-test-a");
    c = Open("norvane-test-c");
    ASSERT_NE(c.port, 0);
    // Find a port nobody listens on, send there, then receive on the sender:
    // Windows may report the ICMP refusal on this receive.
    BoundSocket gone = Open("norvane-test-gone");
    // Closing the socket leaves the port without a listener, while gone.port still holds its
    // number. Since gone is not a fixture member, its socket and event are closed by hand.
    PlatformCloseSocket(gone.s);
    ::CloseHandle(reinterpret_cast<HANDLE>(gone.event));
    const uint8_t ping[16] = {9};
    PlatformSendTo(a.s, ping, sizeof ping, MakeIpv4SocketAddress(kLoopback, gone.port));
    ::Sleep(100);
    // Sent after the pause, so a refusal has had time to reach a's socket ahead of this datagram.
    ASSERT_EQ(PlatformSendTo(c.s, ping, sizeof ping, MakeIpv4SocketAddress(kLoopback, a.port)), 1);
    WaitHandle handles[1] = {a.event};
    ASSERT_EQ(WaitForMultipleObjects(1, handles, 5000), 0);
    uint8_t buffer[1518];
    Ipv4SocketAddress from;
    int n = PlatformReceiveFrom(a.s, buffer, sizeof buffer, from);
    // A result of 0 or less may be the reported refusal or just nothing there yet; both lead to
    // another try, for about half a second in all.
    for (int i = 0; n <= 0 && i < 50; ++i) {  // the datagram may trail the event by a moment
        ::Sleep(10);
        n = PlatformReceiveFrom(a.s, buffer, sizeof buffer, from);
    }
    EXPECT_EQ(n, 16);
    EXPECT_TRUE(SameSocketAddress(from, MakeIpv4SocketAddress(kLoopback, c.port)));
}

TEST_F(Win32Sockets, PortInUseCannotBeBoundAgain) {
    a = Open("norvane-test-a");
    ASSERT_NE(a.port, 0);
    // Made directly instead of through Open, which would move on to the next port and hide the
    // conflict.
    const SocketHandle second = PlatformUdpSocket();
    ASSERT_NE(second, kNoSocket);
    EXPECT_EQ(PlatformBind(second, a.port), 0);
    EXPECT_EQ(PlatformSocketError(), WSAEADDRINUSE);
    EXPECT_EQ(PlatformCloseSocketResult(second), 0);
}

TEST_F(Win32Sockets, LooksUpDottedAddressesAndLocalhost) {
    struct Case {
        const char* name;
        uint8_t expected[4];
    } cases[] = {{"127.0.0.1", {127, 0, 0, 1}}, {"10.1.2.3", {10, 1, 2, 3}}, {"localhost", {127, 0, 0, 1}}};
    // The dotted names must come back as their own four bytes, and localhost must yield an IPv4
    // address.
    for (const Case& c : cases) {
        uint8_t address[4] = {};
        int error = 0;
        ASSERT_EQ(PlatformLookUpHost(c.name, address, error), 1) << c.name << " error " << error;
        EXPECT_EQ(std::memcmp(address, c.expected, 4), 0) << c.name;
    }
}

// The sixteen bytes are family 2, port 2, address 4 and filler 8. Each changed copy differs from
// the base in one field, so a comparison that left that field out would fail here.
TEST(Win32SocketAddress, AllSixteenBytesTakePart) {
    const Ipv4SocketAddress base = MakeIpv4SocketAddress(kLoopback, 7000);
    // 7000 is 0x1B58; with its bytes swapped it is stored as 0x581B, which is 22555.
    EXPECT_EQ(base.portNetworkOrder, static_cast<uint16_t>((7000 >> 8) | ((7000 & 0xff) << 8)));
    Ipv4SocketAddress port = base, address = base, zero = base;
    port.portNetworkOrder ^= 1;
    address.address[3] = 2;
    // Even the filler counts, so two addresses match only if their filler bytes are equal too.
    zero.zero[7] = 1;
    EXPECT_TRUE(SameSocketAddress(base, MakeIpv4SocketAddress(kLoopback, 7000)));
    for (const Ipv4SocketAddress& other : {port, address, zero}) EXPECT_FALSE(SameSocketAddress(base, other));
}

}  // namespace
}  // namespace norvane
