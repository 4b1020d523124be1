// Load generator for the forwarding and idle benchmarks over bridge circuits.
//
// It plays two end nodes, 1.10 and 1.20, each on its own UDP bridge circuit
// to one norvane process on loopback. Each end node sends end-node hellos, so
// the router holds an adjacency to both; then 1.10 sends short-format data
// packets to 1.20 through the router: steadily, and in bursts of 16 back to
// back every 160 and 320 us. The same generator, in the same run, measures a
// minimal UDP relay (receive, send on) as the machine's own limit, and a relay
// that sends each run of equal sizes with UDP_SEGMENT as the floor, and prints
// the router's figures as ratios to the first. Each round measures all three,
// the one that goes first rotating from round to round; the tables give the
// median of the rounds' ratios and their spread (lowest to highest).
//
// Mixed load (bridges): a router with four bridge circuits; 1.10 sends a probe
// of 500 packets/s to 1.20 while 1.30 streams 20,000 packets/s to 1.40, and
// the probe's latency is compared with the same probe without the stream.
//
//   norvane_loadgen --norvane PATH --relay PATH [options]
//
// Options (defaults in brackets):
//   --base-port N       first of five UDP ports used on 127.0.0.1 [47600]
//   --trial-ms N        length of one rate trial [500]
//   --rounds N          rounds, each measuring relays and router; medians reported [7]
//   --gso-relay PATH    the UDP_SEGMENT relay (bridges), measured beside --relay
//   --data-bytes N      data bytes per packet (at least 20) [64]
//   --latency-rate N    packets per second for the latency figures [10000]
//   --latency-ms N      length of the latency run [3000]
//   --cpu-rate N        packets per second for the CPU-per-packet run [100000]
//   --cpu-ms N          length of the CPU-per-packet and burst runs [2000]
//   --mixed-ms N        length of each mixed-load probe run, 0 to skip [4000]
//   --idle-seconds N    idle measurement length, 0 to skip [60]
//   --skip-forwarding   only the idle measurement
//   --verbose           print every rate trial
//   --no-realtime       leave priorities and CPUs alone (by default the router
//                       or relay and the generator's threads (two, four in the
//                       mixed load) each run on a CPU of their own, last CPUs
//                       first, at SCHED_FIFO 10)
//   --no-search         skip the rate search: only the latency runs, whose
//                       rate and length then set a steady load to profile
//   --status-port N     norvane runs with [status] on 127.0.0.1:N and a client
//                       fetches its /status.json once a second throughout
//                       (bridges only), to show what the status page costs
//   --ethernet GA GB NS RA RB
//                       Ethernet instead of bridges: the generator (run inside
//                       the namespace holding GA and GB) sends on GA and hears
//                       on GB; norvane (eth0, eth1) and the packet relay
//                       (RA to RB) run in namespace NS. No idle measurement.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/bytes.h"
#include "link/station_address.h"

