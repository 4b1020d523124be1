// Waiting on descriptors with poll; the stop event is an eventfd.
#include "platform/wait.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>

namespace norvane {

namespace {

// Only eventfds are read by ResetEvent: reading a socket or a capture
// descriptor would lose a datagram or a frame. Asking the kernel what the
// descriptor is stays right when descriptor numbers are reused.
bool IsEvent(WaitHandle handle) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", static_cast<int>(handle));
    char target[64];
    const ssize_t n = readlink(path, target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = '\0';
    return std::strcmp(target, "anon_inode:[eventfd]") == 0;
}

// Descriptors that CreateStopEvent has handed out. Only these can be events
// (sockets and capture descriptors are their own handles), so every other
// handle is left alone without asking the kernel: the main loop resets the
// signalled handle on every wake-up. A number once handed out stays marked;
// IsEvent still decides for it, in case the number was closed and reused.
constexpr int kMarkedDescriptors = 1024;
std::atomic<uint64_t> eventMarks[kMarkedDescriptors / 64];

void MarkEvent(int fd) {
    if (fd >= 0 && fd < kMarkedDescriptors)
        eventMarks[fd / 64].fetch_or(uint64_t{1} << (fd % 64), std::memory_order_relaxed);
}

bool MayBeEvent(WaitHandle handle) {
    if (handle >= kMarkedDescriptors) return true;
    return (eventMarks[handle / 64].load(std::memory_order_relaxed) >> (handle % 64)) & 1;
}

int PollTimeout(int64_t remainingMs) {
    if (remainingMs < 0) return -1;
    return remainingMs > INT_MAX ? INT_MAX : static_cast<int>(remainingMs);
}

}  // namespace

int WaitForMultipleObjects(int count, const WaitHandle* handles, int64_t timeoutMs) {
    return WaitForMultipleObjects(count, handles, timeoutMs, nullptr);
}

int WaitForMultipleObjects(int count, const WaitHandle* handles, int64_t timeoutMs, bool* ready) {
    // As many handles as a Windows wait takes; the router waits on at most 18.
    constexpr int kMaxWaitHandles = 64;
    if (count <= 0 || count > kMaxWaitHandles || handles == nullptr) {
        errno = EINVAL;
        return kWaitFailed;
    }
    pollfd fds[kMaxWaitHandles];
    for (int i = 0; i < count; ++i) {
        // poll would silently skip a negative descriptor; a wait on a handle that
        // does not exist is a failed wait.
        if (handles[i] < 0 || handles[i] > INT_MAX) {
            errno = EBADF;
            return kWaitFailed;
        }
        fds[i] = pollfd{static_cast<int>(handles[i]), POLLIN, 0};
    }
    using SteadyClock = std::chrono::steady_clock;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    int64_t remaining = timeoutMs;
    for (;;) {
        const int n = poll(fds, static_cast<nfds_t>(count), PollTimeout(remaining));
        if (n > 0) break;
        if (n == 0) {
            // poll's time-out is capped at INT_MAX ms; a longer wait goes on.
            if (timeoutMs >= 0 && SteadyClock::now() < deadline) {
                remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
                continue;
            }
            return kWaitTimeout;
        }
        if (errno != EINTR) return kWaitFailed;
        // A signal is not a wake-up of any handle: wait for what is left.
        if (timeoutMs >= 0) {
            const auto now = SteadyClock::now();
            remaining = now >= deadline ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        }
    }
    for (int i = 0; i < count; ++i)
        if (fds[i].revents & POLLNVAL) {
            errno = EBADF;
            return kWaitFailed;
        }
    // The lowest index wins when several are ready.
    int lowest = -1;
    for (int i = 0; i < count; ++i) {
        const bool signalled = (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
        if (ready) ready[i] = signalled;
        if (signalled && lowest < 0) lowest = i;
    }
    if (lowest >= 0) return lowest;
    errno = EIO;  // ready, but for none of the conditions asked for
    return kWaitFailed;
}

WaitSet::WaitSet(int count, const WaitHandle* handles) : count_(count) {
    for (int i = 0; i < count && i < kMaxHandles; ++i) handles_[i] = handles[i];
}

WaitSet::~WaitSet() {
    if (kernelSet_ >= 0) close(static_cast<int>(kernelSet_));
}

int WaitSet::Wait(int64_t timeoutMs, bool* ready) {
    if (count_ <= 0 || count_ > kMaxHandles) return WaitForMultipleObjects(count_, handles_, timeoutMs, ready);
    if (kernelSet_ < 0) {
        // Registered once; while a handle cannot be (a closed descriptor), each
        // wait is the plain one, which reports the failure as it always has.
        const int set = epoll_create1(EPOLL_CLOEXEC);
        bool registered = set >= 0;
        for (int i = 0; registered && i < count_; ++i) {
            epoll_event e{};
            e.events = EPOLLIN;
            e.data.u32 = static_cast<uint32_t>(i);
            registered = handles_[i] >= 0 && handles_[i] <= INT_MAX &&
                         epoll_ctl(set, EPOLL_CTL_ADD, static_cast<int>(handles_[i]), &e) == 0;
        }
        if (!registered) {
            if (set >= 0) close(set);
            return WaitForMultipleObjects(count_, handles_, timeoutMs, ready);
        }
        kernelSet_ = set;
    }
    epoll_event events[kMaxHandles];
    using SteadyClock = std::chrono::steady_clock;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    int64_t remaining = timeoutMs;
    int n;
    for (;;) {
        n = epoll_wait(static_cast<int>(kernelSet_), events, count_, PollTimeout(remaining));
        if (n > 0) break;
        if (n < 0 && errno != EINTR) return kWaitFailed;
        // A time-out past epoll's cap, or a signal: wait for what is left.
        if (n == 0 && timeoutMs < 0) continue;
        if (timeoutMs >= 0) {
            const auto now = SteadyClock::now();
            if (n == 0 && now >= deadline) return kWaitTimeout;
            remaining = now >= deadline ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        }
    }
    bool signalled[kMaxHandles] = {};
    for (int k = 0; k < n; ++k)
        if (events[k].events & (EPOLLIN | EPOLLERR | EPOLLHUP)) signalled[events[k].data.u32] = true;
    int lowest = -1;
    for (int i = 0; i < count_; ++i) {
        if (ready) ready[i] = signalled[i];
        if (signalled[i] && lowest < 0) lowest = i;
    }
    if (lowest >= 0) return lowest;
    errno = EIO;  // ready, but for none of the conditions asked for
    return kWaitFailed;
}

void ResetEvent(WaitHandle handle) {
    if (handle < 0 || !MayBeEvent(handle) || !IsEvent(handle)) return;
    uint64_t value;
    // Non-blocking: reading an event that is not signalled returns at once.
    while (read(static_cast<int>(handle), &value, sizeof value) < 0 && errno == EINTR) {
    }
}

WaitHandle CreateStopEvent() {
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    MarkEvent(fd);
    return fd < 0 ? kNoWaitHandle : fd;
}

void SetStopEvent(WaitHandle event) {
    if (event < 0) return;
    const uint64_t one = 1;
    // write(2) is async-signal-safe; errno is kept for the interrupted code.
    const int saved = errno;
    while (write(static_cast<int>(event), &one, sizeof one) < 0 && errno == EINTR) {
    }
    errno = saved;
}

int LastSystemError() { return errno; }

std::string SystemErrorText(int code) {
    char buffer[512];
    // The GNU strerror_r returns the text, which need not be in buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    std::string s = text ? text : "";
    if (s.size() > 511) s.resize(511);
    return s;
}

}  // namespace norvane
