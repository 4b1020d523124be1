// Frames a scripted station sends, and a lone router on one in-memory circuit
// that takes them through DispatchMessage.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "adjacency/adjacency_table.h"
#include "adjacency/designated_router.h"
#include "adjacency/dispatch.h"
#include "common/bytes.h"
#include "link/frame.h"
#include "router.h"
#include "support/memory_link.h"
#include "support/sim_network.h"

namespace norvane::test {

struct RsEntry {
    StationAddress address;
    uint8_t priorityAndState;
};

inline std::vector<uint8_t> Id(const StationAddress& a) {
    std::vector<uint8_t> id(6);
    EncodeStationAddress(a, id.data());
    return id;
}

// A router hello message (from the flags byte on) as a router of that kind sends it.
inline std::vector<uint8_t> RouterHello(const StationAddress& id, uint8_t info, uint8_t priority,
                                        const std::vector<RsEntry>& rsList = {},
                                        uint16_t t3 = 15,
                                        std::vector<uint8_t> version = {2, 0, 0}) {
    std::vector<uint8_t> m(27, 0);
    m[0] = 0x0B;
    m[1] = version[0];
    m[2] = version[1];
    m[3] = version[2];
    EncodeStationAddress(id, m.data() + 4);
    m[10] = info;
    PutLe16(m.data() + 11, 1498);
    m[13] = priority;
    PutLe16(m.data() + 15, t3);
    for (const RsEntry& e : rsList) {
        const std::vector<uint8_t> entry = Id(e.address);
        m.insert(m.end(), entry.begin(), entry.end());
        m.push_back(e.priorityAndState);
    }
    m[26] = static_cast<uint8_t>(7 * rsList.size());
    m[18] = static_cast<uint8_t>(7 * rsList.size() + 8);
    return m;
}

// An end-node hello with dataLength bytes of test data.
inline std::vector<uint8_t> EndnodeHello(const StationAddress& id, uint8_t info = 3,
                                         uint16_t t3 = 15, uint8_t dataLength = 0,
                                         std::vector<uint8_t> version = {2, 0, 0}) {
    std::vector<uint8_t> m(32 + dataLength, 0xAA);
    m[0] = 0x0D;
    m[1] = version[0];
    m[2] = version[1];
    m[3] = version[2];
    EncodeStationAddress(id, m.data() + 4);
    m[10] = info;
    for (int i = 11; i < 28; ++i) m[i] = 0;
    PutLe16(m.data() + 28, t3);
    m[30] = 0;
    m[31] = dataLength;
    return m;
}

// The frame around a message: destination, source, 0x6003, length word, message.
inline std::vector<uint8_t> Frame(const StationAddress& source, const std::vector<uint8_t>& message,
                                  const StationAddress& destination = AllRoutersAddress) {
    std::vector<uint8_t> f(16);
    EncodeStationAddress(destination, f.data());
    EncodeStationAddress(source, f.data() + 6);
    f[12] = 0x60;
    f[13] = 0x03;
    PutLe16(f.data() + 14, static_cast<uint16_t>(message.size()));
    f.insert(f.end(), message.begin(), message.end());
    return f;
}

// A router with slots numbered and one circuit, "eth0", not started: the
// tests call DispatchMessage and the table operations themselves.
struct LoneRouter {
    FakeClock clock;
    MemorySegment segment;
    std::unique_ptr<TestRouter> test;
    Router* r = nullptr;
    Circuit* circuit = nullptr;
    Circuit* second = nullptr;
    std::vector<uint8_t> frame;  // the bytes of the packet last dispatched
    ReceivedPacket packet;

    explicit LoneRouter(int area = 1, int node = 11, int level = 2, int priority = 64) {
        test = MakeTestRouter(clock, area, node, level, priority);
        r = test->router.get();
        circuit = &AddMemoryCircuit(*r, segment, "eth0", 3);
        second = &AddMemoryCircuit(*r, segment, "eth1", 3);
        circuit->slot = 1;
        second->slot = 2;
        NumberAdjacencySlots(*r);
    }

    // Dispatches a message as received in a frame from station `from`, the
    // whole frame as raw bytes.
    void Receive(const std::vector<uint8_t>& message, Circuit* on = nullptr,
                 const StationAddress& from = {SingleNode, 1, 99}) {
        frame = Frame(from, message);
        packet = ReceivedPacket{};
        packet.raw = frame.data();
        packet.rawLength = static_cast<int32_t>(frame.size());
        DecodeFrame(packet);
        DispatchMessage(*r, on ? *on : *circuit, packet);
    }

    std::string Log() { return WithoutStamps(ReadLog(test->logFile)); }
    // The log written since the last call.
    std::string NewLog() {
        std::string all = Log();
        std::string fresh = all.substr(seen_);
        seen_ = all.size();
        return fresh;
    }

    // Both circuits take part in the election from the next router hello on,
    // as they do once its first five seconds have passed.
    void StartElection() {
        StartDesignatedRouter(*r, r->circuits, r->circuits.count);
        r->designatedRouter.ElectionStarted = 1;
    }

    int Occupied() {
        int n = 0;
        for (int slot = 1; slot <= kLastAdjacencySlot; ++slot) n += r->adjacencies[slot].type != Free;
        return n;
    }

private:
    size_t seen_ = 0;
};

inline std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string s;
    char b[4];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02X ", v);
        s += b;
    }
    return s;
}

}  // namespace norvane::test
