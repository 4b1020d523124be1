// A simulated network of routers on in-memory circuits, driven by a fake clock.
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "router.h"
#include "support/memory_link.h"

namespace norvane::test {

// A router whose log goes to a temporary file that the test can read, and
// whose fatal ends set router->terminated instead of ending the test.
struct TestRouter {
    std::unique_ptr<Router> router;
    FILE* logFile = nullptr;
    ~TestRouter();
};

class SimNetwork {
public:
    FakeClock clock;

    SimNetwork() = default;
    SimNetwork(const SimNetwork&) = delete;
    SimNetwork& operator=(const SimNetwork&) = delete;

    Router& AddRouter(int area, int node, int level = 2, int priority = 64);
    MemorySegment& AddSegment();
    Circuit& Connect(Router& r, MemorySegment& segment, int cost = 3);
    // StartRouter for every router, in the order they were added.
    void StartAll();
    // Moves time on second by second; each second every router runs its due
    // timers and then all frames in flight are delivered until none are left.
    void RunFor(int seconds);
    // Delivers frames in flight without moving time.
    void Settle();

    std::string LogOf(Router& r);
    std::vector<Router*> Routers();

private:
    std::vector<std::unique_ptr<TestRouter>> routers_;
    std::vector<std::unique_ptr<MemorySegment>> segments_;
    TestRouter& Find(Router& r);
};

// A lone router with a temporary log, for unit tests that need no network.
std::unique_ptr<TestRouter> MakeTestRouter(Clock& clock, int area = 1, int node = 11,
                                           int level = 2, int priority = 64);
std::string ReadLog(FILE* file);
// The log with every time stamp at a line's start removed, to compare texts.
std::string WithoutStamps(const std::string& log);

}  // namespace norvane::test
