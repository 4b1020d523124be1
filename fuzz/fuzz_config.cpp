// The configuration reader on arbitrary file contents. Creating circuits opens
// nothing, so every input runs against a fresh router without side effects.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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
    static const std::string path = "/tmp/norvane-fuzz-config-" + std::to_string(getpid()) + ".ini";
    static FILE* log = std::fopen("/dev/null", "w");
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    FakeClock clock;
    auto r = NewRouter(clock);
    r->log.LogStream = log;
    r->terminate = KeepGoing;
    r->config.fileName = path;
    const int result = LoadConfiguration(*r);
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
    return 0;
}
