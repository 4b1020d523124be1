// Load generator for the forwarding and idle benchmarks over bridge circuits.
//
// It plays two end nodes, 1.10 and 1.20, each on its own UDP bridge circuit
// to one norvane process on loopback. Each end node sends end-node hellos, so
// the router holds an adjacency to both; then 1.10 sends short-format data
// packets to 1.20 through the router at increasing rates. The same generator,
// in the same run, measures a minimal UDP relay (receive, send on) as the
// machine's own limit, and prints the router's figures as ratios to it.
//
//   norvane_loadgen --norvane PATH --relay PATH [options]
//
// Options (defaults in brackets):
//   --base-port N       first of five UDP ports used on 127.0.0.1 [47600]
//   --trial-ms N        length of one rate trial [1000]
//   --rounds N          relay/router measurement pairs; medians reported [5]
//   --data-bytes N      data bytes per packet (at least 20) [64]
//   --latency-rate N    packets per second for the latency figures [10000]
//   --latency-ms N      length of the latency run [3000]
//   --cpu-rate N        packets per second for the CPU-per-packet run [100000]
//   --cpu-ms N          length of the CPU-per-packet run [2000]
//   --idle-seconds N    idle measurement length, 0 to skip [60]
//   --skip-forwarding   only the idle measurement
//   --verbose           print every rate trial
//   --no-realtime       leave priorities and CPUs alone (by default the router
//                       or relay and the generator's two threads each run on
//                       a CPU of their own, last CPUs first, at SCHED_FIFO 10)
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
const StationAddress kAllRouters{norvane::AllRouters, 0, 0};

