// The status page: one self-contained HTML document, complete without
// scripts; with scripts it fetches itself again every few seconds.
#pragma once
#include <string>

namespace norvane {

struct Router;
struct StatusView;

std::string StatusPage(const Router& r, const StatusView& view);

}  // namespace norvane
