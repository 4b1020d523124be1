#include "router_harness.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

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

// A second of simulated time costs a timer pass; bound it per input so that
// runs stay quick. The persistent router carries longer times across inputs.
constexpr int kMaxSecondsPerInput = 300;

struct Harness {
    FakeClock clock;
    FILE* log = nullptr;
    std::unique_ptr<test::MemorySegment> segments[2];
    std::unique_ptr<Router> router;
    int inputs = 0;
    int frames = 0;
    int seconds = 0;

    void Build(int level) {
        router.reset();
        for (auto& s : segments) s = std::make_unique<test::MemorySegment>();
        if (log == nullptr) log = std::fopen(std::getenv("NORVANE_FUZZ_LOG") ? std::getenv("NORVANE_FUZZ_LOG")
                                                                               : "/dev/null", "w");
        router = NewRouter(clock);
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
        Check("start-up");
    }

    void Check(const char* after) {
        Router& r = *router;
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
        for (auto& s : segments) s->trace.clear();
    }

    void Deliver(int circuit, std::vector<uint8_t> frame) {
        test::InjectFrame(*segments[circuit & 1], frame);
        DrainCircuits(*router);
        // Long scripts are audited every few frames and at their end.
        if (++frames % 8 == 0) Check("a frame");
    }

    void Second() {
        clock.Advance(1);
        for (int pass = 0; pass < 100 && SecondsToNextTimer(*router) == 0; ++pass) {
            RunDueTimers(*router);
            DrainCircuits(*router);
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
    static const bool resetEach = std::getenv("NORVANE_FUZZ_RESET_EACH") != nullptr;
    if (!h.router || resetEach || ++h.inputs % kResetEvery == 0) h.Build(2);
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
                h.Build((in.Byte() & 1) + 1);
                break;
            default:
                break;
        }
    }
    h.Check("the input");
}

}  // namespace norvane::fuzz
