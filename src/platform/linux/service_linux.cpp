// The service on Linux: systemd starts the router as norvane.service
// (Type=notify), status goes over systemd's notification socket, SIGTERM is the
// stop request, SIGHUP reopens the log file (after a rotation), set-up
// failures go to the system log.
//
// Service mode is chosen when NOTIFY_SOCKET is set and NORVANE_SERVICE=1, the
// marker the installed unit puts in the environment: systemd sets the socket
// for a notify service, and the marker tells our unit from any other
// notify-type parent that happens to start the program.
#include "platform/service_manager.h"

#include "platform/wait.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace norvane {

namespace {

constexpr const char* kUnitName = "norvane.service";
constexpr const char* kDefaultUnitDirectory = "/etc/systemd/system";
constexpr const char* kDefaultLogFile = "/var/log/norvane.log";
constexpr const char* kDefaultSystemLogSocket = "/dev/log";

// Restarts after a failure, and confinement: capture needs CAP_NET_RAW and
// CAP_NET_ADMIN (promiscuous mode) and packet sockets; the log file in
// /var/log is the only thing written. The working directory is read only.
// The Debian package's unit carries the same lines.
constexpr const char* kUnitHardening =
    "Restart=on-failure\n"
    "RestartSec=5s\n"
    "NoNewPrivileges=yes\n"
    "CapabilityBoundingSet=CAP_NET_RAW CAP_NET_ADMIN\n"
    "ProtectSystem=strict\n"
    "ReadWritePaths=/var/log\n"
    "ProtectHome=read-only\n"
    "PrivateTmp=yes\n"
    "PrivateDevices=yes\n"
    "ProtectKernelTunables=yes\n"
    "ProtectKernelModules=yes\n"
    "ProtectKernelLogs=yes\n"
    "ProtectControlGroups=yes\n"
    "ProtectClock=yes\n"
    "ProtectHostname=yes\n"
    "ProtectProc=invisible\n"
    "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_PACKET AF_NETLINK\n"
    "RestrictNamespaces=yes\n"
    "RestrictRealtime=yes\n"
    "RestrictSUIDSGID=yes\n"
    "LockPersonality=yes\n"
    "MemoryDenyWriteExecute=yes\n"
    "SystemCallArchitectures=native\n"
    "SystemCallFilter=@system-service\n"
    "UMask=0022\n";

std::atomic<ServiceControlFn> g_controlHandler{nullptr};
int g_notifySocket = -1;
// Written once the control handler is registered: until then the dispatcher
// leaves the signals queued in the kernel.
std::atomic<int> g_handlerRegistered{-1};

// The open service log, for SIGHUP: its path and descriptor, under the lock
// so that a reopen never lands on a descriptor already closed.
pthread_mutex_t g_logLock = PTHREAD_MUTEX_INITIALIZER;
std::string g_logPath;
int g_logDescriptor = -1;

// Puts a fresh descriptor of the log path under the open stream: the router's
// thread keeps writing to the same FILE, each line flushed as it is written.
void ReopenServiceLog() {
    pthread_mutex_lock(&g_logLock);
    if (g_logDescriptor >= 0) {
        const int fd = open(g_logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            dup3(fd, g_logDescriptor, O_CLOEXEC);
            close(fd);
        }
    }
    pthread_mutex_unlock(&g_logLock);
}

// The signals the dispatcher serves, each held back from the start of main
// and read from a signalfd. SIGTERM (systemd's stop) and SIGINT stop; SIGHUP
// (systemctl reload, logrotate's postrotate) reopens the log file.
sigset_t ServiceSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    return signals;
}

// The mask from before PlatformHoldServiceSignals, for a console run.
sigset_t g_maskBeforeHold;
bool g_held = false;

void ReleaseServiceSignals() {
    if (!g_held) return;
    pthread_sigmask(SIG_SETMASK, &g_maskBeforeHold, nullptr);
    g_held = false;
}

// One signal read from the signalfd, served through the control handler.
void ServeSignal(int signal, ServiceControlFn handler, bool& stopRequested) {
    switch (signal) {
        case SIGTERM:
        case SIGINT:
            // One stop request: a service already stopping takes no second one.
            if (!stopRequested) {
                stopRequested = true;
                handler(kServiceControlStop);
            }
            break;
        case SIGHUP: ReopenServiceLog(); break;
        default: break;
    }
}


