// Optional names for node addresses, shown beside them by the status view:
// the [status] names file, one "area.node NAME" a line.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "link/station_address.h"

namespace norvane {

struct Router;

// By 16-bit node address (area * 1024 + node).
using NodeNames = std::map<uint16_t, std::string>;

inline constexpr size_t kMaxNodeNameLength = 32;

// Reads the lines of a names file's text: blank lines and lines starting
// with '#' are skipped; a name is the rest of its line, trimmed, cut to
// kMaxNodeNameLength, bytes outside printable ASCII shown as '?'. Returns the
// number of the first line that is not understood, 0 when all are.
int ReadNodeNames(const std::string& text, NodeNames& names);

// Reads the configured file; a file that cannot be read or a line not
// understood is logged, and the names read before it are kept.
void LoadNodeNames(Router& r, const std::string& path, NodeNames& names);

// The name of an address, nullptr when it has none.
const std::string* NodeName(const NodeNames& names, const StationAddress& a);

}  // namespace norvane
