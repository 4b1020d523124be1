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

}  // namespace norvane
