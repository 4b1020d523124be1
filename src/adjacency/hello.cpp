#include "adjacency/hello.h"

#include <cstring>

#include "common/bytes.h"
#include "router.h"

namespace norvane {

namespace {

constexpr int kHelloHeaderLength = 27;  // up to and including the RS-LIST length byte
constexpr int kRsEntryLength = 7;
constexpr uint16_t kBlockSize = 1498;
constexpr uint16_t kHelloTimer = 15;
constexpr int32_t kHelloPeriod = 15;
constexpr const char* kBadPacketCaption = "Bad packet dump. ";

int RejectRouterHello(Router& r, const ReceivedPacket& packet) {
    DumpProblemPacket(r, kBadPacketCaption, packet.raw, packet.rawLength);
    return 0;
}

}  // namespace

ReceivedPacket& BuildRouterHello(Router& r, const StationAddress& sender, const Circuit& circuit) {
    uint8_t* m = r.HelloBuffer;
    std::memset(m, 0, sizeof r.HelloBuffer);
    m[0] = 0x0B;
    m[1] = 2;
    m[2] = 0;
    m[3] = 0;
    EncodeStationAddress(sender, m + 4);
    m[10] = r.config.level == 2 ? 1 : 2;
    PutLe16(m + 11, kBlockSize);
    m[13] = r.config.priority;
    m[14] = 0;
    PutLe16(m + 15, kHelloTimer);
    m[17] = 0;

    int n = 0;
    for (int slot = kFirstRouterSlot; slot <= kLastRouterSlot; ++slot) {
        const Adjacency& a = r.adjacencies[slot];
        if (a.type == Free || a.circuit != &circuit) continue;
        // The buffer holds the 33 routers of the steady state; a 34th exists
        // only in the middle of an eviction and is never worth overrunning for.
        if (kHelloHeaderLength + (n + 1) * kRsEntryLength > kHelloBufferSize) break;
        uint8_t* entry = m + kHelloHeaderLength + n * kRsEntryLength;
        EncodeStationAddress(a.address, entry);
        entry[6] = static_cast<uint8_t>((a.priority & 0x7F) | (a.isUp ? 0x80 : 0));
        ++n;
    }
    m[26] = static_cast<uint8_t>(kRsEntryLength * n);
    m[18] = static_cast<uint8_t>(kRsEntryLength * n + 8);
    DescribeMessage(r.helloPacket, m, kHelloHeaderLength + kRsEntryLength * n);
    return r.helloPacket;
}

int ValidateRouterHello(Router& r, const ReceivedPacket& packet) {
    const int32_t length = packet.payloadLength;
    const uint8_t* m = packet.payload;
    if (length < 19) {
        LogPacketProblem(r, "Router Hello message too short\n");
        return RejectRouterHello(r, packet);
    }
    const int eList = m[18];
    if (length < eList + 19) {
        LogPacketProblem(r, "Router Hello message too short for E-LIST.\n");
        return RejectRouterHello(r, packet);
    }
    if (eList < 8) {
        LogPacketProblem(r, "Router Hello message E-LIST is too short, length is %d.\n", eList);
        return RejectRouterHello(r, packet);
    }
    const int rsList = m[26];
    if (rsList % kRsEntryLength != 0) {
        LogPacketProblem(r, "Router Hello message RS-LIST incomplete.\n");
        return RejectRouterHello(r, packet);
    }
    if (eList != rsList + 8) {
        LogPacketProblem(r, "Router Hello message RS-LIST length mismatch.\n");
        return RejectRouterHello(r, packet);
    }
    return 1;
}

int ValidateEndnodeHello(Router& r, const ReceivedPacket& packet) {
    const int32_t length = packet.payloadLength;
    if (length < 32) {
        LogPacketProblem(r, "Endnode Hello message too short\n");
        return 0;
    }
    if (length < packet.payload[31] + 32) {
        LogPacketProblem(r, "Endnode Hello message too short for DATA.\n");
        return 0;
    }
    return 1;
}

int StartHelloTimer(Router& r, Circuit& circuit) {
    AddTimer(r, "AllRoutersHello", r.clock->Now(), kHelloPeriod, &circuit, SendAllRoutersHello);
    return 0;
}

void SendAllRoutersHello(Router& r, Timer&, const char*, void* context) {
    Circuit& circuit = *static_cast<Circuit*>(context);
    // A link that is down carries nothing; the hello follows when it comes back.
    if (!circuit.linkUp) return;
    const ReceivedPacket& hello = BuildRouterHello(r, OwnAddress(r), circuit);
    circuit.Send(r, OwnAddress(r), AllRoutersAddress, hello);
}

namespace {

bool HasChangeHelloSlot(const Circuit& circuit) { return circuit.slot >= 1 && circuit.slot <= kMaxCircuits; }

void SendChangeHello(Router& r, Timer& timer, const char* name, void* context) {
    Circuit& circuit = *static_cast<Circuit*>(context);
    r.changeHellos.pending[circuit.slot] = false;
    r.changeHellos.nextAllowedMs[circuit.slot] = r.clock->NowMs() + 1000;
    SendAllRoutersHello(r, timer, name, context);
}

}  // namespace

void SendRouterHelloSoon(Router& r, Circuit& circuit) {
    // Shutdown sends its own last hellos, with the timers already gone.
    if (r.ShuttingDown || !HasChangeHelloSlot(circuit)) return;
    ChangeHelloState& s = r.changeHellos;
    // One already waiting will carry this change too: it is built when sent.
    if (s.pending[circuit.slot]) return;
    // A timer due in second d runs once the clock reads d * 1000 ms or later.
    const int64_t nextMs = s.nextAllowedMs[circuit.slot];
    const int64_t due = r.clock->NowMs() >= nextMs ? r.clock->Now() : (nextMs + 999) / 1000;
    s.pending[circuit.slot] = true;
    AddTimer(r, "AdjacencyChangeHello", due, 0, &circuit, SendChangeHello);
}

}  // namespace norvane
