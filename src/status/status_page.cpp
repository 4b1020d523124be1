#include "status/status_page.h"

#include <nlohmann/json.hpp>

#include "router.h"
#include "status/status_documents.h"

namespace norvane {

namespace {

using json = nlohmann::ordered_json;

constexpr const char* kStyle = R"(
body{font:14px/1.4 system-ui,sans-serif;margin:1.5em;color:#222;background:#fafafa}
h1{font-size:1.4em;margin:0 0 .3em}h2{font-size:1.1em;margin:1.4em 0 .4em}
table{border-collapse:collapse;background:#fff;box-shadow:0 1px 2px #0002}
th,td{padding:.25em .6em;border-bottom:1px solid #e4e4e4;text-align:left;white-space:nowrap}
th{background:#f0f0f0;font-weight:600}tr.sub th{font-weight:400;font-size:.85em;color:#444}th[colspan]{text-align:center}td.n{text-align:right;font-variant-numeric:tabular-nums}
.banner{display:inline-block;padding:.3em .8em;border-radius:4px;font-weight:600;color:#fff}
.ok{background:#2e7d32}.warn{background:#ef6c00}.bad{background:#c62828}
.up{color:#2e7d32;font-weight:600}.down{color:#c62828;font-weight:600}.init{color:#ef6c00;font-weight:600}
pre{background:#fff;padding:.6em;box-shadow:0 1px 2px #0002;max-height:30em;overflow:auto;font-size:12px}
.meta{color:#555}a{color:#1565c0}
)";

// The same rendering runs again in the browser on each refresh: keep it in
// step with the server-side tables below.
constexpr const char* kScript = R"(
(function(){
function cell(tr,v,cls){var td=document.createElement('td');td.textContent=v===null||v===undefined?'-':String(v);if(cls)td.className=cls;tr.appendChild(td);return td;}
function fill(id,rows,each){var tb=document.getElementById(id);while(tb.firstChild)tb.removeChild(tb.firstChild);rows.forEach(function(x){var tr=document.createElement('tr');each(tr,x);tb.appendChild(tr);});}
function st(s){return s==='up'?'up':(s==='down'?'down':'init');}
function routeCell(tr,text,href){var td=document.createElement('td');var a=document.createElement('a');a.href=href;a.textContent=text;td.appendChild(a);tr.appendChild(td);}
function health(d){var down=d.circuits.filter(function(c){return c.state!=='up';}).length;var ups=d.adjacencies.filter(function(a){return a.state==='up';}).length;
 if(d.circuits.length===0||down===d.circuits.length)return['bad','No circuit up'];if(down>0)return['warn',down+' circuit(s) down'];if(ups===0)return['warn','No adjacency up'];return['ok','Healthy'];}
function render(d){var n=d.node;var h=health(d);var b=document.getElementById('health');b.className='banner '+h[0];b.textContent=h[1];
 document.getElementById('node').textContent='Node '+n.address+' \u00b7 level '+n.level+' router \u00b7 priority '+n.priority+' \u00b7 up '+n.uptime_seconds+' s \u00b7 version '+n.version;
 fill('circuits',d.circuits,function(tr,c){var k=c.counters,x=k.dropped;cell(tr,c.slot,'n');cell(tr,c.kind);cell(tr,c.name);cell(tr,c.cost,'n');cell(tr,c.state,st(c.state));cell(tr,c.designated_router);
  [k.frames_received,k.bytes_received,k.frames_sent,k.bytes_sent,x.not_for_us,x.malformed,x.bad_length,x.too_long,x.foreign_bridge_sender].forEach(function(v){cell(tr,v,'n');});});
 fill('adjacencies',d.adjacencies,function(tr,a){cell(tr,a.address);cell(tr,a.slot,'n');cell(tr,a.circuit,'n');cell(tr,a.type);cell(tr,a.state,st(a.state));cell(tr,a.priority,'n');cell(tr,a.block_size,'n');cell(tr,a.t3,'n');cell(tr,a.last_heard_seconds,'n');});
 fill('nodes',d.routes.nodes,function(tr,r){routeCell(tr,r.address,'/routes/'+r.address);cell(tr,r.cost,'n');cell(tr,r.hops,'n');cell(tr,r.next_hop);cell(tr,r.circuit,'n');});
 var areas=document.getElementById('areas-section');if(d.routes.areas){areas.hidden=false;fill('areas',d.routes.areas,function(tr,r){routeCell(tr,r.area,'/areas/'+r.area);cell(tr,r.cost,'n');cell(tr,r.hops,'n');cell(tr,r.next_hop);cell(tr,r.circuit,'n');});}
 document.getElementById('log').textContent=d.log.join('\n');
 document.getElementById('refreshed').textContent='refreshed '+new Date().toLocaleTimeString();}
function tick(){fetch('/status.json',{cache:'no-store'}).then(function(r){return r.json();}).then(render).catch(function(){var b=document.getElementById('health');b.className='banner bad';b.textContent='Router not answering';});}
setInterval(tick,3000);
})();
)";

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

std::string Text(const json& v) {
    if (v.is_null()) return "-";
    if (v.is_string()) return Escape(v.get<std::string>());
    return v.dump();
}

std::string StateClass(const std::string& s) { return s == "up" ? "up" : s == "down" ? "down" : "init"; }

std::string Cell(const json& v, bool number = false) {
    return std::string(number ? "<td class=n>" : "<td>") + Text(v) + "</td>";
}

std::string StateCell(const json& v) {
    const std::string s = v.get<std::string>();
    return "<td class=" + StateClass(s) + ">" + Escape(s) + "</td>";
}

std::string LinkCell(const std::string& text, const std::string& href) {
    return "<td><a href=\"" + Escape(href) + "\">" + Escape(text) + "</a></td>";
}

// The banner: red without a working circuit, amber with one down or no
// adjacency up, green otherwise.
void Health(const json& d, std::string& cls, std::string& text) {
    int down = 0;
    for (const json& c : d["circuits"])
        if (c["state"] != "up") ++down;
    int up = 0;
    for (const json& a : d["adjacencies"])
        if (a["state"] == "up") ++up;
    const int circuits = static_cast<int>(d["circuits"].size());
    if (circuits == 0 || down == circuits) {
        cls = "bad";
        text = "No circuit up";
    } else if (down > 0) {
        cls = "warn";
        text = std::to_string(down) + " circuit(s) down";
    } else if (up == 0) {
        cls = "warn";
        text = "No adjacency up";
    } else {
        cls = "ok";
        text = "Healthy";
    }
}

std::string Table(const char* id, const char* headers, const std::string& rows) {
    return std::string("<table><thead><tr>") + headers + "</tr></thead><tbody id=" + id + ">" + rows +
           "</tbody></table>\n";
}

}  // namespace

std::string StatusPage(const Router& r, int64_t startedAt) {
    const json d = StatusDocument(r, startedAt);
    const json& n = d["node"];
    std::string cls;
    std::string healthText;
    Health(d, cls, healthText);

    std::string circuits;
    for (const json& c : d["circuits"]) {
        const json& k = c["counters"];
        const json& x = k["dropped"];
        circuits += "<tr>" + Cell(c["slot"], true) + Cell(c["kind"]) + Cell(c["name"]) + Cell(c["cost"], true) +
                    StateCell(c["state"]) + Cell(c["designated_router"]);
        for (const json& v : {k["frames_received"], k["bytes_received"], k["frames_sent"], k["bytes_sent"],
                              x["not_for_us"], x["malformed"], x["bad_length"], x["too_long"],
                              x["foreign_bridge_sender"]})
            circuits += Cell(v, true);
        circuits += "</tr>";
    }
    std::string adjacencies;
    for (const json& a : d["adjacencies"])
        adjacencies += "<tr>" + Cell(a["address"]) + Cell(a["slot"], true) + Cell(a["circuit"], true) +
                       Cell(a["type"]) + StateCell(a["state"]) + Cell(a["priority"], true) +
                       Cell(a["block_size"], true) + Cell(a["t3"], true) + Cell(a["last_heard_seconds"], true) +
                       "</tr>";
    std::string nodes;
    for (const json& row : d["routes"]["nodes"]) {
        const std::string address = row["address"].get<std::string>();
        nodes += "<tr>" + LinkCell(address, "/routes/" + address) + Cell(row["cost"], true) + Cell(row["hops"], true) +
                 Cell(row["next_hop"]) + Cell(row["circuit"], true) + "</tr>";
    }
    const bool level2 = d["routes"].contains("areas");
    std::string areas;
    if (level2)
        for (const json& row : d["routes"]["areas"]) {
            const int area = row["area"].get<int>();
            areas += "<tr>" + LinkCell(std::to_string(area), RoutePath(true, area, 0)) + Cell(row["cost"], true) +
                     Cell(row["hops"], true) + Cell(row["next_hop"]) + Cell(row["circuit"], true) + "</tr>";
        }
    std::string log;
    for (const json& line : d["log"]) log += Escape(line.get<std::string>()) + "\n";

    const std::string title = "norvane " + n["address"].get<std::string>();
    const char* routeHeaders = "<th>Destination</th><th>Cost</th><th>Hops</th><th>Next hop</th><th>Circuit</th>";
    std::string page;
    page.reserve(8192 + circuits.size() + adjacencies.size() + nodes.size() + areas.size() + log.size());
    page += "<!DOCTYPE html>\n<html lang=en><head><meta charset=utf-8><title>" + Escape(title) +
            "</title>\n<meta name=viewport content=\"width=device-width\"><style>" + kStyle + "</style></head>\n<body>\n";
    page += "<h1>" + Escape(title) + " <span id=health class=\"banner " + cls + "\">" + Escape(healthText) +
            "</span></h1>\n";
    page += "<p class=meta><span id=node>Node " + Text(n["address"]) + " &middot; level " + Text(n["level"]) +
            " router &middot; priority " + Text(n["priority"]) + " &middot; up " + Text(n["uptime_seconds"]) +
            " s &middot; version " + Text(n["version"]) +
            "</span> &middot; <span id=refreshed>reload to refresh</span> &middot; <a href=\"/status.json\">JSON</a></p>\n";
    page += "<h2>Circuits</h2>\n" +
            Table("circuits",
                  "<th rowspan=2>Slot</th><th rowspan=2>Kind</th><th rowspan=2>Name</th><th rowspan=2>Cost</th>"
                  "<th rowspan=2>State</th><th rowspan=2>Designated<br>router</th><th colspan=2>Received</th>"
                  "<th colspan=2>Sent</th><th colspan=5>Dropped</th></tr><tr class=sub><th>frames</th>"
                  "<th>bytes</th><th>frames</th><th>bytes</th><th>not for us</th><th>malformed</th>"
                  "<th>bad length</th><th>too long</th><th>foreign sender</th>",
                  circuits);
    page += "<h2>Adjacencies</h2>\n" +
            Table("adjacencies",
                  "<th>Address</th><th>Slot</th><th>Circuit</th><th>Type</th><th>State</th><th>Priority</th>"
                  "<th>Block size</th><th>T3</th><th>Last heard (s)</th>",
                  adjacencies);
    page += "<h2>Routes to nodes</h2>\n" + Table("nodes", routeHeaders, nodes);
    page += std::string("<section id=areas-section") + (level2 ? "" : " hidden") + "><h2>Routes to areas</h2>\n" +
            Table("areas", routeHeaders, areas) + "</section>\n";
    page += "<h2>Log</h2>\n<pre id=log>" + log + "</pre>\n<script>" + kScript + "</script>\n</body></html>\n";
    return page;
}

}  // namespace norvane
