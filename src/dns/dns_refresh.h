// Periodic DNS look-up of bridge peers, so that they follow address changes.
#pragma once
#include <cstdint>

#include "link/udp_socket.h"
#include "sched/timer.h"

namespace norvane {

struct BridgePortState;

using DnsAnswerHandler = void (*)(Router& r, const uint8_t address[4], void* context);

struct PendingQuery {
    uint32_t id = 0;
    DnsAnswerHandler handler = nullptr;
    void* context = nullptr;
    PendingQuery* next = nullptr;
};

struct DnsState {
    UdpSocket DnsSocket;
    Ipv4SocketAddress DnsServer;
    bool haveServer = false;  // DnsServer was obtained; no query goes anywhere else
    PendingQuery* pending = nullptr;
    DnsState() = default;
    DnsState(const DnsState&) = delete;
    DnsState& operator=(const DnsState&) = delete;
    ~DnsState();
};

// Builds the type A query for host with the given identifier into out (at
// least 16 + strlen(host) + 2 bytes); returns its length.
int BuildDnsQuery(const char* host, uint16_t id, uint8_t* out, int capacity);
int SendDnsQuery(Router& r, const char* host, uint16_t id, void* context);
void PollPeerAddress(Router& r, Timer& timer, const char* name, void* context);
void ReadDnsResponse(Router& r);
// Parses one response of n bytes already in r.ReceiveBuffer from the server.
void HandleDnsResponse(Router& r, const uint8_t* data, int n);
void UpdatePeerAddress(Router& r, const uint8_t address[4], void* port);

// Opens DnsSocket and resolves the server, at the end of start-up.
void StartDns(Router& r);

}  // namespace norvane
