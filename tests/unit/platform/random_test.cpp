#include "platform/random.h"

#include <gtest/gtest.h>

#include <array>

namespace norvane {
namespace {

// Two draws of 32 bytes agree, or come out all zero, with a chance of 2^-256:
// either outcome means the system's source is not being read.
TEST(PlatformRandom, EveryDrawIsNew) {
    const std::array<uint8_t, 32> none{};
    std::array<uint8_t, 32> first{}, second{};
    ASSERT_TRUE(PlatformRandomBytes(first.data(), first.size()));
    ASSERT_TRUE(PlatformRandomBytes(second.data(), second.size()));
    EXPECT_NE(first, second);
    EXPECT_NE(first, none);
    // An odd length: the last partial piece is filled too.
    const std::array<uint8_t, 7> oddNone{};
    std::array<uint8_t, 7> odd{};
    ASSERT_TRUE(PlatformRandomBytes(odd.data(), odd.size()));
    EXPECT_NE(odd, oddNone);
}

}  // namespace
}  // namespace norvane
