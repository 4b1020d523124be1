// Whole-table audits for hostile-input tests: what must hold after any
// sequence of received frames and clock steps, whatever the frames held.
#pragma once
#include <string>

namespace norvane {
struct Router;
}

namespace norvane::test {

// The adjacency table: slot numbers, types by slot range, counters equal to
// the occupied slots, slot 50 free, no station twice, circuits configured.
std::string AuditAdjacencies(Router& r);
// The routing database: the fixed column-0 entries, every chosen route
// either reachable within limits or 31/1023, output adjacencies in range,
// send flags 0 or 1.
std::string AuditRouting(Router& r);
// Both; empty when everything holds, else the first violation found.
std::string AuditTables(Router& r);

}  // namespace norvane::test
