// The status page: one self-contained HTML document, complete without
// scripts; with scripts it refreshes itself from /status.json.
#pragma once
#include <cstdint>
#include <string>

namespace norvane {

struct Router;

std::string StatusPage(const Router& r, int64_t startedAt);

}  // namespace norvane
