#include "posix_shims.h"

#include <direct.h>
#include <io.h>

#include <cstring>

// Fills the trailing XXXXXX and creates the directory; tries other names
// while one exists already.
extern "C" char* mkdtemp(char* pattern) {
    const size_t length = std::strlen(pattern);
    if (length < 6) return nullptr;
    char* tail = pattern + length - 6;
    char saved[7];
    std::memcpy(saved, tail, 7);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::memcpy(tail, saved, 7);
        if (_mktemp_s(pattern, length + 1) != 0) return nullptr;
        if (_mkdir(pattern) == 0) return pattern;
    }
    return nullptr;
}
