#include "link/bridge_port.h"

#include <string>

#include "dns/dns_refresh.h"
#include "link/frame.h"
#include "router.h"

namespace norvane {

namespace {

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
    if (!state.sendQueue && PlatformSendsInBatches()) state.sendQueue = std::make_unique<SendQueue>();
    // Without the count the circuit's kernel drops stay 0.
    PlatformCountReceiveDrops(state.socket.socket);
    circuit.waitHandle = state.socket.event;
    state.peer = peer;
    circuit.up = 1;
    if (r.CircuitStateHook) r.CircuitStateHook(r, circuit);
    return 1;
}

ReceivedPacket* BridgeRead(Router& r, CircuitPort& port) {
    BridgePortState& state = StateOf(port);
    if (!state.batch) return nullptr;
    BridgeReceiveBatch& batch = *state.batch;
    CircuitCounters& counters = port.circuit->counters;
    if (batch.next == batch.count) {
        batch.next = 0;
        batch.count = PlatformReceiveBatch(state.socket.socket, &batch.data[0][0], sizeof batch.data[0],
                                           BridgeReceiveBatch::kSize, batch.length, batch.from,
                                           counters.kernelDrops);
        if (batch.count <= 0) {
            batch.count = 0;
            return nullptr;
        }
    }
    const int i = batch.next++;
    // A frame dropped at the end of the batch asks for no read before the
    // next wait: as with endsBatch, the wait reports what is left.
    port.circuit->tookFrame = batch.next < batch.count;
    const int n = batch.length[i];
    // An empty datagram is nothing; one too large for a frame has been cut to
    // the buffer and is lost.
    if (n <= 0) return nullptr;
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
    // to read until the wait says so. After a full one the wait comes first.
    packet.endsBatch = batch.next == batch.count;
    packet.lastWaiting = packet.endsBatch && batch.count < BridgeReceiveBatch::kSize;
    if (!ValidateFrame(r, packet)) {
        CountInvalidFrame(counters, packet);
        return nullptr;
    }
    DecodeFrame(packet);
    return &packet;
}

struct BatchTarget {
    SocketHandle socket;
    const Ipv4SocketAddress* peer;
};

int SendBatchToPeer(void* context, const uint8_t* const* frames, const int32_t* lengths, int count,
                    bool segmented, int& error) {
    const auto& target = *static_cast<BatchTarget*>(context);
    const int sent = PlatformSendBatch(target.socket, frames, lengths, count, segmented, *target.peer);
    if (sent < 0) error = PlatformSocketError();
    return sent;
}

void BridgeFlush(Router& r, CircuitPort& port) {
    BridgePortState& state = StateOf(port);
    if (!state.sendQueue || state.sendQueue->count == 0) return;
    BatchTarget target{state.socket.socket, &state.peer};
    FlushSendQueue(r, *state.sendQueue, SendBatchToPeer, &target);
}

int BridgeSend(Router& r, CircuitPort& port, const ReceivedPacket& frame) {
    BridgePortState& state = StateOf(port);
    // During a receive batch the frame waits with the others for the peer;
    // a full queue goes first, and a frame too long for a slot goes after it,
    // by itself. Outside a batch the queue is empty and the frame goes at once.
    if (state.sendQueue && r.holdSends) {
        SendQueue& queue = *state.sendQueue;
        if (QueueFrame(queue, frame.raw, frame.rawLength)) return 1;
        BridgeFlush(r, port);
        if (QueueFrame(queue, frame.raw, frame.rawLength)) return 1;
    }
    return SendDatagram(r, frame, state.socket, state.peer);
}

int BridgeClose(Router& r, CircuitPort& port) {
    BridgePortState& state = StateOf(port);
    BridgeFlush(r, port);
    const int result = PlatformCloseSocketResult(state.socket.socket);
    state.socket.socket = kNoSocket;
    if (state.batch) state.batch->count = state.batch->next = 0;
    return result;
}

}  // namespace

const CircuitPortOps kBridgePortOps = {BridgeOpen, BridgeRead, BridgeSend, BridgeClose, BridgeFlush};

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
