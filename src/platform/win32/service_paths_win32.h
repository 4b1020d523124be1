// Where the Windows service finds its configuration and writes its log.
#pragma once
#include <string>

namespace norvane {

// fileName (norvane.ini) becomes the full path of the file of that name in
// norvane.exe's folder when there is one there; else it stays, relative to
// the working directory.
void ChooseServiceConfigFile(std::string& fileName);

// C:\temp\Norvane.log when C:\temp exists, else
// %ProgramData%\Norvane\Norvane.log with its folder made; false with the
// error code (and the path it meant) when that folder cannot be had.
bool ChooseServiceLogFile(std::string& path, int& error);

}  // namespace norvane
