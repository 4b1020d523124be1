// Waiting on several handles at once, events, and system error texts.
// On Linux a handle is a descriptor and the wait is poll; on Windows it is a
// Win32 handle and the wait is WaitForMultipleObjects.
#pragma once
#include <cstdint>
#include <string>

namespace norvane {

using WaitHandle = intptr_t;
inline constexpr WaitHandle kNoWaitHandle = -1;

inline constexpr int kWaitTimeout = 258;  // WAIT_TIMEOUT
inline constexpr int kWaitFailed = -1;    // WAIT_FAILED

// Index of a signalled handle (the lowest when several are), kWaitTimeout, or
// kWaitFailed. timeoutMs < 0 waits without a time-out.
int WaitForMultipleObjects(int count, const WaitHandle* handles, int64_t timeoutMs);
// The same wait; on a wake-up ready[i] also says, for every handle, whether it
// was signalled (ready holds count entries).
int WaitForMultipleObjects(int count, const WaitHandle* handles, int64_t timeoutMs, bool* ready);

// The same handles waited on again and again (the main loop's). On Linux they
// are registered with the kernel once (epoll), so that a wait does not hand
// over and check every descriptor each time; on Windows it is the plain wait.
// The handles must stay open for the set's life.
class WaitSet {
public:
    static constexpr int kMaxHandles = 64;
    WaitSet(int count, const WaitHandle* handles);
    ~WaitSet();
    WaitSet(const WaitSet&) = delete;
    WaitSet& operator=(const WaitSet&) = delete;
    // As WaitForMultipleObjects(count, handles, timeoutMs, ready).
    int Wait(int64_t timeoutMs, bool* ready);

private:
    WaitHandle handles_[kMaxHandles];
    int count_ = 0;
    intptr_t kernelSet_ = -1;  // the epoll descriptor once registered
};

// Puts an event back to not signalled. Descriptors that report readiness by
// themselves (sockets, capture handles) need nothing and are left alone.
void ResetEvent(WaitHandle handle);

// A manual-reset event, initially not signalled: the service's stop event.
WaitHandle CreateStopEvent();
// Safe to call from a signal handler or from another thread.
void SetStopEvent(WaitHandle event);

int LastSystemError();
// The system's text for an error code, at most 511 characters.
std::string SystemErrorText(int code);

}  // namespace norvane
