#include "link/ethernet_port.h"
#include "router.h"
namespace norvane {
// Placeholders until the Ethernet port lands.
namespace {
int OpenStub(Router&, CircuitPort&) { return 0; }
ReceivedPacket* ReadStub(Router&, CircuitPort&) { return nullptr; }
int SendStub(Router&, CircuitPort&, const ReceivedPacket&) { return -1; }
int CloseStub(Router&, CircuitPort&) { return 0; }
}  // namespace
const CircuitPortOps kEthernetPortOps = {OpenStub, ReadStub, SendStub, CloseStub};
const BpfInstruction kDecnetFilterProgram[8] = {};
bool ResolveInterfaceName(Router&, const std::string&, std::string&) { return false; }
int ListCaptureDevices(Router&, CaptureDevice*) { return 0; }
void CreateEthernetCircuit(Router&, Circuit& entry, const std::string& name, int cost) {
    InitCircuit(entry, name, cost, std::make_unique<EthernetPortState>(), &kEthernetPortOps);
}
}  // namespace norvane
