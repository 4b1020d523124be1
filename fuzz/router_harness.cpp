#include "router_harness.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "router.h"
#include "sched/mainloop.h"
#include "support/hostile_frames.h"
#include "support/memory_link.h"
#include "support/table_audit.h"

namespace norvane::fuzz {

void Script::Frame(int circuit, const std::vector<uint8_t>& frame) {
    bytes.push_back(kOpFrame);
    bytes.push_back(static_cast<uint8_t>(circuit));
    bytes.push_back(static_cast<uint8_t>(frame.size() & 0xFF));
    bytes.push_back(static_cast<uint8_t>(frame.size() >> 8));
    bytes.insert(bytes.end(), frame.begin(), frame.end());
}

void Script::Message(int circuit, int area, int node, int destination, const std::vector<uint8_t>& payload) {
    const unsigned src = static_cast<unsigned>(area * 1024 + node);
    bytes.push_back(kOpMessage);
    bytes.push_back(static_cast<uint8_t>(circuit));
    bytes.push_back(static_cast<uint8_t>(src & 0xFF));
    bytes.push_back(static_cast<uint8_t>(src >> 8));
    bytes.push_back(static_cast<uint8_t>(destination));
    bytes.push_back(static_cast<uint8_t>(payload.size() & 0xFF));
    bytes.push_back(static_cast<uint8_t>(payload.size() >> 8));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
}

void Script::Tick(int seconds) {
    while (seconds > 0) {
        const int step = seconds > 256 ? 256 : seconds;
        bytes.push_back(kOpTick);
        bytes.push_back(static_cast<uint8_t>(step - 1));
        seconds -= step;
    }
}

void Script::Reset(int level) {
    bytes.push_back(kOpReset);
    bytes.push_back(static_cast<uint8_t>(level - 1));
}

namespace {

void KeepGoing(Router&, int) {}

// A second of simulated time costs a timer pass, and a router adjacency that
// expires a whole decision; 32 seconds per input keep the target above a
// thousand inputs a second and still let adjacencies with short hello timers
// expire. Longer times belong to the unit tests' simulated networks.
constexpr int kMaxSecondsPerInput = 32;

// What an input can change in a started router, saved right after start-up.
// Ports, names, hooks and the configuration stay as they are.
struct StartState {
    int64_t now = 0;
    RoutingDatabase routing;
    AdjacencyTable adjacencies;
    DesignatedRouterState designatedRouter;
    ChangeHelloState changeHellos;
    std::vector<Timer> timers;  // head first
    struct CircuitFields {
        WaitHandle waitHandle;
        int32_t nonBroadcast, up, cost, updateStart, linkUp, isDesignatedRouter;
        StationAddress designatedRouter;
    } circuits[kMaxCircuits + 1];
    LogState log;
    LogLimits logLimits;
};

// One started router of one level on two segments, and its start-up state.
struct Node {
    FakeClock* clock = nullptr;
    std::unique_ptr<test::MemorySegment> segments[2];
    std::unique_ptr<Router> router;
    std::unique_ptr<StartState> saved = std::make_unique<StartState>();
    bool dirty = false;  // an input ran on it since the last restore

    void Build(FakeClock& c, FILE* log, int level) {
        clock = &c;
        for (auto& s : segments) s = std::make_unique<test::MemorySegment>();
        router = NewRouter(c);
        Router& r = *router;
        r.log.LogStream = log;
        r.terminate = KeepGoing;
        r.config.area = kOwnArea;
        r.config.node = kOwnNode;
        r.config.level = level;
        r.config.priority = 64;
        test::AddMemoryCircuit(r, *segments[0], "mem1", 3);
        test::AddMemoryCircuit(r, *segments[1], "mem2", 5);
        StartRouter(r);
        Save();
    }

    void Save() {
        Router& r = *router;
        StartState& s = *saved;
        s.now = clock->now;
        s.routing = r.routing;
        s.adjacencies = r.adjacencies;
        s.designatedRouter = r.designatedRouter;
        s.changeHellos = r.changeHellos;
        s.timers.clear();
        for (Timer* t = r.timers.head; t; t = t->next) s.timers.push_back(*t);
        for (int i = 0; i <= kMaxCircuits; ++i) {
            const Circuit& c = r.circuits[i];
            s.circuits[i] = {c.waitHandle, c.nonBroadcast, c.up, c.cost, c.updateStart, c.linkUp,
                             c.isDesignatedRouter, c.designatedRouter};
        }
        s.log = r.log;
        s.logLimits = r.logLimits;
    }

