#include "host/log_limit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "router.h"
#include "support/sim_network.h"

namespace norvane {
namespace {

using test::MakeTestRouter;
using test::ReadLog;
using test::WithoutStamps;

constexpr const char* kShort = "Router Hello message too short\n";
constexpr const char* kLength = "Ethernet payload length error, expected %d, was %d\n";
constexpr const char* kCaption = "Discarding unknown packet.";

class LogLimitTest : public ::testing::Test {
protected:
    FakeClock clock;
    std::unique_ptr<test::TestRouter> t = MakeTestRouter(clock);
    Router& r = *t->router;
    std::string Text() { return WithoutStamps(ReadLog(t->logFile)); }
};

TEST_F(LogLimitTest, OneLinePerSecondPerReasonAndTheCountBeforeTheNext) {
    const uint8_t bytes[] = {0xAB, 0x01};
    for (int i = 0; i < 1000; ++i) {
        LogPacketProblem(r, kShort);
        LogPacketProblem(r, kLength, i, i + 1);
        DumpProblemPacket(r, kCaption, bytes, 2);
    }
    EXPECT_EQ(Text(), std::string(kShort) + "Ethernet payload length error, expected 0, was 1\n" +
                          "Discarding unknown packet. Packet raw length = 2\nAB 01 \n");

    // The next second: each reason first says how many of its lines it held back.
    clock.Advance(1);
    const size_t before = Text().size();
    LogPacketProblem(r, kLength, 7, 8);
    LogPacketProblem(r, kLength, 9, 10);
    LogPacketProblem(r, kShort);
    EXPECT_EQ(Text().substr(before),
              "999 similar lines suppressed: Ethernet payload length error, expected %d, was %d\n"
              "Ethernet payload length error, expected 7, was 8\n"
              "999 similar lines suppressed: Router Hello message too short\n"
              "Router Hello message too short\n");

    // At shutdown the counts still held back are said; a quiet reason says nothing.
    const size_t held = Text().size();
    FlushLogLimits(r);
    EXPECT_EQ(Text().substr(held),
              "1 similar lines suppressed: Ethernet payload length error, expected %d, was %d\n"
              "999 similar lines suppressed: Discarding unknown packet.\n");
    const size_t flushed = Text().size();
    FlushLogLimits(r);
    EXPECT_EQ(Text().size(), flushed);
}

TEST_F(LogLimitTest, ReasonsBeyondTheTableAreNeverHeldBack) {
    // Distinct literals by address: one array of texts, each element its own reason.
    static const std::vector<std::string> formats = [] {
        std::vector<std::string> f;
        for (int i = 0; i < kLogLimitReasons + 2; ++i) f.push_back("reason " + std::to_string(i) + "\n");
        return f;
    }();
    for (int round = 0; round < 2; ++round)
        for (const std::string& f : formats) LogPacketProblem(r, "%s", f.c_str());
    // "%s" is one reason: the first line goes out, the rest of the second is held.
    EXPECT_EQ(Text(), "reason 0\n");
    clock.Advance(1);
    LogPacketProblem(r, "%s", "again\n");
    EXPECT_EQ(Text(), "reason 0\n" + std::to_string(2 * formats.size() - 1) +
                          " similar lines suppressed: %s\nagain\n");

    // A table full of other reasons: later reasons write every line.
    static char texts[kLogLimitReasons][8];
    for (int i = 0; i < kLogLimitReasons; ++i) {
        std::snprintf(texts[i], sizeof texts[i], "r%d\n", i);
        LogPacketProblem(r, texts[i]);
    }
    const size_t before = Text().size();
    static const char kExtra[] = "one too many\n";
    LogPacketProblem(r, kExtra);
    LogPacketProblem(r, kExtra);
    EXPECT_EQ(Text().substr(before), "one too many\none too many\n");
}

// The steady clock and the calendar clock apart, as on a running machine.
struct SplitClock final : Clock {
    int64_t steady = 5000, wall = 1'700'000'000;
    int64_t Now() override { return steady; }
    int64_t WallNow() override { return wall; }
};

TEST(LogLimit, TheSecondIsTheLogStampsAndAStepBackLetsLinesOut) {
    SplitClock clock;
    auto t = MakeTestRouter(clock);
    Router& r = *t->router;
    LogPacketProblem(r, kShort);
    clock.steady += 1;  // a new steady second within the same stamp second
    LogPacketProblem(r, kShort);
    EXPECT_EQ(WithoutStamps(ReadLog(t->logFile)), kShort);
    clock.wall -= 3600;  // the calendar clock steps back an hour
    LogPacketProblem(r, kShort);
    EXPECT_EQ(WithoutStamps(ReadLog(t->logFile)),
              std::string(kShort) + "1 similar lines suppressed: Router Hello message too short\n" + kShort);
}

TEST(DumpPacket, LongFramesGiveTheSameHexLine) {
    FakeClock clock;
    auto t = MakeTestRouter(clock);
    std::vector<uint8_t> bytes(1514);
    std::string hex;
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i * 7);
        char piece[4];
        std::snprintf(piece, sizeof piece, "%02X ", bytes[i]);
        hex += piece;
    }
    DumpPacket(*t->router, "Bad packet dump. ", bytes.data(), static_cast<int32_t>(bytes.size()));
    const std::string log = ReadLog(t->logFile);
    EXPECT_EQ(WithoutStamps(log), "Bad packet dump.  Packet raw length = 1514\n" + hex + "\n");
    EXPECT_EQ(log.size(), 20 + WithoutStamps(log).size() + 20);  // a stamp on each of the two lines
}

}  // namespace
}  // namespace norvane
