// The Service Control Manager and the event log.
#include "platform/service_manager.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>

#include "platform/win32/service_paths_win32.h"

namespace norvane {

namespace {

// The message of this identifier in the program's message table (messages.mc)
// is "%1", so Event Viewer shows the reported text as it stands.
constexpr DWORD kEventIdentifier = 1;
constexpr const char* kEventSourceKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Norvane";

// The dispatcher and the handler call back without a context, so the
// router's entries wait here for the one service this process runs.
ServiceMainFn serviceMainEntry = nullptr;
ServiceControlFn controlEntry = nullptr;
SERVICE_STATUS_HANDLE statusHandle = nullptr;
SC_HANDLE serviceManager = nullptr;

void WINAPI ServiceMainThunk(DWORD argc, LPSTR* argv) {
    if (serviceMainEntry) serviceMainEntry(static_cast<int>(argc), argv);
}

void WINAPI ControlThunk(DWORD control) {
    if (controlEntry) controlEntry(control);
}

// Registers the program as the event source's message file; a Win32 error code.
LONG AddEventSource(const std::string& programPath) {
    HKEY key = nullptr;
    LONG rc = ::RegCreateKeyExA(HKEY_LOCAL_MACHINE, kEventSourceKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_SET_VALUE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    rc = ::RegSetValueExA(key, "EventMessageFile", 0, REG_EXPAND_SZ,
                          reinterpret_cast<const BYTE*>(programPath.c_str()),
                          static_cast<DWORD>(programPath.size() + 1));
    if (rc == ERROR_SUCCESS)
        rc = ::RegSetValueExA(key, "TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types),
                              sizeof types);
    ::RegCloseKey(key);
    return rc;
}

void RemoveEventSource() { ::RegDeleteKeyA(HKEY_LOCAL_MACHINE, kEventSourceKey); }

bool ReportEventOfType(WORD type, const char* text) {
    HANDLE source = ::RegisterEventSourceA(nullptr, kServiceName);
    if (source == nullptr) return false;
    const char* strings[] = {text};
    ::ReportEventA(source, type, 0, kEventIdentifier, nullptr, 1, 0, strings, nullptr);
    ::DeregisterEventSource(source);
    return true;
}

}  // namespace

const bool kServiceReadyAfterStartUp = false;
const bool kServiceLogToStandardOutput = false;

void PlatformHoldServiceSignals() {}

namespace {

HANDLE consoleStopEvent = nullptr;
HANDLE consoleStopDone = nullptr;
LONG consoleStops = 0;

// Runs on a thread of its own. Windows ends the process when the handler
// returns from a close event, so that one waits for the shutdown (the
// system allows about five seconds).
BOOL WINAPI ConsoleControl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT) return FALSE;
    // A second Ctrl-C while the router shuts down ends it at once.
    if (::InterlockedIncrement(&consoleStops) > 1 && type != CTRL_CLOSE_EVENT) return FALSE;
    ::SetEvent(consoleStopEvent);
    if (type == CTRL_CLOSE_EVENT && consoleStopDone) ::WaitForSingleObject(consoleStopDone, 4500);
    return TRUE;
}

}  // namespace

void PlatformWatchConsoleStop(WaitHandle stopEvent) {
    if (stopEvent == kNoWaitHandle) return;
    consoleStopEvent = reinterpret_cast<HANDLE>(stopEvent);
    consoleStopDone = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(ConsoleControl, TRUE);
}

void PlatformConsoleStopDone() {
    if (consoleStopDone) ::SetEvent(consoleStopDone);
}

bool PlatformServiceDispatcher(ServiceMainFn serviceMain, int& error) {
    serviceMainEntry = serviceMain;
    char name[] = "Norvane";
    SERVICE_TABLE_ENTRYA table[] = {{name, ServiceMainThunk}, {nullptr, nullptr}};
    if (::StartServiceCtrlDispatcherA(table)) return true;
    error = static_cast<int>(::GetLastError());
    return false;
}

bool PlatformRegisterControlHandler(ServiceControlFn handler, int& error) {
    controlEntry = handler;
    statusHandle = ::RegisterServiceCtrlHandlerA(kServiceName, ControlThunk);
    if (statusHandle) return true;
    error = static_cast<int>(::GetLastError());
    return false;
}

