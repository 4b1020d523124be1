// The machine's own limit for the bridge benchmark: receive a datagram, send
// it on, nothing else. Blocking socket, one thread, default buffer sizes (the
// same sockets the router's bridge circuits use).
//   norvane_udp_relay LISTEN_PORT DEST_PORT   (both on 127.0.0.1)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s LISTEN_PORT DEST_PORT\n", argv[0]);
        return 2;
    }
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        std::perror("relay bind");
        return 1;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
    unsigned char buffer[1518];
    for (;;) {
        const ssize_t n = recv(s, buffer, sizeof buffer, 0);
        if (n <= 0) continue;
        sendto(s, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
}
