/*
 * Renders the router's status page as one HTML string. StatusPage takes a single JSON document
 * from StatusDocument, and the section functions each turn their part of it into table rows, a
 * list or a paragraph. Rows are built from cell helpers, wrapped by Table and appended in page
 * order. The helpers hold no state between calls; the router is read for its area, its clock and
 * the document. What is shared is markup: the element ids and class names written here are the
 * ones the embedded script looks up when it swaps the main part.
 */
#include "status/status_page.h"

#include <nlohmann/json.hpp>

#include "router.h"
#include "status/status_documents.h"
#include "status/status_html.h"
#include "status/status_view.h"

namespace norvane {

namespace {

using json = nlohmann::ordered_json;

// The page is rendered here only: with scripts on, it fetches itself again
// and swaps its main part, keeping open folds and scroll positions.
constexpr const char* kScript = R"(
(function(){
function keep(root){var s={};root.querySelectorAll('details,.box,.log').forEach(function(x,i){s[i]=[x.open,x.scrollLeft,x.scrollTop];});return s;}
function restore(root,s){root.querySelectorAll('details,.box,.log').forEach(function(x,i){var v=s[i];if(!v)return;if(x.tagName==='DETAILS')x.open=v[0];x.scrollLeft=v[1];x.scrollTop=v[2];});}
function tick(){fetch('/',{cache:'no-store'}).then(function(r){if(!r.ok)throw new Error(r.status);return r.text();}).then(function(t){
 var fresh=new DOMParser().parseFromString(t,'text/html').getElementById('main');var old=document.getElementById('main');if(!fresh||!old)return;
 var s=keep(old);old.replaceWith(fresh);restore(fresh,s);
 document.getElementById('refreshed').textContent='refreshed '+new Date().toLocaleTimeString([],{hour12:false});
}).catch(function(){var b=document.getElementById('health');if(b){b.className='banner bad';b.textContent='Router not answering';}});}
setInterval(tick,3000);
})();
)";

// The cell for plain values: ValueText escapes strings and turns null into "-", so text from the
// document can be passed as it is. The n class marks numeric cells.
std::string Cell(const json& v, bool number = false) {
    return std::string(number ? "<td class=n>" : "<td>") + ValueText(v) + "</td>";
}

// Inserts its argument unescaped, because callers pass links and other finished markup. Whatever
// text goes into it must already have been through Escape or AddressHtml.
std::string HtmlCell(const std::string& html) { return "<td>" + html + "</td>"; }

// The class is one of three fixed words, so the state text never lands in the unquoted attribute.
// A state other than "up" or "down" is styled as "init" while its own text is still shown.
std::string StateCell(const std::string& s) {
    const char* cls = s == "up" ? "up" : s == "down" ? "down" : "init";
    return std::string("<td class=") + cls + ">" + Escape(s) + "</td>";
}

// In a box of its own that scrolls sideways, so the page never grows wider
// than the screen.
std::string Table(const char* id, const std::string& headers, const std::string& rows) {
    // The headers go inside one header row that is opened and closed here. A table with two header
    // rows therefore passes "</tr><tr class=sub>" in the middle of its headers. The id is written
    // unquoted, so it must be a plain word without spaces.
    return "<div class=box><table><thead><tr>" + headers + "</tr></thead><tbody id=" + id + ">" + rows +
           "</tbody></table></div>\n";
}

// The window key must be present in rates even when it has no figures: a const JSON object may not
// be indexed by a missing key. A null window gives "-" instead of a misleading 0.
std::string Rate(const json& rates, const char* window, const char* field) {
    const json& w = rates[window];
    return Cell(w.is_null() ? json(nullptr) : w[field], true);
}

// A state that is neither "Healthy" nor "Degraded" gets the alarming colour, so a new state name
// shows up as bad until it is given a class here.
const char* BannerClass(const std::string& state) { return state == "Healthy" ? "ok" : state == "Degraded" ? "warn" : "bad"; }

// For durations that may be absent: null, or anything else that is not a number, becomes "-"
// instead of making get throw.
std::string DurationCell(const json& seconds) {
    return seconds.is_number() ? "<td>" + DurationText(seconds.get<int64_t>()) + "</td>" : "<td>-</td>";
}

// "09:14:03 (3 min 12 s ago)" from a clock text and an age; the date only when
// it is not today's.
std::string WhenCell(const json& clock, const json& seconds, const std::string& today, const char* ago) {
    // Both parts are needed; when either is null the whole cell is "-", not half an answer.
    if (!clock.is_string() || !seconds.is_number()) return "<td>-</td>";
    const std::string text = clock.get<std::string>();
    // The text starts with a ten-character date and one separator. With today "2024-05-01",
    // "2024-05-01 09:14:03" is cut at position 11 to "09:14:03", while a text from the day before
    // stays whole. The duration's suffix is passed with its own leading space, or empty where the
    // column is a span and not an age.
    const std::string shown = text.compare(0, 10, today) == 0 ? text.substr(11) : text;
    return "<td>" + Escape(shown) + " <span class=name>(" + DurationText(seconds.get<int64_t>()) + ago + ")</span></td>";
}

// The list element is written even when there are no reasons, so its id is present in every
// rendering.
std::string Reasons(const json& reasons) {
    std::string out = "<ul class=reasons id=reasons>";
    for (const json& reason : reasons) out += "<li>" + Escape(reason.get<std::string>()) + "</li>";
    return out + "</ul>\n";
}

std::string Circuits(const json& d, int area) {
    std::string rows;
    for (const json& c : d["circuits"]) {
        std::string problems;
        // Each problem is escaped before joining, since HtmlCell below does not escape. Two
        // problems "a" and "b" become "a; b", and none at all becomes "-".
        for (const json& p : c["problems"]) problems += (problems.empty() ? "" : "; ") + Escape(p.get<std::string>());
        rows += "<tr>" + Cell(c["name"]) + Cell(c["kind"]) + Cell(c["cost"], true) +
                StateCell(c["state"].get<std::string>()) + StateCell(c["link"].get<std::string>()) +
                HtmlCell(AddressHtml(c["designated_router"], c["designated_router_name"], area)) +
                Cell(c["adjacencies_up"], true) + HtmlCell(problems.empty() ? "-" : problems) + Cell(c["slot"], true) +
                "</tr>";
    }
    // The headers are matched to the cells by position only, so a column must be added or moved in
    // both places. The same holds for the other tables.
    return Table("circuits",
                 "<th>Name</th><th>Kind</th><th>Cost</th><th>State</th><th>Link</th><th>Designated router</th>"
                 "<th>Neighbours up</th><th>Problems</th><th>Slot</th>",
                 rows);
}

// Used for one circuit and for the totals alike, so both need counters and rates of the same
// shape. Its twelve cells follow the second header row in Traffic, with the name and the forwarded
// rate under the headers that span both rows.
std::string TrafficRow(const std::string& name, const json& k, const json& rates) {
    return "<tr>" + Cell(name) + Cell(k["frames_received"], true) + Cell(k["bytes_received"], true) +
           Cell(k["frames_sent"], true) + Cell(k["bytes_sent"], true) + Rate(rates, "last_10s", "frames_received_per_s") +
           Rate(rates, "last_10s", "frames_sent_per_s") + Rate(rates, "last_minute", "frames_received_per_s") +
           Rate(rates, "last_minute", "frames_sent_per_s") + Rate(rates, "last_10s", "forwarded_per_s") +
           Rate(rates, "last_minute", "bytes_received_per_s") + Rate(rates, "last_minute", "bytes_sent_per_s") + "</tr>";
}

std::string Traffic(const json& d) {
    std::string rows;
    for (const json& c : d["circuits"]) rows += TrafficRow(c["name"].get<std::string>(), c["counters"], c["rates"]);
    // The totals come ready from the document and are not summed from the rows above.
    rows += TrafficRow("all circuits", d["totals"]["counters"], d["totals"]["rates"]);
    return Table("traffic",
                 "<th rowspan=2>Circuit</th><th colspan=4>Since start-up</th><th colspan=2>Frames/s, 10 s</th>"
                 "<th colspan=2>Frames/s, 1 min</th><th rowspan=2>Forwarded/s<br>10 s</th>"
                 "<th colspan=2>Bytes/s, 1 min</th></tr><tr class=sub><th>frames in</th><th>bytes in</th>"
                 "<th>frames out</th><th>bytes out</th><th>in</th><th>out</th><th>in</th><th>out</th><th>in</th><th>out</th>",
                 rows);
}

std::string LossRow(const std::string& name, const json& k) {
    const json& x = k["dropped"];
    const json& g = k["routing"];
    const json& i = g["routing_messages_ignored"];
    std::string row = "<tr>" + Cell(name);
    // Pointers keep the JSON values from being copied into the list. The order is the column order
    // of Losses: six drop counters, five for data packets, five for routing messages, then
    // rejected hellos, which makes seventeen cells after the name.
    for (const json* v : {&x["kernel"], &x["not_for_us"], &x["malformed"], &x["bad_length"], &x["too_long"],
                          &x["foreign_bridge_sender"], &g["forwarded"], &g["returned_to_sender"],
                          &g["dropped_unreachable"], &g["dropped_looping"], &g["dropped_too_long"],
                          &g["routing_messages_taken"], &i["not_up"], &i["other_circuit"], &i["source_mismatch"],
                          &i["level2_at_level1"], &g["hellos_rejected"]})
        row += Cell(*v, true);
    return row + "</tr>";
}

// Works like Traffic but passes the counters alone, as no rates are shown here.
std::string Losses(const json& d) {
    std::string rows;
    for (const json& c : d["circuits"]) rows += LossRow(c["name"].get<std::string>(), c["counters"]);
    rows += LossRow("all circuits", d["totals"]["counters"]);
    return Table("losses",
                 "<th rowspan=2>Circuit</th><th colspan=6>Frames dropped</th><th colspan=5>Data packets</th>"
                 "<th colspan=5>Routing messages</th><th rowspan=2>Hellos<br>rejected</th></tr><tr class=sub>"
                 "<th>by the kernel</th><th>not for us</th><th>malformed</th><th>bad length</th><th>too long</th>"
                 "<th>foreign sender</th><th>forwarded</th><th>returned</th><th>unreachable</th><th>looping</th>"
                 "<th>too long</th><th>taken</th><th>sender not up</th><th>other circuit</th><th>source mismatch</th>"
                 "<th>Level 2 at Level 1</th>",
                 rows);
}

// The area is handed on to AddressHtml, which needs it to choose the link for nodes of other
// areas. The empty suffix for "Up since" makes the bracket read as how long the adjacency has been
// up.
std::string Adjacencies(const json& d, int area, const std::string& today) {
    std::string rows;
    for (const json& a : d["adjacencies"])
        rows += "<tr>" + HtmlCell(AddressHtml(a["address"], a["name"], area)) + Cell(a["circuit_name"]) + Cell(a["type"]) +
                StateCell(a["state"].get<std::string>()) + WhenCell(a["up_since"], a["up_seconds"], today, "") +
                Cell(a["down_count"], true) + DurationCell(a["last_heard_seconds"]) +
                DurationCell(a["expires_in_seconds"]) + Cell(a["priority"], true) + Cell(a["block_size"], true) +
                Cell(a["t3"], true) + Cell(a["slot"], true) + "</tr>";
    return Table("adjacencies",
                 "<th>Address</th><th>Circuit</th><th>Type</th><th>State</th><th>Up since</th><th>Went down</th>"
                 "<th>Last heard</th><th>Expires in</th><th>Priority</th><th>Block size</th><th>T3 (s)</th>"
                 "<th>Slot</th>",
                 rows);
}

std::string RouteRows(const json& rows, int area, const std::string& today, bool areas) {
    std::string out;
    for (const json& row : rows) {
        // Only the chosen branch is evaluated, so area rows need no address or name and node rows
        // need no area. The area is a number, so its dump needs no escaping.
        const std::string destination =
            areas ? "<a href=\"" + RoutePath(true, row["area"].get<int>(), 0) + "\">" + row["area"].dump() + "</a>"
                  : AddressHtml(row["address"], row["name"], area);
        out += "<tr>" + HtmlCell(destination) + Cell(row["cost"], true) + Cell(row["hops"], true) +
               HtmlCell(AddressHtml(row["next_hop"], row["next_hop_name"], area)) + Cell(row["circuit_name"]) +
               WhenCell(row["changed_at"], row["changed_seconds_ago"], today, " ago") + "</tr>";
    }
    return out;
}

std::string OutOfArea(const json& out, int area) {
    std::string text = "<h2>Out of the area</h2>\n<p id=out-of-area>";
    // Returns before the route's other fields are read, so they matter only when reachable is
    // true. This path closes the paragraph itself.
    if (!out["reachable"].get<bool>()) return text + "No Level 2 router is reachable: other areas cannot be reached.</p>\n";
    text += "Other areas are reached through the nearest Level 2 router";
    if (out["nearest_level2_router"].is_string())
        text += ", " + AddressHtml(out["nearest_level2_router"], out["next_hop_name"], area);
    // Cost and hops are dumped as bare numbers, whereas the circuit name is text and goes through
    // ValueText to be escaped.
    text += ", at cost " + out["cost"].dump() + " in " + out["hops"].dump() + " hops, next hop " +
            AddressHtml(out["next_hop"], out["next_hop_name"], area) + " on " + ValueText(out["circuit_name"]) + ".";
    return text + "</p>\n";
}

// Newest first; error lines marked; the start-up's lines about capture
// devices and circuit handles folded into one line where the newest of them stands.
std::string LogLines(const json& entries) {
    std::string folded, lines;
    int devices = 0;
    for (const json& e : entries) {
        const std::string div = std::string("<div") + (e["severity"] == "error" ? " class=error" : "") + ">" +
                                Escape(e["text"].get<std::string>()) + "</div>";
        if (e["start_up_device"].get<bool>()) {
            // The first device line met is the newest, as the entries come newest first, so the
            // placeholder is added once, at its position. The fold cannot be written yet because
            // its count and contents are known only after the loop.
            if (devices++ == 0) lines += "\x01";  // where the fold goes
            folded += div;
        } else {
            lines += div;
        }
    }
    // Entries A, D1, B, D2, with D1 and D2 about devices, leave A, the placeholder and B in lines,
    // and D1 and D2 in folded. The placeholder then becomes a fold titled "2 start-up lines about
    // devices and handles". Without device lines there is no placeholder and nothing is replaced.
    const size_t mark = lines.find('\x01');
    if (mark != std::string::npos)
        lines.replace(mark, 1, "<details><summary>" + std::to_string(devices) + " start-up line" +
                                   (devices == 1 ? "" : "s") + " about devices and handles</summary>" + folded +
                                   "</details>");
    return "<div class=log id=log>" + lines + "</div>\n";
}

}  // namespace

