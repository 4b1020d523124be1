// Writes the seed corpora: valid inputs of every kind for each fuzz target,
// from which the fuzzer mutates. Usage: make_seeds <corpus folder>; it writes
// <folder>/<target>/seed-<name> and leaves other files alone.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "router_harness.h"
#include "support/hostile_frames.h"

using namespace norvane::hostile;
using norvane::fuzz::Script;

namespace {

// Set once by main from the command line before a seed function runs; Write builds each path from
// it.
std::string root;

// Both mkdir results are ignored on purpose: a folder that already exists is fine, and one that
// cannot be made shows up when fopen fails. mkdir makes one level only, so the parent of root must
// exist. A seed of the same name is overwritten.
void Write(const std::string& target, const std::string& name, const Bytes& bytes) {
    const std::string dir = root + "/" + target;
    mkdir(root.c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    FILE* f = std::fopen((dir + "/seed-" + name).c_str(), "wb");
    if (!f) {
        std::perror(dir.c_str());
        return;
    }
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Copies the text byte for byte with no terminating zero, so line ends reach the target just as
// written.
void WriteText(const std::string& target, const std::string& name, const std::string& text) {
    Write(target, name, Bytes(text.begin(), text.end()));
}

constexpr int A = norvane::fuzz::kOwnArea, N = norvane::fuzz::kOwnNode;
// Passed as the fourth argument of Message. Data packets here use ToOwn; hellos and routing
// messages use ToRouters or ToLevel2.
enum { ToOwn = 0, ToRouters = 1, ToLevel2 = 2, ToEndNodes = 3 };

// The router list of a hello that has already heard this router: priority 64, with the top bit
// marking the two-way state. A hello with an empty list shows one-way contact only.
const std::vector<RsEntry> kListsUs = {{A, N, 0x80 | 64}};

// 0x7FFF is 31 hops in the upper five bits and cost 1023 in the lower ten (31 * 1024 + 1023),
// DECnet's mark for no route. Callers then overwrite the few entries that are reachable.
std::vector<uint16_t> Unreachable(int n) { return std::vector<uint16_t>(static_cast<size_t>(n), 0x7FFF); }

// A neighbour router 1.20 comes up on circuit 0 and teaches routes to nodes
// 40..42 and to areas 5 and 7; an end node 1.30 comes up beside it.
void BringUp(Script& s, int level) {
    // In a DECnet hello, router type 1 is Level 2 and type 2 is Level 1.
    const int type = level == 2 ? 1 : 2;
    // The order matters: the empty list introduces the neighbour, the second hello confirms
    // two-way contact, and only then do its routing messages come from a router that is known.
    s.Message(0, A, 20, ToRouters, RouterHello(A, 20, type, 64, 15, {}));
    s.Message(0, A, 20, ToRouters, RouterHello(A, 20, type, 64, 15, kListsUs));
    s.Message(0, A, 30, ToRouters, EndnodeHello(A, 30, 30));
    std::vector<uint16_t> l1 = Unreachable(32);
    // This block starts at node 0, so the index is the node number; the neighbour reports itself
    // at no hops and no cost.
    l1[20] = Entry(0, 0);
    s.Message(0, A, 20, ToRouters, RoutingMessageBytes(7, A, 20, 0, l1));
    std::vector<uint16_t> block32 = Unreachable(32);
    // This block starts at node 32, so node 40 sits at index 8.
    block32[40 - 32] = Entry(1, 2);
    block32[41 - 32] = Entry(2, 7);
    // Just inside the limits: one more hop makes 31, which means unreachable.
    block32[42 - 32] = Entry(30, 1020);
    s.Message(0, A, 20, ToRouters, RoutingMessageBytes(7, A, 20, 32, block32));
    // A Level 1 run gets no area routes, so the later packet to area 5 meets a different table at
    // each level.
    if (level == 2) {
        std::vector<uint16_t> areas = Unreachable(63);
        // Area messages start at area 1, not 0, hence the index one below the area number.
        areas[A - 1] = Entry(0, 0);
        areas[5 - 1] = Entry(1, 4);
        areas[7 - 1] = Entry(3, 12);
        s.Message(0, A, 20, ToRouters, RoutingMessageBytes(9, A, 20, 1, areas));
    }
    s.Tick(2);
}

void RouterSeeds() {
    const Bytes data = {'h', 'e', 'l', 'l', 'o'};
    for (int level : {1, 2}) {
        const std::string l = "l" + std::to_string(level);
        Script s;
        s.Reset(level);
        BringUp(s, level);
        // Data through the router: end node to a node behind 1.20, both formats,
        // to another area, to an unknown node with and without return request,
        // a returned packet and a looping one.
        s.Message(0, A, 30, ToOwn, ShortData(0x02, A, 40, A, 30, 3, data));
        // In the flag byte, 0x02 is the short format and 0x06 the long one; 0x08 asks for return
        // to sender and 0x10 marks a packet being returned. So 0x0E is long with a return request,
        // and 0x16 below is long and on its way back.
        s.Message(0, A, 30, ToOwn, LongData(0x0E, A, 40, A, 30, 3, data));
        s.Message(0, A, 30, ToOwn, LongData(0x26, 0, 41, 0, 30, 0, data));
        s.Message(0, A, 30, ToOwn, ShortData(0x0A, 5, 7, A, 30, 1, data));
        s.Message(0, A, 30, ToOwn, ShortData(0x0A, A, 600, A, 30, 1, data));
        s.Message(0, A, 30, ToOwn, ShortData(0x02, A, 600, A, 30, 1, data));
        s.Message(0, A, 20, ToOwn, LongData(0x16, A, 30, A, 40, 40, data));
        s.Message(0, A, 30, ToOwn, ShortData(0x02, A, 40, A, 30, 31, data));
        s.Message(0, A, 30, ToOwn, ShortData(0x02, A, N, A, 30, 1, data));
        s.Tick(200);  // the full table goes out, the end node expires, 1.20 too
        Write("router", "bringup-forward-" + l, s.bytes);

        Script t;
        t.Reset(level);
        BringUp(t, level);
        t.Tick(600);  // T1 and BCT1
        Write("router", "bringup-long-" + l, t.bytes);
    }
    {
        // 36 routers of rising priority: the router part fills and evicts.
        Script s;
        s.Reset(2);
        // Nodes 100 to 135 with priorities 10 to 45, alternating between the two circuits. Each
        // newcomer outranks all before it, so once the router part is full there is always a lower
        // one to evict.
        for (int i = 0; i < 36; ++i)
            s.Message(i & 1, A, 100 + i, ToRouters, RouterHello(A, 100 + i, 1, static_cast<uint8_t>(10 + i), 15, kListsUs));
        // Priority 5 is below all the others, so this one arrives at a full part with nobody to
        // displace.
        s.Message(0, A, 200, ToRouters, RouterHello(A, 200, 1, 5, 15, {}));
        s.Tick(50);
        Write("router", "routers-evict", s.bytes);
    }
    {
        // 1030 end nodes: the end-node part fills and refuses, then expires.
        Script s;
        s.Reset(2);
        // Node numbers end at 1023, so the last seven hellos (i from 1023 to 1029) move to area 2
        // and start again at nodes 1 to 7, which keeps every sender distinct. The run through the
        // own area also includes the router's own address.
        for (int i = 0; i < 1030; ++i)
            s.Message(i & 1, A, 1 + (i % 1023), ToRouters, EndnodeHello(i < 1023 ? A : 2, 1 + (i % 1023), 5));
        s.Tick(20);
        Write("router", "endnodes-full", s.bytes);
    }
    {
        // Odd but well-formed: padding, hellos of other levels and areas,
        // unsupported version, hello claiming our own address, strangers'
        // routing messages, a Level 2 router in another area.
        Script s;
        s.Reset(2);
        // The top bit marks padding and the low seven bits give its length, counting this byte: 3.
        // The real hello begins right after it.
        Bytes padded = {0x83, 0, 0};
        const Bytes hello = RouterHello(A, 21, 1, 64, 15, kListsUs);
        padded.insert(padded.end(), hello.begin(), hello.end());
        s.Message(1, A, 21, ToRouters, padded);
        Bytes v = RouterHello(A, 22, 2, 64, 15, kListsUs);
        // Bytes 1 to 3 hold the version, so this changes its middle number.
        v[2] = 1;
        s.Message(1, A, 22, ToRouters, v);
        s.Message(1, A, N, ToRouters, RouterHello(A, N, 1, 64, 15, kListsUs));
        s.Message(1, A, N, ToRouters, EndnodeHello(A, N, 15));
        s.Message(1, 9, 3, ToLevel2, RouterHello(9, 3, 1, 64, 15, kListsUs));
        std::vector<uint16_t> areas = Unreachable(63);
        areas[9 - 1] = Entry(0, 0);
        s.Message(1, 9, 3, ToLevel2, RoutingMessageBytes(9, 9, 3, 1, areas));
        // Node 77 has sent no hello; the message itself is well formed, so only its sender is out
        // of place.
        s.Message(1, A, 77, ToRouters, RoutingMessageBytes(7, A, 77, 0, Unreachable(32)));
        Bytes bad = RoutingMessageBytes(7, A, 21, 0, Unreachable(32));
        // The last byte is the high half of the checksum. Node 21 sent its hello above, so the
        // checksum is what is wrong here, not the sender.
        bad.back() ^= 0x55;
        s.Message(1, A, 21, ToRouters, bad);
        s.Message(1, A, 21, ToRouters, {0x01});
        s.Message(1, A, 21, ToRouters, {0x0F, 1, 2});
        s.Tick(5);
        Write("router", "odd-messages", s.bytes);
    }
    {
        Script s;  // raw frames: short, wrong type, wrong length word, fill
        Bytes f = EthernetFrame(AllRoutersMac(), NodeMac(A, 20), RouterHello(A, 20, 1, 64, 15, {}));
        s.Frame(0, f);
        // Zero fill after the message, as on short Ethernet frames; the length word still gives
        // the true length.
        f.resize(f.size() + 40, 0);
        s.Frame(0, f);
        Bytes g = f;
        // Byte 14 is the low half of the length word, which now claims at least 255 bytes, more
        // than the frame holds.
        g[14] = 0xFF;
        s.Frame(0, g);
        // Starts again from the good frame so that each variant has a single fault. Byte 13 then
        // turns type 0x6003 into 0x6002.
        g = f;
        g[13] = 0x02;
        s.Frame(0, g);
        // Fourteen header bytes and one more: the frame ends in the middle of the length word.
        s.Frame(0, Bytes(f.begin(), f.begin() + 15));
        s.Tick(1);
        Write("router", "raw-frames", s.bytes);
    }
}

void ConfigSeeds() {
    WriteText("config", "ethernet", "[node]\naddress=1.11\nlevel=2\npriority=64\n[ethernet]\ninterface=eth0\ncost=3\n");
    WriteText("config", "status", "[node]\naddress=1.11\n[bridge]\naddress=h:1\nport=2\n[status]\nport=8080\naddress=0.0.0.0\n[STATUS]\naddress=x\n");
    WriteText("config", "bridge-dns",
              "[node]\r\naddress=1.11\r\n[bridge]\r\naddress=127.0.0.1:4000\r\nport=4001\r\ncost=5\r\n"
              "[dns]\r\naddress=127.0.0.1\r\npoll=60\r\n");
    // Blanks around the equals sign, addresses with one and three parts, a priority too big for a
    // byte, a header with a trailing blank, words where numbers belong, and an unknown section.
    WriteText("config", "errors",
              "junk\n[NODE]\nlevel = 1\naddress=15\naddress=1.5.7\npriority=300\n[node] \n[Ethernet]\ncost=abc\n"
              "[bridge]\naddress=gw\nport=x\n[DNS]\npoll=0\n[unknown]\nkey=value\n");
    // The highest DECnet address: six bits of area, ten of node.
    std::string many = "[node]\naddress=63.1023\n";
    // Nine Ethernet sections at even i and nine bridges at odd i. The interface number wraps at
    // ten, so i = 10 names eth0 a second time.
    for (int i = 0; i < 18; ++i) many += (i % 2 ? "[bridge]\naddress=h" + std::to_string(i) + ":1\nport=2\n"
                                               : "[ethernet]\ninterface=eth" + std::to_string(i % 10) + "\n");
    WriteText("config", "seventeen", many);
    // Sizes around the limits fuzz_config checks: 100 characters against 79 for a circuit name,
    // 600 against 511 for the DNS server. The [node] after the x's ends a long line instead of
    // starting one, and the y's make a line of 78.
    WriteText("config", "long-line",
              "[node]\naddress=1.1\n[ethernet]\ninterface=" + std::string(100, 'x') + "[node]\n" +
                  std::string(78, 'y') + "\n[dns]\naddress=" + std::string(600, 'd') + "\npoll=1\n");
}

// The identifier goes low byte first, so 1 gives the bytes 01 00 that the fuzz target's query
// carries; the counts are in network order. 0x81 0x80 marks a response without error.
Bytes DnsHeader(uint16_t id, uint16_t qd, uint16_t an) {
    return {static_cast<uint8_t>(id & 0xFF), static_cast<uint8_t>(id >> 8), 0x81, 0x80,
            static_cast<uint8_t>(qd >> 8), static_cast<uint8_t>(qd & 0xFF),
            static_cast<uint8_t>(an >> 8), static_cast<uint8_t>(an & 0xFF), 0, 0, 0, 0};
}

// The question the fuzz target's query asks: 127.0.0.1 as four labels, A, IN.
void AddQuestion(Bytes& b) {
    const Bytes q = {3, '1', '2', '7', 1, '0', 1, '0', 1, '1', 0, 0, 1, 0, 1};
    b.insert(b.end(), q.begin(), q.end());
}

void AddAnswer(Bytes& b, uint16_t type, const Bytes& rdata) {
    // 0xC0 0x0C points to offset 12, the name right after the 12-byte header, so AddQuestion must
    // be called first. Then come type, class IN, a lifetime of 3600 seconds and the data length.
    const Bytes head = {0xC0, 0x0C, static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type & 0xFF), 0, 1,
                        0, 0, 0x0E, 0x10, static_cast<uint8_t>(rdata.size() >> 8),
                        static_cast<uint8_t>(rdata.size() & 0xFF)};
    b.insert(b.end(), head.begin(), head.end());
    b.insert(b.end(), rdata.begin(), rdata.end());
}

void DnsSeeds() {
    Bytes a = DnsHeader(1, 1, 1);
    AddQuestion(a);
    AddAnswer(a, 1, {127, 0, 0, 2});
    Write("dns", "a-record", a);
    Bytes c = DnsHeader(1, 1, 3);
    AddQuestion(c);
    // An alias record, www followed by a pointer to the question's name; the reader has to step
    // over it to reach the addresses.
    AddAnswer(c, 5, {3, 'w', 'w', 'w', 0xC0, 0x0C});
    AddAnswer(c, 1, {127, 0, 0, 3});
    AddAnswer(c, 1, {127, 0, 0, 1});
    Write("dns", "cname-two-a", c);
    Bytes six = DnsHeader(1, 1, 1);
    AddQuestion(six);
    AddAnswer(six, 28, Bytes(16, 0));
    Write("dns", "aaaa", six);
    Bytes nx = DnsHeader(1, 1, 0);
    // The low four bits are the response code; 3 means the name does not exist.
    nx[3] = 0x83;
    AddQuestion(nx);
    Write("dns", "name-error", nx);
    Bytes cut = a;
    // Drops half of the four address bytes while the data length still says 4.
    cut.resize(cut.size() - 2);
    Write("dns", "truncated", cut);
    Write("dns", "other-id", [] {
        // Identifier 7 matches no outstanding query, though the rest is a good answer.
        Bytes b = DnsHeader(7, 1, 1);
        AddQuestion(b);
        AddAnswer(b, 1, {127, 0, 0, 9});
        return b;
    }());
}

void RoutingMessageSeeds() {
    std::vector<uint16_t> block = Unreachable(32);
    block[0] = Entry(0, 0);
    block[5] = Entry(2, 6);
    Write("routing_message", "level1", RoutingMessageBytes(7, A, 20, 0, block));
    // Covers 992 to 1023, ending exactly at the highest node.
    Write("routing_message", "level1-top", RoutingMessageBytes(7, A, 20, 992, Unreachable(32)));
    // Covers 1010 to 1041, running 18 past the highest node.
    Write("routing_message", "level1-past-end", RoutingMessageBytes(7, A, 20, 1010, Unreachable(32)));
    std::vector<uint16_t> areas = Unreachable(63);
    areas[4] = Entry(1, 4);
    Write("routing_message", "level2", RoutingMessageBytes(9, A, 20, 1, areas));
    // Covers areas 60 to 69, while the highest is 63.
    Write("routing_message", "level2-past-end", RoutingMessageBytes(9, A, 20, 60, Unreachable(10)));
    Write("routing_message", "empty", {7, 20, 4, 0, 1, 0});  // no segment, checksum 1
    // Two segments back to back.
    Bytes two = {7, 20, 4, 0};
    for (uint16_t start : {3, 900}) {
        // Builds a whole message for each segment and keeps only its middle, without the 4-byte
        // header and 2-byte checksum: count, start and two entries, 8 bytes.
        const Bytes seg = RoutingMessageBytes(7, A, 20, start, {Entry(1, 1), Entry(4, 9)});
        two.insert(two.end(), seg.begin() + 4, seg.end() - 2);
    }
    // Holds the checksum's place so that ChecksumOf sees the message at its final length; the sum
    // is then stored low byte first.
    two.push_back(0);
    two.push_back(0);
    const uint16_t sum = ChecksumOf(two);
    two[two.size() - 2] = static_cast<uint8_t>(sum & 0xFF);
    two[two.size() - 1] = static_cast<uint8_t>(sum >> 8);
    Write("routing_message", "two-segments", two);
}

void HttpRequestSeeds() {
    WriteText("http_request", "get-status", "GET /status.json HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nAccept: */*\r\n\r\n");
    WriteText("http_request", "get-route", "GET /routes/1.5 HTTP/1.0\r\n\r\n");
    WriteText("http_request", "browser",
              "GET / HTTP/1.1\r\nHost: localhost:8080\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\n"
              "Accept: text/html,application/xhtml+xml;q=0.9\r\nAccept-Language: en-GB,en;q=0.5\r\n"
              "Connection: keep-alive\r\n\r\n");
    WriteText("http_request", "post", "POST /status.json HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc");
    // No blank line ends the head, so the request is still incomplete.
    WriteText("http_request", "unfinished", "GET /areas/2 HTTP/1.1\r\nHost: x\r\n");
    WriteText("http_request", "head", "HEAD / HTTP/1.1\r\nHost: x\r\n\r\n");
    WriteText("http_request", "bare-line-feeds", "GET /metrics HTTP/1.0\nHost: x\n\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    root = argv[1];
    RouterSeeds();
    ConfigSeeds();
    DnsSeeds();
    RoutingMessageSeeds();
    HttpRequestSeeds();
    return 0;
}
