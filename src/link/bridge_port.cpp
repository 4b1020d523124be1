#include "link/bridge_port.h"

#include <string>

#include "dns/dns_refresh.h"
#include "link/frame.h"
#include "router.h"

namespace norvane {

namespace {

// How long a busy circuit's socket is waited on by itself before the main
// loop goes back to waiting on every handle.
constexpr int kBusyWaitMs = 1;

BridgePortState& StateOf(CircuitPort& port) { return static_cast<BridgePortState&>(*port.state); }

int BridgeOpen(Router& r, CircuitPort& port) {
    BridgePortState& state = StateOf(port);
    Circuit& circuit = *port.circuit;
    Ipv4SocketAddress peer;
    if (!LookUpHost(r, state.host.c_str(), state.peerPort, peer)) {
        Log(r, 1, "Cannot resolve address for %s, circuit not started.\n", state.host.c_str());
        return 0;
    }
    const std::string subject = "Bridge " + circuit.name;
    if (!OpenUdpSocket(r, circuit.name.c_str(), state.socket, state.localPort, subject.c_str())) return 0;
    // The refresh timer exists whether or not the DNS socket opens later.
    if (r.config.DnsConfigured)
        AddTimer(r, "DNS", r.clock->Now() + r.config.dnsPoll, r.config.dnsPoll, &port,
                 PollPeerAddress);
    if (!state.batch) state.batch = std::make_unique<BridgeReceiveBatch>();
    state.batch->count = state.batch->next = 0;
    circuit.waitHandle = state.socket.event;
    circuit.waitsAlone = PlatformSetReceiveWait(state.socket.socket, kBusyWaitMs);
    state.peer = peer;
    circuit.up = 1;
    if (r.CircuitStateHook) r.CircuitStateHook(r, circuit);
    return 1;
}

ReceivedPacket* HandUp(Router& r, CircuitPort& port, bool wait) {
    BridgePortState& state = StateOf(port);
    if (!state.batch) return nullptr;
    BridgeReceiveBatch& batch = *state.batch;
    if (batch.next == batch.count) {
        batch.next = 0;
        const auto receive = wait ? PlatformReceiveBatchWaiting : PlatformReceiveBatch;
        batch.count = receive(state.socket.socket, &batch.data[0][0], sizeof batch.data[0],
                              BridgeReceiveBatch::kSize, batch.length, batch.from);
        if (batch.count <= 0) {
            batch.count = 0;
            return nullptr;
        }
    }
    const int i = batch.next++;
    port.circuit->tookFrame = 1;
    const int n = batch.length[i];
    // An empty datagram is nothing; one too large for a frame has been cut to
    // the buffer and is lost.
    if (n <= 0) return nullptr;
    CircuitCounters& counters = port.circuit->counters;
    ++counters.framesReceived;
    counters.bytesReceived += static_cast<uint64_t>(n);
    if (n > static_cast<int>(sizeof batch.data[i])) {
        ++counters.tooLong;
        return nullptr;
    }
    // Only the peer's current address and port are heard.
    if (!SameSocketAddress(batch.from[i], state.peer)) {
        ++counters.foreignSender;
        return nullptr;
    }
    ReceivedPacket& packet = r.bridgePacket;
    packet = ReceivedPacket{};
    packet.raw = batch.data[i];
    packet.rawLength = n;
    // A short batch emptied the socket: once it is handed up there is nothing
    // to read until the wait says so.
    packet.lastWaiting = batch.next == batch.count && batch.count < BridgeReceiveBatch::kSize;
    if (!ValidateFrame(r, packet)) {
        CountInvalidFrame(counters, packet);
        return nullptr;
    }
    DecodeFrame(packet);
    return &packet;
}

ReceivedPacket* BridgeRead(Router& r, CircuitPort& port) { return HandUp(r, port, false); }

ReceivedPacket* BridgeReadWaiting(Router& r, CircuitPort& port) { return HandUp(r, port, true); }

int BridgeSend(Router& r, CircuitPort& port, const ReceivedPacket& frame) {
    BridgePortState& state = StateOf(port);
    return SendDatagram(r, frame, state.socket, state.peer);
}

int BridgeClose(Router&, CircuitPort& port) {
    BridgePortState& state = StateOf(port);
    const int result = PlatformCloseSocketResult(state.socket.socket);
    state.socket.socket = kNoSocket;
    port.circuit->waitsAlone = 0;
    if (state.batch) state.batch->count = state.batch->next = 0;
    return result;
}

}  // namespace

const CircuitPortOps kBridgePortOps = {BridgeOpen, BridgeRead, BridgeSend, BridgeClose,
                                      BridgeReadWaiting};

void CreateBridgeCircuit(Router&, Circuit& entry, const std::string& host, uint16_t peerPort,
                         uint16_t localPort, int cost) {
    auto state = std::make_unique<BridgePortState>();
    state->host = host;
    state->peerPort = peerPort;
    state->localPort = localPort;
    // host:port, so that two bridges to one host are told apart in the log
    // and on the status page.
    InitCircuit(entry, host + ":" + std::to_string(peerPort), cost, std::move(state), &kBridgePortOps);
}

}  // namespace norvane
