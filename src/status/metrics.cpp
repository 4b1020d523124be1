/*
 * Renders a router's state as monitoring text without changing it. MetricsText first fixes one
 * label per circuit slot, then passes a single growing buffer through the circuit, adjacency and
 * node groups and moves the finished text out. The circuit figures come from tables that pair a
 * family name with a pointer to a member, so another counter needs a row and no new code. The
 * format wants a family's samples together under one header, which is why families form the outer
 * loops and slots the inner ones.
 */
#include "status/metrics.h"

#include <initializer_list>
#include <utility>

#include "router.h"
#include "routing/routing_database.h"

namespace norvane {

namespace {

#ifndef NORVANE_VERSION
// A build may define this as a string literal; the fallback keeps the version label present either
// way.
#define NORVANE_VERSION "unknown"
#endif

// One sample of a circuit's counter family; a family with a reason label has
// one row per reason, next to each other.
struct CircuitCounter {
    const char* name;
    // Set on the first row of a family and nullptr on the rows that continue it; CircuitFamilies
    // writes the HELP and TYPE lines where it is set.
    const char* help;
    const char* reason;  // nullptr for a family without reasons
    uint64_t CircuitCounters::*field;
};

// Row order matters: rows sharing a name must stay adjacent, with the help text on the first, or
// samples would land under another family's header.
constexpr CircuitCounter kCircuitCounters[] = {
    {"norvane_circuit_frames_received_total", "Frames or datagrams the circuit's port read.", nullptr,
     &CircuitCounters::framesReceived},
    {"norvane_circuit_bytes_received_total", "Bytes of the frames or datagrams read.", nullptr,
     &CircuitCounters::bytesReceived},
    {"norvane_circuit_frames_sent_total", "Frames handed to the circuit's port.", nullptr,
     &CircuitCounters::framesSent},
    {"norvane_circuit_bytes_sent_total", "Bytes of the frames handed to the port.", nullptr,
     &CircuitCounters::bytesSent},
    {"norvane_circuit_frames_dropped_total", "Frames read and dropped before the routing layer, by reason.",
     "not_for_us", &CircuitCounters::notForUs},
    {"norvane_circuit_frames_dropped_total", nullptr, "malformed", &CircuitCounters::malformed},
    {"norvane_circuit_frames_dropped_total", nullptr, "bad_length", &CircuitCounters::badLength},
    {"norvane_circuit_frames_dropped_total", nullptr, "too_long", &CircuitCounters::tooLong},
    {"norvane_circuit_frames_dropped_total", nullptr, "foreign_bridge_sender", &CircuitCounters::foreignSender},
    {"norvane_circuit_kernel_drops_total",
     "Frames or datagrams the system dropped before the port read them (socket overflow, capture drops).", nullptr,
     &CircuitCounters::kernelDrops},
    {"norvane_circuit_packets_forwarded_total", "Data packets that came in here and were sent on.", nullptr,
     &CircuitCounters::forwarded},
    {"norvane_circuit_packets_returned_to_sender_total", "Data packets that came in here and were sent back.",
     nullptr, &CircuitCounters::returnedToSender},
    {"norvane_circuit_packets_dropped_total", "Data packets that came in here and were dropped, by reason.",
     "unreachable", &CircuitCounters::droppedUnreachable},
    {"norvane_circuit_packets_dropped_total", nullptr, "looping", &CircuitCounters::droppedLooping},
    {"norvane_circuit_packets_dropped_total", nullptr, "too_long", &CircuitCounters::droppedTooLong},
    {"norvane_circuit_routing_messages_taken_total", "Routing messages whose routes were taken.", nullptr,
     &CircuitCounters::routingTaken},
    {"norvane_circuit_routing_messages_ignored_total", "Routing messages ignored, by reason.", "not_up",
     &CircuitCounters::routingNotUp},
    {"norvane_circuit_routing_messages_ignored_total", nullptr, "other_circuit",
     &CircuitCounters::routingOtherCircuit},
    {"norvane_circuit_routing_messages_ignored_total", nullptr, "source_mismatch",
     &CircuitCounters::routingSourceMismatch},
    {"norvane_circuit_routing_messages_ignored_total", nullptr, "level2_at_level1",
     &CircuitCounters::routingLevel2AtLevel1},
    {"norvane_circuit_hellos_rejected_total", "Hellos refused (malformed, our own, wrong area or level).", nullptr,
     &CircuitCounters::hellosRejected},
};

struct CircuitGauge {
    const char* name;
    const char* help;
    // Fits int32_t members of Circuit; the value is widened to int64_t when the sample is written.
    int32_t Circuit::*field;
};

constexpr CircuitGauge kCircuitGauges[] = {
    {"norvane_circuit_up", "1 while the circuit is up.", &Circuit::up},
    {"norvane_circuit_link_up", "1 unless the Ethernet device's link is down.", &Circuit::linkUp},
    {"norvane_circuit_is_designated_router", "1 while this router is the designated router on the circuit.",
     &Circuit::isDesignatedRouter},
    {"norvane_circuit_cost", "The circuit's cost.", &Circuit::cost},
};

using Label = std::pair<const char*, std::string_view>;

// Append-only buffer for the text. A caller writes a family's header once with Family and then its
// samples, since nothing here checks or reorders them.
class Exposition {
public:
    // The help text is copied as it stands, so it must hold no line feed or backslash, which the
    // format would want escaped.
    void Family(const char* name, const char* type, const char* help) {
        out_ += "# HELP ";
        out_ += name;
        out_ += ' ';
        out_ += help;
        out_ += "\n# TYPE ";
        out_ += name;
        out_ += ' ';
        out_ += type;
        out_ += '\n';
    }
    // Signed and unsigned values have separate overloads so that neither is converted to the
    // other. A plain int would be ambiguous between them, hence the explicit int64_t{...} at the
    // callers.
    void Sample(const char* name, std::initializer_list<Label> labels, int64_t value) {
        Sample(name, labels, std::to_string(value));
    }
    void Sample(const char* name, std::initializer_list<Label> labels, uint64_t value) {
        Sample(name, labels, std::to_string(value));
    }
    // Callable on an rvalue only, because it empties the buffer; the object is finished after this
    // call.
    std::string Text() && { return std::move(out_); }

private:
    void Sample(const char* name, std::initializer_list<Label> labels, const std::string& value) {
        out_ += name;
        // The first label is preceded by the opening brace and later ones by a comma. Without
        // labels neither brace appears, as in "norvane_uptime_seconds 42"; with two it reads
        // name{circuit="eth0",reason="looping"} 3.
        const char* separator = "{";
        for (const Label& label : labels) {
            out_ += separator;
            out_ += label.first;
            out_ += '=';
            out_ += QuotedLabelValue(label.second);
            separator = ",";
        }
        if (labels.size() > 0) out_ += '}';
        out_ += ' ';
        out_ += value;
        out_ += '\n';
    }
    std::string out_;
};

// The circuit label of every slot: its name, which a second circuit of the
// same name extends by its slot, for a scrape with two equal series fails.
struct CircuitLabels {
    // Indexed by slot, which counts from 1; element 0 stays empty.
    std::string text[kMaxCircuits + 1];

