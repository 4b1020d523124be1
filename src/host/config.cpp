// Reads norvane.ini: [node], [ethernet], [bridge], [dns] and [status] sections of
// key=value lines, read in pieces of at most 79 characters.
#include "host/config.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef _WIN32
#include <unistd.h>
#endif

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
    // The file's line that the piece in line belongs to, counted from 1; a
    // long line read in several pieces keeps its number.
    int lineNumber = 0;
    bool pieceEndedLine = true;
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
    if (in.pieceEndedLine) ++in.lineNumber;
    size_t n = std::strlen(in.line);
    in.pieceEndedLine = n > 0 && in.line[n - 1] == '\n';
    if (n > 0 && in.line[n - 1] == '\n') in.line[--n] = '\0';
    if (n > 0 && in.line[n - 1] == '\r') in.line[--n] = '\0';
    return in.line;
}

// The standard decimal conversion, for the parts of a node address: leading
// blanks, a sign, digits up to the first other character, 0 without digits.
// Out-of-range text is held at the limits of int rather than left undefined.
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

// A failure of the file: the load fails, and the message names the line.
void Fail(Reader& in, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
void Fail(Reader& in, int line, const char* format, ...) {
    in.valid = 0;
    va_list args;
    va_start(args, format);
    LogV(in.r, 1, format, args);
    va_end(args);
    Log(in.r, 1, " (line %d)\n", line);
}

// Something the router passes over; the load goes on.
void Warn(Reader& in, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Warn(Reader& in, const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogV(in.r, 0, format, args);
    va_end(args);
    Log(in.r, 0, " (line %d)\n", in.lineNumber);
}

// A whole decimal number: blanks around it, an optional sign, digits and
// nothing else. Anything else (empty, "high", "1x", beyond int) fails the
// load, so that a typing mistake never becomes 0 or a number wrapped round.
bool Number(Reader& in, const char* key, const char* value, int& out) {
    const char* p = value;
    while (*p == ' ' || *p == '\t') ++p;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(p, &end, 10);
    const bool digits = end != p && std::isdigit(static_cast<unsigned char>(end[-1]));
    while (end && (*end == ' ' || *end == '\t')) ++end;
    if (!digits || *end != '\0' || errno == ERANGE || v > INT_MAX || v < INT_MIN) {
        Fail(in, in.lineNumber, "The value of %s is not a number: \"%s\"", key, value);
        return false;
    }
    out = static_cast<int>(v);
    return true;
}

// The number when it lies within lo..hi; else a failure saying what it is.
bool NumberIn(Reader& in, const char* key, const char* value, int lo, int hi, const char* what, int& out) {
    int v = 0;
    if (!Number(in, key, value, v)) return false;
    if (v < lo || v > hi) {
        Fail(in, in.lineNumber, "%s %d is out of range: must be %d to %d", what, v, lo, hi);
        return false;
    }
    out = v;
    return true;
}

bool Port(Reader& in, const char* key, const char* value, uint16_t& out) {
    int v = 0;
    if (!NumberIn(in, key, value, 1, 65535, "Port", v)) return false;
    out = static_cast<uint16_t>(v);
    return true;
}

// DECnet's circuit cost range.
constexpr int kMinCost = 1;
constexpr int kMaxCost = 25;

bool Cost(Reader& in, const char* value, int& out) {
    return NumberIn(in, "cost", value, kMinCost, kMaxCost, "Circuit cost", out);
}

// Calls onKey(key, value) for every key=value line of the section and returns
// the line that ended it (one beginning with "[") or nullptr at the end of
// the file. Empty lines and comments (lines beginning with "#" or ";") are
// passed over; a key onKey does not know (it returns false) and any other
// line without "=" are warned about.
template <typename OnKey>
const char* ReadSection(Reader& in, const char* section, OnKey onKey) {
    for (;;) {
        const char* line = ReadConfigLine(in);
        if (line == nullptr || line[0] == '[') return line;
        if (line[0] == '\0' || line[0] == '#' || line[0] == ';') continue;
        const char* equals = std::strchr(line, '=');
        if (equals == nullptr) {
            Warn(in, "Line without key=value in %s ignored: \"%s\"", section, line);
            continue;
        }
        const std::string key(line, static_cast<size_t>(equals - line));
        if (!onKey(key.c_str(), equals + 1)) Warn(in, "Unknown key \"%s\" in %s ignored", key.c_str(), section);
    }
}

bool CircuitTableFull(const Router& r) { return r.circuits.count >= kMaxCircuits; }

Circuit& NextCircuitEntry(Router& r) { return r.circuits[++r.circuits.count]; }

const char* ReadNodeSection(Reader& in) {
    Router& r = in.r;
    const int header = in.lineNumber;
    r.config.level = 2;
    int priority = 64;
    bool haveAddress = false;
    int addressLine = header;
    const char* last = ReadSection(in, "[node]", [&](const char* key, const char* value) {
        if (IsKey(key, "level")) {
            int level = 0;
            if (!Number(in, key, value, level)) return true;
            if (level != 1 && level != 2)
                Fail(in, in.lineNumber, "Routing level %d is not supported: level must be 1 or 2", level);
            else
                r.config.level = level;
        } else if (IsKey(key, "address")) {
            const char* dot = std::strchr(value, '.');
            if (value[0] == '\0' || dot == nullptr) {
                Log(r, 1, "Node address must be in the form <area>.<node> (line %d)\n", in.lineNumber);
                return true;
            }
            r.config.area = ToNumber(value);
            r.config.node = ToNumber(dot + 1);
            haveAddress = true;
            addressLine = in.lineNumber;
        } else if (IsKey(key, "priority")) {
            int p = 0;
            // Bit 0x80 of a priority byte in a hello's router list says "up",
            // so a priority has seven bits.
            if (NumberIn(in, key, value, 0, 127, "Router priority", p)) priority = p;
        } else {
            return false;
        }
        return true;
    });
    if (!haveAddress) {
        Fail(in, header, "Node address must be defined in the configuration file");
    } else if (r.config.area < 1 || r.config.area > 63 || r.config.node < 1 || r.config.node > 1023) {
        // The rest of the router knows only addresses of areas 1..63 and nodes 1..1023.
        Fail(in, addressLine, "Node address %d.%d is out of range: area must be 1 to 63 and node 1 to 1023",
             r.config.area, r.config.node);
    }
    r.config.priority = static_cast<uint8_t>(priority);
    return last;
}

const char* ReadEthernetSection(Reader& in) {
    Router& r = in.r;
    const int header = in.lineNumber;
    std::string interfaceName;
    int cost = 3;
    const char* last = ReadSection(in, "[ethernet]", [&](const char* key, const char* value) {
        if (IsKey(key, "interface")) interfaceName = Cut(value, kMaxNameLength);
        else if (IsKey(key, "cost")) Cost(in, value, cost);
        else return false;
        return true;
    });
    if (interfaceName.empty()) {
        Fail(in, header, "Interface not defined for ethernet circuit");
    } else if (CircuitTableFull(r)) {
        Log(r, 1, "Too many circuit definitions, ignoring ethernet interface %s (line %d)\n", interfaceName.c_str(),
            header);
    } else {
        Log(r, 0, "Ethernet interface is: %s\n", interfaceName.c_str());
        CreateEthernetCircuit(r, NextCircuitEntry(r), interfaceName, cost);
    }
    return last;
}

const char* ReadBridgeSection(Reader& in) {
    Router& r = in.r;
    const int header = in.lineNumber;
    std::string host;
    uint16_t peerPort = 0;
    uint16_t localPort = 0;
    int cost = 5;
    bool haveAddress = false;
    bool havePort = false;
    const char* last = ReadSection(in, "[bridge]", [&](const char* key, const char* value) {
        if (IsKey(key, "address")) {
            const char* colon = std::strchr(value, ':');
            if (value[0] == '\0' || colon == nullptr) {
                Log(r, 1, "Bridge address must be of the form <host>:<port> (line %d)\n", in.lineNumber);
                return true;
            }
            if (!Port(in, "the bridge address's port", colon + 1, peerPort)) return true;
            host = Cut(std::string(value, static_cast<size_t>(colon - value)).c_str(), kMaxNameLength);
            haveAddress = true;
        } else if (IsKey(key, "port")) {
            havePort = Port(in, key, value, localPort) || havePort;
        } else if (IsKey(key, "cost")) {
            Cost(in, value, cost);
        } else {
            return false;
        }
        return true;
    });
    if (!haveAddress) {
        Fail(in, header, "Address not defined for bridge circuit");
    } else if (!havePort) {
        Fail(in, header, "Port not defined for bridge circuit");
    } else if (CircuitTableFull(r)) {
        Log(r, 1, "Too many circuit definitions, ignoring bridge interface %s (line %d)\n", host.c_str(), header);
    } else {
        Log(r, 0, "Bridge interface sends to %s:%d and listens on %d\n", host.c_str(), peerPort, localPort);
        CreateBridgeCircuit(r, NextCircuitEntry(r), host, peerPort, localPort, cost);
        r.config.BridgeConfigured = true;
    }
    return last;
}

const char* ReadDnsSection(Reader& in) {
    Router& r = in.r;
    const int header = in.lineNumber;
    bool havePoll = false;
    // Without an address the system's resolver configuration names the server.
    r.config.dnsServer.clear();
    const char* last = ReadSection(in, "[dns]", [&](const char* key, const char* value) {
        if (IsKey(key, "address")) {
            r.config.dnsServer = Cut(value, kMaxDnsServerLength);
        } else if (IsKey(key, "poll")) {
            havePoll = Number(in, key, value, r.config.dnsPoll) || havePoll;
        } else {
            return false;
        }
        return true;
    });
    if (!havePoll)
        Fail(in, header, "Poll period not defined for DNS");
    else
        r.config.DnsConfigured = true;
    return last;
}

const char* ReadStatusSection(Reader& in) {
    Router& r = in.r;
    const int header = in.lineNumber;
    bool havePort = false;
    r.config.statusAddress = "127.0.0.1";
    const char* last = ReadSection(in, "[status]", [&](const char* key, const char* value) {
        if (IsKey(key, "port")) havePort = Port(in, key, value, r.config.statusPort) || havePort;
        else if (IsKey(key, "address")) r.config.statusAddress = Cut(value, kMaxNameLength);
        else if (IsKey(key, "names")) r.config.statusNames = value;  // node names for the status view
        else return false;
        return true;
    });
    if (!havePort)
        Fail(in, header, "Port not defined for status");
    else
        r.config.StatusConfigured = true;
    return last;
}

int ReadConfiguration(Reader& in) {
    Router& r = in.r;
    bool nodeSeen = false;
    // Every line is compared with the headers, so a known header is found
    // wherever it stands; the whole file is always read. The lines of an
    // unknown section are passed over after one warning for its header.
    const char* line = ReadConfigLine(in);
    bool inUnknownSection = false;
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
            if (line[0] == '[') {
                inUnknownSection = true;
                Warn(in, "Unknown section \"%s\" ignored, with its lines", line);
            } else if (!inUnknownSection && line[0] != '\0' && line[0] != '#' && line[0] != ';') {
                Warn(in, "Line before the first section ignored: \"%s\"", line);
            }
            line = ReadConfigLine(in);
            continue;
        }
        inUnknownSection = false;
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

// The path as the router tried it, for the message: relative names joined
// to the working directory.
std::string FullPath(const std::string& name) {
#ifdef _WIN32
    char buffer[4096];
    return _fullpath(buffer, name.c_str(), sizeof buffer) ? std::string(buffer) : name;
#else
    if (!name.empty() && name[0] == '/') return name;
    char buffer[4096];
    if (getcwd(buffer, sizeof buffer) == nullptr) return name;
    return std::string(buffer) + "/" + name;
#endif
}

}  // namespace

int LoadConfiguration(Router& r) {
    FILE* file = std::fopen(r.config.fileName.c_str(), "r");
    if (file == nullptr) {
        const int error = errno;
        Log(r, 1, "Could not open the configuration file: %s: %s\n", FullPath(r.config.fileName).c_str(),
            std::strerror(error));
        // Information, so that the line above stays the reason a failed start gives.
        Log(r, 0, "Node section missing from configuration file\n");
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
