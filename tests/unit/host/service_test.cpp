/*
 * Drives the service wrapper from start to stop without a real service manager, with hooks that
 * record its status reports and event texts in globals. The fixture installs the hooks, a test
 * router, a log path and the environment before a test and takes the process-wide ones away again
 * after it. Failure cases call the service on the test's own thread; runs that have to be stopped
 * put it on a second thread, while the test polls for progress and sends the stop through
 * ServiceControlHandler. The recorded reports, reasons and events are then compared with the exit
 * status and the log text.
 */
#include "host/service.h"

#include "host/program.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include <string>
#include <vector>

#include "platform/wait.h"
#include "router.h"
#include "sched/mainloop.h"
#include "support/sim_network.h"
#include "support/socket_link.h"
#include "support/temp_file.h"

namespace norvane {
namespace {

std::mutex g_recorded;  // the service's thread reports while the test reads
std::vector<ServiceStatusRecord> g_reports;
std::vector<std::string> g_events;

// Runs parallel to g_reports: entry i is the reason given with report i, and a null reason is kept
// as an empty string.
std::vector<std::string> g_reasons;

void RecordStatus(const ServiceStatusRecord& s) {
    std::lock_guard<std::mutex> hold(g_recorded);
    g_reports.push_back(s);
    g_reasons.push_back(s.reason ? s.reason : "");
    g_reports.back().reason = nullptr;  // only valid during the call
}

// Takes the lock because it is polled while the service's thread may still be appending. The tests
// index g_reports directly only once that thread is joined, or when the service ran on their own
// thread.
bool Reported(uint32_t state) {
    std::lock_guard<std::mutex> hold(g_recorded);
    for (const auto& s : g_reports)
        if (s.currentState == state) return true;
    return false;
}
bool RecordEvent(const char* text) {
    g_events.push_back(text);
    return true;
}

struct Expected {
    uint32_t state, controls, checkPoint, waitHint;
};

// The check points are process-wide and never reset, so they are compared
// relative to the first one of the test.
void ExpectReports(const std::vector<Expected>& expected, uint32_t base) {
    // A wrong count leaves this helper before the loop can index past the end of g_reports; the
    // calling test itself goes on.
    ASSERT_EQ(g_reports.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const ServiceStatusRecord& s = g_reports[i];
        EXPECT_EQ(s.serviceType, kServiceWin32OwnProcess);
        EXPECT_EQ(s.currentState, expected[i].state);
        EXPECT_EQ(s.controlsAccepted, expected[i].controls);
        // An expected 0 means that the report carries no check point. Otherwise numbering starts
        // at 1: with a base of 7, the expected values 1, 2 and 3 stand for 7, 8 and 9.
        EXPECT_EQ(s.checkPoint, expected[i].checkPoint ? base + expected[i].checkPoint - 1 : 0);
        EXPECT_EQ(s.waitHint, expected[i].waitHint);
        // Both exit codes must be zero here, so the report of a failed start, which has a
        // win32ExitCode of 1, is checked field by field in its test instead.
        EXPECT_EQ(s.win32ExitCode, 0u);
        EXPECT_EQ(s.serviceSpecificExitCode, 0u);
    }
}

// Member order matters: the router is built on the clock and logPath on dir, so clock and dir have
// to be declared before them.
class ServiceTest : public ::testing::Test {
protected:
    FakeClock clock;
    std::unique_ptr<test::TestRouter> t = test::MakeTestRouter(clock);
    test::TempDir dir;
    std::string logPath = dir.path() + "/service.log";