    explicit CircuitLabels(const Router& r) {
        for (int slot = 1; slot <= r.circuits.count; ++slot) {
            text[slot] = r.circuits.entries[slot].name;
            // Compares with the finished labels of earlier slots, so the first holder keeps the
            // bare name. With "eth0" in slots 1 and 3, slot 3 becomes "eth0 (slot 3)" and slot 1
            // is unchanged.
            for (int earlier = 1; earlier < slot; ++earlier)
                if (text[earlier] == text[slot]) {
                    text[slot] += " (slot " + std::to_string(slot) + ")";
                    break;
                }
        }
    }
    // The view points into text, so this object must outlive it. An adjacency without a circuit
    // gets an empty label value.
    std::string_view Of(const Circuit* c) const { return c ? std::string_view(text[c->slot]) : std::string_view(); }
};

// Writes the counters, then the gauges. With no circuits the headers still appear, without
// samples.
void CircuitFamilies(const Router& r, const CircuitLabels& labels, Exposition& e) {
    for (const CircuitCounter& k : kCircuitCounters) {
        if (k.help != nullptr) e.Family(k.name, "counter", k.help);
        for (int slot = 1; slot <= r.circuits.count; ++slot) {
            // Applies the row's member pointer to this slot's counters, which is how one loop
            // serves the whole table.
            const uint64_t value = r.circuits.entries[slot].counters.*k.field;
            if (k.reason != nullptr) e.Sample(k.name, {{"circuit", labels.text[slot]}, {"reason", k.reason}}, value);
            else e.Sample(k.name, {{"circuit", labels.text[slot]}}, value);
        }
    }
    for (const CircuitGauge& g : kCircuitGauges) {
        e.Family(g.name, "gauge", g.help);
        for (int slot = 1; slot <= r.circuits.count; ++slot)
            e.Sample(g.name, {{"circuit", labels.text[slot]}}, int64_t{r.circuits.entries[slot].*g.field});
    }
}

// Walks the adjacency table once per family, so that the samples of one family stay together.
void AdjacencyFamilies(const Router& r, const CircuitLabels& labels, Exposition& e) {
    struct Gauge {
        const char* name;
        const char* type;
        const char* help;
        int64_t (*value)(const Router& r, const Adjacency& a);
    };
    // Lambdas that capture nothing convert to the plain function pointer in Gauge. The up value is
    // compared with 0 so that a nonzero flag of another value still reads as 1.
    static constexpr Gauge kGauges[] = {
        {"norvane_adjacency_up", "gauge", "1 while the adjacency is up, 0 while it initialises.",
         [](const Router&, const Adjacency& a) { return int64_t{a.isUp != 0}; }},
        {"norvane_adjacency_last_heard_seconds", "gauge", "Seconds since the neighbour was last heard.",
         [](const Router& r, const Adjacency& a) { return r.clock->Now() - a.lastHeard; }},
        {"norvane_adjacency_down_total", "counter", "Times the adjacency went down while in the table.",
         [](const Router&, const Adjacency& a) { return int64_t{a.downCount}; }},
    };
    for (const Gauge& g : kGauges) {
        e.Family(g.name, g.type, g.help);
        for (int slot = 1; slot <= kLastAdjacencySlot; ++slot) {
            const Adjacency& a = r.adjacencies.slots[slot];
            if (a.type == Free) continue;
            // The address label is only a view of the text behind c_str(). Sample copies it into
            // the output before this statement ends, so the text need not live longer.
            e.Sample(g.name, {{"neighbour", StationAddressText(a.address).c_str()}, {"circuit", labels.Of(a.circuit)}},
                     g.value(r, a));
        }
    }
}

// startedAt must come from the same clock as r.clock, since the uptime is the plain difference of
// the two.
void NodeFamilies(const Router& r, int64_t startedAt, Exposition& e) {
    const RoutingDatabase& db = r.routing;
    e.Family("norvane_node_info", "gauge", "The router's address, level and version, as labels.");
    const std::string level = std::to_string(r.config.level);
    // The information is in the labels; the value is a constant 1.
    e.Sample("norvane_node_info",
             {{"address", StationAddressText(OwnAddress(r)).c_str()}, {"level", level}, {"version", NORVANE_VERSION}},
             int64_t{1});
    e.Family("norvane_uptime_seconds", "gauge", "Seconds since the router started.");
    e.Sample("norvane_uptime_seconds", {}, r.clock->Now() - startedAt);
    int64_t nodes = 0;
    // Row 0 is left out of the count. Each comparison adds 0 or 1, so a nonzero entry counts once
    // whatever its value.
    for (int n = 1; n < kNodeRows; ++n) nodes += db.Reach[n] != 0;
    e.Family("norvane_reachable_nodes", "gauge", "Nodes of this area that are reachable, this one included.");
    e.Sample("norvane_reachable_nodes", {}, nodes);
    // A router that is not level 2 ends here, so its text lacks the area family altogether rather
    // than showing it as 0.
    if (!IsLevel2Router(r)) return;
    int64_t areas = 0;
    for (int a = 1; a < kAreaRows; ++a) areas += db.AReach[a] != 0;
    e.Family("norvane_reachable_areas", "gauge", "Areas that are reachable, this one included.");
    e.Sample("norvane_reachable_areas", {}, areas);
}

}  // namespace

std::string QuotedLabelValue(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        if (ch == '\\') out += "\\\\";
        else if (ch == '"') out += "\\\"";
        else if (ch == '\n') out += "\\n";
        else if (static_cast<unsigned char>(ch) >= 0x80) out += '?';
        else out += ch;
    }
    out += '"';
    return out;
}

std::string MetricsText(const Router& r, int64_t startedAt) {
    // Built once and shared, so a circuit carries the same label in its own families and in those
    // of its adjacencies.
    const CircuitLabels labels(r);
    Exposition e;
    CircuitFamilies(r, labels, e);
    AdjacencyFamilies(r, labels, e);
    NodeFamilies(r, startedAt, e);
    return std::move(e).Text();
}

}  // namespace norvane
