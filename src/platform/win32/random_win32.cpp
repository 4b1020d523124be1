// Random bytes from the C runtime's rand_s, which draws on the system's
// cryptographic generator (RtlGenRandom), four bytes at a time.
#define _CRT_RAND_S
#include <stdlib.h>

#include <cstring>

#include "platform/random.h"

namespace norvane {

bool PlatformRandomBytes(uint8_t* out, size_t length) {
    while (length > 0) {
        unsigned int value = 0;
        if (rand_s(&value) != 0) return false;
        const size_t n = length < sizeof value ? length : sizeof value;
        std::memcpy(out, &value, n);
        out += n;
        length -= n;
    }
    return true;
}

}  // namespace norvane
