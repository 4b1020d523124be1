// The send queue of a bridge circuit against a scripted socket: how queued
// frames are cut into sends, and what happens when a send fails.
#include "link/send_queue.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "router.h"
#include "support/sim_network.h"

namespace norvane {
namespace {

// Errors as this platform's sockets report them.
#ifdef _WIN32
constexpr int kWouldBlock = 10035;  // WSAEWOULDBLOCK
#else
constexpr int kWouldBlock = EAGAIN;
#endif

struct Call {
    int count;
    bool segmented;
    bool operator==(const Call&) const = default;
};

struct ScriptedSocket {
    std::vector<Call> calls;
    std::vector<std::vector<uint8_t>> sent;  // the datagrams, in the order they left
    // Call k's result: how many to send, or -1 with an error. Unset: all.
    std::function<int(size_t k, int count, bool segmented, int& error)> script;
};

int ScriptedSend(void* context, const uint8_t* const* frames, const int32_t* lengths, int count, bool segmented,
                 int& error) {
    auto& s = *static_cast<ScriptedSocket*>(context);
    const size_t k = s.calls.size();
    s.calls.push_back({count, segmented});
    const int n = s.script ? s.script(k, count, segmented, error) : count;
    for (int i = 0; i < n; ++i) s.sent.emplace_back(frames[i], frames[i] + lengths[i]);
    return n;
}

// Frame i of a queue: its length given, its bytes telling it apart.
std::vector<uint8_t> FrameBytes(int i, int32_t length) {
    std::vector<uint8_t> f(static_cast<size_t>(length));
    for (size_t j = 0; j < f.size(); ++j) f[j] = static_cast<uint8_t>(i * 7 + static_cast<int>(j));
    return f;
}

struct QueueFixture {
    FakeClock clock;
    std::unique_ptr<test::TestRouter> t = test::MakeTestRouter(clock);
    Router& r = *t->router;
    std::unique_ptr<SendQueue> queue = std::make_unique<SendQueue>();
    ScriptedSocket socket;
    std::vector<std::vector<uint8_t>> queued;

