#include "link/frame.h"

#include "common/bytes.h"
#include "link/circuit.h"
#include "router.h"

namespace norvane {

int IsRoutingFrame(const ReceivedPacket& packet) {
    // A record too short to hold the type is no routing frame (and is not read past its end).
    if (packet.raw == nullptr || packet.rawLength < 14) return 0;
    return packet.raw[12] == 0x60 && packet.raw[13] == 0x03 ? 1 : 0;
}

int ValidateFrame(Router& r, const ReceivedPacket& packet) {
    if (packet.raw == nullptr) return 0;
    if (packet.rawLength < kFrameHeaderLength) {
        DumpProblemPacket(r, "Malformed ethernet packet ignored.", packet.raw, packet.rawLength);
        return 0;
    }
    if (IsRoutingFrame(packet)) {
        const int length = GetLe16(packet.raw + 14);
        if (length <= packet.rawLength - kFrameHeaderLength) return 1;
        LogPacketProblem(r, "Ethernet payload length error, expected %d, was %d\n", length,
            packet.rawLength - kFrameHeaderLength);
        return 0;
    }
    // Other types are not length-checked; the circuit read drops them.
    return 1;
}

void CountInvalidFrame(CircuitCounters& counters, const ReceivedPacket& packet) {
    if (packet.rawLength < kFrameHeaderLength) ++counters.malformed;
    else ++counters.badLength;
}

void DecodeFrame(ReceivedPacket& packet) {
    packet.destination = DecodeStationAddress(packet.raw);
    packet.source = DecodeStationAddress(packet.raw + 6);
    packet.payload = packet.raw + kFrameHeaderLength;
    packet.payloadLength = GetLe16(packet.raw + 14);
    packet.isRoutingFrame = IsRoutingFrame;
}

}  // namespace norvane
