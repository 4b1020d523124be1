// The parts of the service layer that a console process can exercise.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>

#include "platform/service_manager.h"

namespace norvane {
namespace {

bool serviceMainCalled = false;
void NoteServiceMain(int, char**) { serviceMainCalled = true; }

TEST(Win32ServiceManager, DispatcherFromAConsoleFailsWithTheConnectError) {
    int error = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(PlatformServiceDispatcher(NoteServiceMain, error));
    EXPECT_EQ(error, kErrorFailedServiceControllerConnect);
    EXPECT_FALSE(serviceMainCalled);
    // The console mode depends on this answer coming at once.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(Win32ServiceManager, OwnPathIsTheFullPathOfThisProgram) {
    std::string path;
    int error = 0;
    ASSERT_TRUE(PlatformGetModuleFileName(path, error)) << error;
    EXPECT_EQ(path.substr(1, 2), ":\\") << path;
    const std::string tail = "norvane_unit_tests.exe";
    ASSERT_GE(path.size(), tail.size());
    EXPECT_EQ(path.substr(path.size() - tail.size()), tail);
}

}  // namespace
}  // namespace norvane
