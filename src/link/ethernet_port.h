// The port of an Ethernet circuit: live capture through the capture library.
#pragma once
#include <string>

#include "link/circuit.h"
#include "platform/capture.h"

namespace norvane {

struct EthernetPortState final : PortState {
    CaptureHandle captureHandle = nullptr;
    std::string device;  // the capture device the circuit's name stood for
    bool statsTimer = false;  // the circuit's "CaptureStats" timer runs
};

extern const CircuitPortOps kEthernetPortOps;

// The link state of an Ethernet circuit's device: 1 up, 0 down; -1 for a
// circuit of another kind, one that never came up, or a device whose state
// the system does not give.
int EthernetLinkState(Router& r, const Circuit& circuit);

inline constexpr int kMaxCaptureDevices = 10;
inline constexpr int kCaptureDeviceNameSize = 256;

struct CaptureDevice {
    char name[kCaptureDeviceNameSize];
};

// A capture device's exact name (on Windows also its adapter's friendly
// name) to that device; otherwise eth0..eth9 (any case) to the device name of
// that entry in the list; false when none.
bool ResolveInterfaceName(Router& r, const std::string& name, std::string& device);
int ListCaptureDevices(Router& r, CaptureDevice table[kMaxCaptureDevices]);

// The 8-instruction filter program the port installs.
extern const BpfInstruction kDecnetFilterProgram[8];

}  // namespace norvane
