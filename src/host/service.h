// The router as a service: installing it, its entry point, its control
// handler and the status it reports to the service manager.
#pragma once
#include <cstdint>

#include "platform/service_manager.h"
#include "platform/wait.h"

namespace norvane {

struct Router;

// The router that ServiceMain runs; set by the entry point before the
// dispatcher is called.
void SetServiceRouter(Router* r);

// 1 installed; 0 failed, with the platform's words for why on standard output.
int InstallService();
// Takes back what InstallService did, printing the outcome in the same form.
int UninstallService();
// The exit status of a service run: 1 where the platform wants a failed
// start-up to show (systemd), else 0.
int ServiceExitStatus();
void ServiceMain(int argc, char** argv);
void ServiceRun();
void ServiceControlHandler(uint32_t control);
void ReportServiceStatus(uint32_t state, uint32_t waitHint);
// "%s failed with %d", cut to 79 characters, to the system log.
void ReportFailure(const char* operation, int error);

// Where the status reports and system-log entries go and how the router is
// started: the platform's and StartUp by default, a test's when replaced.
struct ServiceHooks {
    void (*setStatus)(const ServiceStatusRecord& status) = PlatformSetServiceStatus;
    bool (*reportEvent)(const char* text) = PlatformReportEvent;
    int (*startUp)(Router& r) = nullptr;  // nullptr: StartUp
};
void SetServiceHooks(const ServiceHooks& hooks);

// The stop event of the running service (kNoWaitHandle before ServiceRun made it).
WaitHandle ServiceStopEvent();

}  // namespace norvane
