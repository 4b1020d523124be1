// Pieces both status pages are written with: escaping, durations, times,
// addresses with their names and links, and the one style sheet.
#pragma once
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace norvane {

std::string Escape(const std::string& text);

// "45 s", "3 min 12 s", "2 h 5 min", "4 d 3 h".
std::string DurationText(int64_t seconds);

// An address with its name beside it when it has one, linked to its route
// view (for another area's node, its area's):
// <a href="/routes/1.5">1.5</a> <span class=name>alpha</span>. "-" for null.
std::string AddressHtml(const nlohmann::ordered_json& address, const nlohmann::ordered_json& name, int ownArea);

// A JSON value as cell text: "-" for null, strings escaped.
std::string ValueText(const nlohmann::ordered_json& v);

// The style sheet of both pages: nothing is ever wider than the screen, wide
// tables scroll inside their box.
extern const char* const kStatusStyle;

}  // namespace norvane
