// The systemd form of the service manager, driven without systemd: the test
// holds the notification socket and sends the signals.
#ifdef __linux__
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/service_manager.h"

namespace norvane {
namespace {

// The control handler changes these counters while the service main polls them, so they are
// atomic.
std::atomic<int> g_stops{0};
std::atomic<int> g_otherControls{0};
// Set as the service main's first step, so a value still false after the dispatcher returns proves
// that the service main was not entered.
std::atomic<bool> g_serviceRan{false};

// Controls other than a stop are counted apart, so the test can show that SIGTERM brings a stop
// and nothing else.
void CountingControl(uint32_t control) {
    if (control == kServiceControlStop) ++g_stops;
    else ++g_otherControls;
}

// Registers, asks for two stops by signal, waits for the first to be served.
void SignallingServiceMain(int, char**) {
    g_serviceRan = true;
    int error = 0;
    if (!PlatformRegisterControlHandler(CountingControl, error)) return;
    kill(getpid(), SIGTERM);
    // The deadline turns a lost stop into a failed count instead of a hanging test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (g_stops.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The second signal goes out after the first was served. The pause keeps the service main
    // alive long enough for a second stop to reach the handler and spoil the expected count of 1.
    kill(getpid(), SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

TEST(LinuxService, ConsoleModeUnlessStartedForTheUnit) {
    struct Case {
        const char* notify;
        const char* marker;
    };
    // None of these pairs is enough for service mode: a marker without a socket, a socket without
    // a marker and a marker of "0" are each refused with the same error.
    const Case cases[] = {{nullptr, nullptr}, {nullptr, "1"}, {"@x", nullptr}, {"@x", "0"}, {"", "1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.notify ? c.notify : "(unset)") + " / " + (c.marker ? c.marker : "(unset)"));
        if (c.notify) setenv("NOTIFY_SOCKET", c.notify, 1);
        else unsetenv("NOTIFY_SOCKET");
        if (c.marker) setenv("NORVANE_SERVICE", c.marker, 1);
        else unsetenv("NORVANE_SERVICE");
        g_serviceRan = false;
        int error = 0;
        EXPECT_FALSE(PlatformServiceDispatcher(SignallingServiceMain, error));
        EXPECT_EQ(error, kErrorFailedServiceControllerConnect);
        EXPECT_FALSE(g_serviceRan.load());
    }
    unsetenv("NOTIFY_SOCKET");
    unsetenv("NORVANE_SERVICE");
}

TEST(LinuxService, SigtermBecomesOneStopRequestAndStatusGoesToTheSocket) {
    // Abstract socket names are shared between processes, so the process id keeps test runs side
    // by side from colliding.
    const std::string name = "norvane-unit-" + std::to_string(getpid());
    const int sink = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sink, 0);
    // Zeroing leaves sun_path[0] as the null byte that marks an abstract name; the name itself is
    // copied in behind it.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());  // abstract
    // The length of an abstract address is part of its identity. It has to end right after the
    // name, or trailing zero bytes would count as name and the sender's address would not match.
    ASSERT_EQ(bind(sink, reinterpret_cast<sockaddr*>(&address),
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())),
              0);
    setenv("NOTIFY_SOCKET", ("@" + name).c_str(), 1);
    setenv("NORVANE_SERVICE", "1", 1);

    // Starts at -1 so that the 0 checked below must have been written by the dispatcher.
    int error = -1;
    EXPECT_TRUE(PlatformServiceDispatcher(SignallingServiceMain, error));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(g_stops.load(), 1);
    EXPECT_EQ(g_otherControls.load(), 0);

    // The handler registered above made the notification socket the status handle.
    ServiceStatusRecord status;
    status.currentState = kServiceRunning;
    PlatformSetServiceStatus(status);
    status.currentState = kServiceStopPending;
    status.checkPoint = 7;
    PlatformSetServiceStatus(status);
    std::vector<std::string> got;
    char buffer[512];
    // One recv takes one datagram, so the two status messages stay apart. MSG_DONTWAIT makes a
    // missing message shorten the list rather than block the test.
    for (int i = 0; i < 2; ++i) {
        const ssize_t n = recv(sink, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) got.emplace_back(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"READY=1\nSTATUS=Running", "STOPPING=1\nSTATUS=Stopping (check point 7)"}));
    close(sink);
    unsetenv("NOTIFY_SOCKET");
    unsetenv("NORVANE_SERVICE");
}

// Asks for the stop before registering: the dispatcher has long had the
// chance to read the signal when the handler comes. The handler is this
// test's own, so a handler left registered by an earlier run cannot take it.
std::atomic<int> g_earlyStops{0};

void EarlyControl(uint32_t control) {
    if (control == kServiceControlStop) ++g_earlyStops;
}

void EarlySignalServiceMain(int, char**) {
    kill(getpid(), SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int error = 0;
    if (!PlatformRegisterControlHandler(EarlyControl, error)) return;
    // No further signal is sent after registration, so the count can rise only if the early
    // SIGTERM was kept. A lost one leaves it at 0 when the five seconds are over.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (g_earlyStops.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST(LinuxService, SigtermBeforeTheHandlerIsRegisteredWaitsForIt) {
    // The test binds no socket to this name; the variable is there to get the dispatcher into
    // service mode.
    setenv("NOTIFY_SOCKET", ("@norvane-unit-early-" + std::to_string(getpid())).c_str(), 1);
    setenv("NORVANE_SERVICE", "1", 1);
    int error = -1;
    EXPECT_TRUE(PlatformServiceDispatcher(EarlySignalServiceMain, error));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(g_earlyStops.load(), 1);
    unsetenv("NOTIFY_SOCKET");
    unsetenv("NORVANE_SERVICE");
}

}  // namespace
}  // namespace norvane
#endif
