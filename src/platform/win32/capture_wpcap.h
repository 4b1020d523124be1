// The capture library loaded at run time from one of several DLL paths, tried
// in order. SystemCaptureLibrary uses the usual places of Npcap and WinPcap;
// tests point it at a stand-in or at a name that does not exist.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/capture.h"

namespace norvane {

std::unique_ptr<CaptureLibrary> NewWpcapLibrary(std::vector<std::string> dllPaths);

// An adapter as the IP Helper API names it: "{GUID}" and "Ethernet 2", with
// whether its operational status is up.
struct AdapterName {
    std::string adapterName;
    std::string friendlyName;
    bool operationalUp = false;
};
// The system's adapters; empty when the IP Helper API fails.
std::vector<AdapterName> SystemAdapterNames();
// The adapter of a capture device named ..._{GUID}, or nullptr.
const AdapterName* AdapterOfDevice(const std::string& device, const std::vector<AdapterName>& adapters);
// Gives each device named ..._{GUID} the friendly name of that adapter.
void AttachFriendlyNames(std::vector<CaptureDeviceInfo>& devices, const std::vector<AdapterName>& adapters);

}  // namespace norvane
