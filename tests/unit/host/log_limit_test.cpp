#include "host/log_limit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "router.h"
#include "sched/timer.h"
#include "support/sim_network.h"
#include "support/temp_file.h"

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

constexpr const char* kForged = "Routing message from %s names %s as its source, dropped\n";

// The limit is kept per line kind and station: a forger's flood does not hide
// the same kind of line about another station, nor the one on another circuit.
TEST_F(LogLimitTest, EachStationAndCircuitHasItsOwnLimit) {
    r.circuits.count = 2;
    r.circuits[1].name = "eth0";
    r.circuits[2].name = "gw:4712";
    const StationAddress forger{SingleNode, 1, 20}, other{SingleNode, 1, 30};
    for (int i = 0; i < 500; ++i) {
        NoteLogSubject(r, 1, &forger);
        LogPacketProblem(r, kForged, "1.20", "1.99");
    }
    NoteLogSubject(r, 1, &other);
    LogPacketProblem(r, kForged, "1.30", "1.98");
    NoteLogSubject(r, 2, &forger);
    LogPacketProblem(r, kForged, "1.20", "1.97");
    NoteLogSubject(r, 2, nullptr);  // a frame whose source is not read yet
    LogPacketProblem(r, kShort);
    LogPacketProblem(r, kShort);
    EXPECT_EQ(Text(),
              "Routing message from 1.20 names 1.99 as its source, dropped\n"
              "Routing message from 1.30 names 1.98 as its source, dropped\n"
              "Routing message from 1.20 names 1.97 as its source, dropped\n"
              "Router Hello message too short\n");

    // The counts are said by the timer pass once their second has passed,
    // each with what its lines were about; not before.
    const size_t before = Text().size();
    RunDueTimers(r);
    EXPECT_EQ(Text().size(), before) << "still the same second";
    clock.Advance(1);
    RunDueTimers(r);
    EXPECT_EQ(Text().substr(before),
              "499 similar lines suppressed: Routing message from %s names %s as its source, dropped"
              " (from 1.20 on eth0)\n"
              "1 similar lines suppressed: Router Hello message too short (on gw:4712)\n");
    const size_t said = Text().size();
    clock.Advance(1);
    RunDueTimers(r);
    EXPECT_EQ(Text().size(), said) << "said once";
}

// More stations in one second than the table holds: the lines beyond it are
// counted together, so a flood from ever new source addresses stays bounded.
TEST_F(LogLimitTest, AFloodFromEverNewStationsStaysBounded) {
    for (int k = 1; k <= kLogLimitReasons + 100; ++k) {
        const StationAddress s{SingleNode, 2, k};
        NoteLogSubject(r, 0, &s);
        LogPacketProblem(r, kShort);
    }
    EXPECT_EQ(test::CountLines(Text()), kLogLimitReasons);
    const size_t before = Text().size();
    clock.Advance(1);
    RunDueTimers(r);
    EXPECT_EQ(Text().substr(before), "100 similar lines suppressed: packet problems of still more stations\n");
    // The next second the entries of the last one are free again.
    const StationAddress late{SingleNode, 2, 900};
    NoteLogSubject(r, 0, &late);
    LogPacketProblem(r, kShort);
    EXPECT_EQ(test::CountLines(Text().substr(before)), 2);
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
