// Reads norvane.ini: [node], [ethernet], [bridge], [dns] and [status] sections of
// key=value lines, read in pieces of at most 79 characters.
#include "host/config.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/circuit.h"
#include "router.h"

namespace norvane {

namespace {

constexpr int kLineBufferSize = 80;  // a line holds at most 79 characters
constexpr size_t kMaxNameLength = 79;
constexpr size_t kMaxDnsServerLength = 511;

// The reading state shared by LoadConfiguration and the section readers: a
// file, or (file == nullptr) text in memory.
struct Reader {
    Router& r;
    FILE* file;
    char line[kLineBufferSize];
    int valid = 1;
    const char* text = nullptr;
    size_t textLeft = 0;
};

// fgets on text in memory: up to and including a line feed, at most
// sizeof line - 1 characters; nullptr when nothing is left. On Windows the
// file is read in text mode, so there a carriage return before a line feed
// is dropped and Ctrl-Z ends the text, as the C library does for the file.
const char* NextPieceOfText(Reader& in) {
    size_t n = 0;
    while (n < sizeof in.line - 1 && in.textLeft > 0) {
        char c = *in.text++;
        --in.textLeft;
#ifdef _WIN32
        if (c == '\x1A') {
            in.textLeft = 0;
            break;
        }
        if (c == '\r' && in.textLeft > 0 && *in.text == '\n') {
            c = '\n';
            ++in.text;
            --in.textLeft;
        }
#endif
        in.line[n++] = c;
        if (c == '\n') break;
    }
    if (n == 0) return nullptr;
    in.line[n] = '\0';
    return in.line;
}

// One piece of at most 79 characters, without its line feed and then without
// its carriage return. nullptr at the end of the file.
const char* ReadConfigLine(Reader& in) {
    if (in.file == nullptr) {
        if (NextPieceOfText(in) == nullptr) return nullptr;
    } else if (std::fgets(in.line, sizeof in.line, in.file) == nullptr) {
        return nullptr;
    }
    size_t n = std::strlen(in.line);
    if (n > 0 && in.line[n - 1] == '\n') in.line[--n] = '\0';
    if (n > 0 && in.line[n - 1] == '\r') in.line[--n] = '\0';
    return in.line;
}

// The standard decimal conversion: leading blanks, a sign, digits up to the
// first other character, 0 without digits. Out-of-range text is held at the
// limits of int rather than left undefined.
int ToNumber(const char* text) {
    const long long v = std::strtoll(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

// Whole texts equal without regard to case.
bool SameText(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

bool IsKey(const char* key, const char* name) { return SameText(key, name); }

std::string Cut(const char* text, size_t limit) {
    std::string s = text;
    if (s.size() > limit) s.resize(limit);
    return s;
}

// Calls onKey(key, value) for every key=value line of the section and returns
// the line that ended it (one beginning with "[") or nullptr at the end of
// the file. Empty lines and lines without "=" are passed over.
template <typename OnKey>
const char* ReadSection(Reader& in, OnKey onKey) {
    for (;;) {
        const char* line = ReadConfigLine(in);
        if (line == nullptr || line[0] == '[') return line;
        const char* equals = std::strchr(line, '=');
        if (line[0] == '\0' || equals == nullptr) continue;
        const std::string key(line, static_cast<size_t>(equals - line));
        onKey(key.c_str(), equals + 1);
    }
}

bool CircuitTableFull(const Router& r) { return r.circuits.count >= kMaxCircuits; }

Circuit& NextCircuitEntry(Router& r) { return r.circuits[++r.circuits.count]; }

const char* ReadNodeSection(Reader& in) {
    Router& r = in.r;
    r.config.level = 2;
    int priority = 64;
    bool haveAddress = false;
    const char* last = ReadSection(in, [&](const char* key, const char* value) {
        if (IsKey(key, "level")) {
            r.config.level = ToNumber(value);
        } else if (IsKey(key, "address")) {
            const char* dot = std::strchr(value, '.');
            if (value[0] == '\0' || dot == nullptr) {
                Log(r, 1, "Node address must be in the form <area>.<node>\n");
                return;
            }
            r.config.area = ToNumber(value);
            r.config.node = ToNumber(dot + 1);
            haveAddress = true;
        } else if (IsKey(key, "priority")) {
            priority = ToNumber(value);
        }
    });
    if (!haveAddress) {
        in.valid = 0;
        Log(r, 1, "Node address must be defined in the configuration file\n");
    } else if (r.config.area < 1 || r.config.area > 63 || r.config.node < 1 || r.config.node > 1023) {
        // The rest of the router knows only addresses of areas 1..63 and nodes 1..1023.
        in.valid = 0;
        Log(r, 1, "Node address %d.%d is out of range: area must be 1 to 63 and node 1 to 1023\n",
            r.config.area, r.config.node);
    }
    if (r.config.level != 1 && r.config.level != 2) {
        in.valid = 0;
        Log(r, 1, "Routing level %d is not supported: level must be 1 or 2\n", r.config.level);
    }
    // Bit 0x80 of a priority byte in a hello's router list says "up", so a
    // priority has seven bits.
    if (priority < 0 || priority > 127) {
        in.valid = 0;
        Log(r, 1, "Router priority %d is out of range: must be 0 to 127\n", priority);
    }
    r.config.priority = static_cast<uint8_t>(priority & 0x7F);
    return last;
}

const char* ReadEthernetSection(Reader& in) {
    Router& r = in.r;
    std::string interfaceName;
    int cost = 3;
    const char* last = ReadSection(in, [&](const char* key, const char* value) {
        if (IsKey(key, "interface")) interfaceName = Cut(value, kMaxNameLength);
        else if (IsKey(key, "cost")) cost = ToNumber(value);
    });
    if (interfaceName.empty()) {
        in.valid = 0;
        Log(r, 1, "Interface not defined for ethernet circuit\n");
    } else if (CircuitTableFull(r)) {
        Log(r, 1, "Too many circuit definitions, ignoring ethernet interface %s\n", interfaceName.c_str());
    } else {
        Log(r, 0, "Ethernet interface is: %s\n", interfaceName.c_str());
        CreateEthernetCircuit(r, NextCircuitEntry(r), interfaceName, cost);
    }
    return last;
}

const char* ReadBridgeSection(Reader& in) {
    Router& r = in.r;
    std::string host;
    uint16_t peerPort = 0;
    uint16_t localPort = 0;
    int cost = 5;
    bool haveAddress = false;
    bool havePort = false;
    const char* last = ReadSection(in, [&](const char* key, const char* value) {
        if (IsKey(key, "address")) {
            const char* colon = std::strchr(value, ':');
            if (value[0] == '\0' || colon == nullptr) {
                Log(r, 1, "Bridge address must be of the form <host>:<port>\n");
                return;
            }
            host = Cut(std::string(value, static_cast<size_t>(colon - value)).c_str(), kMaxNameLength);
            peerPort = static_cast<uint16_t>(ToNumber(colon + 1));
            haveAddress = true;
        } else if (IsKey(key, "port")) {
            localPort = static_cast<uint16_t>(ToNumber(value));
            havePort = true;
        } else if (IsKey(key, "cost")) {
            cost = ToNumber(value);
        }
    });
    if (!haveAddress) {
        in.valid = 0;
        Log(r, 1, "Address not defined for bridge circuit\n");
    } else if (!havePort) {
        in.valid = 0;
        Log(r, 1, "Port not defined for bridge circuit\n");
    } else if (CircuitTableFull(r)) {
        Log(r, 1, "Too many circuit definitions, ignoring bridge interface %s\n", host.c_str());
    } else {
        Log(r, 0, "Bridge interface sends to %s:%d and listens on %d\n", host.c_str(), peerPort, localPort);
        CreateBridgeCircuit(r, NextCircuitEntry(r), host, peerPort, localPort, cost);
        r.config.BridgeConfigured = true;
    }
    return last;
}

const char* ReadDnsSection(Reader& in) {
    Router& r = in.r;
    bool haveAddress = false;
    bool havePoll = false;
    const char* last = ReadSection(in, [&](const char* key, const char* value) {
        if (IsKey(key, "address")) {
            r.config.dnsServer = Cut(value, kMaxDnsServerLength);
            haveAddress = true;
        } else if (IsKey(key, "poll")) {
            r.config.dnsPoll = ToNumber(value);
            havePoll = true;
        }
    });
    if (!haveAddress) {
        in.valid = 0;
        Log(r, 1, "Address not defined for DNS\n");
    } else if (!havePoll) {
        in.valid = 0;
        Log(r, 1, "Poll period not defined for DNS\n");
    } else {
        r.config.DnsConfigured = true;
    }
    return last;
}

const char* ReadStatusSection(Reader& in) {
    Router& r = in.r;
    bool havePort = false;
    r.config.statusAddress = "127.0.0.1";
    const char* last = ReadSection(in, [&](const char* key, const char* value) {
        if (IsKey(key, "port")) {
            r.config.statusPort = static_cast<uint16_t>(ToNumber(value));
            havePort = true;
        } else if (IsKey(key, "address")) {
            r.config.statusAddress = Cut(value, kMaxNameLength);
        } else if (IsKey(key, "names")) {
            r.config.statusNames = value;
        }
    });
    if (!havePort) {
        in.valid = 0;
        Log(r, 1, "Port not defined for status\n");
    } else {
        r.config.StatusConfigured = true;
    }
    return last;
}

}  // namespace

namespace {

int ReadConfiguration(Reader& in) {
    Router& r = in.r;
    bool nodeSeen = false;
    // Every line is compared with the headers, so a known header is found
    // wherever it stands; the whole file is always read.
    const char* line = in.line;
    while (line != nullptr) {
        if (SameText(line, "[node]")) {
            nodeSeen = true;
            line = ReadNodeSection(in);
        } else if (SameText(line, "[ethernet]")) {
            line = ReadEthernetSection(in);
        } else if (SameText(line, "[bridge]")) {
            line = ReadBridgeSection(in);
        } else if (SameText(line, "[dns]")) {
            line = ReadDnsSection(in);
        } else if (SameText(line, "[status]")) {
            line = ReadStatusSection(in);
        } else {
            line = ReadConfigLine(in);
        }
    }
    if (!nodeSeen) {
        Log(r, 1, "Node section missing from configuration file\n");
        return 0;
    }
    if (r.circuits.count == 0) {
        Log(r, 1, "No circuits defined\n");
        return 0;
    }
    return in.valid;
}

}  // namespace

int LoadConfiguration(Router& r) {
    FILE* file = std::fopen(r.config.fileName.c_str(), "r");
    if (file == nullptr) {
        // No line feed: the next message completes this log line.
        Log(r, 1, "Could not open the configuration file: %s", r.config.fileName.c_str());
        Log(r, 1, "Node section missing from configuration file\n");
        return 0;
    }
    Reader in{r, file, {}, 1};
    const int result = ReadConfiguration(in);
    std::fclose(file);
    return result;
}

int LoadConfigurationText(Router& r, const char* text, size_t size) {
    Reader in{r, nullptr, {}, 1, text, size};
    return ReadConfiguration(in);
}

}  // namespace norvane
