// The entry point: "install" registers the service and "uninstall" removes it;
// otherwise the router runs as the service when the service manager started
// it, or else as a console program logging to standard output. The exit
// status is 0, except for a service whose start failed where the service
// manager reads it (systemd).
#include <cctype>
#include <cstdio>

#include "host/service.h"
#include "platform/service_manager.h"
#include "router.h"
#include "sched/mainloop.h"

namespace {

bool IsWord(const char* word, const char* expected) {
    for (; *word && *expected; ++word, ++expected)
        if (std::tolower(static_cast<unsigned char>(*word)) != *expected) return false;
    return *word == '\0' && *expected == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    using namespace norvane;
    // Before anything else: a stop request from the service manager while the
    // program starts is kept for the dispatcher.
    PlatformHoldServiceSignals();
    if (argc > 1 && IsWord(argv[1], "install")) {
        InstallService();
        return 0;
    }
    if (argc > 1 && IsWord(argv[1], "uninstall")) {
        UninstallService();
        return 0;
    }
    SystemClock clock;
    std::unique_ptr<Router> router = NewRouter(clock);
    SetServiceRouter(router.get());
    int error = 0;
    if (PlatformServiceDispatcher(ServiceMain, error)) return ServiceExitStatus();
    if (error == kErrorFailedServiceControllerConnect) {
        router->log.LogStream = stdout;
        if (StartUp(*router)) Run(*router);
        return 0;
    }
    ReportFailure("StartServiceCtrlDispatcher", error);
    return 0;
}
