// The status server's request reader on arbitrary bytes: it never reads past
// what it was given, a path it returns lies inside the head and is a clean
// path, and bytes after a complete head change nothing.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "status/http_request.h"

namespace {

using namespace norvane;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "request reader fault: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that the sanitizer sees any read past the end.
    std::string bytes(reinterpret_cast<const char*>(data), size);
    const ParsedRequest p = ParseRequest(bytes.data(), bytes.size());
    if (p.verdict == RequestVerdict::Get || p.verdict == RequestVerdict::Head) {
        const char* begin = bytes.data();
        if (p.target.data() < begin || p.target.data() + p.target.size() > begin + bytes.size())
            Fail("path outside the input");
        if (p.target.empty() || p.target[0] != '/') Fail("path without its slash");
        for (char c : p.target)
            if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
                Fail("blank or control byte in the path");
    } else if (!p.target.empty()) {
        Fail("path given with a refusal");
    }
    if (p.verdict == RequestVerdict::TooLarge && size < kMaxRequestHead) Fail("too large below the limit");

    // A finished verdict stays when more bytes follow.
    if (p.verdict != RequestVerdict::Incomplete) {
        std::string longer = bytes + "\r\n\r\nGET / HTTP/1.1\r\n\r\n";
        const ParsedRequest q = ParseRequest(longer.data(), longer.size());
        if (q.verdict != p.verdict) Fail("verdict changed by later bytes");
        if (q.target != p.target) Fail("path changed by later bytes");
    }
    return 0;
}
