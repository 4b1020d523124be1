// "Why this route" as a page a person reads: the chosen route in one
// sentence, every neighbour's offer, and the rule that picked the winner.
#pragma once
#include <string>

#include <nlohmann/json.hpp>

namespace norvane {

struct Router;

// The page of a RouteDocument.
std::string RoutePage(const Router& r, const nlohmann::ordered_json& doc);

}  // namespace norvane
