#include "sched/mainloop.h"

#include <cstdint>

#include "adjacency/adjacency_table.h"
#include "adjacency/circuit_link.h"
#include "adjacency/designated_router.h"
#include "adjacency/dispatch.h"
#include "dns/dns_refresh.h"
#include "host/program.h"
#include "platform/wait.h"
#include "router.h"
#include "routing/routing_database.h"
#include "routing/update.h"
#include "status/status_server.h"

namespace norvane {

namespace {

// However busy the circuits, due timers run at least this often.
constexpr int64_t kTimerCheckMs = 100;
// Circuits that were not ready at the wake-up are asked after this many passes.
constexpr int kReadyCheckPasses = 16;

// Adds to the slots being read, in slot order, those of the other circuits
// that have something waiting; returns the new count.
int AddReadyCircuits(Router& r, int32_t* pending, int count) {
    WaitHandle others[kMaxCircuits];
    int32_t slots[kMaxCircuits];
    int n = 0;
    for (int slot = 1, i = 0; slot <= r.circuits.count; ++slot) {
        if (i < count && pending[i] == slot) {
            ++i;
            continue;
        }
        others[n] = r.circuits[slot].waitHandle;
        slots[n++] = slot;
    }
    bool ready[kMaxCircuits];
    if (n == 0) return count;
    const int index = WaitForMultipleObjects(n, others, 0, ready);
    if (index < 0 || index >= n) return count;  // none ready (a time-out), or a failed wait
    int32_t merged[kMaxCircuits];
    int m = 0;
    for (int i = 0, j = 0; i < count || j < n;) {
        if (j < n && !ready[j]) {
            ++j;
        } else if (j < n && (i == count || slots[j] < pending[i])) {
            merged[m++] = slots[j++];
        } else {
            merged[m++] = pending[i++];
        }
    }
    for (int k = 0; k < m; ++k) pending[k] = merged[k];
    return m;
}

void FlushSends(Router& r) {
    for (int slot = 1; slot <= r.circuits.count; ++slot) r.circuits[slot].Flush(r);
}

// While held, bridge sends wait in their circuits' queues; Release sends
// them all, in order, and sends go at once again.
class HeldSends {
public:
    explicit HeldSends(Router& r) : r_(r) { Hold(); }
    ~HeldSends() { Release(); }
    HeldSends(const HeldSends&) = delete;
    HeldSends& operator=(const HeldSends&) = delete;
    void Hold() { r_.holdSends = true; }
    void Release() {
        r_.holdSends = false;
        FlushSends(r_);
    }

private:
    Router& r_;
};

}  // namespace

int StartUp(Router& r) {
    r.config.DnsConfigured = false;
    if (!LoadConfigurationAnnounced(r)) return 0;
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
    StartLinkStateWatch(r);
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
    StopLinkStateWatch(r);
    CloseStatusServer(r);
    Log(r, 0, "Shutdown complete\n");
}

void MainLoop(Router& r) {
    // Circuits in slot order, then the link state watch, then the DNS handle,
    // then the status server's handles (they change as connections come and
    // go), then the stop event.
    WaitHandle handles[kMaxCircuits + 3 + kMaxStatusWaitHandles];
    int count = 0;
    for (int slot = 1; slot <= r.circuits.count; ++slot) {
        Circuit& circuit = r.circuits[slot];
        Log(r, 0, "Handle for %s (slot %d) is %u\n", circuit.name.c_str(), circuit.slot,
            static_cast<unsigned>(circuit.waitHandle));
        handles[count++] = circuit.waitHandle;
    }
    const int circuitHandles = count;
    const int linkIndex = r.linkStateHandle != kNoWaitHandle ? count : -1;
    if (linkIndex >= 0) handles[count++] = r.linkStateHandle;
    const int dnsIndex = r.dnsHandle != kNoWaitHandle ? count : -1;
    if (dnsIndex >= 0) handles[count++] = r.dnsHandle;
    const int statusIndex = count;

    // The handles when the status server has none: circuits, link watch, DNS, stop.
    WaitHandle fixed[kMaxCircuits + 3];
    int fixedCount = 0;
    for (int i = 0; i < statusIndex; ++i) fixed[fixedCount++] = handles[i];
    if (r.stopEvent != kNoWaitHandle) fixed[fixedCount++] = r.stopEvent;
    WaitSet waitSet(fixedCount, fixed);
    bool ready[kMaxCircuits + 3 + kMaxStatusWaitHandles];
    for (;;) {
        count = statusIndex + StatusWaitHandles(r, handles + statusIndex);
        const int statusEnd = count;
        const int stopIndex = r.stopEvent != kNoWaitHandle ? count : -1;
        if (stopIndex >= 0) handles[count++] = r.stopEvent;

        const int32_t seconds = SecondsToNextTimer(r);
        int64_t timeoutMs = seconds < 0 ? -1 : static_cast<int64_t>(seconds) * 1000;
        const int64_t statusLimit = StatusWaitLimitMs(r);
        if (statusLimit >= 0 && (timeoutMs < 0 || statusLimit < timeoutMs)) timeoutMs = statusLimit;
        // The status handles come and go, so the registered set serves only
        // while there are none.
        const int index = count == fixedCount ? waitSet.Wait(timeoutMs, ready)
                                              : WaitForMultipleObjects(count, handles, timeoutMs, ready);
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
        // Every handle the wait found ready is served, in the array's order,
        // before the next wait: no handle waits for another's next frame.
        bool anyCircuit = false;
        for (int i = 0; i < circuitHandles; ++i)
            if (ready[i]) {
                ResetEvent(handles[i]);
                anyCircuit = true;
            }
        // Circuit handles are in slot order from index 0.
        if (anyCircuit) {
            DrainCircuits(r, ready);
            if (r.stopDuringDrain || r.terminated) return;
        }
        if (linkIndex >= 0 && ready[linkIndex]) {
            ResetEvent(handles[linkIndex]);
            LinkStateChanged(r);
        }
        if (dnsIndex >= 0 && ready[dnsIndex]) {
            ResetEvent(handles[dnsIndex]);
            ReadDnsResponse(r);
        }
        bool anyStatus = false;
        for (int i = statusIndex; i < statusEnd; ++i)
            if (ready[i]) {
                ResetEvent(handles[i]);
                anyStatus = true;
            }
        if (anyStatus) ServeStatus(r);
        if (stopIndex >= 0 && ready[stopIndex]) {
            ResetEvent(handles[stopIndex]);
            return;
        }
        if (r.terminated) return;
        ServeStatusWhenDue(r);
    }
}

int DrainCircuits(Router& r, const bool* ready) {
    // The slots still to be read, lowest first.
    int32_t pending[kMaxCircuits];
    int count = 0;
    for (int slot = 1; slot <= r.circuits.count; ++slot)
        if (ready == nullptr || ready[slot - 1]) pending[count++] = slot;
    int total = 0;
    int passes = 0;
    // Frames forwarded to a bridge peer during the drain leave together at its end.
    HeldSends held(r);
    int64_t timersChecked = r.clock->NowMs();
    while (count > 0) {
        int read = 0, kept = 0;
        for (int i = 0; i < count; ++i) {
            Circuit& circuit = r.circuits[pending[i]];
            ReceivedPacket* packet = circuit.Read(r);
            if (packet == nullptr) {
                // A frame taken and dropped: the next may be for us.
                if (circuit.tookFrame) pending[kept++] = pending[i];
                continue;
            }
            ++read;
            // A circuit whose port says it is empty would only give an empty
            // read; one that handed up its batch is read after the next wait.
            if (!packet->lastWaiting && !packet->endsBatch) pending[kept++] = pending[i];
            DispatchMessage(r, circuit, *packet);
        }
        total += read;
        count = kept;
        if (count == 0) break;
        // A circuit that never runs dry must not silence the router: the due
        // timers (hellos, routing messages, expiry) run between passes.
        const int64_t nowMs = r.clock->NowMs();
        if (nowMs - timersChecked >= kTimerCheckMs) {
            // Nor hold its forwarded frames, or the timers' hellos, for long.
            held.Release();
            RunDueTimers(r);
            held.Hold();
            if (r.terminated) return total;
            timersChecked = nowMs;
            // Nor keep a stop request waiting behind it.
            if (r.stopEvent != kNoWaitHandle && WaitForMultipleObjects(1, &r.stopEvent, 0) == 0) {
                r.stopDuringDrain = true;
                return total;
            }
        }
        // Nor must it keep circuits that became ready after the wait from
        // being read: now and then the circuits not being read are asked.
        if (ready != nullptr && ++passes % kReadyCheckPasses == 0) count = AddReadyCircuits(r, pending, count);
    }
    return total;
}

}  // namespace norvane
