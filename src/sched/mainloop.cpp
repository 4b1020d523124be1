#include "sched/mainloop.h"

#include "adjacency/adjacency_table.h"
#include "adjacency/designated_router.h"
#include "adjacency/dispatch.h"
#include "dns/dns_refresh.h"
#include "platform/wait.h"
#include "router.h"
#include "routing/routing_database.h"
#include "routing/update.h"
#include "status/status_server.h"

namespace norvane {

namespace {

// However busy the circuits, due timers run at least this often.
constexpr int64_t kTimerCheckMs = 100;

}  // namespace

int StartUp(Router& r) {
    r.config.DnsConfigured = false;
    if (!LoadConfiguration(r)) return 0;
    return StartRouter(r);
}

int StartRouter(Router& r) {
    NumberAdjacencySlots(r);
    InitRouting(r);
    StartUpdateProcess(r);
    r.AdjacencyChangeHook = AdjacencyStateChanged;
    r.CircuitStateHook = CircuitStateChanged;
    r.ShuttingDown = false;

    // Every circuit is opened and started even after one has failed.
    int result = 1;
    for (int slot = 1; slot <= r.circuits.count; ++slot) {
        Circuit& circuit = r.circuits[slot];
        if (!circuit.Open(r)) result = 0;
        circuit.Start(r);
        if (r.terminated) return 0;
    }

    AddTimer(r, "PurgeAdjacencies", r.clock->Now() + 1, 1, nullptr, PurgeExpiredAdjacencies);
    r.DesignatedRouterOps.setUp = StartDesignatedRouter;
    r.DesignatedRouterOps.shutDown = StopDesignatedRouter;
    r.DesignatedRouterOps.setUp(r, r.circuits, r.circuits.count);
    if (r.config.DnsConfigured && r.config.BridgeConfigured) StartDns(r);
    OpenStatusServer(r);
    return result;
}

void Run(Router& r) {
    Log(r, 0, "Main loop start\n");
    MainLoop(r);
    Log(r, 0, "Main loop terminated\n");
    FlushLogLimits(r);
    r.ShuttingDown = true;
    for (Timer* t = r.timers.head; t; t = t->next) CancelTimer(*t);
    RunDueTimers(r);
    r.DesignatedRouterOps.shutDown(r);
    // Capture devices and sockets go back to the system before the end, so
    // nothing the circuits hold outlives the router (a leak check sees none).
    for (int slot = 1; slot <= r.circuits.count; ++slot)
        if (r.circuits[slot].port) r.circuits[slot].Close(r);
    CloseStatusServer(r);
    Log(r, 0, "Shutdown complete\n");
}

void MainLoop(Router& r) {
    // Circuits in slot order, then the DNS handle, then the status server's
    // handles (they change as connections come and go), then the stop event.
    WaitHandle handles[kMaxCircuits + 2 + kMaxStatusWaitHandles];
    int count = 0;
    for (int slot = 1; slot <= r.circuits.count; ++slot) {
        Circuit& circuit = r.circuits[slot];
        Log(r, 0, "Handle for %s (slot %d) is %u\n", circuit.name.c_str(), circuit.slot,
            static_cast<unsigned>(circuit.waitHandle));
        handles[count++] = circuit.waitHandle;
    }
    const int circuitHandles = count;
    const int dnsIndex = r.dnsHandle != kNoWaitHandle ? count : -1;
    if (dnsIndex >= 0) handles[count++] = r.dnsHandle;
    const int statusIndex = count;

    for (;;) {
        count = statusIndex + StatusWaitHandles(r, handles + statusIndex);
        const int statusEnd = count;
        const int stopIndex = r.stopEvent != kNoWaitHandle ? count : -1;
        if (stopIndex >= 0) handles[count++] = r.stopEvent;

        const int32_t seconds = SecondsToNextTimer(r);
        int64_t timeoutMs = seconds < 0 ? -1 : static_cast<int64_t>(seconds) * 1000;
        const int64_t statusLimit = StatusWaitLimitMs(r);
        if (statusLimit >= 0 && (timeoutMs < 0 || statusLimit < timeoutMs)) timeoutMs = statusLimit;
        const int index = WaitForMultipleObjects(count, handles, timeoutMs);
        if (index == kWaitFailed) {
            const int error = LastSystemError();
            Log(r, 1, "WaitForMultipleObjects error: %s\n", SystemErrorText(error).c_str());
            continue;
        }
        RunDueTimers(r);
        if (r.terminated) return;
        if (index == kWaitTimeout || index < 0 || index >= count) {
            ServeStatusWhenDue(r);
            continue;
        }
        ResetEvent(handles[index]);
        if (index == stopIndex) return;
        if (index >= statusIndex && index < statusEnd) {
            ServeStatus(r);
        } else if (index == dnsIndex) {
            ReadDnsResponse(r);
        } else if (index < circuitHandles) {
            DrainCircuits(r);
        }
        if (r.terminated) return;
        ServeStatusWhenDue(r);
    }
}

int DrainCircuits(Router& r) {
    int total = 0;
    int64_t timersChecked = r.clock->NowMs();
    for (;;) {
        int read = 0;
        for (int slot = 1; slot <= r.circuits.count; ++slot) {
            Circuit& circuit = r.circuits[slot];
            ReceivedPacket* packet = circuit.Read(r);
            if (packet == nullptr) continue;
            ++read;
            DispatchMessage(r, circuit, *packet);
        }
        total += read;
        if (read == 0) return total;
        // A circuit that never runs dry must not silence the router: the due
        // timers (hellos, routing messages, expiry) run between passes.
        const int64_t nowMs = r.clock->NowMs();
        if (nowMs - timersChecked >= kTimerCheckMs) {
            RunDueTimers(r);
            if (r.terminated) return total;
            timersChecked = nowMs;
        }
    }
}

}  // namespace norvane
