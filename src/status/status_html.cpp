/*
 * Holds the style sheet and the small helpers that turn JSON values into HTML text. ValueText and
 * AddressHtml pass strings through Escape, so their results go into a page as they are, and
 * escaping them again would show the entities.
 */
#include "status/status_html.h"

namespace norvane {

// A raw string, so the backslash in \26A0 reaches the browser as a CSS escape. The class names tie
// it to the markup, such as the name class that AddressHtml writes.
const char* const kStatusStyle = R"(
*{box-sizing:border-box}
body{font:14px/1.4 system-ui,sans-serif;margin:0 auto;padding:1em;max-width:100%;color:#222;background:#fafafa}
h1{font-size:1.3em;margin:0 0 .3em;overflow-wrap:anywhere}h2{font-size:1.1em;margin:1.4em 0 .4em}
.box{display:inline-block;vertical-align:top;max-width:100%;overflow-x:auto;background:#fff;box-shadow:0 1px 2px #0002}
table{border-collapse:collapse}
th,td{padding:.25em .6em;border-bottom:1px solid #e4e4e4;text-align:left;white-space:nowrap}
th{background:#f0f0f0;font-weight:600}tr.sub th{font-weight:400;font-size:.85em;color:#444}th[colspan]{text-align:center}
td.n{text-align:right;font-variant-numeric:tabular-nums}
.banner{display:inline-block;padding:.3em .8em;border-radius:4px;font-weight:600;color:#fff}
.ok{background:#2e7d32}.warn{background:#ef6c00}.bad{background:#c62828}
ul.reasons{margin:.4em 0;padding-left:1.4em}
.up{color:#2e7d32;font-weight:600}.down{color:#c62828;font-weight:600}.init{color:#ef6c00;font-weight:600}
.name{color:#555;font-style:italic}.chosen{background:#e8f5e9}.off{color:#888}
.log{font:12px/1.4 ui-monospace,monospace;max-height:30em;overflow:auto;background:#fff;box-shadow:0 1px 2px #0002;padding:.4em .6em}
.log div{white-space:pre-wrap;overflow-wrap:anywhere}.log .error{color:#b71c1c}.log .error::before{content:"\26A0 ";}
.log summary{color:#555;cursor:pointer}
.meta{color:#555;overflow-wrap:anywhere}a{color:#1565c0}p.why{font-size:1.1em}
)";

// Goes through the text once, so the ampersands it writes are not escaped again. Attribute values
// must stand in double quotes, as a single quote is passed on unchanged.
std::string Escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// Shows the largest unit that fits and the next smaller one, cutting off the rest: 90061 seconds
// are "1 d 1 h". A second part of zero is left out, so 3605 gives "1 h". Negative spans count as
// 0.
std::string DurationText(int64_t seconds) {
    if (seconds < 0) seconds = 0;
    struct Unit {
        int64_t size;
        const char* name;
    };
    static constexpr Unit kUnits[] = {{86400, "d"}, {3600, "h"}, {60, "min"}, {1, "s"}};
    // Stops before the last unit because the body reads the one after it; anything under a minute
    // falls through to the plain seconds.
    for (int i = 0; i < 3; ++i) {
        if (seconds < kUnits[i].size) continue;
        // Appended piece by piece: GCC 12 at -O3 misreads " " + string as an
        // overlapping copy (-Wrestrict).
        std::string text = std::to_string(seconds / kUnits[i].size);
        text.append(" ").append(kUnits[i].name);
        const int64_t rest = seconds % kUnits[i].size / kUnits[i + 1].size;
        if (rest > 0) text.append(" ").append(std::to_string(rest)).append(" ").append(kUnits[i + 1].name);
        return text;
    }
    return std::to_string(seconds) + " s";
}

std::string ValueText(const nlohmann::ordered_json& v) {
    if (v.is_null()) return "-";
    if (v.is_string()) return Escape(v.get<std::string>());
    // Numbers and booleans come out as their JSON text, such as 20.57 or true.
    return v.dump();
}

std::string AddressHtml(const nlohmann::ordered_json& address, const nlohmann::ordered_json& name, int ownArea) {
    if (!address.is_string()) return "-";
    const std::string text = Escape(address.get<std::string>());
    const std::string area = text.substr(0, text.find('.'));
    // An address in this router's area leads to its node route and any other to the route of its
    // area: with ownArea 1, "1.5" gives /routes/1.5 and "3.7" gives /areas/3.
    const std::string href = area == std::to_string(ownArea) ? "/routes/" + text : "/areas/" + area;
    std::string out = "<a href=\"" + href + "\">" + text + "</a>";
    if (name.is_string()) out += " <span class=name>" + Escape(name.get<std::string>()) + "</span>";
    return out;
}

}  // namespace norvane
