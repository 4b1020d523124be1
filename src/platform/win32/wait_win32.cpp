// Waiting and events over Win32 handles.
#include "platform/wait.h"

#include <windows.h>

namespace norvane {

namespace {

constexpr DWORD kErrorTextSize = 512;  // room for 511 characters and the terminator

HANDLE AsHandle(WaitHandle h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

int WaitForMultipleObjects(int count, const WaitHandle* handles, int64_t timeoutMs) {
    return WaitForMultipleObjects(count, handles, timeoutMs, nullptr);
}

int WaitForMultipleObjects(int count, const WaitHandle* handles, int64_t timeoutMs, bool* ready) {
    if (count < 0 || count > MAXIMUM_WAIT_OBJECTS) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return kWaitFailed;
    }
    HANDLE array[MAXIMUM_WAIT_OBJECTS];
    for (int i = 0; i < count; ++i) array[i] = AsHandle(handles[i]);
    // INFINITE is the one value Win32 treats as no time-out; longer finite waits
    // are cut just below it.
    DWORD timeout = INFINITE;
    if (timeoutMs >= 0) timeout = timeoutMs >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(timeoutMs);
    // Win32 already reports the lowest index among the signalled handles.
    const DWORD result = ::WaitForMultipleObjects(static_cast<DWORD>(count), array, FALSE, timeout);
    if (result == WAIT_TIMEOUT) return kWaitTimeout;
    int index = kWaitFailed;
    if (result < WAIT_OBJECT_0 + static_cast<DWORD>(count)) index = static_cast<int>(result - WAIT_OBJECT_0);
    else if (result >= WAIT_ABANDONED_0 && result < WAIT_ABANDONED_0 + static_cast<DWORD>(count))
        index = static_cast<int>(result - WAIT_ABANDONED_0);
    if (index >= 0 && ready) {
        // Win32 names only the lowest; those below it were not signalled, those
        // above it are asked without waiting. Asking takes an auto-reset
        // event's signal (the sockets' events are auto-reset), so it is put
        // back: a handle the loop does not serve now (the DNS socket, the
        // status server) must still wake the next wait.
        for (int i = 0; i < count; ++i) {
            ready[i] = i == index || (i > index && ::WaitForSingleObject(array[i], 0) == WAIT_OBJECT_0);
            if (ready[i] && i != index) ::SetEvent(array[i]);
        }
    }
    return index;
}

WaitSet::WaitSet(int count, const WaitHandle* handles) : count_(count) {
    for (int i = 0; i < count && i < kMaxHandles; ++i) handles_[i] = handles[i];
}

WaitSet::~WaitSet() = default;

int WaitSet::Wait(int64_t timeoutMs, bool* ready) { return WaitForMultipleObjects(count_, handles_, timeoutMs, ready); }

void ResetEvent(WaitHandle handle) {
    if (handle != kNoWaitHandle) ::ResetEvent(AsHandle(handle));
}

WaitHandle CreateStopEvent() {
    HANDLE event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    return event ? reinterpret_cast<WaitHandle>(event) : kNoWaitHandle;
}

void SetStopEvent(WaitHandle event) {
    if (event != kNoWaitHandle) ::SetEvent(AsHandle(event));
}

int LastSystemError() { return static_cast<int>(::GetLastError()); }

std::string SystemErrorText(int code) {
    char text[kErrorTextSize];
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                               static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text,
                               kErrorTextSize, nullptr);
    if (n == 0) return "Unknown error " + std::to_string(code);
    // The system's texts end with a line break; the callers' formats bring their own.
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ')) --n;
    return std::string(text, n);
}

}  // namespace norvane
