// Link state on Windows: the adapter's operational status from the IP Helper
// API. Windows gives no handle to wait on for it, so the states are polled.
#include "platform/link_state.h"

#include "platform/win32/capture_wpcap.h"

namespace norvane {

WaitHandle OpenLinkStateWatch() { return kNoWaitHandle; }

void DrainLinkStateWatch(WaitHandle) {}

void CloseLinkStateWatch(WaitHandle) {}

int DeviceLinkState(const std::string& captureDevice) {
    const std::vector<AdapterName> adapters = SystemAdapterNames();
    const AdapterName* adapter = AdapterOfDevice(captureDevice, adapters);
    if (adapter == nullptr) return -1;
    return adapter->operationalUp ? 1 : 0;
}

}  // namespace norvane
