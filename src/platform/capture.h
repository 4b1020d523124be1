// The capture library as the Ethernet port uses it. A substitute can stand in
// for it in tests; the real one is libpcap (Npcap or WinPcap on Windows).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/wait.h"

namespace norvane {

struct CaptureDeviceInfo {
    std::string name;
    std::string description;  // empty when the library gives none
    bool loopback = false;
    std::string friendlyName;  // Windows: the adapter's name in the system ("Ethernet 2"); else empty
};

// pcap_datalink's value for Ethernet (DLT_EN10MB), the only link type a
// circuit can run on.
inline constexpr int kDataLinkEthernet = 1;

struct BpfInstruction {
    uint16_t code;
    uint8_t jt;
    uint8_t jf;
    uint32_t k;
};

using CaptureHandle = void*;

struct CaptureLibrary {
    virtual ~CaptureLibrary() = default;
    // pcap_findalldevs: 0 with the list, -1 with the error text.
    virtual int FindAllDevices(std::vector<CaptureDeviceInfo>& devices, std::string& error) = 0;
    // pcap_open_live: a handle or nullptr with the error text. Where the
    // library can hand each frame up as it arrives, the handle does so and the
    // read time-out does not matter; elsewhere it bounds the delay.
    virtual CaptureHandle OpenLive(const std::string& device, int snapshot, int promiscuous,
                                   int timeoutMs, std::string& error) = 0;
    // The handle to wait on while frames are waiting (pcap_getevent on Windows,
    // the selectable descriptor on Linux).
    virtual WaitHandle GetEvent(CaptureHandle handle) = 0;
    // pcap_datalink, with the link type's name where the library knows it.
    virtual int DataLink(CaptureHandle handle, std::string& name) = 0;
    virtual int SetMinToCopy(CaptureHandle handle, int size) = 0;
    // Hands up only frames that arrived from the wire, not the ones this
    // process sent: 0 when the library does that, nonzero where it cannot (the
    // port's own-source check still drops them then).
    virtual int SetDirectionIn(CaptureHandle) { return -1; }
    virtual int SetNonBlock(CaptureHandle handle, int nonBlock, std::string& error) = 0;
    virtual int SetFilter(CaptureHandle handle, const BpfInstruction* program, int count) = 0;
    // pcap_next_ex: 1 with a frame, 0 when none waits, other values on error.
    virtual int NextEx(CaptureHandle handle, const uint8_t*& data, int32_t& capturedLength) = 0;
    virtual std::string GetError(CaptureHandle handle) = 0;
    // pcap_stats: 0 with the frames the kernel or driver dropped since the
    // handle opened (no room in its buffer), -1 where the library cannot tell.
    virtual int Stats(CaptureHandle, uint64_t& /*dropped*/) { return -1; }
    virtual int SendPacket(CaptureHandle handle, const uint8_t* data, int length) = 0;
    virtual void Close(CaptureHandle handle) = 0;
    // 1 when the named device's link is up, 0 when down, -1 when unknown.
    virtual int LinkState(const std::string& /*device*/) { return -1; }
};

// The real library of this platform; never null (on a platform without one it
// fails every open with a clear error text).
CaptureLibrary& SystemCaptureLibrary();

}  // namespace norvane
