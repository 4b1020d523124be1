// Real network parts for tests: fresh network namespaces and small UDP peers.
// Everything stays on loopback or inside namespaces the test creates.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace norvane::test {

// Runs body on a thread of its own that first moves into a fresh network
// namespace with its loopback up, so that ports are private to the test.
// False (with the reason) when the namespace cannot be made, e.g. not root.
bool RunInFreshNetworkNamespace(const std::function<void()>& body, std::string& why);

// Runs body (statements) through RunInFreshNetworkNamespace from a test:
// skipped without root, which making a namespace needs; failed when root
// cannot make one.
#define IN_FRESH_NAMESPACE(body)                                                        \
    do {                                                                                \
        if (geteuid() != 0) GTEST_SKIP() << "needs root to create a network namespace"; \
        std::string why;                                                                \
        ASSERT_TRUE(::norvane::test::RunInFreshNetworkNamespace([&] { body; }, why)) << why; \
    } while (0)

// A UDP socket bound to ip:port (port 0: any); -1 on failure.
int BindUdp(const char* ip, uint16_t port);
uint16_t LocalPort(int fd);
bool SendUdp(int fd, const std::vector<uint8_t>& bytes, const char* ip, uint16_t port);

struct Datagram {
    std::vector<uint8_t> bytes;
    std::string fromIp;
    uint16_t fromPort = 0;
};
// Waits up to timeoutMs for one datagram; false when none came.
bool ReceiveUdp(int fd, Datagram& out, int timeoutMs = 1000);

// Whether fd becomes readable within timeoutMs.
bool Readable(int fd, int timeoutMs);

// Runs a shell command; true when it exited with status 0.
bool Shell(const std::string& command);

}  // namespace norvane::test
