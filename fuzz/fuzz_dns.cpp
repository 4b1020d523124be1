// The DNS response reader on arbitrary datagrams. The router is started for
// real with one bridge circuit to a loopback peer and a DNS server on
// loopback, and its first poll has sent the query. Before every input that
// query is made outstanding again with a known identifier (slot 1, random
// byte 0: bytes 01 00), so inputs that carry it and the question for
// 127.0.0.1 reach the peer address through the real handler; the seeds do.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "link/bridge_port.h"
#include "router.h"
#include "sched/mainloop.h"

namespace {

using namespace norvane;

void KeepGoing(Router&, int) {}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "DNS fault: %s\n", what);
    std::abort();
}

struct Node {
    FakeClock clock;
    std::unique_ptr<Router> router;
    Node() {
        router = NewRouter(clock);
        Router& r = *router;
        r.log.LogStream = std::fopen(std::getenv("NORVANE_FUZZ_LOG") ? std::getenv("NORVANE_FUZZ_LOG")
                                                                     : "/dev/null", "w");
        r.terminate = KeepGoing;
        r.config.area = 1;
        r.config.node = 11;
        r.config.level = 2;
        r.config.dnsServer = "127.0.0.1";
        r.config.dnsPoll = 1;
        r.config.DnsConfigured = true;
        r.config.BridgeConfigured = true;
        // Local port 0: the system picks a free one, so runs never collide.
        CreateBridgeCircuit(r, r.circuits[++r.circuits.count], "127.0.0.1", 47001, 0, 5);
        StartRouter(r);
        clock.Advance(1);
        RunDueTimers(r);
        if (r.dns.pending == nullptr) Fail("the first poll made no query");
    }
    BridgePortState& Port() { return static_cast<BridgePortState&>(*router->circuits[1].port->state); }
    // The first poll's query, waiting for its answer under the known identifier.
    void Rearm() {
        for (PendingQuery* q = router->dns.pending; q; q = q->next) {
            q->id = kKnownId;
            q->outstanding = true;
        }
    }
    static constexpr uint16_t kKnownId = 0x0001;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Node node;
    Router& r = *node.router;
    // An answer may change the peer address; it is put back after the input
    // so that no input depends on the ones before it.
    static const Ipv4SocketAddress startPeer = node.Port().peer;
    struct PutBack {
        Ipv4SocketAddress& peer;
        ~PutBack() { peer = startPeer; }
    } putBack{node.Port().peer};
    if (size > sizeof r.ReceiveBuffer) size = sizeof r.ReceiveBuffer;
    std::memcpy(r.ReceiveBuffer, data, size);
    node.Rearm();
    HandleDnsResponse(r, r.ReceiveBuffer, static_cast<int>(size));
    const Ipv4SocketAddress& peer = node.Port().peer;
    if (r.terminated) Fail("a response ended the router");
    if (!r.circuits[1].up) return 0;  // the bridge did not open: nothing to compare
    if (peer.family != kAddressFamilyInet) Fail("peer family changed");
    if (peer.portNetworkOrder != static_cast<uint16_t>((47001 >> 8) | ((47001 & 0xFF) << 8)))
        Fail("peer port changed");
    for (uint8_t z : peer.zero)
        if (z != 0) Fail("peer address padding written");
    return 0;
}
