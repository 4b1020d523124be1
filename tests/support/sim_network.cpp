/*
 * Runs several routers in one process under a clock that moves only when RunFor advances it.
 * Routers and segments are added and connected first, then StartAll starts the routers, and RunFor
 * alternates due timers with Settle, which passes frames on until the network is quiet. Each
 * router logs to its own temporary file, which ReadLog can read at any point in the run.
 */
#include "support/sim_network.h"

#include <cctype>

#include "sched/mainloop.h"

namespace norvane::test {

namespace {

// A fatal end is recorded in r.terminated by EndProcess; the test goes on.
void RecordTermination(Router&, int) {}

}  // namespace

// The router goes first because its log still points at the file.
TestRouter::~TestRouter() {
    router.reset();
    if (logFile) std::fclose(logFile);
}

// The router is configured but not started. Its log and its terminate handler are replaced before
// anything can run.
std::unique_ptr<TestRouter> MakeTestRouter(Clock& clock, int area, int node, int level, int priority) {
    auto t = std::make_unique<TestRouter>();
    t->router = NewRouter(clock);
    t->logFile = std::tmpfile();
    t->router->log.LogStream = t->logFile;
    t->router->terminate = RecordTermination;
    t->router->config.area = area;
    t->router->config.node = node;
    t->router->config.level = level;
    t->router->config.priority = static_cast<uint8_t>(priority);
    return t;
}

std::string ReadLog(FILE* file) {
    std::string text;
    if (file == nullptr) return text;
    std::fflush(file);
    // The position is at the end after writing, so it gives the size of the text.
    const long end = std::ftell(file);
    std::rewind(file);
    text.resize(static_cast<size_t>(end));
    const size_t n = std::fread(text.data(), 1, text.size(), file);
    text.resize(n);
    // Back to the end, so that the router's next line is appended; C also requires a reposition
    // between reading and writing the same stream.
    std::fseek(file, 0, SEEK_END);
    return text;
}

namespace {

// "YYYY-MM-DD HH:MM:SS " at position i.
bool StampAt(const std::string& s, size_t i) {
    // A 'd' stands for any digit and the rest must match exactly. sizeof counts the closing null,
    // so the shape is 20 characters long.
    static const char kShape[] = "dddd-dd-dd dd:dd:dd ";
    if (i + sizeof kShape - 1 > s.size()) return false;
    for (size_t k = 0; k + 1 < sizeof kShape; ++k) {
        const char c = s[i + k];
        if (kShape[k] == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : c != kShape[k]) return false;
    }
    return true;
}

}  // namespace

std::string WithoutStamps(const std::string& log) {
    std::string out;
    out.reserve(log.size());
    for (size_t i = 0; i < log.size();) {
        if ((i == 0 || log[i - 1] == '\n') && StampAt(log, i)) {
            // The next character now follows a space, not a line break, so a second stamp on the
            // same line is kept.
            i += 20;
            continue;
        }
        out.push_back(log[i++]);
    }
    return out;
}

// The reference stays valid as more routers are added, since the vector holds pointers; the same
// goes for AddSegment.
Router& SimNetwork::AddRouter(int area, int node, int level, int priority) {
    routers_.push_back(MakeTestRouter(clock, area, node, level, priority));
    return *routers_.back()->router;
}

MemorySegment& SimNetwork::AddSegment() {
    segments_.push_back(std::make_unique<MemorySegment>());
    return *segments_.back();
}

Circuit& SimNetwork::Connect(Router& r, MemorySegment& segment, int cost) {
    return AddMemoryCircuit(r, segment, "mem" + std::to_string(r.circuits.count + 1), cost);
}

void SimNetwork::StartAll() {
    for (auto& t : routers_) StartRouter(*t->router);
}

// Handling a frame can send new ones to routers already drained in this round, so only a whole
// round without movement ends it. The bound stops routers that keep answering each other from
// hanging the test.
void SimNetwork::Settle() {
    for (int round = 0; round < 10000; ++round) {
        int moved = 0;
        for (auto& t : routers_) moved += DrainCircuits(*t->router);
        if (moved == 0) return;
    }
}

void SimNetwork::RunFor(int seconds) {
    for (int i = 0; i < seconds; ++i) {
        clock.Advance(1);
        // Late timers run one pass each, so keep passing while any is due.
        for (auto& t : routers_) {
            for (int pass = 0; pass < 100 && SecondsToNextTimer(*t->router) == 0; ++pass) {
                RunDueTimers(*t->router);
                // Frames sent by these timers arrive before the next pass or the next router's
                // timers.
                Settle();
            }
        }
        Settle();
    }
}

TestRouter& SimNetwork::Find(Router& r) {
    for (auto& t : routers_)
        if (t->router.get() == &r) return *t;
    std::abort();
}

std::string SimNetwork::LogOf(Router& r) { return ReadLog(Find(r).logFile); }

std::vector<Router*> SimNetwork::Routers() {
    std::vector<Router*> out;
    for (auto& t : routers_) out.push_back(t->router.get());
    return out;
}

}  // namespace norvane::test
