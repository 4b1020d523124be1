// The socket both UDP relays use: bound to LISTEN_PORT, sending to DEST_PORT,
// both on 127.0.0.1, from the command line "LISTEN_PORT DEST_PORT".
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// The bound socket, with the destination in to; -1 (after a message) when
// the arguments are wrong or the port cannot be bound.
inline int RelaySocket(int argc, char** argv, sockaddr_in& to) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s LISTEN_PORT DEST_PORT\n", argv[0]);
        return -1;
    }
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        std::perror("relay bind");
        return -1;
    }
    to = sockaddr_in{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
    return s;
}