    // The router as it was when saved; the timer list is built anew because
    // one-shot timers leave it and elections add to it.
    void Restore() {
        dirty = false;
        Router& r = *router;
        const StartState& s = *saved;
        clock->now = s.now;
        clock->ms = 0;
        r.routing = s.routing;
        r.adjacencies = s.adjacencies;
        r.designatedRouter = s.designatedRouter;
        r.changeHellos = s.changeHellos;
        while (r.timers.head) {
            Timer* next = r.timers.head->next;
            delete r.timers.head;
            r.timers.head = next;
        }
        Timer** tail = &r.timers.head;
        for (const Timer& t : s.timers) {
            *tail = new Timer(t);
            (*tail)->next = nullptr;
            tail = &(*tail)->next;
        }
        for (int i = 0; i <= kMaxCircuits; ++i) {
            Circuit& c = r.circuits[i];
            const StartState::CircuitFields& f = s.circuits[i];
            c.waitHandle = f.waitHandle;
            c.nonBroadcast = f.nonBroadcast;
            c.up = f.up;
            c.cost = f.cost;
            c.updateStart = f.updateStart;
            c.linkUp = f.linkUp;
            c.isDesignatedRouter = f.isDesignatedRouter;
            c.designatedRouter = f.designatedRouter;
        }
        for (int i = 1; i <= r.circuits.count; ++i) test::MemoryPort(r.circuits[i]).inbox.clear();
        for (auto& seg : segments) seg->trace.clear();
        r.log = s.log;
        r.logLimits = s.logLimits;
        r.terminated = false;
        r.ShuttingDown = false;
    }
};

struct Harness {
    FakeClock clock;
    FILE* log = nullptr;
    Node nodes[2];  // level 1, level 2
    Node* node = nullptr;
    int frames = 0;
    int seconds = 0;

    Harness() {
        const char* path = std::getenv("NORVANE_FUZZ_LOG");
        log = std::fopen(path ? path : "/dev/null", "w");
        for (int level = 1; level <= 2; ++level) {
            const int64_t start = clock.now;
            nodes[level - 1].Build(clock, log, level);
            clock.now = start;
        }
    }

    Router& R() { return *node->router; }

    // Every input, and every reset record within one, starts here.
    void Begin(int level) {
        node = &nodes[level - 1];
        if (node->dirty) node->Restore();
        node->dirty = true;
        frames = 0;
        seconds = 0;
    }

    // Restoring at the end, within the input, frees what the input allocated,
    // so libFuzzer sees balanced allocations and spares its leak search.
    void End() {
        for (Node& n : nodes)
            if (n.dirty) n.Restore();
    }

    void Check(const char* after) {
        Router& r = R();
        if (r.terminated) {
            std::fprintf(stderr, "router ended itself after %s\n", after);
            std::abort();
        }
        const std::string fault = test::AuditTables(r);
        if (!fault.empty()) {
            std::fprintf(stderr, "table audit after %s: %s\n", after, fault.c_str());
            std::abort();
        }
        // Frames sent are kept by the segment; nobody reads them here.
        for (auto& s : node->segments) s->trace.clear();
    }

    void Deliver(int circuit, std::vector<uint8_t> frame) {
        test::InjectFrame(*node->segments[circuit & 1], frame);
        DrainCircuits(R());
        // Long scripts are audited every few frames and at their end.
        if (++frames % 8 == 0) Check("a frame");
    }

    void Second() {
        clock.Advance(1);
        for (int pass = 0; pass < 100 && SecondsToNextTimer(R()) == 0; ++pass) {
            RunDueTimers(R());
            DrainCircuits(R());
        }
        if (++seconds % 16 == 0) Check("a clock step");
    }
};

Harness& TheHarness() {
    static Harness h;
    return h;
}

struct Reader {
    const uint8_t* p;
    size_t left;
    uint8_t Byte() {
        if (left == 0) return 0;
        --left;
        return *p++;
    }
    unsigned Word() {
        const unsigned lo = Byte();
        return lo | (static_cast<unsigned>(Byte()) << 8);
    }
    std::vector<uint8_t> Take(unsigned n) {
        if (n > left) n = static_cast<unsigned>(left);
        std::vector<uint8_t> out(p, p + n);
        p += n;
        left -= n;
        return out;
    }
};

}  // namespace

void RunRouterInput(const uint8_t* data, size_t size) {
    Harness& h = TheHarness();
    h.Begin(2);
    Reader in{data, size};
    int seconds = 0;
    while (in.left > 0) {
        switch (in.Byte()) {
            case kOpFrame: {
                const int c = in.Byte();
                h.Deliver(c, in.Take(in.Word()));
                break;
            }
            case kOpMessage: {
                const int c = in.Byte();
                const unsigned src = in.Word();
                const int dst = in.Byte() & 3;
                const std::vector<uint8_t> payload = in.Take(in.Word());
                const hostile::Bytes source = {0xAA, 0x00, 0x04, 0x00, static_cast<uint8_t>(src & 0xFF),
                                            static_cast<uint8_t>(src >> 8)};
                const hostile::Bytes destination = dst == 0   ? hostile::NodeMac(kOwnArea, kOwnNode)
                                                : dst == 1 ? hostile::AllRoutersMac()
                                                : dst == 2 ? hostile::AllLevel2RoutersMac()
                                                           : hostile::AllEndNodesMac();
                h.Deliver(c, hostile::EthernetFrame(destination, source, payload));
                break;
            }
            case kOpTick: {
                const int n = in.Byte() + 1;
                // Bound the simulated time of one input so each run stays quick.
                for (int i = 0; i < n && seconds < kMaxSecondsPerInput; ++i, ++seconds) h.Second();
                break;
            }
            case kOpReset:
                h.Begin((in.Byte() & 1) + 1);
                break;
            default:
                break;
        }
    }
    h.Check("the input");
    h.End();
}

}  // namespace norvane::fuzz
