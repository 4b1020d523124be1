#include "link/ethernet_port.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "link/frame.h"
#include "router.h"

namespace norvane {

namespace {

constexpr int kSnapshotLength = 1518;
constexpr int kReadTimeoutMs = 1;
constexpr int kMinimumFrame = 128;
// pcap_sendpacket takes a frame without its frame check sequence: 1514 bytes.
constexpr int kMaxSendFrame = 1514;

EthernetPortState& StateOf(CircuitPort& port) { return static_cast<EthernetPortState&>(*port.state); }

// Once a second: the frames the kernel dropped before the capture read them,
// for the circuit's counters.
void ReadCaptureStats(Router& r, Timer&, const char*, void* context) {
    Circuit& circuit = *static_cast<Circuit*>(context);
    const EthernetPortState& state = StateOf(*circuit.port);
    uint64_t dropped = 0;
    if (state.captureHandle != nullptr && r.capture->Stats(state.captureHandle, dropped) == 0)
        circuit.counters.kernelDrops = dropped;
}

int EthernetOpen(Router& r, CircuitPort& port) {
    EthernetPortState& state = StateOf(port);
    Circuit& circuit = *port.circuit;
    CaptureLibrary& capture = *r.capture;
    state.captureHandle = nullptr;
    std::string device;
    if (!ResolveInterfaceName(r, circuit.name, device)) {
        Log(r, 1, "Ethernet interface %s names no usable capture device\n", circuit.name.c_str());
        return 0;
    }
    Log(r, 0, "Opening %s for packet capture\n", device.c_str());
    std::string error;
    CaptureHandle handle = capture.OpenLive(device, kSnapshotLength, 1, kReadTimeoutMs, error);
    if (handle == nullptr) {
        Log(r, 1, "Error opening device %s\n", error.c_str());
        return 0;
    }
    // Pseudo-devices (nflog, usbmon, dbus, ...) open like any other; frames
    // read from them are not Ethernet frames, so the circuit is refused.
    std::string linkName;
    const int linkType = capture.DataLink(handle, linkName);
    if (linkType != kDataLinkEthernet) {
        Log(r, 1, "Ethernet interface %s: device %s is not an Ethernet device (link type %d%s%s), refused\n",
            circuit.name.c_str(), device.c_str(), linkType, linkName.empty() ? "" : " ", linkName.c_str());
        capture.Close(handle);
        return 0;
    }
    state.captureHandle = handle;
    state.device = device;
    if (!state.statsTimer) {
        AddTimer(r, "CaptureStats", r.clock->Now() + 1, 1, &circuit, ReadCaptureStats);
        state.statsTimer = true;
    }
    circuit.waitHandle = capture.GetEvent(handle);
    capture.SetMinToCopy(handle, 0);
    // Our own transmissions stay in the kernel where the library can do that;
    // the own-source check in EthernetRead stays for where it cannot.
    capture.SetDirectionIn(handle);
    // From here on the device is open and read, even if it never comes up.
    if (capture.SetNonBlock(handle, 1, error) != 0) {
        Log(r, 1, "Error setting nonblock mode.\n%s\n", error.c_str());
        return 1;
    }
    if (capture.SetFilter(handle, kDecnetFilterProgram, 8) == -1) {
        Log(r, 1, "loading filter program");
        return 1;
    }
    circuit.up = 1;
    if (r.CircuitStateHook) r.CircuitStateHook(r, circuit);
    return 1;
}

ReceivedPacket* EthernetRead(Router& r, CircuitPort& port) {
    EthernetPortState& state = StateOf(port);
    ReceivedPacket& packet = r.ethernetPacket;
    packet.isRoutingFrame = IsRoutingFrame;
    if (state.captureHandle == nullptr) return nullptr;
    const uint8_t* data = nullptr;
    int32_t captured = 0;
    const int rc = r.capture->NextEx(state.captureHandle, data, captured);
    if (rc == 0) return nullptr;
    if (rc != 1) {
        Log(r, 1, "Error reading from pcap: %s\n", r.capture->GetError(state.captureHandle).c_str());
        return nullptr;
    }
    port.circuit->tookFrame = 1;
    packet.raw = data;
    packet.rawLength = captured;
    CircuitCounters& counters = port.circuit->counters;
    ++counters.framesReceived;
    counters.bytesReceived += static_cast<uint64_t>(captured < 0 ? 0 : captured);
    if (!ValidateFrame(r, packet)) {
        CountInvalidFrame(counters, packet);
        return nullptr;
    }
    DecodeFrame(packet);
    // The capture may hand back frames this router sent.
    if (IsOwnStation(r, packet.source)) {
        ++counters.notForUs;
        return nullptr;
    }
    return &packet;
}

int EthernetSend(Router& r, CircuitPort& port, const ReceivedPacket& frame) {
    EthernetPortState& state = StateOf(port);
    if (state.captureHandle == nullptr || frame.raw == nullptr || frame.rawLength < 0) return -1;
    if (frame.rawLength < kMinimumFrame) {
        uint8_t filled[kMinimumFrame] = {};
        std::memcpy(filled, frame.raw, static_cast<size_t>(frame.rawLength));
        return r.capture->SendPacket(state.captureHandle, filled, kMinimumFrame);
    }
    return r.capture->SendPacket(state.captureHandle, frame.raw, frame.rawLength);
}

int EthernetClose(Router& r, CircuitPort& port) {
    EthernetPortState& state = StateOf(port);
    if (state.captureHandle != nullptr) r.capture->Close(state.captureHandle);
    state.captureHandle = nullptr;
    return 0;
}

}  // namespace

const CircuitPortOps kEthernetPortOps = {EthernetOpen, EthernetRead, EthernetSend, EthernetClose, nullptr};

int EthernetLinkState(Router& r, const Circuit& circuit) {
    // A circuit that stopped short of coming up is not followed: its link
    // coming up would not bring it up.
    if (!circuit.port || circuit.port->ops != &kEthernetPortOps || !circuit.port->state) return -1;
    const auto& state = static_cast<const EthernetPortState&>(*circuit.port->state);
    if (state.captureHandle == nullptr || (!circuit.up && circuit.linkUp)) return -1;
    return r.capture->LinkState(state.device);
}

// DECnet frame types pass; everything else is left in the kernel.
const BpfInstruction kDecnetFilterProgram[8] = {
    {0x28, 0, 0, 12},       // the 16-bit Ethernet type
    {0x15, 5, 0, 0x9000},   // loopback
    {0x15, 4, 0, 0x6002},   // maintenance console
    {0x15, 3, 0, 0x6001},   // dump/load
    {0x15, 2, 0, 0x6004},   // LAT
    {0x15, 1, 0, 0x6003},   // routing
    {0x06, 0, 0, 0},        // reject
    {0x06, 0, 0, 1518},     // accept the whole frame
};

namespace {

bool IsPositionName(const std::string& name) {
    return name.size() == 4 && std::tolower(static_cast<unsigned char>(name[0])) == 'e' &&
           std::tolower(static_cast<unsigned char>(name[1])) == 't' &&
           std::tolower(static_cast<unsigned char>(name[2])) == 'h' && name[3] >= '0' && name[3] <= '9';
}

// The whole device list, logged with the numbers eth0..eth9 stand for, and
// the first ten usable entries in the table; -1 when the list failed.
int ReadDeviceList(Router& r, std::vector<CaptureDeviceInfo>& devices, CaptureDevice table[kMaxCaptureDevices]) {
    std::string error;
    if (r.capture->FindAllDevices(devices, error) == -1) {
        Log(r, 1, "Eth: error in pcap_findalldevs: %s\r\n", error.c_str());
        devices.clear();
        return -1;
    }
    int count = 0;
    for (const CaptureDeviceInfo& device : devices) {
        // The number shown is the one the device takes if it is usable.
        Log(r, 0, "Device list entry %d. Name %s. Description %s.\n", count, device.name.c_str(),
            device.description.empty() ? "(none)" : device.description.c_str());
        if (device.loopback || device.name == "any") continue;
        std::strncpy(table[count].name, device.name.c_str(), kCaptureDeviceNameSize - 1);
        table[count].name[kCaptureDeviceNameSize - 1] = '\0';
        if (++count == kMaxCaptureDevices) break;
    }
    return count;
}

}  // namespace

bool ResolveInterfaceName(Router& r, const std::string& name, std::string& device) {
    std::vector<CaptureDeviceInfo> devices;
    CaptureDevice table[kMaxCaptureDevices];
    const int count = ReadDeviceList(r, devices, table);
    if (count < 0 || name.empty()) return false;
    // A device's own name (or, on Windows, its adapter's name) wins over a position.
    for (const CaptureDeviceInfo& d : devices) {
        if (d.name == name || (!d.friendlyName.empty() && d.friendlyName == name)) {
            device = d.name;
            return true;
        }
    }
    if (!IsPositionName(name)) return false;
    const int wanted = name[3] - '0';
    if (wanted >= count) return false;
    device = table[wanted].name;
    return true;
}

int ListCaptureDevices(Router& r, CaptureDevice table[kMaxCaptureDevices]) {
    std::vector<CaptureDeviceInfo> devices;
    return std::max(ReadDeviceList(r, devices, table), 0);
}

void CreateEthernetCircuit(Router&, Circuit& entry, const std::string& name, int cost) {
    InitCircuit(entry, name, cost, std::make_unique<EthernetPortState>(), &kEthernetPortOps);
    entry.maxFrameLength = kMaxSendFrame;
}

}  // namespace norvane
