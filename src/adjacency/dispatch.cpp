#include "adjacency/dispatch.h"

#include "adjacency/adjacency_table.h"
#include "adjacency/hello.h"
#include "common/bytes.h"
#include "forward/forward.h"
#include "host/log_limit.h"
#include "router.h"
#include "routing/routing_message.h"
#include "routing/update.h"

namespace norvane {

namespace {

constexpr const char* kUnknownCaption = "Discarding unknown packet.";

void DiscardUnknown(Router& r, const ReceivedPacket& packet) {
    DumpProblemPacket(r, kUnknownCaption, packet.raw, packet.rawLength);
}

// A routing message is taken as its source's only from that station itself;
// anyone else on the circuit could otherwise fill a neighbour's column.
bool FromItsSource(Router& r, Circuit& circuit, const ReceivedPacket& packet, const RoutingMessage& message) {
    if (SameStation(message.source, packet.source)) return true;
    ++circuit.counters.routingSourceMismatch;
    LogPacketProblem(r, "Routing message from %s names %s as its source, dropped\n",
                     StationAddressText(packet.source).c_str(), StationAddressText(message.source).c_str());
    return false;
}

// Whether a hello is to be taken: well formed, from another station of a
// kind and area we work with, of our version; otherwise counted as refused.
// A bridge peer may hand our own frames back; hearing ourselves must never
// make an adjacency to ourselves.
bool TakeHello(Router& r, Circuit& circuit, const ReceivedPacket& packet,
               int (*validate)(Router&, const ReceivedPacket&),
               int (*accept)(const Router&, uint8_t, const StationAddress&)) {
    const bool taken = validate(r, packet) && !IsOwnStation(r, DecodeStationAddress(packet.payload + 4)) &&
                       accept(r, packet.payload[10], DecodeStationAddress(packet.payload + 4)) &&
                       CheckVersion(r, packet.payload + 1);
    if (!taken) ++circuit.counters.hellosRejected;
    return taken;
}

void HandleRouterHello(Router& r, Circuit& circuit, const ReceivedPacket& packet) {
    if (!TakeHello(r, circuit, packet, ValidateRouterHello, AcceptRouterHello)) return;
    const uint8_t* m = packet.payload;
    const StationAddress sender = DecodeStationAddress(m + 4);
    const int32_t type = MapNodeType(m[10]) == 1 ? Level1Router : Level2Router;
    RouterHelloReceived(r, sender, circuit, type, m[13], GetLe16(m + 15), m + 27, m[26] / 7,
                        GetLe16(m + 11));
}

void HandleEndnodeHello(Router& r, Circuit& circuit, const ReceivedPacket& packet) {
    if (!TakeHello(r, circuit, packet, ValidateEndnodeHello, AcceptEndnodeHello)) return;
    const uint8_t* m = packet.payload;
    EndnodeHelloReceived(r, DecodeStationAddress(m + 4), circuit, GetLe16(m + 28), GetLe16(m + 11));
}

void HandleLevel1Routing(Router& r, Circuit& circuit, const ReceivedPacket& packet) {
    if (r.config.level != 1 && r.config.level != 2) {
        DiscardUnknown(r, packet);
        return;
    }
    RoutingMessage& message = r.receivedRoutingMessage;
    if (!ParseRoutingMessage(r, packet, message) || !FromItsSource(r, circuit, packet, message)) return;
    // Level 1 routes are only those of our own area.
    if (message.source.area == r.config.area) ApplyLevel1RoutingMessage(r, circuit, message);
}

void HandleLevel2Routing(Router& r, Circuit& circuit, const ReceivedPacket& packet) {
    // Every Level 2 router on a circuit sends these; a Level 1 router there
    // has no use for them, and they are no fault.
    if (r.config.level == 1) {
        ++circuit.counters.routingLevel2AtLevel1;
        return;
    }
    if (r.config.level != 2) {
        DiscardUnknown(r, packet);
        return;
    }
    RoutingMessage& message = r.receivedRoutingMessage;
    if (ParseRoutingMessage(r, packet, message) && FromItsSource(r, circuit, packet, message))
        ApplyLevel2RoutingMessage(r, circuit, message);
}

}  // namespace

void DispatchMessage(Router& r, Circuit& circuit, ReceivedPacket& packet) {
    // A frame read after its circuit's link went down (one left in the
    // capture's buffer) must not bring back what the link's loss took away.
    if (r.ShuttingDown || !circuit.linkUp) return;
    if (packet.payloadLength <= 0) {
        LogPacketProblem(r, "Invalid message length, no flags.\n");
        return;
    }
    if (packet.payload[0] & 0x80) {
        const int32_t padding = packet.payload[0] & 0x7F;
        // Padding that leaves no flags byte would have us read past the message.
        if (padding >= packet.payloadLength) {
            LogPacketProblem(r, "Invalid message length, padding length error.\n");
            return;
        }
        packet.payload += padding;
        packet.payloadLength -= padding;
    }

    const uint8_t flags = packet.payload[0];
    if ((flags & 0x01) == 0) {
        if (flags & 0x40) {
            DiscardUnknown(r, packet);
            return;
        }
        if (ValidateDataPacket(r, packet)) ForwardDataPacket(r, circuit, packet);
        return;
    }

    switch ((flags >> 1) & 7) {
        case 0:  // initialization
        case 1:  // verification
        case 2:  // hello and test
            return;
        case 3: HandleLevel1Routing(r, circuit, packet); return;
        case 4: HandleLevel2Routing(r, circuit, packet); return;
        case 5: HandleRouterHello(r, circuit, packet); return;
        case 6: HandleEndnodeHello(r, circuit, packet); return;
        default: DiscardUnknown(r, packet); return;
    }
}

int MapNodeType(uint8_t info) {
    switch (info & 3) {
        case 1: return 2;
        case 2: return 1;
        default: return info & 3;
    }
}

int AcceptRouterHello(const Router& r, uint8_t info, const StationAddress& sender) {
    const bool ownArea = sender.area == r.config.area;
    if (r.config.level == 1) return ownArea ? 1 : 0;
    if (MapNodeType(info) == 2) return 1;
    return ownArea ? 1 : 0;
}

int AcceptEndnodeHello(const Router& r, uint8_t info, const StationAddress& sender) {
    const bool routerLevel = r.config.level == 1 || r.config.level == 2;
    return (info & 3) == 3 && routerLevel && sender.area == r.config.area ? 1 : 0;
}

int CheckVersion(Router& r, const uint8_t version[3]) {
    if (version[0] == 2 && version[1] == 0 && version[2] == 0) return 1;
    LogPacketProblem(r, "Received message for unsupported routing specification version %d.%d.%d\n",
        version[0], version[1], version[2]);
    return 0;
}

}  // namespace norvane