void PlatformSetServiceStatus(const ServiceStatusRecord& status) {
    SERVICE_STATUS s;
    s.dwServiceType = status.serviceType;
    s.dwCurrentState = status.currentState;
    s.dwControlsAccepted = status.controlsAccepted;
    s.dwWin32ExitCode = status.win32ExitCode;
    s.dwServiceSpecificExitCode = status.serviceSpecificExitCode;
    s.dwCheckPoint = status.checkPoint;
    s.dwWaitHint = status.waitHint;
    if (statusHandle) ::SetServiceStatus(statusHandle, &s);
}

bool PlatformGetModuleFileName(std::string& path, int& error) {
    char buffer[MAX_PATH];
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    // A cut path would register a service that cannot start: a failure too.
    if (n == 0 || n >= MAX_PATH) {
        const DWORD code = ::GetLastError();
        error = static_cast<int>(code != ERROR_SUCCESS ? code : ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    path.assign(buffer, n);
    return true;
}

bool PlatformOpenServiceManager(int& error) {
    serviceManager = ::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (serviceManager) return true;
    error = static_cast<int>(::GetLastError());
    return false;
}

bool PlatformCreateService(const std::string& programPath, int& error) {
    const std::string commandLine = "\"" + programPath + "\"";
    SC_HANDLE service = ::CreateServiceA(serviceManager, kServiceName, kServiceName, SERVICE_ALL_ACCESS,
                                         SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                         commandLine.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    if (service == nullptr) {
        error = static_cast<int>(::GetLastError());
        return false;
    }
    // Installed as a whole or not at all: without its message table the
    // service's events would show without their descriptions.
    const LONG rc = AddEventSource(programPath);
    if (rc != ERROR_SUCCESS) {
        ::DeleteService(service);
        ::CloseServiceHandle(service);
        error = static_cast<int>(rc);
        return false;
    }
    ::CloseServiceHandle(service);
    return true;
}

bool PlatformDeleteService(int& error) {
    SC_HANDLE service = ::OpenServiceA(serviceManager, kServiceName, DELETE);
    if (service == nullptr) {
        error = static_cast<int>(::GetLastError());  // 1060: not installed
        return false;
    }
    const bool deleted = ::DeleteService(service) != 0;
    if (!deleted) error = static_cast<int>(::GetLastError());
    ::CloseServiceHandle(service);
    if (deleted) RemoveEventSource();
    return deleted;
}

// The Service Control Manager's own operation names, as the words have always been.
std::string PlatformServiceFailure(bool, ServiceStep step, int error) {
    char text[120];
    switch (step) {
        case ServiceStep::OwnPath: std::snprintf(text, sizeof text, "Cannot install service (%d)", error); break;
        case ServiceStep::OpenManager: std::snprintf(text, sizeof text, "OpenSCManager failed (%d)", error); break;
        case ServiceStep::Create: std::snprintf(text, sizeof text, "CreateService failed (%d)", error); break;
        case ServiceStep::Delete: std::snprintf(text, sizeof text, "DeleteService failed (%d)", error); break;
    }
    return text;
}

void PlatformCloseServiceManager() {
    if (serviceManager) ::CloseServiceHandle(serviceManager);
    serviceManager = nullptr;
}

bool PlatformReportEvent(const char* text) { return ReportEventOfType(EVENTLOG_ERROR_TYPE, text); }

void PlatformChooseServiceConfigFile(std::string& fileName) { ChooseServiceConfigFile(fileName); }

FILE* PlatformOpenServiceLog(std::string& path, int& error) {
    if (!ChooseServiceLogFile(path, error)) return nullptr;
    ::SetLastError(ERROR_SUCCESS);
    FILE* file = std::fopen(path.c_str(), "w+");
    if (file == nullptr) {
        // The system's code says more than errno.
        const DWORD code = ::GetLastError();
        error = code != ERROR_SUCCESS ? static_cast<int>(code) : errno;
        return nullptr;
    }
    // Once a start, so that whoever looks in Event Viewer finds the log.
    ReportEventOfType(EVENTLOG_INFORMATION_TYPE, ("Norvane logs to " + path).c_str());
    return file;
}

void PlatformCloseServiceLog(FILE* log) { std::fclose(log); }

}  // namespace norvane
