/*
 * Keeps a ring of samples and works out from it how far the counters moved over a span of seconds.
 * TakeSample writes the ring, SampleAgo finds the sample to compare with, and WindowOf subtracts
 * it from the present counters. Samples are filed by circuit slot, so a slot has to mean the same
 * circuit throughout.
 */
#include "status/status_history.h"

#include "router.h"
#include "status/status_view.h"

namespace norvane {

void TakeSample(const Router& r, StatusHistory& history) {
    StatusSample& s = history.samples[history.next];
    s.at = r.clock->Now();
    for (int slot = 1; slot <= r.circuits.count; ++slot) s.circuits[slot] = r.circuits.entries[slot].counters;
    // The place in the ring is used again after 61 samples, so the old list has to be emptied
    // before routers are added.
    s.upRouterCount = 0;
    for (int slot = kFirstRouterSlot; slot <= kLastRouterSlot; ++slot) {
        const Adjacency& a = r.adjacencies.slots[slot];
        if (a.type != Free && a.type != Endnode && a.isUp) s.upRouters[s.upRouterCount++] = NodeAddress16(a.address);
    }
    history.next = (history.next + 1) % kStatusSamples;
    if (history.count < kStatusSamples) ++history.count;
}

const StatusSample* SampleAgo(const StatusHistory& history, int64_t now, int seconds) {
    const StatusSample* oldest = nullptr;
    // Newest first.
    for (int i = 1; i <= history.count; ++i) {
        // Adding kStatusSamples keeps the index from going negative: with next at 0, the newest
        // sample is at (0 - 1 + 61) % 61 = 60.
        const StatusSample& s = history.samples[(history.next - i + kStatusSamples) % kStatusSamples];
        if (now - s.at >= seconds) return &s;
        oldest = &s;
    }
    return oldest;
}

namespace {

constexpr uint64_t CircuitCounters::*kCounterFields[] = {
    &CircuitCounters::framesReceived,   &CircuitCounters::bytesReceived,
    &CircuitCounters::framesSent,       &CircuitCounters::bytesSent,
    &CircuitCounters::notForUs,         &CircuitCounters::malformed,
    &CircuitCounters::badLength,        &CircuitCounters::tooLong,
    &CircuitCounters::foreignSender,    &CircuitCounters::kernelDrops,
    &CircuitCounters::forwarded,        &CircuitCounters::returnedToSender,
    &CircuitCounters::droppedUnreachable, &CircuitCounters::droppedLooping,
    &CircuitCounters::droppedTooLong,   &CircuitCounters::routingTaken,
    &CircuitCounters::routingNotUp,     &CircuitCounters::routingOtherCircuit,
    &CircuitCounters::routingSourceMismatch, &CircuitCounters::routingLevel2AtLevel1,
    &CircuitCounters::hellosRejected,
};
// Stops the build when a counter is added to the struct but not to the list, where sums and
// windows would silently leave it out.
static_assert(sizeof kCounterFields / sizeof kCounterFields[0] * sizeof(uint64_t) == sizeof(CircuitCounters),
              "every counter has its place in the differences");

}  // namespace

void AddCounters(CircuitCounters& into, const CircuitCounters& k) {
    for (auto field : kCounterFields) into.*field += k.*field;
}

CounterWindow WindowOf(const Router& r, const StatusView& view, int slot, int seconds) {
    CounterWindow w;
    const int64_t now = r.clock->Now();
    const StatusSample* then = SampleAgo(view.history, now, seconds);
    // A sample from this very second would make a window of zero length, so it counts as none.
    if (then == nullptr || then->at >= now) return w;
    // The true distance, not the one asked for: 4 seconds after the first sample, a 10 second
    // window is 4 seconds long, and its rates are divided by 4.
    w.seconds = now - then->at;
    const CircuitCounters& current = r.circuits.entries[slot].counters;
    // A total that went back (a capture opened again) counts from zero.
    for (auto field : kCounterFields)
        w.moved.*field = current.*field >= then->circuits[slot].*field ? current.*field - then->circuits[slot].*field
                                                                       : current.*field;
    return w;
}

}  // namespace norvane
