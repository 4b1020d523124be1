/*
 * Gives tests a private network and small IPv4 UDP helpers. RunInFreshNetworkNamespace moves a
 * worker thread into a new namespace, brings its loopback up and runs the test body there. Sockets
 * the body opens on that thread belong to the new namespace, while the rest of the process stays
 * where it was.
 */
#include "support/netns.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace norvane::test {

namespace {

// The socket serves only as a handle for the interface ioctls. The flags are read first and added
// to, so those already set are kept.
bool LoopbackUp(std::string& why) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        why = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (ok) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
        ok = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    // The error text is taken before close, which may change errno.
    if (!ok) why = std::string("bringing lo up: ") + std::strerror(errno);
    close(fd);
    return ok;
}

}  // namespace

bool RunInFreshNetworkNamespace(const std::function<void()>& body, std::string& why) {
    if (geteuid() != 0) {
        why = "needs root to create a network namespace";
        return false;
    }
    bool ready = false;
    // unshare moves only the calling thread, hence a thread of its own: the test runner's thread
    // keeps its namespace. The captured references stay valid because the caller joins before it
    // returns.
    std::thread worker([&] {
        if (unshare(CLONE_NEWNET) != 0) {
            why = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
            return;
        }
        if (!LoopbackUp(why)) return;
        // Set before the body runs, so the result tells whether the namespace was ready, not how
        // the body fared.
        ready = true;
        body();
    });
    worker.join();
    return ready;
}

// With port 0 the system picks a free port, which LocalPort then tells.
int BindUdp(const char* ip, uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

uint16_t LocalPort(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
}

// True means the local system took the whole datagram, not that anyone received it.
bool SendUdp(int fd, const std::vector<uint8_t>& bytes, const char* ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
           static_cast<ssize_t>(bytes.size());
}

// A time-out, a failed poll and an error event without data all give false.
bool Readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN);
}

bool ReceiveUdp(int fd, Datagram& out, int timeoutMs) {
    if (!Readable(fd, timeoutMs)) return false;
    // Larger than any IPv4 UDP payload (65507 bytes), so no datagram is cut short. An empty
    // datagram also counts as received.
    uint8_t buffer[70000];
    sockaddr_in a{};
    socklen_t n = sizeof a;
    const ssize_t got = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&a), &n);
    if (got < 0) return false;
    out.bytes.assign(buffer, buffer + got);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    out.fromIp = text;
    out.fromPort = ntohs(a.sin_port);
    return true;
}

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

}  // namespace norvane::test
