#include "host/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "platform/local_time.h"
#include "router.h"
#include "support/sim_network.h"
#include "support/temp_file.h"

namespace norvane {
namespace {

using test::MakeTestRouter;
using test::ReadLog;

std::string StampAt(int64_t seconds) {
    std::tm local{};
    EXPECT_TRUE(ToLocalTime(seconds, local));
    char text[80];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S ", &local);
    return text;
}

class LogTest : public ::testing::Test {
protected:
    FakeClock clock;
    std::unique_ptr<test::TestRouter> t = MakeTestRouter(clock);
    Router& r = *t->router;
    std::string S() { return StampAt(clock.now); }
    std::string Text() { return ReadLog(t->logFile); }
};

TEST_F(LogTest, StampOnlyWhereALineBegins) {
    const std::string first = S();
    Log(r, 1, "Could not open the configuration file: %s", "norvane.ini");
    clock.Advance(61);  // a later stamp would show if the continuation were stamped
    Log(r, 0, "Node section missing from configuration file\n");
    const std::string second = S();
    Log(r, 0, "next\n");
    EXPECT_EQ(Text(), first + "Could not open the configuration file: norvane.iniNode section missing from configuration file\n" +
                          second + "next\n");
    EXPECT_EQ(first.size(), 20u);
}

TEST_F(LogTest, CopyStreamGetsTheSameBytesAndTheLastErrorLineIsKept) {
    test::TempFile copy("");
    FILE* c = std::fopen(copy.path().c_str(), "wb");  // the same bytes on Windows too
    ASSERT_NE(c, nullptr);
    r.log.CopyStream = c;
    Log(r, 0, "Ethernet interface is: nflog\n");
    Log(r, 1, "Could not open %s", "x");  // an error line in two pieces
    Log(r, 0, "y\r\n");
    EXPECT_EQ(LastErrorLine(r.log), "Could not open xy");
    Log(r, 0, "Device list entry 0\n");  // information does not replace it
    EXPECT_EQ(LastErrorLine(r.log), "Could not open xy");
    Log(r, 1, "second\n");
    EXPECT_EQ(LastErrorLine(r.log), "second");
    r.log.CopyStream = nullptr;
    std::fclose(c);
    EXPECT_EQ(test::ReadFileText(copy.path()), Text());
    EXPECT_NE(Text().find("Could not open xy\r\n"), std::string::npos);
}

// The stamp is the calendar time, not the steady clock the timers run on
// (which counts from boot and would stamp lines in 1970).
TEST(LogStamp, TakesTheCalendarClock) {
    struct TwoClocks final : Clock {
        int64_t Now() override { return 4'000; }
        int64_t WallNow() override { return 1'800'000'000; }
    } clock;
    auto t = MakeTestRouter(clock);
    Log(*t->router, 0, "line\n");
    EXPECT_EQ(ReadLog(t->logFile), StampAt(1'800'000'000) + "line\n");
}

TEST_F(LogTest, LoneLineFeed) {
    // At the start of a line: a line holding only a stamp.
    Log(r, 0, "\n");
    // Inside a line: ends it without a stamp.
    Log(r, 0, "abc");
    Log(r, 0, "\n");
    Log(r, 0, "x\n");
    EXPECT_EQ(Text(), S() + "\n" + S() + "abc\n" + S() + "x\n");
}

TEST_F(LogTest, EmptyMessageStampsAndLeavesTheLineOpen) {
    Log(r, 0, "%s", "");
    Log(r, 0, "rest\n");
    EXPECT_EQ(Text(), S() + "rest\n");
}

TEST_F(LogTest, PercentInAnArgumentIsWrittenLiterally) {
    Log(r, 0, "Ethernet interface is: %s\n", "eth%s%d%n%%");
    EXPECT_EQ(Text(), S() + "Ethernet interface is: eth%s%d%n%%\n");
}

TEST_F(LogTest, MessagesAreCutAt799Characters) {
    const std::string long900(899, 'a');
    Log(r, 0, "%s\n", long900.c_str());  // the line feed is beyond the cut
    Log(r, 0, "b\n");                      // so this continues the same line
    Log(r, 0, "%s", std::string(799, 'c').c_str());
    Log(r, 0, "\n");
    Log(r, 0, "%s\n", std::string(798, 'd').c_str());  // exactly 799 with its line feed
    Log(r, 0, "e\n");
    EXPECT_EQ(Text(), S() + std::string(799, 'a') + "b\n" + S() + std::string(799, 'c') + "\n" + S() +
                          std::string(798, 'd') + "\n" + S() + "e\n");
}

TEST_F(LogTest, SeverityDoesNotChangeTheOutput) {
    Log(r, 0, "same\n");
    Log(r, 1, "same\n");
    EXPECT_EQ(Text(), S() + "same\n" + S() + "same\n");
}

TEST_F(LogTest, DumpPacketGivesTwoLines) {
    const uint8_t bytes[] = {1, 10, 255};
    DumpPacket(r, "Bad packet dump. ", bytes, 3);
    DumpPacket(r, "Malformed ethernet packet ignored.", bytes, 0);
    EXPECT_EQ(Text(), S() + "Bad packet dump.  Packet raw length = 3\n" + S() + "01 0A FF \n" + S() +
                          "Malformed ethernet packet ignored. Packet raw length = 0\n" + S() + "\n");
}

TEST(Log, EveryMessageIsFlushed) {
    // Read back through another descriptor without flushing the stream ourselves.
    test::TempFile file("");
    FILE* stream = std::fopen(file.path().c_str(), "wb");  // binary: the expected text has bare line feeds on every platform
    ASSERT_NE(stream, nullptr);
    std::setvbuf(stream, nullptr, _IOFBF, 1 << 16);
    FakeClock clock;
    auto r = NewRouter(clock);
    r->log.LogStream = stream;
    Log(*r, 0, "one piece ");
    EXPECT_EQ(test::ReadFileText(file.path()), StampAt(clock.now) + "one piece ");
    const uint8_t bytes[] = {0xAB};
    DumpPacket(*r, "Discarding unknown packet.", bytes, 1);
    EXPECT_EQ(test::ReadFileText(file.path()), StampAt(clock.now) + "one piece Discarding unknown packet. Packet raw length = 1\n" +
                                                   StampAt(clock.now) + "AB \n");
    std::fclose(stream);
}

}  // namespace
}  // namespace norvane
