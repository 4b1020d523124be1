// The entry point: "install" registers the service and "uninstall" removes
// it; "--help" and "--version" say what the program is; otherwise the router
// runs as the service when the service manager started it, or else as a
// console program logging to standard output until Ctrl-C or SIGTERM stops
// it through the same shutdown as the service's. Exit status: 0 done, 1 a
// failed start-up, install or uninstall, 2 an argument the program does not
// take.
#include <cstdio>

#include "host/program.h"
#include "host/service.h"
#include "platform/service_manager.h"
#include "router.h"
#include "sched/mainloop.h"

namespace {

using namespace norvane;

int RunConsole(Router& router) {
    router.log.LogStream = stdout;
    // The stop event the console's stop requests set; without it the router
    // would run until killed, and its neighbours would keep routing to it.
    router.stopEvent = CreateStopEvent();
    PlatformWatchConsoleStop(router.stopEvent);
    if (!StartUp(router)) {
        LogStartUpFailed(router);
        return kExitFailure;
    }
    Run(router);
    PlatformConsoleStopDone();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything else: a stop request from the service manager while the
    // program starts is kept for the dispatcher.
    PlatformHoldServiceSignals();
    switch (ReadCommand(argc, argv)) {
        case Command::Install: return InstallService() ? 0 : kExitFailure;
        case Command::Uninstall: return UninstallService() ? 0 : kExitFailure;
        case Command::Help: PrintUsage(stdout); return 0;
        case Command::Version: std::printf("norvane %s\n", ProgramVersion()); return 0;
        case Command::Unknown: PrintUsage(stderr); return kExitUsage;
        case Command::Run: break;
    }
    SystemClock clock;
    std::unique_ptr<Router> router = NewRouter(clock);
    SetServiceRouter(router.get());
    int error = 0;
    if (PlatformServiceDispatcher(ServiceMain, error)) return ServiceExitStatus();
    if (error == kErrorFailedServiceControllerConnect) return RunConsole(*router);
    ReportFailure("StartServiceCtrlDispatcher", error);
    return kExitFailure;
}
