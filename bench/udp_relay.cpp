// The machine's own limit for the bridge benchmark: receive a datagram, send
// it on, nothing else. Blocking socket, one thread, default buffer sizes (the
// same sockets the router's bridge circuits use).
//   norvane_udp_relay LISTEN_PORT DEST_PORT   (both on 127.0.0.1)
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "udp_relay_socket.h"

int main(int argc, char** argv) {
    sockaddr_in to;
    const int s = RelaySocket(argc, argv, to);
    if (s < 0) return 1;
    unsigned char buffer[1518];
    for (;;) {
        const ssize_t n = recv(s, buffer, sizeof buffer, 0);
        if (n <= 0) continue;
        sendto(s, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
}
