// "Why this route" as a page a person reads: the chosen route in one
// sentence, every neighbour's offer, and the rule that picked the winner.
#pragma once
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace norvane {

struct Router;

// The page of a RouteDocument.
std::string RoutePage(const Router& r, const nlohmann::ordered_json& doc);

// Whether a request head's Accept header asks for JSON rather than a page.
bool PrefersJson(std::string_view head);

}  // namespace norvane
