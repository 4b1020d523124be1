// The routing message parser on arbitrary payloads; what it accepts is then
// applied to the tables of a freshly started router that knows the sender, at
// both levels.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "router.h"
#include "routing/update.h"
#include "sched/mainloop.h"
#include "support/memory_link.h"
#include "support/table_audit.h"

namespace {

using namespace norvane;

void KeepGoing(Router&, int) {}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "routing message fault: %s\n", what);
    std::abort();
}

struct Node {
    FakeClock clock;
    test::MemorySegment segment;
    std::unique_ptr<Router> router;
    explicit Node(int level) {
        router = NewRouter(clock);
        Router& r = *router;
        r.log.LogStream = std::fopen("/dev/null", "w");
        r.terminate = KeepGoing;
        r.config.area = 1;
        r.config.node = 11;
        r.config.level = level;
        test::AddMemoryCircuit(r, segment, "mem1", 3);
        StartRouter(r);
        startRouting = std::make_unique<RoutingDatabase>(r.routing);
        startAdjacencies = std::make_unique<AdjacencyTable>(r.adjacencies);
    }
    // The tables as they were after start-up, put back after every input
    // that changed them, so that no input depends on the ones before it.
    std::unique_ptr<RoutingDatabase> startRouting;
    std::unique_ptr<AdjacencyTable> startAdjacencies;
    void Restore() {
        router->routing = *startRouting;
        router->adjacencies = *startAdjacencies;
    }
    // The sender holds router slot 17, as if its hello had been heard.
    void Know(const StationAddress& sender) {
        Adjacency& a = router->adjacencies[kFirstRouterSlot];
        if (a.type == Free) ++router->adjacencies.RouterAdjacencyCount;
        a.type = Level2Router;
        a.address = sender;
        a.circuit = &router->circuits[1];
        a.isUp = 1;
        a.listenTime = 15;
        a.priority = 64;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Node level1(1), level2(2);
    if (size > 1502) size = 1502;  // the most a frame can carry
    // An exact-size copy, so that a read past the message is caught.
    std::vector<uint8_t> bytes(data, data + size);
    ReceivedPacket packet;
    packet.raw = bytes.data();
    packet.rawLength = static_cast<int32_t>(size);
    packet.payload = bytes.data();
    packet.payloadLength = static_cast<int32_t>(size);

    RoutingMessage message;
    if (!ParseRoutingMessage(*level2.router, packet, message)) return 0;
    if (size < 6) Fail("accepted a message shorter than header and checksum");
    if (message.segmentCount != static_cast<int32_t>(message.segments.size())) Fail("segment count");
    const uint8_t* begin = bytes.data() + 4;
    const uint8_t* end = bytes.data() + size - 2;
    const uint8_t* expected = begin;
    for (const RoutingSegment& s : message.segments) {
        if (s.start != expected) Fail("segments not back to back");
        if (s.start + 4 + 2 * static_cast<size_t>(s.count) > end) Fail("segment past the checksum");
        expected = s.start + 4 + 2 * static_cast<size_t>(s.count);
    }
    if (expected != end) Fail("segments do not fill the message");

    for (Node* n : {&level1, &level2}) {
        n->Know(message.source);
        Circuit& arrival = n->router->circuits[1];
        ApplyLevel1RoutingMessage(*n->router, arrival, message);
        if (n->router->config.level == 2) ApplyLevel2RoutingMessage(*n->router, arrival, message);
        if (n->router->terminated) Fail("applying a parsed message ended the router");
        const std::string fault = test::AuditTables(*n->router);
        if (!fault.empty()) {
            std::fprintf(stderr, "%s\n", fault.c_str());
            Fail("tables after apply");
        }
        n->Restore();
    }
    return 0;
}
