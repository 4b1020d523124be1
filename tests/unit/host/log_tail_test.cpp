#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/log.h"
#include "router.h"
#include "support/sim_network.h"

namespace norvane {
namespace {

std::vector<std::string> Tail(const Router& r) {
    std::vector<std::string> lines;
    ForEachTailLine(r.log.tail, [&](const char* text, size_t n) { lines.emplace_back(text, n); });
    return lines;
}

// The kept lines are the written ones: stamp and all, oldest first, a line
// made of several messages kept whole, an unfinished line not yet shown.
TEST(LogTail, KeepsTheLastHundredLinesAsWritten) {
    FakeClock clock;
    auto t = test::MakeTestRouter(clock);
    Router& r = *t->router;
    r.log.tail = LogTail{};
    for (int i = 0; i < 150; ++i) Log(r, 0, "line %d\n", i);
    Log(r, 0, "part one, ");
    Log(r, 0, "part two\r\n");
    Log(r, 0, "unfinished");

    const std::vector<std::string> lines = Tail(r);
    ASSERT_EQ(lines.size(), 100u);
    const std::string written = test::ReadLog(t->logFile);
    const std::string stamp = written.substr(0, 20);
    EXPECT_EQ(lines.front(), stamp + "line 51");
    EXPECT_EQ(lines[98], stamp + "line 149");
    EXPECT_EQ(lines.back(), stamp + "part one, part two");
}

TEST(LogTail, LongLinesAreCutToTheSlot) {
    FakeClock clock;
    auto t = test::MakeTestRouter(clock);
    Router& r = *t->router;
    r.log.tail = LogTail{};
    const std::string longText(700, 'x');
    Log(r, 0, "%s\n", longText.c_str());
    Log(r, 0, "after\n");
    const std::vector<std::string> lines = Tail(r);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), static_cast<size_t>(kLogTailLineSize));
    EXPECT_EQ(lines[0].substr(20), std::string(kLogTailLineSize - 20, 'x'));
    EXPECT_EQ(lines[1].substr(20), "after");
    // The stream itself still gets the whole line.
    EXPECT_NE(test::ReadLog(t->logFile).find(longText + "\n"), std::string::npos);
}

}  // namespace
}  // namespace norvane