std::string EnvironmentOr(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

std::string UnitDirectory() { return EnvironmentOr("NORVANE_SYSTEMD_DIR", kDefaultUnitDirectory); }

// The AF_UNIX address of a socket path; a leading "@" names an abstract socket.
bool UnixAddress(const std::string& path, sockaddr_un& address, socklen_t& length) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (path[0] == '@') address.sun_path[0] = '\0';
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (path[0] == '@' ? 0 : 1));
    return true;
}

bool SendDatagram(int fd, const std::string& path, const std::string& text) {
    sockaddr_un address;
    socklen_t length;
    if (!UnixAddress(path, address, length)) {
        errno = EINVAL;
        return false;
    }
    ssize_t n;
    do {
        n = sendto(fd, text.data(), text.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address), length);
    } while (n < 0 && errno == EINTR);
    return n >= 0;
}

bool InServiceMode() {
    const char* notify = std::getenv("NOTIFY_SOCKET");
    const char* marker = std::getenv("NORVANE_SERVICE");
    return notify && *notify && marker && std::strcmp(marker, "1") == 0;
}

struct ServiceThreadArgs {
    ServiceMainFn serviceMain;
    int doneEvent;
};

void* ServiceThread(void* p) {
    auto* args = static_cast<ServiceThreadArgs*>(p);
    args->serviceMain(0, nullptr);
    const uint64_t one = 1;
    while (write(args->doneEvent, &one, sizeof one) < 0 && errno == EINTR) {
    }
    return nullptr;
}

