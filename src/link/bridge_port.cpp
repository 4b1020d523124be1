#include "link/bridge_port.h"
#include "router.h"
namespace norvane {
// Placeholders until the bridge port lands.
namespace {
int OpenStub(Router&, CircuitPort&) { return 0; }
ReceivedPacket* ReadStub(Router&, CircuitPort&) { return nullptr; }
int SendStub(Router&, CircuitPort&, const ReceivedPacket&) { return 0; }
int CloseStub(Router&, CircuitPort&) { return 0; }
}  // namespace
const CircuitPortOps kBridgePortOps = {OpenStub, ReadStub, SendStub, CloseStub};
void CreateBridgeCircuit(Router&, Circuit& entry, const std::string& host, uint16_t peerPort,
                         uint16_t localPort, int cost) {
    auto state = std::make_unique<BridgePortState>();
    state->host = host;
    state->peerPort = peerPort;
    state->localPort = localPort;
    InitCircuit(entry, host, cost, std::move(state), &kBridgePortOps);
}
}  // namespace norvane
