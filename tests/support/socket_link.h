// Circuits over real descriptors for tests of the main loop: each circuit is
// one end of a datagram socket pair, and its wait handle is that descriptor.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "link/circuit.h"

namespace norvane::test {

struct SocketPortState final : PortState {
    int inside = -1;   // the circuit's end: its wait handle, read by the port
    int outside = -1;  // the test's end: frames written here arrive on the circuit
    int openResult = 1;
    bool tellsWhenEmpty = false;  // marks the frame that leaves the socket empty as the last waiting
    std::vector<int>* opened = nullptr;  // slots in the order they were opened
    std::vector<int>* reads = nullptr;   // slots in the order frames were read
    std::vector<int>* attempts = nullptr;  // slots in the order reads were tried, empty ones too
    uint8_t buffer[1600];
    ReceivedPacket packet;
    ~SocketPortState() override;
};

Circuit& AddSocketCircuit(Router& r, const std::string& name);
SocketPortState& SocketPort(Circuit& circuit);
// Puts one frame for the All Routers multicast on the circuit (a control
// message that the dispatcher ignores).
void SendToCircuit(Circuit& circuit);
// Frames still waiting on the circuit's descriptor.
int PendingFrames(Circuit& circuit);

}  // namespace norvane::test