// Quotes a path for ExecStart and escapes "%" for both unit lines.
std::string UnitEscape(const std::string& path, bool quote) {
    std::string out = quote ? "\"" : "";
    for (char c : path) {
        if (c == '%') out += "%%";
        else if (quote && (c == '"' || c == '\\')) out += std::string("\\") + c;
        else out += c;
    }
    if (quote) out += "\"";
    return out;
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

void PlatformHoldServiceSignals() {
    if (g_held) return;
    const sigset_t signals = ServiceSignals();
    g_held = pthread_sigmask(SIG_BLOCK, &signals, &g_maskBeforeHold) == 0;
}

bool PlatformServiceDispatcher(ServiceMainFn serviceMain, int& error) {
    if (!InServiceMode()) {
        // Still held: PlatformWatchConsoleStop releases them once it serves them.
        error = kErrorFailedServiceControllerConnect;
        return false;
    }
    // The service signals are blocked in every thread (the service thread
    // inherits the mask) and taken from a signalfd here, so no signal handler
    // runs at all: the stop request is served on this thread, as the control
    // handler is on the dispatcher's thread elsewhere.
    PlatformHoldServiceSignals();
    const sigset_t serviceSignals = ServiceSignals();
    const int signals = signalfd(-1, &serviceSignals, SFD_CLOEXEC);
    const int done = signals < 0 ? -1 : eventfd(0, EFD_CLOEXEC);
    const int registered = done < 0 ? -1 : eventfd(0, EFD_CLOEXEC);
    if (registered < 0) {
        error = errno;
        if (signals >= 0) close(signals);
        if (done >= 0) close(done);
        ReleaseServiceSignals();
        return false;
    }
    g_controlHandler.store(nullptr);  // this run's service registers its own
    g_handlerRegistered.store(registered);
    ServiceThreadArgs args{serviceMain, done};
    pthread_t thread;
    if ((error = pthread_create(&thread, nullptr, ServiceThread, &args)) != 0) {
        g_handlerRegistered.store(-1);
        close(signals);
        close(done);
        close(registered);
        ReleaseServiceSignals();
        return false;
    }
    // A signal that came before the control handler was registered (even
    // before main began to run) waits in the kernel until it can be served.
    ServiceControlFn handler = g_controlHandler.load();
    bool stopRequested = false;
    for (;;) {
        pollfd fds[2] = {{done, POLLIN, 0}, {handler ? signals : registered, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) break;
        if (!fds[1].revents) continue;
        if (handler == nullptr) {
            uint64_t value;
            while (read(registered, &value, sizeof value) < 0 && errno == EINTR) {
            }
            handler = g_controlHandler.load();
            continue;
        }
        signalfd_siginfo info;
        if (read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
            ServeSignal(static_cast<int>(info.ssi_signo), handler, stopRequested);
    }
    pthread_join(thread, nullptr);
    g_handlerRegistered.store(-1);
    close(signals);
    close(done);
    close(registered);
    // The service signals stay blocked: one arriving now, as the process ends,
    // must not turn the exit status 0 into death by signal.
    error = 0;
    return true;
}

namespace {

WaitHandle g_consoleStopEvent = kNoWaitHandle;

void ConsoleStopSignal(int) { SetStopEvent(g_consoleStopEvent); }

}  // namespace

void PlatformWatchConsoleStop(WaitHandle stopEvent) {
    g_consoleStopEvent = stopEvent;
    // SA_RESETHAND: a second Ctrl-C, while the shutdown runs, ends the
    // process as it always did. SIGHUP is the terminal going away.
    struct sigaction action {};
    action.sa_handler = ConsoleStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    if (stopEvent != kNoWaitHandle)
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    // A stop that came while the program started has waited for this.
    ReleaseServiceSignals();
}

void PlatformConsoleStopDone() {}

bool PlatformRegisterControlHandler(ServiceControlFn handler, int& error) {
    // The notification socket is this platform's status handle.
    const std::string path = EnvironmentOr("NOTIFY_SOCKET", "");
    sockaddr_un address;
    socklen_t length;
    if (!UnixAddress(path, address, length)) {
        error = EINVAL;
        return false;
    }
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno;
        return false;
    }
    g_notifySocket = fd;
    g_controlHandler.store(handler);
    const int registered = g_handlerRegistered.load();
    const uint64_t one = 1;
    if (registered >= 0)
        while (write(registered, &one, sizeof one) < 0 && errno == EINTR) {
        }
    return true;
}

const bool kServiceReadyAfterStartUp = true;
const bool kServiceLogToStandardOutput = true;

void PlatformSetServiceStatus(const ServiceStatusRecord& status) {
    if (g_notifySocket < 0) return;
    char text[900];
    switch (status.currentState) {
        case kServiceStartPending:
            std::snprintf(text, sizeof text, "STATUS=Starting (check point %u)\nEXTEND_TIMEOUT_USEC=%llu",
                          status.checkPoint, static_cast<unsigned long long>(status.waitHint) * 1000ULL);
            break;
        case kServiceRunning: std::snprintf(text, sizeof text, "READY=1\nSTATUS=Running"); break;
        case kServiceStopPending:
            std::snprintf(text, sizeof text, "STOPPING=1\nSTATUS=Stopping (check point %u)", status.checkPoint);
            break;
        default:
            if (status.reason)
                std::snprintf(text, sizeof text, "STATUS=%s", status.reason);
            else
                std::snprintf(text, sizeof text, "STATUS=Stopped (exit code %u)", status.win32ExitCode);
            break;
    }
    SendDatagram(g_notifySocket, EnvironmentOr("NOTIFY_SOCKET", ""), text);
}

bool PlatformGetModuleFileName(std::string& path, int& error) {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) {
        error = errno;
        return false;
    }
    path.assign(buffer, static_cast<size_t>(n));
    return true;
}

bool PlatformOpenServiceManager(int& error) {
    const std::string dir = UnitDirectory();
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) {
        error = errno;
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = ENOTDIR;
        return false;
    }
    if (access(dir.c_str(), W_OK) != 0) {
        error = errno;
        return false;
    }
    return true;
}

