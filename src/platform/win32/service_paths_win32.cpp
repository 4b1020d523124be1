// Where the service finds its files. The Service Control Manager starts a
// service in the system folder, so the configuration is looked for beside
// norvane.exe first, where the installer puts it; and the log goes to
// C:\temp when that folder exists, else under %ProgramData%, which every
// Windows has.
#include "platform/win32/service_paths_win32.h"

#include <windows.h>
#include <shlobj.h>

#include "platform/service_manager.h"

namespace norvane {

namespace {

constexpr const char* kTempLogFolder = "C:\\temp";
constexpr const char* kLogFileName = "Norvane.log";

bool IsFolder(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsFile(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

void ChooseServiceConfigFile(std::string& fileName) {
    std::string program;
    int error = 0;
    if (!PlatformGetModuleFileName(program, error)) return;
    const size_t slash = program.find_last_of("\\/");
    if (slash == std::string::npos) return;
    const std::string besideProgram = program.substr(0, slash + 1) + fileName;
    if (IsFile(besideProgram)) fileName = besideProgram;
}

bool ChooseServiceLogFile(std::string& path, int& error) {
    if (IsFolder(kTempLogFolder)) {
        path = std::string(kTempLogFolder) + "\\" + kLogFileName;
        return true;
    }
    // The folder %ProgramData% names, asked of the shell: a service's own
    // environment need not hold the variable.
    char programData[MAX_PATH];
    const HRESULT found = ::SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, programData);
    if (FAILED(found)) {
        error = static_cast<int>(HRESULT_CODE(found));
        path = std::string("%ProgramData%\\Norvane\\") + kLogFileName;
        return false;
    }
    const std::string folder = std::string(programData) + "\\Norvane";
    path = folder + "\\" + kLogFileName;
    if (!::CreateDirectoryA(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        error = static_cast<int>(::GetLastError());
        return false;
    }
    return true;
}

}  // namespace norvane
