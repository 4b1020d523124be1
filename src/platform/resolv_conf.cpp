/*
 * Scans resolver configuration text line by line and returns the first address after a
 * "nameserver" keyword that passes a strict dotted-decimal check; lines that fail are skipped, and
 * no match gives an empty string.
 */
#include <sstream>

#include "platform/name_server.h"

namespace norvane {

namespace {

bool IsIpv4Text(const std::string& s) {
    int parts = 0;
    size_t i = 0;
    while (i < s.size()) {
        size_t digits = 0;
        int value = 0;
        // Stopping at four digits keeps value from overflowing and still lets "1234" be rejected
        // below as too long.
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && digits < 4) {
            value = value * 10 + (s[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return false;
        ++parts;
        if (i == s.size()) break;
        if (s[i] != '.' || parts == 4) return false;
        ++i;
        // Rejects a trailing dot, as in "10.0.0.1." or "10.0.".
        if (i == s.size()) return false;
    }
    return parts == 4;
}

}  // namespace

std::string FirstResolvConfNameServer(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string keyword, address;
        if (!(words >> keyword) || keyword != "nameserver" || !(words >> address)) continue;
        if (IsIpv4Text(address)) return address;
    }
    return "";
}

}  // namespace norvane