bool PlatformCreateService(const std::string& programPath, int& error) {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
        error = errno;
        return false;
    }
    const std::string workingDirectory = cwd;
    if (programPath.find('\n') != std::string::npos || workingDirectory.find('\n') != std::string::npos) {
        error = EINVAL;  // a unit file line cannot hold a line feed
        return false;
    }
    const std::string dir = UnitDirectory();
    const std::string unitPath = dir + "/" + kUnitName;
    const std::string unit =
        "[Unit]\n"
        "Description=Norvane DECnet Phase IV router\n"
        "Wants=network-online.target\n"
        "After=network-online.target\n"
        // A configuration that cannot start is not retried for ever: five
        // failed starts within a minute leave the unit failed.
        "StartLimitIntervalSec=60\n"
        "StartLimitBurst=5\n"
        "\n"
        "[Service]\n"
        "Type=notify\n"
        "NotifyAccess=main\n"
        "Environment=NORVANE_SERVICE=1\n"
        "ExecStart=" + UnitEscape(programPath, true) + "\n"
        "WorkingDirectory=" + UnitEscape(workingDirectory, false) + "\n"
        "ExecReload=/bin/kill -HUP $MAINPID\n" + kUnitHardening +
        "\n"
        "[Install]\n"
        "WantedBy=multi-user.target\n";
    // O_EXCL: installing over an existing service is a failure (EEXIST).
    const int fd = open(unitPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = errno;
        return false;
    }
    const bool written = WriteAll(fd, unit);
    const int writeError = errno;
    if (close(fd) != 0 || !written) {
        error = written ? errno : writeError;
        unlink(unitPath.c_str());
        return false;
    }
    // Enabled as systemctl enable does it: a link in multi-user.target.wants.
    const std::string wants = dir + "/multi-user.target.wants";
    if (mkdir(wants.c_str(), 0755) != 0 && errno != EEXIST) {
        error = errno;
        unlink(unitPath.c_str());
        return false;
    }
    const std::string link = wants + "/" + kUnitName;
    if (symlink(unitPath.c_str(), link.c_str()) != 0) {
        error = errno;
        unlink(unitPath.c_str());
        return false;
    }
    return true;
}

bool PlatformDeleteService(int& error) {
    const std::string dir = UnitDirectory();
    const std::string unitPath = dir + "/" + kUnitName;
    struct stat st;
    if (lstat(unitPath.c_str(), &st) != 0) {
        error = errno;  // ENOENT: not installed
        return false;
    }
    // The link first, so that a failure leaves no link to a missing unit.
    const std::string link = dir + "/multi-user.target.wants/" + kUnitName;
    if (unlink(link.c_str()) != 0 && errno != ENOENT) {
        error = errno;
        return false;
    }
    if (unlink(unitPath.c_str()) != 0) {
        error = errno;
        return false;
    }
    return true;
}

void PlatformCloseServiceManager() {}

std::string PlatformServiceFailure(bool install, ServiceStep step, int error) {
    const std::string dir = UnitDirectory();
    const std::string unitPath = dir + "/" + kUnitName;
    const std::string reason = std::string(std::strerror(error)) + " (" + std::to_string(error) + ")";
    std::string text = install ? "Cannot install the service: " : "Cannot remove the service: ";
    switch (step) {
        case ServiceStep::OwnPath: text += "the program's own path is not known: " + reason; break;
        case ServiceStep::OpenManager: text += "the systemd unit directory " + dir + " is not writable: " + reason; break;
        case ServiceStep::Create:
            if (error == EEXIST) text += unitPath + " exists already (norvane uninstall removes it)";
            else text += "cannot write " + unitPath + ": " + reason;
            break;
        case ServiceStep::Delete:
            if (error == ENOENT) text += unitPath + " does not exist: the service is not installed";
            else text += "cannot delete " + unitPath + ": " + reason;
            break;
    }
    return text;
}

bool PlatformReportEvent(const char* text) {
    // One syslog datagram, "<priority>ident[pid]: text", daemon facility, error level.
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    char message[256];
    std::snprintf(message, sizeof message, "<%d>%s[%d]: %s", 3 * 8 + 3, kServiceName, static_cast<int>(getpid()),
                  text);
    const bool sent = SendDatagram(fd, EnvironmentOr("NORVANE_SYSLOG_SOCKET", kDefaultSystemLogSocket), message);
    close(fd);
    return sent;
}

// systemd starts the service in its WorkingDirectory, where norvane.ini is.
void PlatformChooseServiceConfigFile(std::string&) {}

FILE* PlatformOpenServiceLog(std::string& path, int& error) {
    path = EnvironmentOr("NORVANE_LOG_FILE", kDefaultLogFile);
    // Emptied at start, then every write goes to the end: when logrotate
    // copies and truncates the file, the next line lands at its new start.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    FILE* f = fdopen(fd, "a+");
    if (f == nullptr) {
        error = errno;
        close(fd);
        return nullptr;
    }
    pthread_mutex_lock(&g_logLock);
    g_logPath = path;
    g_logDescriptor = fd;
    pthread_mutex_unlock(&g_logLock);
    return f;
}

void PlatformCloseServiceLog(FILE* log) {
    pthread_mutex_lock(&g_logLock);
    g_logDescriptor = -1;
    std::fclose(log);
    pthread_mutex_unlock(&g_logLock);
}

}  // namespace norvane
