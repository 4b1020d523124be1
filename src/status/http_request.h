// A strict reader of one HTTP/1.x request head, for the status server.
// It looks at bytes only; it never allocates.
#pragma once
#include <cstddef>
#include <string_view>

namespace norvane {

inline constexpr size_t kMaxRequestHead = 8192;

enum class RequestVerdict {
    Incomplete,      // no empty line yet: read more
    Get,             // a well-formed GET; target holds its path
    Head,            // a well-formed HEAD; target holds its path
    OtherMethod,     // well formed, but neither GET nor HEAD (405)
    Malformed,       // not an HTTP/1.x request head (400)
    TooLarge,        // no complete head within kMaxRequestHead bytes (431)
};

struct ParsedRequest {
    RequestVerdict verdict = RequestVerdict::Incomplete;
    std::string_view target;  // points into the parsed bytes
    bool prefersJson = false;  // its Accept header asks for JSON rather than a page
};

// Reads the head at the start of data (the first length bytes received).
// Lines end in CRLF or a bare LF; the request line is METHOD SP /path SP
// HTTP/1.0 or 1.1, then header lines of "name: value", then an empty line.
// Bytes after the head are not looked at.
ParsedRequest ParseRequest(const char* data, size_t length);

}  // namespace norvane
