// Periodic DNS look-up of bridge peers, so that they follow address changes.
#pragma once
#include <cstdint>
#include <vector>

#include "link/udp_socket.h"
#include "sched/timer.h"

namespace norvane {

struct BridgePortState;

// Called once per answer with the addresses of its A records (count >= 1), in
// the order the server gave them.
using DnsAnswerHandler = void (*)(Router& r, const uint8_t (*addresses)[4], int count, void* context);

// One per bridge circuit slot, for the latest query of that circuit. An answer
// is taken only while the query is outstanding, and only when it carries the
// query's identifier and repeats its question.
struct PendingQuery {
    uint32_t id = 0;  // slot in the low byte, a byte drawn at random per query in the high byte
    DnsAnswerHandler handler = nullptr;
    void* context = nullptr;
    PendingQuery* next = nullptr;
    std::vector<uint8_t> question;  // QNAME, QTYPE and QCLASS as sent
    bool outstanding = false;       // sent, and no answer taken yet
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
// Sends a new query for host on behalf of the circuit in slot; it replaces
// that slot's earlier query, whose answer is then no longer taken.
int SendDnsQuery(Router& r, const char* host, int slot, void* context);
void PollPeerAddress(Router& r, Timer& timer, const char* name, void* context);
// Reads one datagram; anything not from the configured server is dropped
// before it can cause a log line.
void ReadDnsResponse(Router& r);
// Parses one response of n bytes from the server.
void HandleDnsResponse(Router& r, const uint8_t* data, int n);
// Keeps the peer when its address is among the answers, else moves it to the first.
void UpdatePeerAddress(Router& r, const uint8_t (*addresses)[4], int count, void* port);

// Opens DnsSocket and resolves the server (without [dns] address, the
// system's first name server), at the end of start-up.
void StartDns(Router& r);

}  // namespace norvane
