#include "dns/dns_refresh.h"

#include <cstring>

#include "common/bytes.h"
#include "link/bridge_port.h"
#include "platform/name_server.h"
#include "platform/random.h"
#include "router.h"

namespace norvane {

namespace {

constexpr uint16_t kDnsServerPort = 53;
constexpr int kQueryBufferSize = 16 + 2 + 512;  // header, QTYPE, QCLASS and a long name
// The A records of one answer looked at; a 1518-byte datagram holds at most
// 94 of 16 bytes, far more than a peer's name has.
constexpr int kMaxAnswerAddresses = 32;

PendingQuery& PendingFor(Router& r, uint8_t slot) {
    for (PendingQuery* q = r.dns.pending; q; q = q->next)
        if ((q->id & 0xFF) == slot) return *q;
    auto* q = new PendingQuery;
    q->id = slot;
    q->next = r.dns.pending;
    r.dns.pending = q;
    return *q;
}

// The slot names the circuit; the random byte keeps a forger who knows the
// slot and the port from answering blindly. Should the system's source fail
// (not seen on the systems supported), the byte is 0 and the other checks
// still hold.
uint16_t NewQueryId(uint8_t slot) {
    uint8_t drawn = 0;
    if (!PlatformRandomBytes(&drawn, 1)) drawn = 0;
    return static_cast<uint16_t>(slot | drawn << 8);
}

// The end of the question that starts at p, or -1 when it runs past n.
// Compression is not expected in a question: every length byte is a length.
int SkipQuestion(const uint8_t* data, int n, int p) {
    if (n < p + 1) return -1;
    for (;;) {
        const int label = data[p];
        p += label + 1;
        if (n < p + 4) return -1;
        if (label == 0) return p + 4;
    }
}

uint8_t AsciiLower(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + ('a' - 'A')) : c; }

// Whether the length bytes at data repeat the question asked: the same
// labels, their letters in any case, and the same type and class.
bool SameQuestion(const std::vector<uint8_t>& asked, const uint8_t* data, int length) {
    if (length != static_cast<int>(asked.size()) || asked.size() < 5) return false;
    size_t p = 0;
    // asked is our own name, well formed, so p stays inside both.
    while (asked[p] != 0) {
        const size_t label = asked[p];
        if (data[p] != label) return false;
        for (size_t k = 1; k <= label; ++k)
            if (AsciiLower(data[p + k]) != AsciiLower(asked[p + k])) return false;
        p += label + 1;
    }
    return p + 5 == asked.size() && data[p] == 0 && std::memcmp(data + p + 1, &asked[p + 1], 4) == 0;
}

// The outstanding query that a response with this header and sole question
// answers, or none.
PendingQuery* AnsweredQuery(Router& r, const uint8_t* data, int questionEnd) {
    const uint16_t id = GetLe16(data);
    for (PendingQuery* q = r.dns.pending; q; q = q->next) {
        if (q->id != id) continue;
        return q->outstanding && SameQuestion(q->question, data + 12, questionEnd - 12) ? q : nullptr;
    }
    return nullptr;
}

}  // namespace

DnsState::~DnsState() {
    while (pending) {
        PendingQuery* next = pending->next;
        delete pending;
        pending = next;
    }
}

int BuildDnsQuery(const char* host, uint16_t id, uint8_t* out, int capacity) {
    size_t hostLength = std::strlen(host);
    // A trailing dot names the root, which the closing zero byte already is.
    if (hostLength > 0 && host[hostLength - 1] == '.') --hostLength;
    const int length = 16 + static_cast<int>(hostLength) + 2;
    if (hostLength > 255 || length > capacity) return 0;
    PutLe16(out, id);
    out[2] = 0x01;  // standard query, recursion desired
    out[3] = 0x00;
    PutBe16(out + 4, 1);
    PutBe16(out + 6, 0);
    PutBe16(out + 8, 0);
    PutBe16(out + 10, 0);
    int p = 12;
    size_t start = 0;
    while (hostLength > 0 && start <= hostLength) {
        size_t end = start;
        while (end < hostLength && host[end] != '.') ++end;
        out[p++] = static_cast<uint8_t>(end - start);
        std::memcpy(out + p, host + start, end - start);
        p += static_cast<int>(end - start);
        start = end + 1;
    }
    out[p++] = 0;
    PutBe16(out + p, 1);  // A
    PutBe16(out + p + 2, 1);  // IN
    return p + 4;
}

int SendDnsQuery(Router& r, const char* host, int slot, void* context) {
    static uint8_t query[kQueryBufferSize];
    const uint16_t id = NewQueryId(static_cast<uint8_t>(slot));
    const int length = BuildDnsQuery(host, id, query, sizeof query);
    if (length == 0) return 0;
    // The earlier query of this slot is given up, answered or not: a late
    // answer to it is not taken, the one to this query is.
    PendingQuery& pending = PendingFor(r, static_cast<uint8_t>(slot));
    pending.id = id;
    pending.handler = UpdatePeerAddress;
    pending.context = context;
    pending.question.assign(query + 12, query + length);
    pending.outstanding = false;
    // With a socket but no server address, refresh is inactive: nothing may
    // go to an address that was never obtained. Without a socket the send
    // fails locally and says so at every poll.
    if (r.dns.DnsSocket.socket != kNoSocket && !r.dns.haveServer) return 0;
    ReceivedPacket datagram;
    DescribeMessage(datagram, query, length);
    const int sent = SendDatagram(r, datagram, r.dns.DnsSocket, r.dns.DnsServer);
    pending.outstanding = sent == 1;
    return sent;
}

