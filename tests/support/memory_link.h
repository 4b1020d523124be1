// In-memory circuits for tests: every circuit attached to a MemorySegment
// hears the frames the others send on it, like stations on one Ethernet.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "link/circuit.h"

namespace norvane::test {

struct MemoryPortState;

struct SentFrame {
    Router* sender;
    std::vector<uint8_t> bytes;
};

struct MemorySegment {
    std::vector<MemoryPortState*> members;
    std::vector<SentFrame> trace;  // every frame put on the segment, in order
    bool fillTo128 = true;          // behave like the Ethernet port's short-frame fill
    bool echo = false;              // also hand every frame back to its sender, as a looping bridge peer does
    int loseRoutingMessages = 0;    // the next this many routing messages sent are traced but reach nobody
};

struct MemoryPortState final : PortState {
    Router* owner = nullptr;
    MemorySegment* segment = nullptr;
    bool connected = true;  // false: frames neither leave nor arrive (a cut link)
    std::deque<std::vector<uint8_t>> inbox;
    std::vector<uint8_t> current;
    ReceivedPacket packet;
};

// Creates the next circuit of r on the segment (before StartRouter opens it).
Circuit& AddMemoryCircuit(Router& r, MemorySegment& segment, const std::string& name, int cost);
MemoryPortState& MemoryPort(Circuit& circuit);

// Puts a frame on the segment as if a station outside any router sent it.
void InjectFrame(MemorySegment& segment, const std::vector<uint8_t>& frame);

}  // namespace norvane::test
