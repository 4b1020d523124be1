#include "adjacency/adjacency_table.h"

#include <cstdio>

#include "adjacency/designated_router.h"
#include "adjacency/hello.h"
#include "router.h"

namespace norvane {

namespace {

constexpr int kRsEntryLength = 7;
constexpr uint8_t kPriorityMask = 0x7F;

// Zeroes everything but the slot number, without touching the counters.
void WipeAdjacency(Adjacency& a) {
    const int32_t slot = a.slot;
    a = Adjacency{};
    a.slot = slot;
}

void ClearAdjacency(Router& r, Adjacency& a) {
    if (IsRouterType(a.type)) r.adjacencies.RouterAdjacencyCount -= 1;
    else if (a.type == Endnode) r.adjacencies.EndnodeAdjacencyCount -= 1;
    WipeAdjacency(a);
}

// Routing messages fill a router's column whether or not its adjacency is up,
// and only a down transition tells routing to forget them. A router that is
// removed without ever having been up must have its column forgotten too, or
// its routes outlive it and pass to the next router that takes the slot.
void ForgetRoutesOfRemovedRouter(Router& r, Adjacency& a) {
    if (!IsRouterType(a.type) || a.isUp || a.slot >= kLastRouterSlot) return;
    if (r.AdjacencyChangeHook) r.AdjacencyChangeHook(r, a);
}

// The routers on the circuit learn at once what changed in its RS-LIST.
void TellRoutersOfChange(Router& r, const Adjacency& a) {
    if (IsRouterType(a.type) && a.circuit) SendRouterHelloSoon(r, *a.circuit);
}

void AdjacencyUp(Router& r, Adjacency& a) {
    a.isUp = 1;
    a.upSince = r.clock->Now();
    a.upSinceWall = r.clock->WallNow();
    if (r.AdjacencyChangeHook) r.AdjacencyChangeHook(r, a);
    Log(r, 0, "Adjacency up ");
    Log(r, 0, "%s", StationAddressText(a.address).c_str());
    Log(r, 0, " (Slot %d) on %s\n", a.slot, a.circuit ? a.circuit->name.c_str() : "");
    TellRoutersOfChange(r, a);
}

}  // namespace

void AdjacencyDown(Router& r, Adjacency& a, const char* reason) {
    a.isUp = 0;
    a.downCount += 1;
    if (r.AdjacencyChangeHook) r.AdjacencyChangeHook(r, a);
    Log(r, 0, "Adjacency down ");
    Log(r, 0, "%s", StationAddressText(a.address).c_str());
    Log(r, 0, " (Slot %d) on %s: %s\n", a.slot, a.circuit ? a.circuit->name.c_str() : "", reason);
    TellRoutersOfChange(r, a);
}

void RemoveAdjacency(Router& r, Adjacency& a, const char* reason) {
    if (a.isUp) AdjacencyDown(r, a, reason);
    else ForgetRoutesOfRemovedRouter(r, a);
    ClearAdjacency(r, a);
}

namespace {

int ListsOwnAddress(const Router& r, const uint8_t* rsList, int count) {
    const StationAddress own = OwnAddress(r);
    for (int i = 0; i < count; ++i)
        if (SameStation(DecodeStationAddress(rsList + i * kRsEntryLength), own)) return 1;
    return 0;
}

// All router slots are taken and the newcomer is among them: the least wanted
// router goes, which may be the newcomer itself.
void EvictRouterAdjacency(Router& r, Adjacency& newcomer) {
    Adjacency* victim = nullptr;
    for (int slot = kFirstRouterSlot; slot <= kLastRouterSlot; ++slot) {
        Adjacency& a = r.adjacencies[slot];
        if (victim == nullptr || a.priority < victim->priority ||
            (a.priority == victim->priority && NodeAddress16(a.address) < NodeAddress16(victim->address)))
            victim = &a;
    }
    if (victim->isUp) AdjacencyDown(r, *victim, "its slot was given to a router of higher priority");
    else ForgetRoutesOfRemovedRouter(r, *victim);
    ClearAdjacency(r, *victim);
    if (victim == &newcomer) return;
    const int32_t slot = victim->slot;
    *victim = newcomer;
    victim->slot = slot;
    WipeAdjacency(newcomer);
}

Adjacency* CreateRouterAdjacency(Router& r, const StationAddress& sender, Circuit& circuit,
                                 int32_t type, int32_t t3, uint8_t priority) {
    Adjacency* a = nullptr;
    for (int slot = kFirstRouterSlot; slot <= kLastRouterSlot && a == nullptr; ++slot)
        if (r.adjacencies[slot].type == Free) a = &r.adjacencies[slot];
    if (a == nullptr) return nullptr;  // cannot happen while eviction keeps one slot free
    a->type = type;
    a->address = sender;
    a->circuit = &circuit;
    a->listenTime = t3;
    a->isUp = 0;
    a->priority = priority;
    r.adjacencies.RouterAdjacencyCount += 1;
    if (r.adjacencies.RouterAdjacencyCount <= kMaxRouterAdjacencies) return a;
    EvictRouterAdjacency(r, *a);
    return FindAdjacency(r, sender);
}

Adjacency* CreateEndnodeAdjacency(Router& r, const StationAddress& sender, Circuit& circuit,
                                  int32_t t3) {
    for (int slot = kFirstEndnodeSlot; slot <= kLastAdjacencySlot; ++slot) {
        Adjacency& a = r.adjacencies[slot];
        if (a.type != Free) continue;
        a.type = Endnode;
        a.address = sender;
        a.circuit = &circuit;
        a.listenTime = t3;
        a.isUp = 0;
        r.adjacencies.EndnodeAdjacencyCount += 1;
        return &a;
    }
    return nullptr;
}

}  // namespace

void NumberAdjacencySlots(Router& r) {
    for (int slot = 1; slot <= kLastAdjacencySlot; ++slot) r.adjacencies[slot].slot = slot;
}

Adjacency* FindAdjacency(Router& r, const StationAddress& address) {
    for (int slot = 1; slot <= kLastAdjacencySlot; ++slot) {
        Adjacency& a = r.adjacencies[slot];
        if (a.type != Free && SameStation(a.address, address)) return &a;
    }
    return nullptr;
}

void RouterHelloReceived(Router& r, const StationAddress& sender, Circuit& circuit, int32_t type,
                         uint8_t priority, int32_t t3, const uint8_t* rsList, int count,
                         uint16_t blockSize) {
    // Bit 0x80 is the "up" bit of a router list entry, never part of a priority.
    priority &= kPriorityMask;
    Adjacency* a = FindAdjacency(r, sender);
    if (a != nullptr && a->circuit != &circuit) return;
    // A neighbour that changed its level is a new neighbour: its routes and
    // our tables for it start again.
    if (a != nullptr && a->type != type) {
        RemoveAdjacency(r, *a, "level changed");
        a = nullptr;
    }
    if (a == nullptr) {
        a = CreateRouterAdjacency(r, sender, circuit, type, t3, priority);
        if (a != nullptr) TellRoutersOfChange(r, *a);
    }
    if (a != nullptr) {
        a->lastHeard = r.clock->Now();
        a->blockSize = blockSize;
        a->listenTime = t3;
        a->priority = priority;
        const int listed = ListsOwnAddress(r, rsList, count);
        if (!a->isUp && listed) AdjacencyUp(r, *a);
        else if (a->isUp && !listed) AdjacencyDown(r, *a, "no longer lists this router");
    }
    ElectDesignatedRouter(r);
}

void EndnodeHelloReceived(Router& r, const StationAddress& sender, Circuit& circuit, int32_t t3,
                          uint16_t blockSize) {
    Adjacency* a = FindAdjacency(r, sender);
    if (a != nullptr && a->circuit != &circuit) return;
    if (a == nullptr) a = CreateEndnodeAdjacency(r, sender, circuit, t3);
    if (a == nullptr) return;
    a->lastHeard = r.clock->Now();
    a->blockSize = blockSize;
    a->listenTime = t3;
    if (!a->isUp) AdjacencyUp(r, *a);
}

void PurgeExpiredAdjacencies(Router& r, Timer&, const char*, void*) {
    const int64_t now = r.clock->Now();
    bool routerGone = false;
    for (int slot = 1; slot <= kLastAdjacencySlot; ++slot) {
        Adjacency& a = r.adjacencies[slot];
        if (a.type == Free) continue;
        if (now - a.lastHeard <= 3 * static_cast<int64_t>(a.listenTime)) continue;
        routerGone = routerGone || IsRouterType(a.type);
        char reason[48];
        std::snprintf(reason, sizeof reason, "not heard for %lld s", static_cast<long long>(now - a.lastHeard));
        RemoveAdjacency(r, a, reason);
    }
    // The office is held per circuit: a circuit whose only other router fell
    // silent may hear no router hello again that would hand it to us.
    if (routerGone) ElectDesignatedRouter(r);
}

void PurgeCircuitAdjacencies(Router& r, const Circuit& circuit) {
    for (int slot = 1; slot <= kLastAdjacencySlot; ++slot) {
        Adjacency& a = r.adjacencies[slot];
        if (a.type != Free && a.circuit == &circuit) RemoveAdjacency(r, a, "circuit down");
    }
    ElectDesignatedRouter(r);
}

void PurgeAllAdjacencies(Router& r) {
    for (int slot = 1; slot <= kLastAdjacencySlot; ++slot) {
        Adjacency& a = r.adjacencies[slot];
        if (a.type == Free) continue;
        AdjacencyDown(r, a, "shutdown");
        ClearAdjacency(r, a);
    }
}

}  // namespace norvane