    void SetUp() override {
        g_reports.clear();
        g_reasons.clear();
        g_events.clear();
        // The third hook is the start-up function. Left null, the ordinary start-up runs and tries
        // to read config.fileName; tests that need a running router put their own function there.
        SetServiceHooks({RecordStatus, RecordEvent, nullptr});
        SetServiceRouter(t->router.get());
        setenv("NOTIFY_SOCKET", "@norvane-unit-test", 1);  // registration needs one; the sink replaces the sends
        setenv("NORVANE_LOG_FILE", logPath.c_str(), 1);
        t->router->config.fileName = dir.path() + "/norvane.ini";  // missing: start-up fails
    }
    void TearDown() override {
        SetServiceHooks({});
        // The service was given a plain pointer to a router that dies with the fixture, so it is
        // cleared before that happens.
        SetServiceRouter(nullptr);
        unsetenv("NOTIFY_SOCKET");
        unsetenv("NORVANE_LOG_FILE");
    }
};

TEST_F(ServiceTest, FailedStartUpThenStopRequest) {
    // Runs on the test's thread and returns by itself because the start-up fails, so the results
    // can be read without the lock.
    ServiceMain(0, nullptr);
    ASSERT_EQ(g_reports.size(), 2u);
    // The later numbers in this test count from here, even after ServiceMain has returned: the
    // stop request takes 2 and 3, the direct reports 4 and 5.
    const uint32_t base = g_reports[0].checkPoint;
    EXPECT_GE(base, 1u);
    // Never running: systemd sees the start fail, with the reason and status 1.
    EXPECT_EQ(g_reports[0].currentState, kServiceStartPending);
    EXPECT_EQ(g_reports[0].waitHint, 3000u);
    EXPECT_EQ(g_reports[1].currentState, kServiceStopped);
    EXPECT_EQ(g_reports[1].win32ExitCode, 1u);
    EXPECT_EQ(g_reports[1].checkPoint, 0u);
    EXPECT_EQ(g_reports[1].reason, nullptr) << "the text lives only as long as the report";
    // The reason is the last line that held an error, as the log shows it.
    EXPECT_EQ(g_reasons, (std::vector<std::string>{"", "Start-up failed: Could not open the configuration file: " +
                                                           t->router->config.fileName +
                                                           ": No such file or directory"}));
    EXPECT_EQ(ServiceExitStatus(), 1);
    // The start-up messages went to the service log, which is closed again.
    EXPECT_EQ(test::WithoutStamps(test::ReadFileText(logPath)),
              "norvane " + std::string(ProgramVersion()) + " starting\n"
              "Could not open the configuration file: " + t->router->config.fileName +
                  ": No such file or directory\nNode section missing from configuration file\n"
                  "Start-up failed: the router is not running\n");
    EXPECT_EQ(t->router->log.LogStream, nullptr);
    EXPECT_TRUE(g_events.empty());

    // Only the stop request is answered.
    g_reports.clear();
    ServiceControlHandler(2);  // pause
    ServiceControlHandler(4);  // interrogate
    EXPECT_TRUE(g_reports.empty());
    // The event outlives the failed run. A wait of 0 only polls it: it times out before the stop
    // request and afterwards gives 0, the index of the single handle.
    const WaitHandle stop = ServiceStopEvent();
    ASSERT_NE(stop, kNoWaitHandle);
    EXPECT_EQ(WaitForMultipleObjects(1, &stop, 0), kWaitTimeout);
    ServiceControlHandler(kServiceControlStop);
    // One stop request produces two stop-pending reports, each with a check point of its own.
    ExpectReports({{kServiceStopPending, kServiceAcceptStop, 2, 0}, {kServiceStopPending, kServiceAcceptStop, 3, 0}},
                  base);
    EXPECT_EQ(WaitForMultipleObjects(1, &stop, 0), 0);

    // Check points go on rising; running and stopped carry none.
    g_reports.clear();
    ReportServiceStatus(kServiceStartPending, 3000);
    ReportServiceStatus(kServiceRunning, 0);
    ReportServiceStatus(kServiceStopPending, 0);
    ReportServiceStatus(kServiceStopped, 0);
    // Only the start-pending report accepts no controls; the other three accept a stop. The
    // running report uses up no number, so the stop-pending one after it gets 5, straight after 4.
    ExpectReports({{kServiceStartPending, 0, 4, 3000},
                   {kServiceRunning, kServiceAcceptStop, 0, 0},
                   {kServiceStopPending, kServiceAcceptStop, 5, 0},
                   {kServiceStopped, kServiceAcceptStop, 0, 0}},
                  base);
}

// Start-up hook that needs neither a configuration file nor a network device. The circuit is added
// before StartRouter so that the router comes up with it, and StartRouter's result is handed back
// to the service.
int StartOnASocketCircuit(Router& r) {
    test::AddSocketCircuit(r, "one");
    return StartRouter(r);
}

// The whole life of a service run: the router runs on the service's thread,
// the stop request comes from another thread as the dispatcher's would.
TEST_F(ServiceTest, RunStoppedByTheControlHandler) {
    SetServiceHooks({RecordStatus, RecordEvent, StartOnASocketCircuit});
    std::thread service([] { ServiceMain(0, nullptr); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The running report alone is not enough: waiting for the handle line as well makes sure the
    // stop meets a main loop that is under way. If the deadline passes, the stop is still sent so
    // that join can return.
    while (std::chrono::steady_clock::now() < deadline &&
           (!Reported(kServiceRunning) || test::ReadFileText(logPath).find("Handle for one") == std::string::npos))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ServiceControlHandler(kServiceControlStop);
    service.join();
    EXPECT_EQ(ServiceExitStatus(), 0);
    ASSERT_FALSE(g_reports.empty());
    ExpectReports({{kServiceStartPending, 0, 1, 3000},
                   {kServiceRunning, kServiceAcceptStop, 0, 0},
                   {kServiceStopPending, kServiceAcceptStop, 2, 0},
                   {kServiceStopPending, kServiceAcceptStop, 3, 0},
                   {kServiceStopped, kServiceAcceptStop, 0, 0}},
                  g_reports[0].checkPoint);
    const std::string log = test::WithoutStamps(test::ReadFileText(logPath));
    // rfind with position 0 tests for a prefix. The handle's value after "is " differs from run to
    // run, so the comparison ends before it.
    EXPECT_EQ(log.rfind("Main loop start\nHandle for one (slot 1) is ", 0), 0u) << log;
    const size_t terminated = log.find("Main loop terminated\n");
    EXPECT_NE(terminated, std::string::npos) << log;
    const std::string last = "Shutdown complete\n";
    // The size check comes first because the subtraction would wrap round on a log shorter than
    // the expected ending.
    EXPECT_TRUE(log.size() >= last.size() && log.compare(log.size() - last.size(), last.size(), last) == 0) << log;
    EXPECT_TRUE(t->router->ShuttingDown);
    EXPECT_EQ(t->router->timers.head, nullptr);
}

// A stop request after the control handler's registration but before the
// stop event exists is kept: the router still starts, and its main loop ends
// at once through the normal shutdown. No "running" report follows the stop.
TEST_F(ServiceTest, StopBeforeTheStopEventExistsIsServedOnceItIsMade) {
    SetServiceHooks({RecordStatus, RecordEvent, StartOnASocketCircuit});
    ServiceControlHandler(kServiceControlStop);
    // Entering at ServiceRun rather than ServiceMain puts the stop request above ahead of
    // everything this run does, the making of the stop event included.
    std::thread service([] { ServiceRun(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline && !Reported(kServiceStopped))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Read before the fallback stop below, since that one would also lead to a stopped report and
    // hide the loss of the first.
    const bool stoppedByItself = Reported(kServiceStopped);
    if (!stoppedByItself) ServiceControlHandler(kServiceControlStop);  // lost: end the run for the test
    service.join();
    EXPECT_TRUE(stoppedByItself);
    ASSERT_FALSE(g_reports.empty());
    ExpectReports({{kServiceStopPending, kServiceAcceptStop, 1, 0},
                   {kServiceStopPending, kServiceAcceptStop, 2, 0},
                   {kServiceStopped, kServiceAcceptStop, 0, 0}},
                  g_reports[0].checkPoint);
    const std::string log = test::WithoutStamps(test::ReadFileText(logPath));
    EXPECT_EQ(log.rfind("Main loop start\nHandle for one (slot 1) is ", 0), 0u) << log;
    const std::string last = "Main loop terminated\nShutdown complete\n";
    EXPECT_TRUE(log.size() >= last.size() && log.compare(log.size() - last.size(), last.size(), last) == 0) << log;
}

TEST_F(ServiceTest, LogFileThatCannotBeOpenedStopsTheServiceBeforeStartUp) {
    setenv("NORVANE_LOG_FILE", (dir.path() + "/missing/dir/norvane.log").c_str(), 1);
    // The configuration file exists and can be read, so the failure can only come from the log
    // path.
    test::TempFile config("[node]\naddress=1.1\n[ethernet]\ninterface=nosuchdev0\n");
    t->router->config.fileName = config.path();
    ServiceMain(0, nullptr);
    ASSERT_EQ(g_reports.size(), 2u);
    EXPECT_EQ(g_reports[1].currentState, kServiceStopped);
    EXPECT_EQ(g_reports[1].win32ExitCode, 1u);
    const std::string text =
        "Could not open the log file " + dir.path() + "/missing/dir/norvane.log: No such file or directory (2)";
    EXPECT_EQ(g_reasons[1], text);
    EXPECT_EQ(ServiceExitStatus(), 1);
    // With no log file to write to, the text goes to the event hook too, word for word the same as
    // the reason in the stopped report.
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0], text);
    EXPECT_EQ(t->router->circuits.count, 0);  // the configuration was never read
}

TEST_F(ServiceTest, StopEventNotCreatedReportsStoppedAtOnce) {
    // With no descriptor left the stop event cannot be made.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup returns the lowest free descriptor, so all numbers below it are in use. The limit is one
    // above the highest number allowed: if dup gives 5, a limit of 5 permits 0 to 4 and leaves
    // none to open.
    const int lowestFree = dup(0);
    ASSERT_GE(lowestFree, 0);
    close(lowestFree);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    ServiceRun();
    // Restored before the first assertion, because a failing ASSERT returns at once and would
    // leave the rest of the process without descriptors.
    setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].currentState, kServiceStopped);
    EXPECT_EQ(g_reports[0].checkPoint, 0u);
    EXPECT_EQ(g_reports[0].controlsAccepted, kServiceAcceptStop);
    EXPECT_EQ(g_reports[0].win32ExitCode, 1u);
    EXPECT_EQ(g_reasons[0], "the stop event could not be made");
    EXPECT_FALSE(std::filesystem::exists(logPath));  // nothing started
    EXPECT_TRUE(g_events.empty());
}

TEST_F(ServiceTest, ControlHandlerNotRegistered) {
    // Without the variable the registration fails. No status report follows, so the failure shows
    // only in the event text and the exit status.
    unsetenv("NOTIFY_SOCKET");
    ServiceMain(0, nullptr);
    EXPECT_TRUE(g_reports.empty());
    EXPECT_EQ(g_events, (std::vector<std::string>{"RegisterServiceCtrlHandler failed with 22"}));
    EXPECT_EQ(ServiceExitStatus(), 1);
}

TEST_F(ServiceTest, FailureTextIsCutTo79Characters) {
    // The full text would be 114 characters, 100 of name and 14 of " failed with 5", so the cut at
    // 79 falls inside the name and the error number is lost. The second text has 43 characters and
    // stays whole.
    const std::string name(100, 'o');
    ReportFailure(name.c_str(), 5);
    ReportFailure("StartServiceCtrlDispatcher", 1063);
    ASSERT_EQ(g_events.size(), 2u);
    EXPECT_EQ(g_events[0], std::string(79, 'o'));
    EXPECT_EQ(g_events[1], "StartServiceCtrlDispatcher failed with 1063");
}

}  // namespace
}  // namespace norvane
