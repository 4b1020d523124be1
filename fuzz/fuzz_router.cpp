// A whole router fed received frames and clock steps (see router_harness.h).
#include <cstddef>
#include <cstdint>

#include "router_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    norvane::fuzz::RunRouterInput(data, size);
    return 0;
}
