#include "platform/capture.h"
namespace norvane {
// Placeholder until the libpcap layer lands.
CaptureLibrary& SystemCaptureLibrary() {
    struct None final : CaptureLibrary {
        int FindAllDevices(std::vector<CaptureDeviceInfo>&, std::string& e) override { e = "none"; return -1; }
        CaptureHandle OpenLive(const std::string&, int, int, int, std::string& e) override { e = "none"; return nullptr; }
        WaitHandle GetEvent(CaptureHandle) override { return kNoWaitHandle; }
        int SetMinToCopy(CaptureHandle, int) override { return 0; }
        int SetNonBlock(CaptureHandle, int, std::string&) override { return -1; }
        int SetFilter(CaptureHandle, const BpfInstruction*, int) override { return -1; }
        int NextEx(CaptureHandle, const uint8_t*&, int32_t&) override { return -1; }
        std::string GetError(CaptureHandle) override { return {}; }
        int SendPacket(CaptureHandle, const uint8_t*, int) override { return -1; }
        void Close(CaptureHandle) override {}
    };
    static None none;
    return none;
}
}  // namespace norvane
