/*
 * Damages cells of a freshly built routing database, runs CheckConsistency and compares the whole
 * log with the expected text, so a violation missed, repeated or out of order fails. Build makes
 * the router 5.11, so its own entries are in node row 11 and area row 5. A second test records the
 * exit status through a replaced terminate handler.
 */
#include "routing_fixture.h"

namespace norvane::test {
namespace {

class Consistency : public RoutingFixture {};

struct CorruptionCase {
    const char* what;
    int level;
    void (*corrupt)(RoutingDatabase& db);
    const char* log;  // empty: the check passes
};

TEST_F(Consistency, EveryViolationIsLoggedBeforeTheEnd) {
    const CorruptionCase cases[] = {
        {"intact level 2", 2, [](RoutingDatabase&) {}, ""},
        {"intact level 1", 1, [](RoutingDatabase&) {}, ""},
        {"own row", 2, [](RoutingDatabase& db) { db.Hop[11][0] = 1; },
         "Check 1 failed. Hop is 1, cost is 0\n"},
        {"own row cost", 1, [](RoutingDatabase& db) { db.Cost[11][0] = 7; },
         "Check 1 failed. Hop is 0, cost is 7\n"},
        {"level 1 ignores row 0 and areas", 1,
         [](RoutingDatabase& db) {
             // At level 2 the area write would be reported by check 5, as the last case shows for
             // area 63.
             db.Hop[0][0] = 0;
             db.AHop[3][0] = 0;
         },
         ""},
        {"attached but row 0 infinite", 2,
         [](RoutingDatabase& db) { db.Attached = 1; },
         "Check 2 failed. Hop[0][0]=31 Cost[0][0]=1023\n"},
        {"not attached but row 0 zero", 2, [](RoutingDatabase& db) { db.Cost[0][0] = 0; },
         "Check 3 failed. Hop[0][0]=31 Cost[0][0]=0\n"},
        {"own area", 2, [](RoutingDatabase& db) { db.ACost[5][0] = 2; },
         "Check 4 failed. AHop[5][0]=0, ACost[5][0]=2\n"},
        {"other areas, in order", 2,
         [](RoutingDatabase& db) {
             // Area 40 is damaged first but reported second, because the log follows area numbers.
             db.AHop[40][0] = 3;
             db.ACost[2][0] = 0;
         },
         "Check 5 failed. AHop[2][0]=31, ACost[2][0]=0\nCheck 5 failed. AHop[40][0]=3, ACost[40][0]=1023\n"},
        {"check 1 and check 5", 2,
         [](RoutingDatabase& db) {
             // 31/1023 suits an unreachable node but not the own row; failing here does not keep
             // check 5 from running.
             db.Hop[11][0] = 31;
             db.Cost[11][0] = 1023;
             db.AHop[63][0] = 0;
         },
         "Check 1 failed. Hop is 31, cost is 1023\nCheck 5 failed. AHop[63][0]=0, ACost[63][0]=1023\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Build(5, 11, c.level);
        c.corrupt(db());
        CheckConsistency(r());
        const std::string expected = *c.log ? std::string(c.log) + "Check failed, exiting\n" : "";
        EXPECT_EQ(Log(), expected);
        EXPECT_EQ(r().terminated, *c.log != 0);
    }
}

// The expected status is 0, so -1 shows that the handler has not run.
int exitStatus = -1;
void RecordStatus(Router&, int status) { exitStatus = status; }

TEST_F(Consistency, EndsWithStatusZero) {
    Build(5, 11, 2);
    r().terminate = RecordStatus;
    CheckConsistency(r());
    EXPECT_EQ(exitStatus, -1);
    db().Attached = 1;
    CheckConsistency(r());
    EXPECT_EQ(exitStatus, 0);
    EXPECT_TRUE(r().terminated);
}

}  // namespace
}  // namespace norvane::test
