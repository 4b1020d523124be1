/*
 * Runs ParseRequest over a table of raw request heads and compares the verdict and target with
 * those expected. Each row is parsed on its own from a complete buffer, so no state passes between
 * rows. The rows cover accepted requests, other methods, heads that are still incomplete,
 * malformed ones and those over the size limit.
 */
#include "status/http_request.h"

#include <gtest/gtest.h>

#include <string>

namespace norvane {
namespace {

struct Case {
    const char* what;
    // A std::string rather than a C string, so that rows can hold zero bytes by giving their
    // length.
    std::string bytes;
    RequestVerdict verdict;
    // Empty for each verdict other than Get and Head; null leaves the target unchecked.
    const char* target;
};

TEST(HttpRequest, VerdictsAndTargets) {
    const std::string big(kMaxRequestHead, 'a');
    // The limit rows count the whole head: "GET /" is 5 bytes and " HTTP/1.1" with two line ends
    // is 13, so 18 bytes surround the filler. A filler of kMaxRequestHead - 18 ends exactly at the
    // limit and is accepted, while one byte more is TooLarge. A control byte makes the head
    // Malformed even before a line has ended, where plain text such as "GE" is still Incomplete.
    const Case cases[] = {
        {"plain GET", "GET / HTTP/1.1\r\n\r\n", RequestVerdict::Get, "/"},
        {"GET with headers, HTTP/1.0", "GET /status.json HTTP/1.0\r\nHost: x:1\r\nAccept: */*\r\n\r\n",
         RequestVerdict::Get, "/status.json"},
        {"bytes after the head are not looked at", "GET /a HTTP/1.1\r\n\r\n\x01\x02", RequestVerdict::Get, "/a"},
        {"empty header value", "GET /a HTTP/1.1\r\nX-Empty:\r\n\r\n", RequestVerdict::Get, "/a"},
        {"HEAD", "HEAD /status.json HTTP/1.1\r\nHost: x\r\n\r\n", RequestVerdict::Head, "/status.json"},
        {"malformed HEAD", "HEAD /\r\n\r\n", RequestVerdict::Malformed, ""},
        {"POST", "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", RequestVerdict::OtherMethod, ""},
        {"lower-case head is another method", "head / HTTP/1.1\r\n\r\n", RequestVerdict::OtherMethod, ""},
        {"lower-case get is another method", "get / HTTP/1.1\r\n\r\n", RequestVerdict::OtherMethod, ""},
        {"no empty line yet", "GET / HTTP/1.1\r\nHost: x\r\n", RequestVerdict::Incomplete, ""},
        {"nothing yet", "", RequestVerdict::Incomplete, ""},
        {"half a line", "GE", RequestVerdict::Incomplete, ""},
        {"bare line feeds end lines", "GET /a HTTP/1.1\nHost: x\n\n", RequestVerdict::Get, "/a"},
        {"CRLF and bare LF mixed", "GET /a HTTP/1.0\r\nHost: x\n\r\n", RequestVerdict::Get, "/a"},
        {"bare LF, no empty line yet", "GET / HTTP/1.1\nHost: x\n", RequestVerdict::Incomplete, ""},
        {"CR CR LF is no line end", "GET / HTTP/1.1\r\r\n\r\n", RequestVerdict::Malformed, ""},
        {"binary at once", std::string("\x16\x03\x01\x02\x00", 5), RequestVerdict::Malformed, ""},
        {"control byte later", std::string("GET / HT\x00TP", 10), RequestVerdict::Malformed, ""},
        {"HTTP/2", "GET / HTTP/2.0\r\n\r\n", RequestVerdict::Malformed, ""},
        {"no version", "GET /\r\n\r\n", RequestVerdict::Malformed, ""},
        {"target not a path", "GET http://x/ HTTP/1.1\r\n\r\n", RequestVerdict::Malformed, ""},
        {"two blanks", "GET  / HTTP/1.1\r\n\r\n", RequestVerdict::Malformed, ""},
        {"header without colon", "GET / HTTP/1.1\r\nHost x\r\n\r\n", RequestVerdict::Malformed, ""},
        {"header name with a blank", "GET / HTTP/1.1\r\nHo st: x\r\n\r\n", RequestVerdict::Malformed, ""},
        {"folded header line", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", RequestVerdict::Malformed, ""},
        {"lone CR inside the head", "GET / HTTP/1.1\r\nA: b\rc\r\n\r\n", RequestVerdict::Malformed, ""},
        {"8 KB without an end", "GET /" + big, RequestVerdict::TooLarge, ""},
        {"head ending just past the limit", "GET /" + std::string(kMaxRequestHead - 17, 'a') + " HTTP/1.1\r\n\r\n",
         RequestVerdict::TooLarge, ""},
        {"head ending at the limit", "GET /" + std::string(kMaxRequestHead - 18, 'a') + " HTTP/1.1\r\n\r\n",
         RequestVerdict::Get, nullptr},
        {"no path with a refusal", "PUT /x HTTP/1.1\r\n\r\n", RequestVerdict::OtherMethod, ""},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, since all rows share the same checks.
        SCOPED_TRACE(c.what);
        // The length is passed explicitly, so zero bytes reach the parser and the empty row is a
        // call with size 0.
        const ParsedRequest p = ParseRequest(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(p.verdict, c.verdict);
        // Used by the row at the size limit, whose long path is not worth repeating; comparing
        // with a null pointer would not be valid.
        if (c.target != nullptr) {
            EXPECT_EQ(p.target, c.target);
        }
    }
}

}  // namespace
}  // namespace norvane