struct Options {
    std::string norvane;
    std::string relay;
    int basePort = 47600;
    int trialMs = 1000;
    int rounds = 5;
    int dataBytes = 64;
    int latencyRate = 10000;
    int latencyMs = 3000;
    int cpuRate = 100000;
    int cpuMs = 2000;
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
int CpuFor(int role) {  // 0 target, 1 sender, 2 receiver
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

DataTemplate DataFrame(int dataBytes) {
    std::vector<uint8_t> m(6 + static_cast<size_t>(dataBytes), 0xA5);
    m[0] = 0x02;
    PutLe16(&m[1], norvane::NodeAddress16(kReceiver));
    PutLe16(&m[3], norvane::NodeAddress16(kSender));
    m[5] = 0;  // visits
    return DataTemplate{Frame(kRouter, kSender, m), 16 + 6};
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

    // Sends `packets` data packets at `rate` per second to inPort and counts
    // what arrives.
    TrialResult Trial(int inPort, double rate, uint64_t packets, bool latency) {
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

        const double intervalNs = 1e9 / rate;
        const int64_t start = NowNs();
        uint64_t next = 0;
        while (next < packets) {
            int64_t now = NowNs();
            const int64_t due = start + static_cast<int64_t>(static_cast<double>(next) * intervalNs);
            if (now < due) {
                if (due - now > 200000) {
                    timespec ts{0, due - now - 100000};
                    nanosleep(&ts, nullptr);
                }
                continue;
            }
            // Every packet whose time has come, in one call.
            const uint64_t dueCount =
                static_cast<uint64_t>(static_cast<double>(now - start) / intervalNs) + 1;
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

Process StartRouter(const Options& o) {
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

Process StartRelay(const Options& o) {
    const std::vector<std::string> argv =
        o.ethernet ? std::vector<std::string>{o.relay, o.routerIfA, o.routerIfB}
                   : std::vector<std::string>{o.relay, std::to_string(o.basePort + 4),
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

RateResult FindLosslessRate(Generator& g, int inPort, const Options& o) {
    RateResult out;
    auto run = [&](double rate) {
        ++out.trials;
        const uint64_t packets = static_cast<uint64_t>(rate * o.trialMs / 1000.0);
        TrialResult t = g.Trial(inPort, rate, std::max<uint64_t>(packets, 100), false);
        // A single stall of the machine loses a trial; a rate counts as lost
        // only when a second attempt loses too.
        if (!t.lossless()) {
            ++out.trials;
            TrialResult again = g.Trial(inPort, rate, std::max<uint64_t>(packets, 100), false);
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

LatencyResult MeasureLatency(Generator& g, int inPort, const Options& o, pid_t target) {
    const uint64_t packets = static_cast<uint64_t>(o.latencyRate) * o.latencyMs / 1000;
    const double cpuBefore = OnCpuSeconds(target);
    TrialResult t = g.Trial(inPort, o.latencyRate, packets, true);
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

struct Round {
    RateResult relayRate, routerRate;
    LatencyResult relayLatency, routerLatency;
    CpuResult relayCpu, routerCpu;
};

bool MeasureForwarding(const Options& o, Generator& g) {
    const int relayPort = o.basePort + 4;
    const int routerPort = o.basePort + 2;
    std::vector<Round> rounds;
    const char* kind = o.ethernet ? "Ethernet (veth pairs in namespaces)" : "Bridge (UDP on loopback)";
    const char* relayName = o.ethernet ? "packet relay" : "UDP relay";
    std::printf("%s forwarding: %d data bytes per packet (%d-byte frames in, %d out of the router), "
                "%d ms trials, %d rounds\n",
                kind, o.dataBytes, 16 + 6 + o.dataBytes, 16 + 21 + o.dataBytes, o.trialMs, o.rounds);
    for (int i = 0; i < o.rounds; ++i) {
        Round rd;
        Process relay = StartRelay(o);
        if (!g.WaitUntilForwarding(relayPort, 0, 3000)) {
            std::fprintf(stderr, "loadgen: the relay does not pass packets\n");
            relay.Stop();
            return false;
        }
        if (o.search) rd.relayRate = FindLosslessRate(g, relayPort, o);
        rd.relayLatency = MeasureLatency(g, relayPort, o, relay.pid);
        rd.relayCpu = MeasureCpu(g, relayPort, o, relay.pid);
        relay.Stop();
        std::printf("  round %d: %s lossless %.0f/s%s, latency median %.1f us, p99 %.1f us, "
                    "CPU/packet %.2f us at %d/s, %.2f us at %d/s%s\n",
                    i + 1, relayName, rd.relayRate.lossless,
                    rd.relayRate.generatorLimited ? " (generator-limited)" : "",
                    rd.relayLatency.medianUs, rd.relayLatency.p99Us, rd.relayLatency.cpuUsPerPacket,
                    o.latencyRate, rd.relayCpu.usPerPacket, o.cpuRate, rd.relayCpu.lossless ? "" : " (lossy)");
        std::fflush(stdout);

        Process router = StartRouter(o);
        if (router.pid < 0) return false;
        if (o.verbose) {
            std::printf("    norvane pid %d, directory %s\n", router.pid, router.dir.c_str());
            std::fflush(stdout);
        }
        if (!g.WaitUntilForwarding(routerPort, o.basePort + 3, 10000)) {
            std::fprintf(stderr, "loadgen: norvane does not forward between its end nodes; log %s/norvane.log\n",
                         router.dir.c_str());
            router.Stop();
            return false;
        }
        if (o.search) rd.routerRate = FindLosslessRate(g, routerPort, o);
        g.SendHellos(routerPort, o.basePort + 3);
        rd.routerLatency = MeasureLatency(g, routerPort, o, router.pid);
        rd.routerCpu = MeasureCpu(g, routerPort, o, router.pid);
        router.Stop();
        std::printf("  round %d: norvane lossless %.0f/s%s, latency median %.1f us, p99 %.1f us, "
                    "CPU/packet %.2f us at %d/s, %.2f us at %d/s%s\n",
                    i + 1, rd.routerRate.lossless, rd.routerRate.generatorLimited ? " (generator-limited)" : "",
                    rd.routerLatency.medianUs, rd.routerLatency.p99Us, rd.routerLatency.cpuUsPerPacket,
                    o.latencyRate, rd.routerCpu.usPerPacket, o.cpuRate, rd.routerCpu.lossless ? "" : " (lossy)");
        std::fflush(stdout);
        rounds.push_back(rd);
    }
    std::vector<double> relayRate, routerRate, rateRatio, relayMed, routerMed, medRatio, relayP99,
        routerP99, p99Ratio, relayCpu, routerCpu, cpuRatio, relayCpuHigh, routerCpuHigh, cpuHighRatio;
    for (const Round& rd : rounds) {
        relayRate.push_back(rd.relayRate.lossless);
        routerRate.push_back(rd.routerRate.lossless);
        rateRatio.push_back(rd.routerRate.lossless / std::max(rd.relayRate.lossless, 1.0));
        relayMed.push_back(rd.relayLatency.medianUs);
        routerMed.push_back(rd.routerLatency.medianUs);
        medRatio.push_back(rd.routerLatency.medianUs / std::max(rd.relayLatency.medianUs, 1e-9));
        relayP99.push_back(rd.relayLatency.p99Us);
        routerP99.push_back(rd.routerLatency.p99Us);
        p99Ratio.push_back(rd.routerLatency.p99Us / std::max(rd.relayLatency.p99Us, 1e-9));
        relayCpu.push_back(rd.relayLatency.cpuUsPerPacket);
        routerCpu.push_back(rd.routerLatency.cpuUsPerPacket);
        cpuRatio.push_back(rd.routerLatency.cpuUsPerPacket / std::max(rd.relayLatency.cpuUsPerPacket, 1e-9));
        relayCpuHigh.push_back(rd.relayCpu.usPerPacket);
        routerCpuHigh.push_back(rd.routerCpu.usPerPacket);
        cpuHighRatio.push_back(rd.routerCpu.usPerPacket / std::max(rd.relayCpu.usPerPacket, 1e-9));
    }
    const double rr = Median(rateRatio), mr = Median(medRatio), cr = Median(cpuHighRatio);
    // Bridges are held to the UDP relay; Ethernet to the packet relay, which
    // does less than any capture library can.
    const double rateGoal = o.ethernet ? 0.90 : 0.95;
    const double latencyGoal = o.ethernet ? 1.20 : 1.05;
    std::printf("\n%s, medians of %d rounds (ratio: median of the rounds' ratios)\n", kind, o.rounds);
    std::printf("                                      %-10s norvane    ratio\n", relayName);
    std::printf("  lossless rate (packets/s)           %9.0f  %9.0f  %6.2f   goal >= %.2f: %s\n",
                Median(relayRate), Median(routerRate), rr, rateGoal, rr >= rateGoal ? "met" : "NOT met");
    std::printf("  latency at %d/s, median (us)     %9.1f  %9.1f  %6.2f   goal <= %.2f: %s\n",
                o.latencyRate, Median(relayMed), Median(routerMed), mr, latencyGoal,
                mr <= latencyGoal ? "met" : "NOT met");
    std::printf("  latency at %d/s, 99th pct (us)   %9.1f  %9.1f  %6.2f\n", o.latencyRate,
                Median(relayP99), Median(routerP99), Median(p99Ratio));
    std::printf("  CPU per packet at %d/s (us)         %9.2f  %9.2f  %6.2f\n", o.latencyRate,
                Median(relayCpu), Median(routerCpu), Median(cpuRatio));
    std::printf("  CPU per packet at %d/s (us)        %9.2f  %9.2f  %6.2f", o.cpuRate, Median(relayCpuHigh),
                Median(routerCpuHigh), cr);
    if (o.ethernet) std::printf("\n");
    else std::printf("   goal <= 1.00: %s\n", cr <= 1.0 ? "met" : "NOT met");
    std::printf("  latency runs: %llu sent, %llu / %llu received (relay / norvane, last round)\n",
                static_cast<unsigned long long>(rounds.back().routerLatency.sent),
                static_cast<unsigned long long>(rounds.back().relayLatency.received),
                static_cast<unsigned long long>(rounds.back().routerLatency.received));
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
        else if (a == "--base-port") { if (!value(o.basePort)) return false; }
        else if (a == "--trial-ms") { if (!value(o.trialMs)) return false; }
        else if (a == "--rounds") { if (!value(o.rounds)) return false; }
        else if (a == "--data-bytes") { if (!value(o.dataBytes)) return false; }
        else if (a == "--latency-rate") { if (!value(o.latencyRate)) return false; }
        else if (a == "--latency-ms") { if (!value(o.latencyMs)) return false; }
        else if (a == "--cpu-rate") { if (!value(o.cpuRate)) return false; }
        else if (a == "--cpu-ms") { if (!value(o.cpuMs)) return false; }
        else if (a == "--idle-seconds") { if (!value(o.idleSeconds)) return false; }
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
                             "[--rounds N] [--data-bytes N] [--latency-rate N] [--latency-ms N] [--cpu-rate N] [--cpu-ms N] "
                             "[--idle-seconds N] [--skip-forwarding] [--verbose] [--no-search] [--no-realtime] [--status-port N] "
                             "[--ethernet GA GB NS RA RB]\n",
                     argv[0]);
        return 2;
    }
    o.norvane = Absolute(o.norvane);
    if (!o.relay.empty()) o.relay = Absolute(o.relay);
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
