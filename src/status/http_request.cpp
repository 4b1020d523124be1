#include "status/http_request.h"

#include <cctype>
#include <cstring>

namespace norvane {

namespace {

// The token characters of a method or a header name.
bool IsTokenChar(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// A path: printable ASCII without blanks.
bool IsTargetChar(unsigned char c) { return c > 0x20 && c < 0x7F; }

// Header values: printable ASCII, blanks and tabs (no control bytes).
bool IsValueChar(unsigned char c) { return c == '\t' || (c >= 0x20 && c < 0x7F); }

// The offset just past the empty line that ends the head within length
// bytes, or 0. A line ends in LF, with or without a CR before it.
size_t HeadEnd(const char* data, size_t length) {
    for (size_t i = 1; i < length; ++i) {
        if (data[i] != '\n') continue;
        if (data[i - 1] == '\n' || (i >= 2 && data[i - 1] == '\r' && data[i - 2] == '\n')) return i + 1;
    }
    return 0;
}

// The line of head that starts at at, without its line end; at moves past it.
// Every line of a head found by HeadEnd ends in LF.
std::string_view NextLine(std::string_view head, size_t& at) {
    const size_t lf = head.find('\n', at);
    std::string_view line = head.substr(at, lf - at);
    at = lf + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// Whether a header line is an Accept header that asks for JSON rather than
// a page (a browser's, which also names text/html, does not).
bool AsksForJson(std::string_view line) {
    constexpr std::string_view kAccept = "accept:";
    if (line.size() < kAccept.size()) return false;
    for (size_t i = 0; i < kAccept.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != kAccept[i]) return false;
    const std::string_view value = line.substr(kAccept.size());
    return value.find("application/json") != std::string_view::npos &&
           value.find("text/html") == std::string_view::npos;
}

bool ValidHeaderLine(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && IsTokenChar(static_cast<unsigned char>(line[i]))) ++i;
    if (i == 0 || i >= line.size() || line[i] != ':') return false;
    for (++i; i < line.size(); ++i)
        if (!IsValueChar(static_cast<unsigned char>(line[i]))) return false;
    return true;
}

}  // namespace

ParsedRequest ParseRequest(const char* data, size_t length) {
    ParsedRequest result;
    const size_t scanned = length < kMaxRequestHead ? length : kMaxRequestHead;
    const size_t end = HeadEnd(data, scanned);
    if (end == 0) {
        // A head is refused for its size only at the limit; a byte that no
        // head may hold is refused at once, without waiting for more.
        bool possible = scanned == 0 || IsTokenChar(static_cast<unsigned char>(data[0]));
        for (size_t i = 0; i < scanned && possible; ++i) {
            const unsigned char c = static_cast<unsigned char>(data[i]);
            possible = c == '\r' || c == '\n' || IsValueChar(c);
        }
        if (!possible) result.verdict = RequestVerdict::Malformed;
        else result.verdict = length >= kMaxRequestHead ? RequestVerdict::TooLarge : RequestVerdict::Incomplete;
        return result;
    }
    result.verdict = RequestVerdict::Malformed;
    const std::string_view head(data, end);

    size_t at = 0;
    const std::string_view requestLine = NextLine(head, at);
    size_t i = 0;
    while (i < requestLine.size() && IsTokenChar(static_cast<unsigned char>(requestLine[i]))) ++i;
    if (i == 0 || i >= requestLine.size() || requestLine[i] != ' ') return result;
    const std::string_view method = requestLine.substr(0, i);
    const size_t targetStart = i + 1;
    size_t j = targetStart;
    while (j < requestLine.size() && IsTargetChar(static_cast<unsigned char>(requestLine[j]))) ++j;
    if (j == targetStart || requestLine[targetStart] != '/' || j >= requestLine.size() || requestLine[j] != ' ')
        return result;
    const std::string_view version = requestLine.substr(j + 1);
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return result;

    bool prefersJson = false;
    for (std::string_view line = NextLine(head, at); !line.empty(); line = NextLine(head, at)) {
        if (!ValidHeaderLine(line)) return result;
        if (!prefersJson) prefersJson = AsksForJson(line);
    }
    if (method != "GET" && method != "HEAD") {
        result.verdict = RequestVerdict::OtherMethod;
        return result;
    }
    result.target = requestLine.substr(targetStart, j - targetStart);
    result.prefersJson = prefersJson;
    result.verdict = method == "GET" ? RequestVerdict::Get : RequestVerdict::Head;
    return result;
}

}  // namespace norvane
