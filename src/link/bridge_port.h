// The port of a bridge circuit: whole frames in UDP datagrams to and from one peer.
#pragma once
#include <cstdint>
#include <string>

#include "link/circuit.h"
#include "link/udp_socket.h"

namespace norvane {

struct BridgePortState final : PortState {
    UdpSocket socket;
    uint16_t localPort = 0;
    uint16_t peerPort = 0;
    std::string host;
    Ipv4SocketAddress peer;
};

extern const CircuitPortOps kBridgePortOps;

}  // namespace norvane
