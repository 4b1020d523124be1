/*
 * Checks the fixed column 0 entries: zero for this router's own node and area, unreachable for
 * other areas, and a nearest Level 2 row that agrees with Attached. Failures are collected in one
 * flag, so a single run logs them all before the process is ended. A replaced terminate hook can
 * return, which is why a caller has to test r.terminated afterwards.
 */
#include "routing/consistency.h"

#include "router.h"

namespace norvane {

void CheckConsistency(Router& r) {
    const RoutingDatabase& db = r.routing;
    bool ok = true;

    const int own = OwnNodeRow(r);
    if (own >= 0 && (db.Hop[own][0] != 0 || db.Cost[own][0] != 0)) {
        Log(r, 1, "Check 1 failed. Hop is %d, cost is %d\n", db.Hop[own][0], db.Cost[own][0]);
        ok = false;
    }

    if (IsLevel2Router(r)) {
        if (db.Attached == 1) {
            if (db.Hop[0][0] != 0 || db.Cost[0][0] != 0) {
                Log(r, 1, "Check 2 failed. Hop[0][0]=%d Cost[0][0]=%d\n", db.Hop[0][0], db.Cost[0][0]);
                ok = false;
            }
        } else if (db.Hop[0][0] != Infh || db.Cost[0][0] != Infc) {
            Log(r, 1, "Check 3 failed. Hop[0][0]=%d Cost[0][0]=%d\n", db.Hop[0][0], db.Cost[0][0]);
            ok = false;
        }
        const int ownArea = OwnAreaRow(r);
        // Row 0 is no destination and is skipped. With an own area out of range, ownArea is -1 and
        // every row must be unreachable here.
        for (int a = 1; a < kAreaRows; ++a) {
            if (a == ownArea) {
                if (db.AHop[a][0] != 0 || db.ACost[a][0] != 0) {
                    Log(r, 1, "Check 4 failed. AHop[%d][0]=%d, ACost[%d][0]=%d\n", a, db.AHop[a][0], a,
                        db.ACost[a][0]);
                    ok = false;
                }
            } else if (db.AHop[a][0] != Infh || db.ACost[a][0] != Infc) {
                Log(r, 1, "Check 5 failed. AHop[%d][0]=%d, ACost[%d][0]=%d\n", a, db.AHop[a][0], a,
                    db.ACost[a][0]);
                ok = false;
            }
        }
    }

    if (!ok) {
        Log(r, 1, "Check failed, exiting\n");
        EndProcess(r, 0);
    }
}

}  // namespace norvane
