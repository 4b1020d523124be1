// The status server: HTTP/1.1 GET over non-blocking TCP, served from the main
// loop's wait like a circuit. It reads the router and never changes it.
#pragma once
#include <cstdint>

#include "platform/wait.h"

namespace norvane {

struct Router;
struct StatusServer;

inline constexpr int kMaxStatusConnections = 16;
// The listening socket and one per connection (Linux), or one shared event (Windows).
inline constexpr int kMaxStatusWaitHandles = 1 + kMaxStatusConnections;

// Opens the listening socket when [status] is configured; 1 when it listens.
// A failure is logged and leaves the router without the status page.
int OpenStatusServer(Router& r);
void CloseStatusServer(Router& r);
void DeleteStatusServer(StatusServer* server);

// The handles the main loop waits on for the status server; their number.
int StatusWaitHandles(const Router& r, WaitHandle* out);
// The longest the main loop may wait so that the server's time-outs and
// pending writes are seen to: -1 for no limit.
int64_t StatusWaitLimitMs(const Router& r);
// Accepts, reads, answers, writes and closes whatever is ready or due.
// Never blocks.
void ServeStatus(Router& r);
// ServeStatus when a time-out is due or an answer waits to be written; for
// wake-ups by other handles, which would otherwise keep the server from
// seeing its time-outs.
void ServeStatusWhenDue(Router& r);

}  // namespace norvane
