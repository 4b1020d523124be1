#include "host/service.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "host/program.h"

#include "router.h"
#include "sched/mainloop.h"

namespace norvane {

namespace {

// A spin lock: the two threads meet here only for a few status reports, and
// it needs nothing from the platform's thread library.
class StatusLock {
public:
    void lock() {
        while (flag_.test_and_set(std::memory_order_acquire)) {
        }
    }
    void unlock() { flag_.clear(std::memory_order_release); }

private:
    std::atomic_flag flag_ = ATOMIC_FLAG_INIT;
};

struct LockGuard {
    explicit LockGuard(StatusLock& l) : lock(l) { lock.lock(); }
    ~LockGuard() { lock.unlock(); }
    StatusLock& lock;
};

// Shared by the service's thread and the control handler's thread; every
// change together with its report is made under the lock.
StatusLock g_lock;
ServiceStatusRecord g_status;
uint32_t g_checkPoint = 1;  // never reset: check points keep rising
std::atomic<WaitHandle> g_stopEvent{kNoWaitHandle};
// A stop request of this run, kept for ServiceRun when it came before the
// stop event existed.
bool g_stopRequested = false;
Router* g_router = nullptr;
ServiceHooks g_hooks;
bool g_startFailed = false;
std::string g_failure;  // why, for the stopped report

uint32_t NextCheckPoint() { return g_checkPoint++; }

void ReportLocked() { g_hooks.setStatus(g_status); }

void ReportServiceStatusLocked(uint32_t state, uint32_t waitHint) {
    g_status.currentState = state;
    g_status.win32ExitCode = 0;
    g_status.waitHint = waitHint;
    g_status.controlsAccepted = state == kServiceStartPending ? 0 : kServiceAcceptStop;
    g_status.checkPoint = (state == kServiceRunning || state == kServiceStopped) ? 0 : NextCheckPoint();
    ReportLocked();
}

// Stopped, with the reason where the platform shows a failed start.
void ReportStopped(const std::string& failure) {
    LockGuard guard(g_lock);
    const bool failed = kServiceReadyAfterStartUp && !failure.empty();
    if (failed) {
        g_startFailed = true;
        g_failure = failure;
    }
    g_status.currentState = kServiceStopped;
    g_status.win32ExitCode = failed ? 1 : 0;
    g_status.waitHint = 0;
    g_status.controlsAccepted = kServiceAcceptStop;
    g_status.checkPoint = 0;
    g_status.reason = failed ? g_failure.c_str() : nullptr;
    ReportLocked();
    g_status.reason = nullptr;
    g_status.win32ExitCode = 0;
}

void ReportRunning() {
    LockGuard guard(g_lock);
    // A stop request during start-up has been answered already: stay stopping.
    if (g_status.currentState != kServiceStartPending) return;
    g_status.win32ExitCode = 0;
    g_status.waitHint = 0;
    g_status.controlsAccepted = kServiceAcceptStop;
    g_status.checkPoint = 0;
    g_status.currentState = kServiceRunning;
    ReportLocked();
}

}  // namespace

void SetServiceRouter(Router* r) { g_router = r; }

void SetServiceHooks(const ServiceHooks& hooks) {
    LockGuard guard(g_lock);
    g_hooks = hooks;
}

WaitHandle ServiceStopEvent() { return g_stopEvent.load(); }

namespace {

int ServiceCommandFailed(bool install, ServiceStep step, int error) {
    std::printf("%s\n", PlatformServiceFailure(install, step, error).c_str());
    return 0;
}

}  // namespace

int InstallService() {
    std::string path;
    int error = 0;
    if (!PlatformGetModuleFileName(path, error)) return ServiceCommandFailed(true, ServiceStep::OwnPath, error);
    if (!PlatformOpenServiceManager(error)) return ServiceCommandFailed(true, ServiceStep::OpenManager, error);
    const bool created = PlatformCreateService(path, error);
    PlatformCloseServiceManager();
    if (!created) return ServiceCommandFailed(true, ServiceStep::Create, error);
    std::printf("Service installed successfully\n");
    return 1;
}

int UninstallService() {
    int error = 0;
    if (!PlatformOpenServiceManager(error)) return ServiceCommandFailed(false, ServiceStep::OpenManager, error);
    const bool deleted = PlatformDeleteService(error);
    PlatformCloseServiceManager();
    if (!deleted) return ServiceCommandFailed(false, ServiceStep::Delete, error);
    std::printf("Service uninstalled successfully\n");
    return 1;
}

int ServiceExitStatus() {
    LockGuard guard(g_lock);
    return g_startFailed ? 1 : 0;
}

void ServiceMain(int, char**) {
    {
        // A new run: no stop asked for yet, its stop event not yet made, and
        // no failure.
        LockGuard guard(g_lock);
        g_stopRequested = false;
        g_stopEvent.store(kNoWaitHandle);
        g_startFailed = false;
        g_failure.clear();
    }
    int error = 0;
    if (!PlatformRegisterControlHandler(ServiceControlHandler, error)) {
        ReportFailure("RegisterServiceCtrlHandler", error);
        if (kServiceReadyAfterStartUp) {
            LockGuard guard(g_lock);
            g_startFailed = true;  // no status can be sent, but the exit status says it
        }
        return;
    }
    {
        LockGuard guard(g_lock);
        // Already stopping (the stop came at once): no start report after it.
        if (!g_stopRequested) {
            g_status.serviceType = kServiceWin32OwnProcess;
            g_status.currentState = kServiceStartPending;
            g_status.controlsAccepted = 0;
            g_status.win32ExitCode = 0;
            g_status.serviceSpecificExitCode = 0;
            g_status.checkPoint = NextCheckPoint();
            g_status.waitHint = 3000;
            ReportLocked();
        }
    }
    ServiceRun();
}

void ServiceRun() {
    const WaitHandle stopEvent = CreateStopEvent();
    {
        LockGuard guard(g_lock);
        g_stopEvent.store(stopEvent);
        // The stop came while the service started: the router starts and its
        // main loop ends at once, through the normal shutdown.
        if (stopEvent != kNoWaitHandle && g_stopRequested) SetStopEvent(stopEvent);
    }
    if (stopEvent == kNoWaitHandle) {
        ReportStopped("the stop event could not be made");
        return;
    }
    if (!kServiceReadyAfterStartUp) ReportRunning();

    Router* r = g_router;
    std::string logPath;
    std::string failure;
    int error = 0;
    FILE* logFile = r ? PlatformOpenServiceLog(logPath, error) : nullptr;
    if (logFile == nullptr) {
        // Without its log the router would run blind: say why and do not start.
        char text[600];
        std::snprintf(text, sizeof text, "Could not open the log file %s: %s (%d)", logPath.c_str(),
                      SystemErrorText(error).c_str(), error);
        std::fprintf(stderr, "%s\n", text);
        g_hooks.reportEvent(text);
        failure = text;
    } else {
        r->log.LogStream = logFile;
        r->log.CopyStream = kServiceLogToStandardOutput ? stdout : nullptr;
        r->log.AtLineStart = true;
        r->log.LastErrorLength = 0;
        r->stopEvent = stopEvent;
        PlatformChooseServiceConfigFile(r->config.fileName);
        const int started = g_hooks.startUp ? g_hooks.startUp(*r) : StartUp(*r);
        if (started) {
            if (kServiceReadyAfterStartUp) ReportRunning();
            Run(*r);
        } else {
            LogStartUpFailed(*r);
            const std::string reason = LastErrorLine(r->log);
            failure = "Start-up failed: " + (reason.empty() ? std::string("see the log") : reason);
        }
        r->log.LogStream = nullptr;
        r->log.CopyStream = nullptr;
        PlatformCloseServiceLog(logFile);
    }
    ReportStopped(failure);
}

void ServiceControlHandler(uint32_t control) {
    if (control != kServiceControlStop) return;
    // One lock over the whole answer, so the second report cannot fall
    // between the service's own reports.
    LockGuard guard(g_lock);
    g_stopRequested = true;
    g_status.win32ExitCode = 0;
    g_status.waitHint = 0;
    g_status.checkPoint = NextCheckPoint();
    g_status.currentState = kServiceStopPending;
    g_status.controlsAccepted = kServiceAcceptStop;
    ReportLocked();
    SetStopEvent(g_stopEvent.load());
    ReportServiceStatusLocked(g_status.currentState, 0);
}

void ReportServiceStatus(uint32_t state, uint32_t waitHint) {
    LockGuard guard(g_lock);
    ReportServiceStatusLocked(state, waitHint);
}

void ReportFailure(const char* operation, int error) {
    char text[80];  // at most 79 characters; longer text is cut
    std::snprintf(text, sizeof text, "%s failed with %d", operation, error);
    g_hooks.reportEvent(text);
}

}  // namespace norvane
