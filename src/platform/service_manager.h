// The service manager as the service code uses it: the Service Control
// Manager and event log on Windows; systemd and the system log on Linux.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/wait.h"

namespace norvane {

inline constexpr uint32_t kServiceWin32OwnProcess = 16;
inline constexpr uint32_t kServiceStopped = 1;
inline constexpr uint32_t kServiceStartPending = 2;
inline constexpr uint32_t kServiceStopPending = 3;
inline constexpr uint32_t kServiceRunning = 4;
inline constexpr uint32_t kServiceAcceptStop = 1;
inline constexpr uint32_t kServiceControlStop = 1;
inline constexpr int kErrorFailedServiceControllerConnect = 1063;

inline constexpr const char* kServiceName = "Norvane";

struct ServiceStatusRecord {
    uint32_t serviceType = kServiceWin32OwnProcess;
    uint32_t currentState = kServiceStopped;
    uint32_t controlsAccepted = 0;
    uint32_t win32ExitCode = 0;
    uint32_t serviceSpecificExitCode = 0;
    uint32_t checkPoint = 0;
    uint32_t waitHint = 0;
    const char* reason = nullptr;  // stopped: why the start failed, where the platform shows it
};

// How the service meets its manager's conventions. systemd: ready only once
// start-up has succeeded, a failed start ends the process with status 1, and
// every log line also goes to standard output (the journal). The Service
// Control Manager: running before start-up, as it always was.
extern const bool kServiceReadyAfterStartUp;
extern const bool kServiceLogToStandardOutput;

using ServiceMainFn = void (*)(int argc, char** argv);
using ServiceControlFn = void (*)(uint32_t control);

// Called first thing in main: holds back the signals the service dispatcher
// serves (on Linux SIGTERM and SIGINT, the stop request), so that one arriving
// while the program starts neither ends the process nor is lost: the
// dispatcher takes it once a control handler is registered. A console run
// gets them back from PlatformWatchConsoleStop. Nothing to
// hold on Windows, where stop controls come through the service manager.
void PlatformHoldServiceSignals();

// Console mode: Ctrl-C and SIGTERM (Linux; also SIGHUP), Ctrl-C, Ctrl-Break
// and closing the console window (Windows) set stopEvent, so that the main
// loop ends and the router shuts down as the service does. A second request
// while it shuts down ends the process at once.
void PlatformWatchConsoleStop(WaitHandle stopEvent);
// The shutdown after a console stop is complete (Windows keeps a closing
// console window open until then).
void PlatformConsoleStopDone();

// The service dispatcher with a one-service table (kServiceName, serviceMain).
// true once the service has run and stopped; false with the error code when
// the process was not started as the service
// (kErrorFailedServiceControllerConnect) or the dispatcher failed otherwise.
bool PlatformServiceDispatcher(ServiceMainFn serviceMain, int& error);
// Registers the control handler; false with the error code.
bool PlatformRegisterControlHandler(ServiceControlFn handler, int& error);
// Reports the status to the service manager.
void PlatformSetServiceStatus(const ServiceStatusRecord& status);

// The pieces of installing: the program's own full path, opening the service
// manager, creating the service (auto start, the quoted path as its command
// line), closing the manager. Each false comes with an error code.
bool PlatformGetModuleFileName(std::string& path, int& error);
bool PlatformOpenServiceManager(int& error);
bool PlatformCreateService(const std::string& programPath, int& error);
// Removes the service that PlatformCreateService made; false with the error code.
bool PlatformDeleteService(int& error);
void PlatformCloseServiceManager();

// The words for a failed step of installing (install) or removing the
// service, in the platform's terms, without a line feed.
enum class ServiceStep { OwnPath, OpenManager, Create, Delete };
std::string PlatformServiceFailure(bool install, ServiceStep step, int error);

// One entry in the system's event log under the source kServiceName; false
// when the source could not be registered.
bool PlatformReportEvent(const char* text);

// The configuration file a service run reads, given its plain name: on
// Windows the one beside norvane.exe when there is one (a service starts in
// the system folder); elsewhere, and else, the name stays, relative to the
// working directory.
void PlatformChooseServiceConfigFile(std::string& fileName);

// Opens the service-mode log file for writing and reading, created or
// emptied, then appended to (so that a copy-and-truncate rotation leaves no
// hole); on Linux SIGHUP opens the path again under the same stream.
FILE* PlatformOpenServiceLog(std::string& path, int& error);
void PlatformCloseServiceLog(FILE* log);

}  // namespace norvane