void PollPeerAddress(Router& r, Timer&, const char*, void* context) {
    auto* port = static_cast<CircuitPort*>(context);
    const auto& state = static_cast<BridgePortState&>(*port->state);
    SendDnsQuery(r, state.host.c_str(), port->circuit->slot, port);
}

void ReadDnsResponse(Router& r) {
    Ipv4SocketAddress sender;
    const int n = PlatformReceiveFrom(r.dns.DnsSocket.socket, r.ReceiveBuffer, sizeof r.ReceiveBuffer, sender);
    if (n < 0) {
        Log(r, 1, "Failed to read DNS response\n");
        return;
    }
    // Whoever else sends to this port is not heard at all, not even in the log.
    if (!r.dns.haveServer || !SameSocketAddress(sender, r.dns.DnsServer)) return;
    // A datagram larger than the buffer has been cut: it cannot be read whole.
    if (n == 0 || n > static_cast<int>(sizeof r.ReceiveBuffer)) {
        Log(r, 1, "Failed to read DNS response\n");
        return;
    }
    HandleDnsResponse(r, r.ReceiveBuffer, n);
}

void HandleDnsResponse(Router& r, const uint8_t* data, int n) {
    if (n < 12) {
        Log(r, 1, "Invalid DNS response ignored\n");
        return;
    }
    const int questions = GetBe16(data + 4);
    const int answers = GetBe16(data + 6);
    bool good = true;
    bool found = false;
    int p = 12;
    for (int q = 0; q < questions && good; ++q) {
        p = SkipQuestion(data, n, p);
        good = p >= 0;
    }
    // A server repeats the one question it answers.
    PendingQuery* query = good && questions == 1 ? AnsweredQuery(r, data, p) : nullptr;
    // Each answer's owner name is a 2-byte pointer to the question. The A
    // records are gathered first: the peer moves once per answer, whichever
    // order the server lists them in.
    uint8_t addresses[kMaxAnswerAddresses][4];
    int addressCount = 0;
    for (int a = 0; a < answers && good; ++a) {
        if (n < p + 12) {
            good = false;
            break;
        }
        const int rdLength = GetBe16(data + p + 10);
        if (n < p + 12 + rdLength) {
            good = false;
            break;
        }
        const int type = GetBe16(data + p + 2);
        const uint8_t* rdata = data + p + 12;
        p += 12 + rdLength;
        if (type == 1 && rdLength == 4) {
            found = true;
            if (addressCount < kMaxAnswerAddresses) std::memcpy(addresses[addressCount++], rdata, 4);
        }
    }
    // A response cut short may have lost the record of the current address:
    // nothing of it is taken.
    if (good && query && query->handler && addressCount > 0)
        query->handler(r, addresses, addressCount, query->context);
    // One answer per query: whatever follows it is not taken.
    if (query) query->outstanding = false;
    if (!good)
        Log(r, 1, "Invalid DNS response ignored\n");
    else if (!found)
        Log(r, 1, "DNS response without host address ignored\n");
}

void UpdatePeerAddress(Router& r, const uint8_t (*addresses)[4], int count, void* context) {
    auto* port = static_cast<CircuitPort*>(context);
    auto& state = static_cast<BridgePortState&>(*port->state);
    // A peer whose name has several addresses stays where it is while its
    // address is among them.
    for (int i = 0; i < count; ++i)
        if (SameSocketAddress(MakeIpv4SocketAddress(addresses[i], state.peerPort), state.peer)) return;
    Log(r, 0, "Changed IP address for %s\n", port->circuit->name.c_str());
    state.peer = MakeIpv4SocketAddress(addresses[0], state.peerPort);
}

void StartDns(Router& r) {
    if (!OpenUdpSocket(r, "DNS", r.dns.DnsSocket, 0, "DNS")) return;  // the reason is logged
    std::string name = r.config.dnsServer;
    if (name.empty()) {
        std::string source;
        if (!PlatformSystemNameServer(name, source)) {
            Log(r, 1, "No DNS server in %s, DNS refresh is inactive\n", source.c_str());
            return;
        }
        Log(r, 0, "DNS server from %s: %s\n", source.c_str(), name.c_str());
    }
    Ipv4SocketAddress server;
    if (!LookUpHost(r, name.c_str(), kDnsServerPort, server)) {
        Log(r, 1, "DNS server %s cannot be resolved, DNS refresh is inactive\n", name.c_str());
        return;
    }
    r.dns.DnsServer = server;
    r.dns.haveServer = true;
    r.dnsHandle = r.dns.DnsSocket.event;
}

}  // namespace norvane
