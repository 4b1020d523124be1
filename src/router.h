// One router: its configuration, its tables, its timers and its buffers.
// The program has exactly one; tests build as many as they like.
#pragma once
#include <cstdint>
#include <memory>

#include "adjacency/adjacency_table.h"
#include "adjacency/designated_router.h"
#include "dns/dns_refresh.h"
#include "forward/forward.h"
#include "host/config.h"
#include "host/log.h"
#include "host/log_limit.h"
#include "link/circuit.h"
#include "link/frame.h"
#include "adjacency/hello.h"
#include "routing/routing_database.h"
#include "routing/routing_message.h"
#include "sched/clock.h"
#include "sched/timer.h"
#include "status/status_server.h"

namespace norvane {

struct CaptureLibrary;

using AdjacencyChangeHookFn = void (*)(Router& r, Adjacency& adjacency);
using CircuitStateHookFn = void (*)(Router& r, Circuit& circuit);

struct DesignatedRouterOpsRecord {
    void (*setUp)(Router& r, CircuitTable& table, int count) = nullptr;
    void (*shutDown)(Router& r) = nullptr;
};

// How a fatal condition ends the process. Tests replace it to observe the end;
// callers return at once after calling it.
using TerminateFn = void (*)(Router& r, int status);
void TerminateProcess(Router& r, int status);  // the default: flush the log and exit

struct Router {
    Clock* clock = nullptr;
    TerminateFn terminate = TerminateProcess;
    bool terminated = false;  // set by EndProcess before terminate is called
    CaptureLibrary* capture = nullptr;

    LogState log;
    LogLimits logLimits;
    Configuration config;
    CircuitTable circuits;
    TimerList timers;
    AdjacencyTable adjacencies;
    RoutingDatabase routing;
    DesignatedRouterState designatedRouter;
    ChangeHelloState changeHellos;
    DnsState dns;

    bool ShuttingDown = false;
    WaitHandle stopEvent = kNoWaitHandle;  // service mode only
    bool stopDuringDrain = false;          // a drain gave way to a stop request
    // Set while a receive batch is dispatched: bridge sends wait in their
    // circuit's queue until the batch is done (Circuit::Flush).
    bool holdSends = false;
    WaitHandle dnsHandle = kNoWaitHandle;
    WaitHandle linkStateHandle = kNoWaitHandle;  // signalled when a device's link may have changed
    // The status page's server, while [status] is configured and it listens.
    std::unique_ptr<StatusServer, void (*)(StatusServer*)> status{nullptr, DeleteStatusServer};

    AdjacencyChangeHookFn AdjacencyChangeHook = nullptr;
    CircuitStateHookFn CircuitStateHook = nullptr;
    DesignatedRouterOpsRecord DesignatedRouterOps;

    // Receive side: one record per port kind and the shared receive buffer.
    uint8_t ReceiveBuffer[kMaxFrameLength];
    ReceivedPacket bridgePacket;
    ReceivedPacket ethernetPacket;
    Ipv4SocketAddress lookedUpHost;  // LookUpHost's record, overwritten by each look-up

    // Send side: the builders' buffers, each sent before the next build.
    uint8_t HelloBuffer[kHelloBufferSize];
    ReceivedPacket helloPacket;
    uint8_t level1MessageBuffer[kLevel1MessageLength];
    ReceivedPacket level1MessagePacket;
    uint8_t level2MessageBuffer[kLevel2MessageLength];
    ReceivedPacket level2MessagePacket;
    uint8_t DataBuffer[kDataBufferSize];
    // DataBuffer is all zero from here on (the end of the last packet built),
    // so a build clears only what the last one left instead of the whole buffer.
    int32_t DataBufferUsed = kDataBufferSize;
    ReceivedPacket dataPacket;
    RoutingMessage receivedRoutingMessage;  // reused so parsing allocates only once
};

// A fresh router on the given clock, using the system's capture library.
std::unique_ptr<Router> NewRouter(Clock& clock);

// Ends the process through r.terminate.
void EndProcess(Router& r, int status);

inline StationAddress OwnAddress(const Router& r) {
    return StationAddress{SingleNode, r.config.area, r.config.node};
}

// Whether an ID names this router: its area and node bytes, whatever the
// prefix. A multicast-kind ID carrying them (AB-00-00-03 and our two bytes)
// is a forgery or an echo of us, never a neighbour.
inline bool IsOwnStation(const Router& r, const StationAddress& a) {
    return a.area == r.config.area && a.node == r.config.node;
}

}  // namespace norvane
