/*
 * Reads a text of node addresses and names into a map and looks names up in it. LoadNodeNames
 * fetches the file and logs problems, ReadNodeNames parses without logging, and NodeName serves
 * lookups once the map is filled.
 */
#include "status/node_names.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "router.h"

namespace norvane {

namespace {

// A carriage return counts as blank because std::getline strips only the line feed, so files with
// CRLF line ends parse alike.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// "area.node" with area 1..63 and node 1..1023.
bool ReadAddress(const std::string& text, uint16_t& address) {
    int area = 0, node = 0, used = 0;
    // The widths bound the numbers, and used must cover the whole text: "1.12345" stops after
    // "1.1234", 6 of 7 characters, and is refused.
    if (std::sscanf(text.c_str(), "%2d.%4d%n", &area, &node, &used) != 2 || used != static_cast<int>(text.size()))
        return false;
    if (area < 1 || area > 63 || node < 1 || node > 1023) return false;
    // 1.5 gives 1029; the largest address, 63.1023, gives 65535 and just fits.
    address = static_cast<uint16_t>(area * 1024 + node);
    return true;
}

}  // namespace

int ReadNodeNames(const std::string& text, NodeNames& names) {
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        size_t start = 0;
        while (start < line.size() && IsBlank(line[start])) ++start;
        if (start == line.size() || line[start] == '#') continue;
        size_t end = start;
        while (end < line.size() && !IsBlank(line[end])) ++end;
        uint16_t address = 0;
        if (!ReadAddress(line.substr(start, end - start), address)) return number;
        while (end < line.size() && IsBlank(line[end])) ++end;
        size_t last = line.size();
        while (last > end && IsBlank(line[last - 1])) --last;
        // An address with no name after it counts as a line not understood.
        if (last == end) return number;
        std::string name = line.substr(end, std::min(last - end, kMaxNodeNameLength));
        for (char& c : name)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
        // A later line for the same address replaces the earlier name.
        names[address] = std::move(name);
    }
    return 0;
}

void LoadNodeNames(Router& r, const std::string& path, NodeNames& names) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        Log(r, 1, "Cannot read node names from %s, addresses shown without names\n", path.c_str());
        return;
    }
    std::ostringstream text;
    text << file.rdbuf();
    const int bad = ReadNodeNames(text.str(), names);
    if (bad != 0) Log(r, 1, "Node names: line %d of %s is not \"area.node NAME\", names after it not read\n", bad, path.c_str());
}

const std::string* NodeName(const NodeNames& names, const StationAddress& a) {
    // The returned pointer refers into the map and is valid while that entry exists.
    const auto it = names.find(NodeAddress16(a));
    return it == names.end() ? nullptr : &it->second;
}

}  // namespace norvane