    void Queue(const std::vector<int32_t>& lengths) {
        for (const int32_t length : lengths) {
            const std::vector<uint8_t> f = FrameBytes(static_cast<int>(queued.size()), length);
            ASSERT_TRUE(QueueFrame(*queue, f.data(), length));
            queued.push_back(f);
        }
    }
    void Flush() { FlushSendQueue(r, *queue, ScriptedSend, &socket); }
    std::string Log() { return test::WithoutStamps(test::ReadLog(t->logFile)); }
};

std::vector<int32_t> Repeat(int n, int32_t length) { return std::vector<int32_t>(static_cast<size_t>(n), length); }

std::vector<int32_t> Join(std::vector<int32_t> a, const std::vector<int32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(SendQueue, RunsOfEqualSizesGoSegmentedTheRestInOneBatch) {
    const struct {
        const char* what;
        std::vector<int32_t> lengths;
        std::vector<Call> calls;
    } cases[] = {
        {"one frame", {100}, {{1, false}}},
        {"equal sizes", Repeat(5, 100), {{5, true}}},
        {"all different", {100, 200, 300}, {{3, false}}},
        {"alternating sizes", {100, 200, 100, 200}, {{4, false}}},
        {"runs between single frames", {100, 100, 100, 200, 300, 300, 60},
         {{3, true}, {1, false}, {2, true}, {1, false}}},
        {"a full queue of equal sizes", Repeat(64, 100), {{64, true}}},
        {"a run's bytes bound a segmented send", Repeat(64, 1400), {{46, true}, {18, true}}},
        {"the largest segment", Repeat(3, kMaxSegmentLength), {{3, true}}},
        {"too long to segment", Join(Repeat(3, kMaxSegmentLength + 1), {100}), {{4, false}}},
        {"empty frames", Repeat(2, 0), {{2, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QueueFixture f;
        f.Queue(c.lengths);
        f.Flush();
        EXPECT_EQ(f.socket.calls, c.calls);
        EXPECT_EQ(f.socket.sent, f.queued) << "every frame once, whole, in order";
        EXPECT_EQ(f.queue->count, 0);
        EXPECT_EQ(f.Log(), "");
    }
}

TEST(SendQueue, HoldsAtMostOneSendOfFrames) {
    QueueFixture f;
    f.Queue(Repeat(SendQueue::kSize, 60));
    const std::vector<uint8_t> one = FrameBytes(99, 60);
    EXPECT_FALSE(QueueFrame(*f.queue, one.data(), 60)) << "full";
    f.Flush();
    EXPECT_TRUE(QueueFrame(*f.queue, one.data(), 60));
    const std::vector<uint8_t> large(kMaxFrameLength + 1);
    EXPECT_FALSE(QueueFrame(*f.queue, large.data(), kMaxFrameLength + 1)) << "longer than a slot";
    EXPECT_FALSE(QueueFrame(*f.queue, large.data(), -1));
    EXPECT_EQ(f.queue->count, 1);
}

// A system without segmenting refuses the first segmented send: the run goes
// as a batch, a line says so once, and no send is segmented any more.
TEST(SendQueue, FirstRefusedSegmentedSendTurnsSegmentingOff) {
    for (const int refusal : {EIO, EINVAL, ENOPROTOOPT}) {
        SCOPED_TRACE(refusal);
        QueueFixture f;
        f.socket.script = [&](size_t, int count, bool segmented, int& error) {
            if (!segmented) return count;
            error = refusal;
            return -1;
        };
        f.Queue(Repeat(5, 100));
        f.Flush();
        f.Queue(Join(Repeat(3, 200), {100}));
        f.Flush();
        EXPECT_EQ(f.socket.calls, (std::vector<Call>{{5, true}, {5, false}, {4, false}}));
        EXPECT_EQ(f.socket.sent, f.queued);
        EXPECT_EQ(f.Log(), "Sockets: UDP_SEGMENT error " + std::to_string(refusal) +
                               ": sending each datagram by itself\n");
    }
}

// Once segmented sends have worked, a refusal is that run's own (a path of
// smaller packets): it goes as a batch, and later runs are segmented again.
TEST(SendQueue, ALaterRefusalCostsOnlyItsRun) {
    QueueFixture f;
    f.socket.script = [](size_t k, int count, bool, int& error) {
        if (k != 1) return count;
        error = EINVAL;
        return -1;
    };
    for (int flush = 0; flush < 3; ++flush) {
        f.Queue(Repeat(4, 300));
        f.Flush();
    }
    EXPECT_EQ(f.socket.calls, (std::vector<Call>{{4, true}, {4, true}, {4, false}, {4, true}}));
    EXPECT_EQ(f.socket.sent, f.queued);
    EXPECT_EQ(f.Log(), "");
}

// A batch that went out in part is continued; a full socket is waited for;
// a datagram the system refuses is logged and given up, the rest still go.
TEST(SendQueue, PartialSendsWaitsAndFailedDatagrams) {
    QueueFixture f;
    f.socket.script = [](size_t k, int count, bool, int& error) {
        switch (k) {
            case 0: return 2;
            case 1: error = kWouldBlock; return -1;
            case 2: error = EPERM; return -1;
            default: return count;
        }
    };
    f.Queue({100, 200, 300, 400, 500});
    f.Flush();
    EXPECT_EQ(f.socket.calls, (std::vector<Call>{{5, false}, {3, false}, {3, false}, {2, false}}));
    EXPECT_EQ(f.socket.sent, (std::vector<std::vector<uint8_t>>{f.queued[0], f.queued[1], f.queued[3], f.queued[4]}));
    EXPECT_EQ(f.Log(), "Sockets: sendto error " + std::to_string(EPERM) + "\n");
    EXPECT_EQ(f.queue->count, 0);
}

// A socket that never has room costs a bounded wait, then the frames are
// given up with the send's line (not one wait per frame).
TEST(SendQueue, ASocketThatStaysFullIsGivenUp) {
    QueueFixture f;
    f.socket.script = [](size_t, int, bool, int& error) {
        error = kWouldBlock;
        return -1;
    };
    f.Queue({100, 200});
    f.Flush();
    EXPECT_EQ(f.socket.calls.size(), static_cast<size_t>(kMaxWouldBlockWaits + 2));
    EXPECT_TRUE(f.socket.sent.empty());
    const std::string line = "Sockets: sendto error " + std::to_string(kWouldBlock) + "\n";
    EXPECT_EQ(f.Log(), line + line);
}

}  // namespace
}  // namespace norvane