namespace {

using norvane::EncodeStationAddress;
using norvane::GetLe16;
using norvane::PutLe16;
using norvane::SingleNode;
using norvane::StationAddress;

constexpr uint32_t kMagic = 0x4E56424Eu;  // "NVBN"
constexpr int kArea = 1;
const StationAddress kRouter{SingleNode, kArea, 1};
const StationAddress kSender{SingleNode, kArea, 10};
const StationAddress kReceiver{SingleNode, kArea, 20};
const StationAddress kStreamer{SingleNode, kArea, 30};  // the mixed load's stream, to kSink
const StationAddress kSink{SingleNode, kArea, 40};
const StationAddress kAllRouters{norvane::AllRouters, 0, 0};

struct Options {
    std::string norvane;
    std::string relay;
    std::string gsoRelay;
    int basePort = 47600;
    int trialMs = 500;
    int rounds = 7;
    int dataBytes = 64;
    int latencyRate = 10000;
    int latencyMs = 3000;
    int cpuRate = 100000;
    int cpuMs = 2000;
    int mixedMs = 4000;
    int idleSeconds = 60;
    bool forwarding = true;
    bool verbose = false;
    bool search = true;  // false: no rate search, only the latency runs (for profiling)
    bool realtime = true;
    int statusPort = 0;  // nonzero: [status] on this port, polled every second
    // Ethernet mode: the generator runs in a namespace holding ifA and ifB,
    // veth peers of two interfaces in namespace netns where the router and
    // the capture relay run.
    bool ethernet = false;
    std::string ifA, ifB, netns, routerIfA, routerIfB;
};

int64_t NowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The measured process and the generator's two threads each get a CPU of
// their own and a real-time priority, so that the other work of the machine
// does not decide the figures. Relay and router get the same treatment.
bool gRealtime = true;
int CpuFor(int role) {  // 0 target, 1 sender, 2 receiver, 3 stream, 4 stream sink
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n >= 4 ? static_cast<int>(n - 1 - role) : -1;
}

void Isolate(pid_t pid, int role) {
    if (!gRealtime) return;
    const int cpu = CpuFor(role);
    if (cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        sched_setaffinity(pid, sizeof set, &set);
    }
    sched_param p{};
    p.sched_priority = 10;
    if (sched_setscheduler(pid, SCHED_FIFO, &p) != 0) {
        static bool told = false;
        if (!told) std::fprintf(stderr, "loadgen: no real-time priority (%s); figures will be noisier\n",
                                std::strerror(errno));
        told = true;
    }
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

int BoundSocket(int port) {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return -1;
    sockaddr_in a = Loopback(port);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    // The generator must not be the one that loses packets.
    const int big = 32 * 1024 * 1024;
    setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
    setsockopt(s, SOL_SOCKET, SO_SNDBUFFORCE, &big, sizeof big);
    return s;
}

// A raw socket on an interface: protocol 0 sends only, 0x6003 also hears.
int PacketSocket(const std::string& interface, uint16_t protocol) {
    const int s = socket(AF_PACKET, SOCK_RAW, htons(protocol));
    if (s < 0) return -1;
    sockaddr_ll a{};
    a.sll_family = AF_PACKET;
    a.sll_protocol = htons(protocol);
    a.sll_ifindex = static_cast<int>(if_nametoindex(interface.c_str()));
    if (a.sll_ifindex == 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    const int big = 32 * 1024 * 1024;
    setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
    setsockopt(s, SOL_SOCKET, SO_SNDBUFFORCE, &big, sizeof big);
    return s;
}

std::vector<uint8_t> Frame(const StationAddress& dst, const StationAddress& src,
                           const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> f(16 + payload.size(), 0);
    EncodeStationAddress(dst, f.data());
    EncodeStationAddress(src, f.data() + 6);
    f[12] = 0x60;
    f[13] = 0x03;
    PutLe16(f.data() + 14, static_cast<uint16_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), f.begin() + 16);
    return f;
}

std::vector<uint8_t> EndnodeHello(const StationAddress& who) {
    std::vector<uint8_t> m(32, 0);
    m[0] = 0x0D;  // end-node hello
    m[1] = 2;     // version 2.0.0
    EncodeStationAddress(who, &m[4]);
    m[10] = 3;  // end node
    PutLe16(&m[11], 1498);
    PutLe16(&m[28], 60);  // T3: the generator repeats its hello every 10 s
    return Frame(kAllRouters, who, m);
}

// A short-format data packet from kSender to kReceiver, addressed on the
// frame to the router. Data: magic, trial, sequence, send time, fill.
struct DataTemplate {
    std::vector<uint8_t> frame;
    size_t dataOffset = 0;
};

DataTemplate DataFrame(int dataBytes, const StationAddress& from = kSender, const StationAddress& to = kReceiver) {
    std::vector<uint8_t> m(6 + static_cast<size_t>(dataBytes), 0xA5);
    m[0] = 0x02;
    PutLe16(&m[1], norvane::NodeAddress16(to));
    PutLe16(&m[3], norvane::NodeAddress16(from));
    m[5] = 0;  // visits
    return DataTemplate{Frame(kRouter, from, m), 16 + 6};
}

void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void Put64(uint8_t* p, int64_t v) { std::memcpy(p, &v, 8); }
uint32_t Get32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
int64_t Get64(const uint8_t* p) {
    int64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// What the receiving end node hears: counts the data of the current trial
// and, when asked, each packet's one-way time.
struct Receiver {
    int socket = -1;
    std::atomic<uint32_t> trial{0};
    std::atomic<uint64_t> received{0};
    std::atomic<uint64_t> duplicates{0};
    std::atomic<uint64_t> other{0};  // hellos, routing messages, stray data
    std::atomic<bool> stop{false};
    std::vector<uint8_t> seen;
    std::vector<int64_t> latency;
    bool recordLatency = false;

    void Run() {
        Isolate(0, 2);
        uint8_t buf[2048];
        while (!stop.load(std::memory_order_relaxed)) {
            const ssize_t n = recv(socket, buf, sizeof buf, 0);
            const int64_t now = NowNs();
            if (n <= 0) continue;
            const uint32_t current = trial.load(std::memory_order_acquire);
            if (n < 16 + 21 + 20 || buf[12] != 0x60 || buf[13] != 0x03) {
                other.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            const uint8_t flags = buf[16];
            size_t data;
            if (flags & 1) {
                other.fetch_add(1, std::memory_order_relaxed);
                continue;
            } else if ((flags & 7) == 2) {
                data = 16 + 6;  // as sent: the relay passes the frame through
            } else if ((flags & 7) == 6) {
                data = 16 + 21;  // re-encoded by the router in long format
            } else {
                other.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            if (Get32(buf + data) != kMagic || Get32(buf + data + 4) != current || current == 0) {
                other.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            const uint32_t seq = Get32(buf + data + 8);
            if (seq >= seen.size()) continue;
            if (seen[seq]) {
                duplicates.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            seen[seq] = 1;
            if (recordLatency) latency[seq] = now - Get64(buf + data + 12);
            received.fetch_add(1, std::memory_order_relaxed);
        }
    }
};

struct TrialResult {
    double target = 0;
    double achieved = 0;  // what the generator managed to send
    uint64_t sent = 0;
    uint64_t received = 0;
    bool lossless() const { return received == sent; }
    bool generatorLimited() const { return achieved < 0.97 * target; }
};

class Generator {
public:
    Generator(const Options& o) : o_(o), data_(DataFrame(o.dataBytes)) {}

    bool Open() {
        if (o_.ethernet) {
            sendSocket_ = PacketSocket(o_.ifA, 0);
            rx_.socket = PacketSocket(o_.ifB, 0x6003);
            if (sendSocket_ < 0 || rx_.socket < 0) {
                std::fprintf(stderr, "loadgen: cannot open packet sockets on %s and %s\n",
                             o_.ifA.c_str(), o_.ifB.c_str());
                return false;
            }
        } else {
            sendSocket_ = BoundSocket(o_.basePort);
            rx_.socket = BoundSocket(o_.basePort + 1);
            if (sendSocket_ < 0 || rx_.socket < 0) {
                std::fprintf(stderr, "loadgen: cannot bind ports %d and %d\n", o_.basePort,
                             o_.basePort + 1);
                return false;
            }
        }
        timeval tv{0, 100000};
        setsockopt(rx_.socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        const size_t capacity = 8u * 1000 * 1000;
        rx_.seen.assign(capacity, 0);
        rx_.latency.assign(capacity, 0);
        thread_ = std::thread([this] { rx_.Run(); });
        return true;
    }

    void Close() {
        rx_.stop = true;
        if (thread_.joinable()) thread_.join();
    }

    // Hellos of both end nodes, each from its own bridge socket.
    void SendHellos(int inPortA, int inPortB) {
        const auto a = EndnodeHello(kSender);
        const auto b = EndnodeHello(kReceiver);
        if (o_.ethernet) {
            send(sendSocket_, a.data(), a.size(), 0);
            send(rx_.socket, b.data(), b.size(), 0);
            return;
        }
        sockaddr_in toA = Loopback(inPortA);
        sockaddr_in toB = Loopback(inPortB);
        sendto(sendSocket_, a.data(), a.size(), 0, reinterpret_cast<sockaddr*>(&toA), sizeof toA);
        if (inPortB > 0)
            sendto(rx_.socket, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&toB), sizeof toB);
    }

    // Waits until data sent to inPort comes out at the receiver.
    bool WaitUntilForwarding(int inPort, int inPortB, int timeoutMs) {
        const int64_t end = NowNs() + static_cast<int64_t>(timeoutMs) * 1000000;
        while (NowNs() < end) {
            SendHellos(inPort, inPortB);
            SleepMs(50);
            TrialResult t = Trial(inPort, 200, 10, false);
            if (t.received > 0) return true;
        }
        return false;
    }

    // Sends `packets` data packets at `rate` per second to inPort, in groups
    // of `burst` back to back, and counts what arrives.
    TrialResult Trial(int inPort, double rate, uint64_t packets, bool latency, int burst = 1) {
        packets = std::min<uint64_t>(packets, rx_.seen.size());
        rx_.trial.store(0, std::memory_order_release);
        SleepMs(5);
        std::fill(rx_.seen.begin(), rx_.seen.begin() + static_cast<long>(packets), 0);
        rx_.received = 0;
        rx_.duplicates = 0;
        rx_.recordLatency = latency;
        const uint32_t trial = ++trialCounter_;
        rx_.trial.store(trial, std::memory_order_release);

        constexpr int kBatch = 32;
        std::vector<std::vector<uint8_t>> frames(kBatch, data_.frame);
        for (auto& f : frames) {
            Put32(f.data() + data_.dataOffset, kMagic);
            Put32(f.data() + data_.dataOffset + 4, trial);
        }
        sockaddr_in to = Loopback(inPort);
        mmsghdr msgs[kBatch];
        iovec iov[kBatch];
        for (int i = 0; i < kBatch; ++i) {
            iov[i] = iovec{frames[i].data(), frames[i].size()};
            msgs[i] = mmsghdr{};
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
            if (!o_.ethernet) {
                msgs[i].msg_hdr.msg_name = &to;
                msgs[i].msg_hdr.msg_namelen = sizeof to;
            }
        }

        const double groupNs = 1e9 * burst / rate;
        const int64_t start = NowNs();
        uint64_t next = 0;
        while (next < packets) {
            int64_t now = NowNs();
            const int64_t due = start + static_cast<int64_t>(static_cast<double>(next / burst) * groupNs);
            if (now < due) {
                if (due - now > 200000) {
                    timespec ts{0, due - now - 100000};
                    nanosleep(&ts, nullptr);
                }
                continue;
            }
            // Every packet whose time has come, in one call.
            const uint64_t dueCount =
                (static_cast<uint64_t>(static_cast<double>(now - start) / groupNs) + 1) * static_cast<uint64_t>(burst);
            int batch = static_cast<int>(std::min<uint64_t>({dueCount - next, packets - next,
                                                             static_cast<uint64_t>(kBatch)}));
            if (batch < 1) batch = 1;
            now = NowNs();
            for (int i = 0; i < batch; ++i) {
                Put32(frames[i].data() + data_.dataOffset + 8, static_cast<uint32_t>(next + i));
                Put64(frames[i].data() + data_.dataOffset + 12, now);
            }
            int done = 0;
            while (done < batch) {
                const int k = sendmmsg(sendSocket_, msgs + done, static_cast<unsigned>(batch - done), 0);
                if (k > 0) done += k;
                else if (errno != EAGAIN && errno != ENOBUFS && errno != EINTR) break;
            }
            next += static_cast<uint64_t>(batch);
        }
        const int64_t end = NowNs();
        SleepMs(150);  // let the last packets through
        TrialResult r;
        r.target = rate;
        r.sent = packets;
        r.achieved = static_cast<double>(packets) * 1e9 / static_cast<double>(std::max<int64_t>(end - start, 1));
        r.received = rx_.received.load();
        return r;
    }

    std::vector<int64_t> Latencies(uint64_t packets) {
        std::vector<int64_t> v;
        for (uint64_t i = 0; i < packets && i < rx_.seen.size(); ++i)
            if (rx_.seen[i]) v.push_back(rx_.latency[i]);
        return v;
    }

    uint64_t OtherFrames() const { return rx_.other.load(); }

private:
    const Options& o_;
    DataTemplate data_;
    int sendSocket_ = -1;
    Receiver rx_;
    std::thread thread_;
    uint32_t trialCounter_ = 0;
};

struct Process {
    pid_t pid = -1;
    std::string dir;
    void Stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status;
            waitpid(pid, &status, 0);
            pid = -1;
        }
    }
};

Process Spawn(const std::vector<std::string>& argv, const std::string& dir, const std::string& logName) {
    Process p;
    p.dir = dir;
    p.pid = fork();
    if (p.pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive the generator
        Isolate(0, 0);
        if (chdir(dir.c_str()) != 0) _exit(127);
        const int fd = open(logName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return p;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string MakeTempDir() {
    char tmpl[] = "/tmp/norvane-bench-XXXXXX";
    const char* d = mkdtemp(tmpl);
    return d ? d : "/tmp";
}

std::vector<std::string> InNamespace(const Options& o, std::vector<std::string> argv) {
    if (!o.ethernet) return argv;
    std::vector<std::string> full{"ip", "netns", "exec", o.netns};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

// With four circuits (bridges only): also 1.30 and 1.40, the mixed load's
// stream, on ports base+5 / base+6 and base+7 / base+8.
Process StartRouter(const Options& o, int circuits = 2) {
    const std::string dir = MakeTempDir();
    std::ofstream ini(dir + "/norvane.ini");
    ini << "[node]\naddress=" << kRouter.area << "." << kRouter.node << "\nlevel=2\n";
    if (o.ethernet) {
        ini << "[ethernet]\ninterface=eth0\ncost=1\n[ethernet]\ninterface=eth1\ncost=1\n";
    } else {
        ini << "[bridge]\naddress=127.0.0.1:" << o.basePort << "\nport=" << o.basePort + 2
            << "\ncost=1\n"
            << "[bridge]\naddress=127.0.0.1:" << o.basePort + 1 << "\nport=" << o.basePort + 3
            << "\ncost=1\n";
        for (int i = 2; i < circuits; ++i)
            ini << "[bridge]\naddress=127.0.0.1:" << o.basePort + 5 + 2 * (i - 2) << "\nport=" << o.basePort + 6 + 2 * (i - 2)
                << "\ncost=1\n";
        if (o.statusPort) ini << "[status]\nport=" << o.statusPort << "\n";
    }
    ini.close();
    Process p = Spawn(InNamespace(o, {o.norvane}), dir, "norvane.log");
    for (int i = 0; i < 100; ++i) {
        if (ReadFile(dir + "/norvane.log").find("Main loop start") != std::string::npos) return p;
        int status;
        if (waitpid(p.pid, &status, WNOHANG) == p.pid) {
            p.pid = -1;
            break;
        }
        SleepMs(50);
    }
    std::fprintf(stderr, "loadgen: norvane did not reach its main loop; its log (%s/norvane.log):\n%s\n",
                 dir.c_str(), ReadFile(dir + "/norvane.log").c_str());
    return p;
}

Process StartRelay(const Options& o, const std::string& relay) {
    const std::vector<std::string> argv =
        o.ethernet ? std::vector<std::string>{relay, o.routerIfA, o.routerIfB}
                   : std::vector<std::string>{relay, std::to_string(o.basePort + 4),
                                              std::to_string(o.basePort + 1)};
    Process p = Spawn(InNamespace(o, argv), MakeTempDir(), "relay.log");
    SleepMs(300);
    return p;
}

// Highest rate at which a whole trial arrives without loss: doubling until a
// trial loses, then bisection between the last good and the first bad rate.
struct RateResult {
    double lossless = 0;
    bool generatorLimited = false;
    int trials = 0;
};

RateResult FindLosslessRate(Generator& g, int inPort, const Options& o, int burst = 1) {
    RateResult out;
    auto run = [&](double rate) {
        ++out.trials;
        const uint64_t packets = static_cast<uint64_t>(rate * o.trialMs / 1000.0);
        TrialResult t = g.Trial(inPort, rate, std::max<uint64_t>(packets, 100), false, burst);
        // A single stall of the machine loses a trial; a rate counts as lost
        // only when a second attempt loses too.
        if (!t.lossless()) {
            ++out.trials;
            TrialResult again = g.Trial(inPort, rate, std::max<uint64_t>(packets, 100), false, burst);
            if (again.lossless() || again.received > t.received) t = again;
        }
        if (o.verbose)
            std::printf("    trial %.0f/s: sent %llu at %.0f/s, received %llu\n", rate,
                        static_cast<unsigned long long>(t.sent), t.achieved,
                        static_cast<unsigned long long>(t.received));
        if (t.lossless() && t.generatorLimited()) out.generatorLimited = true;
        return t;
    };
    double good = 0, bad = 0;
    double rate = 25000;
    for (;;) {
        TrialResult t = run(rate);
        if (t.lossless() && !t.generatorLimited()) {
            good = rate;
            rate *= 2;
            if (rate > 4e6) break;
        } else if (t.lossless()) {
            good = t.achieved;  // the generator's own limit
            break;
        } else {
            bad = rate;
            break;
        }
    }
    if (bad > 0 && good == 0) {
        // Lossy from the first rate on: go down.
        while (bad > 500) {
            TrialResult t = run(bad / 2);
            if (t.lossless()) {
                good = bad / 2;
                break;
            }
            bad /= 2;
        }
    }
    if (bad > 0 && good > 0) {
        for (int i = 0; i < 6; ++i) {
            const double mid = (good + bad) / 2;
            TrialResult t = run(mid);
            if (t.lossless() && !t.generatorLimited()) good = mid;
            else bad = mid;
        }
    }
    out.lossless = good;
    return out;
}

struct LatencyResult {
    double medianUs = 0;
    double p99Us = 0;
    uint64_t sent = 0;
    uint64_t received = 0;
    double cpuUsPerPacket = 0;  // the relay's or router's CPU time per packet carried
};

double OnCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    unsigned long long ns = 0;
    in >> ns;
    return static_cast<double>(ns) / 1e9;
}

// One-way times and CPU per packet of a run at rate, in groups of burst.
LatencyResult MeasureLatency(Generator& g, int inPort, double rate, int ms, pid_t target, int burst = 1) {
    const uint64_t packets = static_cast<uint64_t>(rate * ms / 1000);
    const double cpuBefore = OnCpuSeconds(target);
    TrialResult t = g.Trial(inPort, rate, packets, true, burst);
    const double cpu = OnCpuSeconds(target) - cpuBefore;
    std::vector<int64_t> v = g.Latencies(packets);
    LatencyResult r;
    r.sent = t.sent;
    r.received = t.received;
    r.cpuUsPerPacket = t.received ? cpu * 1e6 / static_cast<double>(t.received) : 0;
    if (v.empty()) return r;
    std::sort(v.begin(), v.end());
    r.medianUs = static_cast<double>(v[v.size() / 2]) / 1000.0;
    r.p99Us = static_cast<double>(v[std::min(v.size() - 1, v.size() * 99 / 100)]) / 1000.0;
    return r;
}

// CPU time of the relay or router per packet carried at a steady rate.
struct CpuResult {
    double usPerPacket = 0;
    bool lossless = false;
};

CpuResult MeasureCpu(Generator& g, int inPort, const Options& o, pid_t target) {
    const uint64_t packets = static_cast<uint64_t>(o.cpuRate) * o.cpuMs / 1000;
    const double before = OnCpuSeconds(target);
    TrialResult t = g.Trial(inPort, o.cpuRate, packets, false);
    const double cpu = OnCpuSeconds(target) - before;
    CpuResult r;
    r.lossless = t.lossless();
    r.usPerPacket = t.received ? cpu * 1e6 / static_cast<double>(t.received) : 0;
    return r;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The programs measured in each round.
enum Program { kBlockingRelay, kGsoRelay, kNorvane, kPrograms };

constexpr int kBurst = 16;
constexpr int kBurstPeriodsUs[2] = {160, 320};

// One program's figures in one round.
struct Figures {
    bool measured = false;
    RateResult rate, burstRate;  // without loss: steady, and in bursts
    LatencyResult latency;       // steady, at --latency-rate
    CpuResult cpu;               // steady, at --cpu-rate
    LatencyResult bursts[2];     // bursts every kBurstPeriodsUs: CPU per packet and latency
};

struct MixedResult {
    LatencyResult quiet, busy;  // the probe without and with the stream
    uint64_t streamSent = 0, streamHeard = 0;
};

struct Round {
    Figures of[kPrograms];
    MixedResult mixed;
};

const char* ProgramName(const Options& o, int p) {
    if (p == kNorvane) return "norvane";
    if (p == kGsoRelay) return "UDP_SEGMENT relay";
    return o.ethernet ? "packet relay" : "UDP relay";
}

bool MeasureProgram(const Options& o, Generator& g, int program, Figures& f) {
    const bool router = program == kNorvane;
    Process p = router ? StartRouter(o) : StartRelay(o, program == kGsoRelay ? o.gsoRelay : o.relay);
    if (p.pid < 0) return false;
    if (o.verbose) {
        std::printf("    %s pid %d, directory %s\n", ProgramName(o, program), p.pid, p.dir.c_str());
        std::fflush(stdout);
    }
    const int inPort = router ? o.basePort + 2 : o.basePort + 4;
    if (!g.WaitUntilForwarding(inPort, router ? o.basePort + 3 : 0, router ? 10000 : 3000)) {
        std::fprintf(stderr, "loadgen: %s does not pass packets; its log is in %s\n", ProgramName(o, program),
                     p.dir.c_str());
        p.Stop();
        return false;
    }
    if (o.search) {
        f.rate = FindLosslessRate(g, inPort, o);
        f.burstRate = FindLosslessRate(g, inPort, o, kBurst);
    }
    if (router) g.SendHellos(inPort, o.basePort + 3);
    f.latency = MeasureLatency(g, inPort, o.latencyRate, o.latencyMs, p.pid);
    f.cpu = MeasureCpu(g, inPort, o, p.pid);
    for (int i = 0; i < 2; ++i)
        f.bursts[i] = MeasureLatency(g, inPort, kBurst * 1e6 / kBurstPeriodsUs[i], o.cpuMs, p.pid, kBurst);
    p.Stop();
    f.measured = true;
    std::printf("  %-17s lossless %.0f/s%s, in bursts %.0f/s; latency median %.1f us, p99 %.1f us; "
                "CPU/packet %.2f us at %d/s, %.2f us at %d/s%s; bursts every %d/%d us: CPU/packet %.2f/%.2f us, "
                "median %.1f/%.1f us\n",
                ProgramName(o, program), f.rate.lossless, f.rate.generatorLimited ? " (generator-limited)" : "",
                f.burstRate.lossless, f.latency.medianUs, f.latency.p99Us, f.latency.cpuUsPerPacket, o.latencyRate,
                f.cpu.usPerPacket, o.cpuRate, f.cpu.lossless ? "" : " (lossy)", kBurstPeriodsUs[0],
                kBurstPeriodsUs[1], f.bursts[0].cpuUsPerPacket, f.bursts[1].cpuUsPerPacket, f.bursts[0].medianUs,
                f.bursts[1].medianUs);
    std::fflush(stdout);
    return true;
}

// The mixed load's stream: 1.30 sends at a steady rate on its own circuit,
// 1.40 takes what comes out. Each on a thread and a CPU of its own.
class Stream {
public:
    Stream(const Options& o, int rate) : o_(o), rate_(rate) {
        from_ = BoundSocket(o.basePort + 5);
        to_ = BoundSocket(o.basePort + 7);
        timeval tv{0, 100000};
        if (to_ >= 0) setsockopt(to_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Stream() {
        Stop();
        if (from_ >= 0) close(from_);
        if (to_ >= 0) close(to_);
    }
    bool ok() const { return from_ >= 0 && to_ >= 0; }
    void SendHellos() {
        const auto a = EndnodeHello(kStreamer);
        const auto b = EndnodeHello(kSink);
        sockaddr_in toA = Loopback(o_.basePort + 6), toB = Loopback(o_.basePort + 8);
        sendto(from_, a.data(), a.size(), 0, reinterpret_cast<sockaddr*>(&toA), sizeof toA);
        sendto(to_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&toB), sizeof toB);
    }
    // Sends a few packets until one comes out at the sink.
    bool Flowing() {
        const DataTemplate d = DataFrame(o_.dataBytes, kStreamer, kSink);
        sockaddr_in to = Loopback(o_.basePort + 6);
        uint8_t buffer[2048];
        for (int i = 0; i < 100; ++i) {
            SendHellos();
            sendto(from_, d.frame.data(), d.frame.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            const ssize_t n = recv(to_, buffer, sizeof buffer, 0);
            if (n > 16 + 21 && (buffer[16] & 7) == 6) return true;
        }
        return false;
    }
    void Start() {
        // What Flowing sent is not the stream's: let it come out, then drop it.
        SleepMs(50);
        uint8_t stale[2048];
        while (recv(to_, stale, sizeof stale, MSG_DONTWAIT) > 0) {
        }
        stop_ = false;
        sent_ = heard_ = 0;
        sink_ = std::thread([this] {
            Isolate(0, 4);
            uint8_t buffer[2048];
            while (!stop_) {
                if (recv(to_, buffer, sizeof buffer, 0) > 16 + 21) ++heard_;
            }
        });
        sender_ = std::thread([this] {
            Isolate(0, 3);
            const DataTemplate d = DataFrame(o_.dataBytes, kStreamer, kSink);
            sockaddr_in to = Loopback(o_.basePort + 6);
            const double intervalNs = 1e9 / rate_;
            const int64_t start = NowNs();
            for (uint64_t n = 0; !stop_; ++n) {
                const int64_t due = start + static_cast<int64_t>(static_cast<double>(n) * intervalNs);
                while (NowNs() < due) {
                }
                sendto(from_, d.frame.data(), d.frame.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
                ++sent_;
            }
        });
    }
    void Stop() {
        stop_ = true;
        if (sender_.joinable()) sender_.join();
        if (sink_.joinable()) sink_.join();
    }
    uint64_t sent() const { return sent_; }
    uint64_t heard() const { return heard_; }

private:
    const Options& o_;
    int rate_;
    int from_ = -1, to_ = -1;
    std::atomic<bool> stop_{true};
    std::atomic<uint64_t> sent_{0}, heard_{0};
    std::thread sender_, sink_;
};

constexpr int kProbeRate = 500;
constexpr int kStreamRate = 20000;

bool MeasureMixed(const Options& o, Generator& g, Stream& stream, MixedResult& m) {
    Process router = StartRouter(o, 4);
    if (router.pid < 0) return false;
    if (!g.WaitUntilForwarding(o.basePort + 2, o.basePort + 3, 10000) || !stream.Flowing()) {
        std::fprintf(stderr, "loadgen: norvane with four circuits does not forward; log %s/norvane.log\n",
                     router.dir.c_str());
        router.Stop();
        return false;
    }
    m.quiet = MeasureLatency(g, o.basePort + 2, kProbeRate, o.mixedMs, router.pid);
    g.SendHellos(o.basePort + 2, o.basePort + 3);
    stream.SendHellos();
    stream.Start();
    SleepMs(200);
    m.busy = MeasureLatency(g, o.basePort + 2, kProbeRate, o.mixedMs, router.pid);
    stream.Stop();
    m.streamSent = stream.sent();
    m.streamHeard = stream.heard();
    router.Stop();
    std::printf("  mixed load: probe of %d/s median %.1f us, p99 %.1f us alone; %.1f us, %.1f us beside a stream "
                "of %d/s (%llu sent, %llu came out)\n",
                kProbeRate, m.quiet.medianUs, m.quiet.p99Us, m.busy.medianUs, m.busy.p99Us, kStreamRate,
                static_cast<unsigned long long>(m.streamSent), static_cast<unsigned long long>(m.streamHeard));
    std::fflush(stdout);
    return true;
}

// A figure's median over the rounds and the spread of its rounds' values.
struct Spread {
    double median = 0, low = 0, high = 0;
};

Spread SpreadOf(const std::vector<double>& v) {
    Spread s;
    if (v.empty()) return s;
    s.median = Median(v);
    s.low = *std::min_element(v.begin(), v.end());
    s.high = *std::max_element(v.begin(), v.end());
    return s;
}

using FigureFn = double (*)(const Figures&);

// One line of the table: each program's median, norvane's ratio to the
// blocking relay (median of the rounds' ratios, and their spread), the
// UDP_SEGMENT relay's ratio, and the goal when there is one (goal > 0: at
// least, goal < 0: at most -goal).
void TableRow(const char* what, const std::vector<Round>& rounds, FigureFn figure, double goal, bool withGso) {
    std::vector<double> values[kPrograms], ratio, gsoRatio;
    for (const Round& rd : rounds) {
        for (int p = 0; p < kPrograms; ++p)
            if (rd.of[p].measured) values[p].push_back(figure(rd.of[p]));
        const double base = std::max(figure(rd.of[kBlockingRelay]), 1e-9);
        ratio.push_back(figure(rd.of[kNorvane]) / base);
        if (withGso) gsoRatio.push_back(figure(rd.of[kGsoRelay]) / base);
    }
    const Spread r = SpreadOf(ratio);
    // Rates in whole packets, times to the hundredth.
    const char* format = Median(values[kBlockingRelay]) >= 1000 ? " %10.0f" : " %10.2f";
    std::printf("  %-36s", what);
    std::printf(format, Median(values[kBlockingRelay]));
    if (withGso) std::printf(format, Median(values[kGsoRelay]));
    std::printf(format, Median(values[kNorvane]));
    std::printf(" %6.2f  %5.2f-%-5.2f", r.median, r.low, r.high);
    if (withGso) std::printf(" %6.2f", Median(gsoRatio));
    if (goal > 0) std::printf("   >= %.2f %s", goal, r.median >= goal ? "met" : "NOT met");
    if (goal < 0) std::printf("   <= %.2f %s", -goal, r.median <= -goal ? "met" : "NOT met");
    std::printf("\n");
}

bool MeasureForwarding(const Options& o, Generator& g) {
    const bool withGso = !o.ethernet && !o.gsoRelay.empty();
    const char* kind = o.ethernet ? "Ethernet (veth pairs in namespaces)" : "Bridge (UDP on loopback)";
    std::printf("%s forwarding: %d data bytes per packet (%d-byte frames in, %d out of the router), "
                "%d ms trials, %d rounds, bursts of %d\n",
                kind, o.dataBytes, 16 + 6 + o.dataBytes, 16 + 21 + o.dataBytes, o.trialMs, o.rounds, kBurst);
    std::vector<int> programs{kBlockingRelay, kNorvane};
    if (withGso) programs.insert(programs.begin() + 1, kGsoRelay);
    std::unique_ptr<Stream> stream;
    if (!o.ethernet && o.mixedMs > 0) {
        stream = std::make_unique<Stream>(o, kStreamRate);
        if (!stream->ok()) {
            std::fprintf(stderr, "loadgen: cannot bind the mixed load's ports %d and %d\n", o.basePort + 5,
                         o.basePort + 7);
            return false;
        }
    }
    std::vector<Round> rounds;
    for (int i = 0; i < o.rounds; ++i) {
        Round rd;
        std::printf(" round %d\n", i + 1);
        // Which program goes first rotates, so that none always meets the
        // machine in the same state.
        for (size_t k = 0; k < programs.size(); ++k) {
            const int program = programs[(k + static_cast<size_t>(i)) % programs.size()];
            if (!MeasureProgram(o, g, program, rd.of[program])) return false;
        }
        if (stream && !MeasureMixed(o, g, *stream, rd.mixed)) return false;
        rounds.push_back(rd);
    }

    std::printf("\n%s, medians of %d rounds; ratio: median of the rounds' norvane / %s ratios, and their "
                "lowest-highest\n", kind, o.rounds, ProgramName(o, kBlockingRelay));
    std::printf("  %-36s %10s", "", ProgramName(o, kBlockingRelay));
    if (withGso) std::printf(" %10s", "UDP_SEGMENT");
    std::printf(" %10s %6s  %-11s", "norvane", "ratio", "spread");
    if (withGso) std::printf(" %6s", "floor");
    std::printf("   goal\n");
    const double rateGoal = o.ethernet ? 1.0 : 1.5;
    TableRow("lossless rate, steady (packets/s)", rounds, [](const Figures& f) { return f.rate.lossless; },
             o.search ? rateGoal : 0, withGso);
    TableRow("lossless rate, bursts (packets/s)", rounds, [](const Figures& f) { return f.burstRate.lossless; },
             o.search && !o.ethernet ? rateGoal : 0, withGso);
    char what[96];
    std::snprintf(what, sizeof what, "latency at %d/s, median (us)", o.latencyRate);
    TableRow(what, rounds, [](const Figures& f) { return f.latency.medianUs; }, o.ethernet ? -1.1 : -1.10, withGso);
    std::snprintf(what, sizeof what, "latency at %d/s, 99th pct (us)", o.latencyRate);
    TableRow(what, rounds, [](const Figures& f) { return f.latency.p99Us; }, 0, withGso);
    std::snprintf(what, sizeof what, "CPU per packet at %d/s (us)", o.latencyRate);
    TableRow(what, rounds, [](const Figures& f) { return f.latency.cpuUsPerPacket; }, 0, withGso);
    std::snprintf(what, sizeof what, "CPU per packet at %d/s (us)", o.cpuRate);
    TableRow(what, rounds, [](const Figures& f) { return f.cpu.usPerPacket; }, o.ethernet ? 0 : -1.10, withGso);
    const FigureFn burstCpu[2] = {[](const Figures& f) { return f.bursts[0].cpuUsPerPacket; },
                                  [](const Figures& f) { return f.bursts[1].cpuUsPerPacket; }};
    const FigureFn burstLatency[2] = {[](const Figures& f) { return f.bursts[0].medianUs; },
                                      [](const Figures& f) { return f.bursts[1].medianUs; }};
    for (int i = 0; i < 2; ++i) {
        std::snprintf(what, sizeof what, "bursts every %d us, CPU/packet (us)", kBurstPeriodsUs[i]);
        TableRow(what, rounds, burstCpu[i], o.ethernet ? 0 : -0.75, withGso);
        std::snprintf(what, sizeof what, "bursts every %d us, median (us)", kBurstPeriodsUs[i]);
        TableRow(what, rounds, burstLatency[i], o.ethernet ? 0 : -1.10, withGso);
    }
    if (stream) {
        std::vector<double> quiet, busy, ratio, quiet99, busy99, ratio99;
        for (const Round& rd : rounds) {
            quiet.push_back(rd.mixed.quiet.medianUs);
            busy.push_back(rd.mixed.busy.medianUs);
            ratio.push_back(rd.mixed.busy.medianUs / std::max(rd.mixed.quiet.medianUs, 1e-9));
            quiet99.push_back(rd.mixed.quiet.p99Us);
            busy99.push_back(rd.mixed.busy.p99Us);
            ratio99.push_back(rd.mixed.busy.p99Us / std::max(rd.mixed.quiet.p99Us, 1e-9));
        }
        const Spread r = SpreadOf(ratio), r99 = SpreadOf(ratio99);
        std::printf("\nMixed load (norvane, four bridge circuits): a probe of %d/s between two circuits, alone and "
                    "beside a stream of %d/s on a third;\nratio: median of the rounds' beside / alone ratios\n",
                    kProbeRate, kStreamRate);
        std::printf("  %-36s %10s %10s %6s  %s\n", "", "alone", "beside", "ratio", "spread");
        std::printf("  %-36s %10.1f %10.1f %6.2f  %5.2f-%-5.2f   <= 1.20 %s\n", "probe latency, median (us)",
                    Median(quiet), Median(busy), r.median, r.low, r.high, r.median <= 1.2 ? "met" : "NOT met");
        std::printf("  %-36s %10.1f %10.1f %6.2f  %5.2f-%-5.2f\n", "probe latency, 99th pct (us)", Median(quiet99),
                    Median(busy99), r99.median, r99.low, r99.high);
    }
    return true;
}

struct CpuSample {
    double statSeconds = 0;  // utime + stime from /proc/PID/stat
    double schedSeconds = 0;  // time on CPU from /proc/PID/schedstat (ns resolution)
    long voluntarySwitches = 0;
};

CpuSample SampleCpu(pid_t pid) {
    CpuSample s;
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close != std::string::npos) {
        std::istringstream in(stat.substr(close + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && in >> field; ++i) {
            if (i == 14) utime = std::stoull(field);
            if (i == 15) stime = std::stoull(field);
        }
        s.statSeconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    std::istringstream sched(ReadFile("/proc/" + std::to_string(pid) + "/schedstat"));
    unsigned long long ns = 0;
    sched >> ns;
    s.schedSeconds = static_cast<double>(ns) / 1e9;
    std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) s.voluntarySwitches = std::stol(line.substr(24));
    return s;
}

bool MeasureIdle(const Options& o, Generator& g) {
    Process router = StartRouter(o);
    if (router.pid < 0) return false;
    // Both adjacencies up, then the start-up burst of routing messages settles.
    const bool forwarding = g.WaitUntilForwarding(o.basePort + 2, o.basePort + 3, 10000);
    SleepMs(3000);
    const uint64_t framesBefore = g.OtherFrames();
    const CpuSample before = SampleCpu(router.pid);
    const int64_t t0 = NowNs();
    for (int s = 0; s < o.idleSeconds; ++s) {
        if (s % 10 == 0) g.SendHellos(o.basePort + 2, o.basePort + 3);
        SleepMs(1000);
    }
    const CpuSample after = SampleCpu(router.pid);
    const double wall = static_cast<double>(NowNs() - t0) / 1e9;
    const uint64_t frames = g.OtherFrames() - framesBefore;
    router.Stop();
    const double statPct = 100.0 * (after.statSeconds - before.statSeconds) / wall;
    const double schedPct = 100.0 * (after.schedSeconds - before.schedSeconds) / wall;
    std::printf("\nIdle cost over %.0f s, two bridge circuits, adjacencies %s, hellos and routing updates only\n",
                wall, forwarding ? "up" : "NOT up");
    std::printf("  CPU (utime+stime, /proc/PID/stat)   %.3f s = %.4f %%   goal < 0.1 %%: %s\n",
                after.statSeconds - before.statSeconds, statPct, statPct < 0.1 ? "met" : "NOT met");
    std::printf("  CPU (on-CPU time, /proc/PID/schedstat) %.4f s = %.4f %%\n",
                after.schedSeconds - before.schedSeconds, schedPct);
    std::printf("  wake-ups (voluntary context switches) %ld; frames from the router to end node 1.20: %llu\n",
                after.voluntarySwitches - before.voluntarySwitches, static_cast<unsigned long long>(frames));
    return true;
}

// A browser left open on the status page: one GET /status.json a second, on
// a thread of its own, against whatever listens on the port (nothing while
// the relay is measured). Counts the answers it read to the end.
class StatusPoller {
public:
    explicit StatusPoller(int port) : port_(port), thread_([this] { Run(); }) {}
    ~StatusPoller() {
        stop_ = true;
        thread_.join();
    }
    uint64_t answered() const { return answered_; }
    uint64_t bytes() const { return bytes_; }

private:
    void Run() {
        while (!stop_) {
            Fetch();
            for (int i = 0; i < 10 && !stop_; ++i) SleepMs(100);
        }
    }
    void Fetch() {
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) return;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval timeout{2, 0};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        static const char kRequest[] = "GET /status.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            send(s, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof kRequest - 1)) {
            char buffer[16384];
            uint64_t got = 0;
            ssize_t n;
            while ((n = recv(s, buffer, sizeof buffer, 0)) > 0) got += static_cast<uint64_t>(n);
            if (n == 0 && got > 0) {
                ++answered_;
                bytes_ += got;
            }
        }
        close(s);
    }
    int port_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> answered_{0};
    std::atomic<uint64_t> bytes_{0};
    std::thread thread_;
};

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](int& out) {
            if (i + 1 >= argc) return false;
            out = std::atoi(argv[++i]);
            return true;
        };
        if (a == "--norvane" && i + 1 < argc) o.norvane = argv[++i];
        else if (a == "--relay" && i + 1 < argc) o.relay = argv[++i];
        else if (a == "--gso-relay" && i + 1 < argc) o.gsoRelay = argv[++i];
        else if (a == "--base-port") { if (!value(o.basePort)) return false; }
        else if (a == "--trial-ms") { if (!value(o.trialMs)) return false; }
        else if (a == "--rounds") { if (!value(o.rounds)) return false; }
        else if (a == "--data-bytes") { if (!value(o.dataBytes)) return false; }
        else if (a == "--latency-rate") { if (!value(o.latencyRate)) return false; }
        else if (a == "--latency-ms") { if (!value(o.latencyMs)) return false; }
        else if (a == "--cpu-rate") { if (!value(o.cpuRate)) return false; }
        else if (a == "--cpu-ms") { if (!value(o.cpuMs)) return false; }
        else if (a == "--idle-seconds") { if (!value(o.idleSeconds)) return false; }
        else if (a == "--mixed-ms") { if (!value(o.mixedMs)) return false; }
        else if (a == "--status-port") { if (!value(o.statusPort)) return false; }
        else if (a == "--skip-forwarding") o.forwarding = false;
        else if (a == "--verbose") o.verbose = true;
        else if (a == "--no-search") o.search = false;
        else if (a == "--no-realtime") o.realtime = false;
        else if (a == "--ethernet" && i + 5 < argc) {
            // generator's A and B, the router namespace, the router side's A and B
            o.ethernet = true;
            o.ifA = argv[++i];
            o.ifB = argv[++i];
            o.netns = argv[++i];
            o.routerIfA = argv[++i];
            o.routerIfB = argv[++i];
        }
        else return false;
    }
    if (o.dataBytes < 20 || o.dataBytes > 1400 || o.rounds < 1) return false;
    return !o.norvane.empty() && (!o.forwarding || !o.relay.empty());
}

std::string Absolute(const std::string& p) {
    char buf[4096];
    return realpath(p.c_str(), buf) ? std::string(buf) : p;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, o)) {
        std::fprintf(stderr, "usage: %s --norvane PATH --relay PATH [--base-port N] [--trial-ms N] "
                             "[--gso-relay PATH] [--rounds N] [--data-bytes N] [--latency-rate N] [--latency-ms N] [--cpu-rate N] [--cpu-ms N] [--mixed-ms N] "
                             "[--idle-seconds N] [--skip-forwarding] [--verbose] [--no-search] [--no-realtime] [--status-port N] "
                             "[--ethernet GA GB NS RA RB]\n",
                     argv[0]);
        return 2;
    }
    o.norvane = Absolute(o.norvane);
    if (!o.relay.empty()) o.relay = Absolute(o.relay);
    if (!o.gsoRelay.empty()) o.gsoRelay = Absolute(o.gsoRelay);
    signal(SIGPIPE, SIG_IGN);
    gRealtime = o.realtime;
    Generator g(o);
    if (!g.Open()) return 1;
    Isolate(0, 1);  // this thread sends
    bool ok = true;
    if (o.ethernet) o.statusPort = 0;  // the router's loopback is in another namespace
    std::unique_ptr<StatusPoller> poller;
    if (o.statusPort) poller = std::make_unique<StatusPoller>(o.statusPort);
    if (o.forwarding) ok = MeasureForwarding(o, g) && ok;
    if (ok && o.idleSeconds > 0 && !o.ethernet) ok = MeasureIdle(o, g) && ok;
    if (poller)
        std::printf("\nStatus page on port %d: %llu answers to the once-a-second poll (%llu bytes)\n", o.statusPort,
                    static_cast<unsigned long long>(poller->answered()),
                    static_cast<unsigned long long>(poller->bytes()));
    g.Close();
    return ok ? 0 : 1;
}
