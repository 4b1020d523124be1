// The port of a bridge circuit: whole frames in UDP datagrams to and from one peer.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "link/circuit.h"
#include "link/frame.h"
#include "link/send_queue.h"
#include "link/udp_socket.h"

namespace norvane {

// Datagrams taken from the socket in one call and handed up one per read, so
// that a busy circuit costs one receive per batch and a circuit that the
// batch emptied is not read again only to find nothing.
struct BridgeReceiveBatch {
    static constexpr int kSize = 16;
    uint8_t data[kSize][kMaxFrameLength];
    int32_t length[kSize];
    Ipv4SocketAddress from[kSize];
    int count = 0;  // datagrams in the batch
    int next = 0;   // the next one to hand up
};

struct BridgePortState final : PortState {
    UdpSocket socket;
    std::unique_ptr<BridgeReceiveBatch> batch;  // made when the circuit opens
    // Frames held back during a receive batch; made when the circuit opens,
    // where the platform sends several datagrams to a call.
    std::unique_ptr<SendQueue> sendQueue;
    uint16_t localPort = 0;
    uint16_t peerPort = 0;
    std::string host;
    Ipv4SocketAddress peer;
};

extern const CircuitPortOps kBridgePortOps;

}  // namespace norvane
