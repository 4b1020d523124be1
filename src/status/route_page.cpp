/*
 * Turns the JSON description of one route, to a node or to an area, into a complete HTML page.
 * RoutePage lays out the page and has Sentence state the outcome, RuleSentence explain the choice
 * and OfferRows list the candidates; Offerer and Destination supply the wording they share. The
 * document decides everything shown about the route, and the router adds only its own area and
 * address. Keys read with [] must be present, because a const JSON object cannot create a missing
 * one.
 */
#include "status/route_page.h"

#include <cctype>

#include "router.h"
#include "status/status_html.h"

namespace norvane {

namespace {

using json = nlohmann::ordered_json;

// Who makes a column's offer: a neighbour, this router, or the end nodes of a circuit.
std::string Offerer(const json& column, int ownArea) {
    const std::string kind = column["kind"].get<std::string>();
    if (kind == "own") return "this router";
    if (kind == "circuit") return "end nodes on " + ValueText(column["circuit_name"]);
    // Any other kind is taken as a neighbour. A column may lack its name, in which case JSON null
    // is passed on.
    return AddressHtml(column["adjacency"], column.value("name", json(nullptr)), ownArea);
}

std::string Destination(const json& doc, int ownArea) {
    // The presence of an area key is what marks the document as an area route.
    if (doc.contains("area")) return "Area " + doc["area"].dump();
    return AddressHtml(doc["address"], doc["name"], ownArea);
}

std::string Sentence(const json& doc, int ownArea) {
    const std::string what = Destination(doc, ownArea);
    // Tested first, so cost, hops and next hop are read only for a reachable destination. The
    // limits are fixed text here and again at the foot of the page; keep the two in step.
    if (!doc["reachable"].get<bool>())
        return what + " is unreachable: no neighbour offers a route within 30 hops and cost 1022.";
    // Cost 0 is read as the router itself, or its own area.
    if (doc["cost"].get<int>() == 0) return what + " is this router" + (doc.contains("area") ? "'s own area." : ".");
    std::string text = what + " is reached at cost " + doc["cost"].dump() + " in " + doc["hops"].dump() +
                       (doc["hops"].get<int>() == 1 ? " hop" : " hops");
    if (doc["next_hop"].is_string()) {
        // An area route has no address to compare, so the contains test comes first. When the next
        // hop is the destination itself, the sentence reads like "reached at cost 7 in 1 hop,
        // directly on eth0."
        const bool direct = doc.contains("address") && doc["next_hop"] == doc["address"];
        text += direct ? ", directly" : " through " + AddressHtml(doc["next_hop"], doc["next_hop_name"], ownArea);
    }
    if (doc["circuit_name"].is_string()) text += " on " + Escape(doc["circuit_name"].get<std::string>());
    return text + ".";
}

std::string RuleSentence(const json& doc, int ownArea) {
    const std::string rule = doc["rule"].get<std::string>();
    // RoutePage leaves the paragraph out when this is empty.
    if (rule == "unreachable") return "";
    if (rule == "only offer") return "It is the only offer.";
    // The loop sorts the offers against the chosen cost: equal ones are counted and listed as
    // ties, and the cheapest of the others becomes the runner-up. Costs 4, 9 and 6 give one tie at
    // 4 and a runner-up that moves from 9 to 6.
    const int lowest = doc["cost"].get<int>();
    std::string tied;
    int ties = 0;
    int runnerUp = -1;
    std::string runnerUpWho;
    for (const json& c : doc["columns"]) {
        if (!c["offered"].get<bool>()) continue;
        const int cost = c["cost"].get<int>();
        if (cost == lowest) {
            // ties is tested before it is incremented, so the first name gets no comma in front.
            tied += std::string(ties++ ? ", " : "") + Offerer(c, ownArea);
        } else if (runnerUp < 0 || cost < runnerUp) {
            runnerUp = cost;
            runnerUpWho = Offerer(c, ownArea);
        }
    }
    // This rule presumes a dearer offer exists; without one runnerUp is still -1.
    if (rule == "lowest cost")
        return "Chosen for the lowest cost: " + std::to_string(lowest) + " against " + std::to_string(runnerUp) +
               " from " + runnerUpWho + ".";
    // Any rule not handled above is worded as a tie.
    return std::to_string(ties) + " offers at the lowest cost " + std::to_string(lowest) + " (" + tied +
           "): a tie goes to the neighbour with the higher address (this router and end nodes count as 0; of equal "
           "addresses, the first column).";
}

std::string OfferRows(const json& doc, int ownArea) {
    std::string rows;
    for (const json& c : doc["columns"]) {
        const bool offered = c["offered"].get<bool>();
        // The own and circuit columns are shown only where they offer something.
        if (!offered && c["kind"] != "adjacency") continue;
        const bool chosen = c["chosen"].get<bool>();
        rows += chosen ? "<tr class=chosen>" : "<tr>";
        rows += "<td>" + Offerer(c, ownArea) + "</td><td>" + ValueText(c["circuit_name"]) + "</td>";
        // Cost and hops are read only for an offer; otherwise one cell spans both columns, which
        // keeps the row at the header's five.
        if (offered)
            rows += "<td class=n>" + c["cost"].dump() + "</td><td class=n>" + c["hops"].dump() + "</td>";
        else
            rows += "<td colspan=2 class=off>unreachable</td>";
        rows += std::string("<td>") + (chosen ? "&#10004; chosen" : "") + "</td></tr>";
    }
    return rows;
}

}  // namespace

std::string RoutePage(const Router& r, const json& doc) {
    const int ownArea = r.config.area;
    const std::string target = doc.contains("area") ? "area " + doc["area"].dump() : doc["address"].get<std::string>();
    // The page's own path, to which ".json" is added for the JSON link: area 5 gives /areas/5.json
    // and address 1.5 gives /routes/1.5.json.
    const std::string self = doc.contains("area") ? "/areas/" + doc["area"].dump() : "/routes/" + target;
    std::string page = "<!DOCTYPE html>\n<html lang=en><head><meta charset=utf-8><title>Route to " + Escape(target) +
                       "</title>\n<meta name=viewport content=\"width=device-width, initial-scale=1\"><style>" +
                       kStatusStyle + "</style></head>\n<body>\n";
    page += "<p class=meta><a href=\"/\">&larr; status of " + Escape(StationAddressText(OwnAddress(r)).c_str()) +
            "</a> &middot; <a href=\"" + Escape(self) + ".json\">JSON</a></p>\n";
    // The target is plain text and is escaped here. Sentence returns finished HTML, so escaping it
    // again would show its markup as text.
    page += "<h1>Route to " + Escape(target) + "</h1>\n<p class=why id=sentence>" + Sentence(doc, ownArea) + "</p>\n";
    const std::string rule = RuleSentence(doc, ownArea);
    if (!rule.empty()) page += "<p id=rule>" + rule + "</p>\n";
    // Without a numeric age the paragraph is omitted; with one, changed_at must be a string, or
    // get throws.
    if (doc["changed_seconds_ago"].is_number())
        page += "<p class=meta>Last changed " + DurationText(doc["changed_seconds_ago"].get<int64_t>()) + " ago (" +
                Escape(doc["changed_at"].get<std::string>()) + ").</p>\n";
    page += "<h2>Offers</h2>\n<div class=box><table><thead><tr><th>From</th><th>Circuit</th><th>Cost</th><th>Hops</th>"
            "<th></th></tr></thead><tbody id=offers>" +
            OfferRows(doc, ownArea) + "</tbody></table></div>\n";
    page += "<p class=meta>An offer is a neighbour's cost and hops plus the circuit's cost; beyond 30 hops or cost "
            "1022 it counts as unreachable.</p>\n</body></html>\n";
    return page;
}

}  // namespace norvane
