// Checks of a circuit's drop counters around one received frame.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>

#include "link/circuit.h"

namespace norvane::test {

using DropCounter = uint64_t CircuitCounters::*;

// Nothing but `expected` (if any) went up, and that by one.
inline void ExpectOneDrop(const CircuitCounters& before, const CircuitCounters& after, DropCounter expected) {
    for (DropCounter c : {&CircuitCounters::notForUs, &CircuitCounters::malformed, &CircuitCounters::badLength,
                          &CircuitCounters::tooLong, &CircuitCounters::foreignSender})
        EXPECT_EQ(after.*c - before.*c, c == expected ? 1u : 0u);
}

}  // namespace norvane::test
