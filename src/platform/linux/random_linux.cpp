// Random bytes from the kernel's generator. getrandom waits only until the
// generator has been seeded once after boot; after that it never blocks.
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

namespace norvane {

bool PlatformRandomBytes(uint8_t* out, size_t length) {
    while (length > 0) {
        const ssize_t n = getrandom(out, length, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        out += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace norvane
