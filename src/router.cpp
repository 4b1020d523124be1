/*
 * Builds a router on the caller's clock, which it borrows and does not own, and ends the process,
 * setting terminated before calling the replaceable hook.
 */
#include "router.h"

#include <cstdio>
#include <cstdlib>

#include "platform/capture.h"

namespace norvane {

std::unique_ptr<Router> NewRouter(Clock& clock) {
    auto r = std::make_unique<Router>();
    r->clock = &clock;
    r->capture = &SystemCaptureLibrary();
    return r;
}

void TerminateProcess(Router& r, int status) {
    if (r.log.LogStream) std::fflush(r.log.LogStream);
    std::exit(status);
}

void EndProcess(Router& r, int status) {
    r.terminated = true;
    r.terminate(r, status);
}

}  // namespace norvane
