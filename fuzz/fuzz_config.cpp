// The configuration reader on arbitrary file contents, read from memory by the
// same code that reads the file. Creating circuits opens nothing, so one
// router serves every input: its configuration and circuits are put back to
// their initial state after each, and no input sees what an earlier one did.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "router.h"

namespace {

void KeepGoing(norvane::Router&, int) {}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "configuration fault: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace norvane;
    static FakeClock clock;
    static std::unique_ptr<Router> router = [] {
        auto r = NewRouter(clock);
        const char* path = std::getenv("NORVANE_FUZZ_LOG");
        r->log.LogStream = std::fopen(path ? path : "/dev/null", "w");
        r->terminate = KeepGoing;
        return r;
    }();
    Router* r = router.get();
    const int result = LoadConfigurationText(*r, reinterpret_cast<const char*>(data), size);
    if (result != 0 && result != 1) Fail("result neither 0 nor 1");
    if (r->terminated) Fail("reading the file ended the router");
    if (r->circuits.count < 0 || r->circuits.count > kMaxCircuits) Fail("circuit count out of range");
    for (int s = 1; s <= r->circuits.count; ++s) {
        const Circuit& c = r->circuits[s];
        if (!c.port || c.port->circuit != &r->circuits[s] || c.port->ops == nullptr) Fail("circuit without port");
        if (c.up != 0 || c.waitHandle != kNoWaitHandle) Fail("a created circuit was opened");
        if (c.name.size() > 79) Fail("circuit name longer than a line");
    }
    for (int s = r->circuits.count + 1; s <= kMaxCircuits; ++s)
        if (r->circuits[s].port) Fail("circuit beyond the count");
    if (result == 1 && r->circuits.count == 0) Fail("success without a circuit");
    if (r->config.dnsServer.size() > 511) Fail("DNS server longer than 511 characters");

    for (int s = 1; s <= kMaxCircuits; ++s) r->circuits[s] = Circuit{};
    r->circuits.count = 0;
    r->config = Configuration{};
    r->log.AtLineStart = true;
    return 0;
}