std::string StatusPage(const Router& r, const StatusView& view) {
    // The document is built once and every section reads from it, so the figures on one page
    // belong together. The reference n points into d, which must outlive it.
    const json d = StatusDocument(r, view);
    const json& n = d["node"];
    const int area = r.config.area;
    // The date is taken from the router's own clock through LocalClockText, in the form WhenCell
    // compares against the first ten characters of its clock texts.
    const std::string today = LocalClockText(r, r.clock->Now()).substr(0, 10);
    const std::string state = d["health"]["state"].get<std::string>();
    // Kept as plain text and escaped at each use, in the title element and in the heading. The
    // name is added only when the node has one.
    const std::string title = "norvane " + n["address"].get<std::string>() +
                              (n["name"].is_string() ? " " + n["name"].get<std::string>() : "");
    // Shared by the node and area tables, since RouteRows produces the same six columns for both.
    const char* routeHeaders =
        "<th>Destination</th><th>Cost</th><th>Hops</th><th>Next hop</th><th>Circuit</th><th>Last changed</th>";

    // What the script replaces on each refresh is the element with id main, so whatever has to
    // stay current must be written inside it.
    std::string page = "<!DOCTYPE html>\n<html lang=en><head><meta charset=utf-8><title>" + Escape(title) +
                       "</title>\n<meta name=viewport content=\"width=device-width, initial-scale=1\"><style>" +
                       kStatusStyle + "</style></head>\n<body>\n<div id=main>\n";
    // The script finds this banner by its id and turns it into "banner bad" when a fetch fails. As
    // the banner lies inside main, the next successful fetch brings back the real state.
    page += "<h1>" + Escape(title) + " <span id=health class=\"banner " + BannerClass(state) + "\">" + Escape(state) +
            "</span></h1>\n" + Reasons(d["health"]["reasons"]);
    // The refreshed text is what a reader without scripts sees. With scripts, each swap brings
    // this wording back and the script then overwrites it with the time.
    page += "<p class=meta><span id=node>Node " + ValueText(n["address"]) + " &middot; level " + ValueText(n["level"]) +
            " router &middot; priority " + ValueText(n["priority"]) + " &middot; up " +
            DurationText(n["uptime_seconds"].get<int64_t>()) + " since " + ValueText(n["started_at"]) +
            " &middot; version " + ValueText(n["version"]) +
            "</span> &middot; <span id=refreshed>reload to refresh</span> &middot; <a href=\"/status.json\">JSON</a></p>\n";
    page += "<h2>Circuits</h2>\n" + Circuits(d, area);
    page += "<h2>Traffic</h2>\n" + Traffic(d) +
            "<p class=meta>Bytes received are counted as the port read them (on Ethernet with the fill of short "
            "frames); bytes sent before the Ethernet port fills short frames to 128 bytes, so without that "
            "padding.</p>\n";
    page += "<h2>Losses and routing</h2>\n" + Losses(d);
    page += "<h2>Adjacencies</h2>\n" + Adjacencies(d, area, today);
    page += "<h2>Routes to nodes</h2>\n" + Table("nodes", routeHeaders, RouteRows(d["routes"]["nodes"], area, today, false));
    // This section and the area table appear only when the document has their keys. The check must
    // come before the indexing, because reading a missing key of a const JSON object is undefined.
    if (d["routes"].contains("out_of_area")) page += OutOfArea(d["routes"]["out_of_area"], area);
    if (d["routes"].contains("areas"))
        page += "<h2>Routes to areas</h2>\n" + Table("areas", routeHeaders, RouteRows(d["routes"]["areas"], area, today, true));
    page += "<h2>Log, newest first</h2>\n" + LogLines(d["log_newest_first"]);
    // The script stands after main is closed, so a swap does not touch it, and main already exists
    // when it first runs.
    page += "</div>\n<script>" + std::string(kScript) + "</script>\n</body></html>\n";
    return page;
}

}  // namespace norvane
