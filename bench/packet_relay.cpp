// The machine's own limit for the Ethernet benchmark: take each DECnet routing
// frame as it arrives on one interface and transmit it on the other at once.
// Blocking AF_PACKET sockets, one thread, no capture library, no buffering.
//   norvane_packet_relay IN_INTERFACE OUT_INTERFACE
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace {

constexpr unsigned short kRoutingType = 0x6003;

int Bound(const char* interface, unsigned short protocol) {
    const int s = socket(AF_PACKET, SOCK_RAW, htons(protocol));
    if (s < 0) return -1;
    sockaddr_ll a{};
    a.sll_family = AF_PACKET;
    a.sll_protocol = htons(protocol);
    a.sll_ifindex = static_cast<int>(if_nametoindex(interface));
    if (a.sll_ifindex == 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s IN_INTERFACE OUT_INTERFACE\n", argv[0]);
        return 2;
    }
    const int in = Bound(argv[1], kRoutingType);
    const int out = Bound(argv[2], 0);  // protocol 0: sends only, hears nothing
    if (in < 0 || out < 0) {
        std::perror("packet relay");
        return 1;
    }
    unsigned char buffer[1518];
    for (;;) {
        const ssize_t n = recv(in, buffer, sizeof buffer, 0);
        if (n > 0) send(out, buffer, static_cast<size_t>(n), 0);
    }
}
