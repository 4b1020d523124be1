// Verification of the fixed entries of the routing tables.
#pragma once

namespace norvane {

struct Router;

// Returns only when every check passed; otherwise logs each violation and ends the process.
void CheckConsistency(Router& r);

}  // namespace norvane
