// Unpredictable bytes from the system's random source, for values a remote
// host must not be able to guess (DNS query identifiers).
#pragma once
#include <cstddef>
#include <cstdint>

namespace norvane {

// Fills out with length random bytes; false (out unspecified) when the
// system's source cannot be read.
bool PlatformRandomBytes(uint8_t* out, size_t length);

}  // namespace norvane
