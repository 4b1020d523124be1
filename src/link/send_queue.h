// The frames that one bridge circuit holds back while a receive batch is
// dispatched, and how they then leave: each run of equal sizes as one
// segmented send (the system cuts it into datagrams), the rest in one batch.
#pragma once
#include <cstdint>

#include "link/frame.h"
#include "platform/sockets.h"

namespace norvane {

struct Router;

struct SendQueue {
    static constexpr int kSize = kMaxSendBatch;
    uint8_t data[kSize][kMaxFrameLength];
    int32_t length[kSize];
    int count = 0;
    bool segments = true;         // until the system refuses them
    bool segmentsWorked = false;  // a segmented send has gone out
};

// Segments no longer than this are sent segmented: with the IPv4 and UDP
// headers they fit a path of 1500-byte packets, which a bridge usually crosses.
inline constexpr int32_t kMaxSegmentLength = 1472;
// A segmented send is one UDP buffer, so its bytes are bounded as a datagram's.
inline constexpr int32_t kMaxSegmentedBytes = 65507;

// One call as PlatformSendBatch, with the error it failed with; tests drive
// the queue with their own.
using BatchSendFn = int (*)(void* context, const uint8_t* const* frames, const int32_t* lengths, int count,
                            bool segmented, int& error);

// Copies a frame in behind the others; false when the queue is full or the
// frame does not fit a slot (the caller flushes and sends it by itself).
bool QueueFrame(SendQueue& queue, const uint8_t* frame, int32_t length);
// Sends everything queued, in order, and empties the queue. A datagram that
// cannot be sent is logged and given up, as a single send's would be; the
// first segmented send that the system refuses turns segmenting off for good.
void FlushSendQueue(Router& r, SendQueue& queue, BatchSendFn send, void* context);

}  // namespace norvane
