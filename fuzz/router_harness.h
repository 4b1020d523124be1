// The whole-router fuzz harness: one router on two in-memory circuits, fed a
// script of received frames and clock steps. Every input starts from the same
// freshly started router, so a finding reproduces from its file alone; the
// start-up state is saved once and restored before each input, which costs far
// less than starting a router.
//
// Script records, back to back:
//   0 c lenLo lenHi bytes...        a raw frame arrives on circuit c & 1
//   1 c srcLo srcHi dst lenLo lenHi payload...
//                                   a message from node src (16-bit form) to
//                                   dst & 3: own node, all routers, all level 2
//                                   routers, all end nodes; framed here
//   2 n                             n + 1 seconds pass, second by second
//   3 level                         a freshly started router at level (level & 1) + 1
// Any other record byte is skipped. Truncated records take what is left.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace norvane::fuzz {

enum : uint8_t { kOpFrame = 0, kOpMessage = 1, kOpTick = 2, kOpReset = 3 };
inline constexpr int kOwnArea = 1;
inline constexpr int kOwnNode = 11;

struct Script {
    std::vector<uint8_t> bytes;
    void Frame(int circuit, const std::vector<uint8_t>& frame);
    void Message(int circuit, int area, int node, int destination, const std::vector<uint8_t>& payload);
    void Tick(int seconds);  // any count; split into records of at most 256 s
    void Reset(int level);
};

// Runs one input from the start-up state; aborts on any audit failure.
void RunRouterInput(const uint8_t* data, size_t size);

}  // namespace norvane::fuzz
