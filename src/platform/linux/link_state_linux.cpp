// Link state on Linux: the device flags (administratively up and running,
// that is with carrier), and a netlink socket that hears every link change.
#include "platform/link_state.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace norvane {

WaitHandle OpenLinkStateWatch() {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return kNoWaitHandle;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return kNoWaitHandle;
    }
    return fd;
}

void DrainLinkStateWatch(WaitHandle watch) {
    // The messages only say that something changed; the states are asked for
    // afterwards. A buffer overrun (ENOBUFS) loses messages, not the answer.
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::recv(static_cast<int>(watch), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) continue;
        if (n < 0 && errno == ENOBUFS) continue;
        return;
    }
}

void CloseLinkStateWatch(WaitHandle watch) {
    if (watch != kNoWaitHandle) ::close(static_cast<int>(watch));
}

int DeviceLinkState(const std::string& captureDevice) {
    // The capture library names Linux devices by their interface names.
    if (captureDevice.empty() || captureDevice.size() >= IFNAMSIZ) return -1;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    ifreq request{};
    std::memcpy(request.ifr_name, captureDevice.c_str(), captureDevice.size());
    const int rc = ::ioctl(fd, SIOCGIFFLAGS, &request);
    ::close(fd);
    if (rc != 0) return -1;
    const auto flags = static_cast<unsigned>(request.ifr_flags);
    return (flags & IFF_UP) && (flags & IFF_RUNNING) ? 1 : 0;
}

}  // namespace norvane
